// The module's text operations on VOK_String: hash, buffer ownership, copy,
// append, substring, search, printf and compare.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "FakeHost.h"

namespace {

// Every byte in use, the terminator included; "<none>" without chars.
std::string bytes(const VOK_String &s) {
    return s.chars != nullptr ? std::string(s.chars, s.length) : std::string("<none>");
}

// The size word carries flag bits beside the capacity, so ownership is a bit test; a borrowed
// buffer, as visit leaves it, has the bit clear.
bool owns(const VOK_String &s) { return (s.size & VOK_String::SIZE_OWNED) != 0; }

// A string holding text in a buffer of its own.
void hold(VOK_String &s, const char *text) { ASSERT_EQ(s.copy(text), 1u); }

// The hash takes the first byte, then for each later position adds the XOR of the two neighbouring
// bytes plus four times the position, terminator included. For abc that is 97 + (3 + 4) + (1 + 8)
// + (99 + 12) = 224. Bytes count as unsigned, so the high byte adds 128, not -128.
TEST(StringHash, SumsNeighbourXorsAndPositions) {
    struct Case {
        const char *what;
        std::string text;  // copied in with its terminator
        uint32_t hash;
    };
    const Case cases[] = {
        {"abc", "abc", 224},
        {"empty text", "", 0},
        {"ab", "ab", 97 + (3 + 4) + (98 + 8)},
        {"high byte", "\x80", 128 + (128 + 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VOK_String s;
        hold(s, c.text.c_str());
        // sum only computes and leaves key at KEY_NONE, while getKey also stores the number, so
        // sum has to be checked first.
        EXPECT_EQ(s.sum(), c.hash);
        EXPECT_EQ(s.key, VOK_String::KEY_NONE);
        EXPECT_EQ(s.getKey(), c.hash);
        EXPECT_EQ(s.key, c.hash);
    }
    VOK_String none;
    EXPECT_EQ(none.sum(), 0u);
    none.visit(nullptr);  // length 1 without chars
    // The length claims one byte here, so the hash has to look at chars before it reads.
    EXPECT_EQ(none.sum(), 0u);
}

TEST(StringBuffers, AllocatedBuffersAreOwnedBorrowedOnesAreNot) {
    VOK_String s;
    // A new buffer comes zeroed and with length equal to the capacity, so the 8 zeros count as
    // content until something shortens the length.
    ASSERT_EQ(s.alloc(8), 1u);
    EXPECT_TRUE(owns(s));
    EXPECT_EQ(s.capacity(), 8u);
    EXPECT_EQ(bytes(s), std::string(8, '\0'));

    // Same length: only the key goes.
    char *buffer = s.chars;
    // An arbitrary key, set so that its reset by the next call can be seen.
    s.key = 5;
    EXPECT_EQ(s.alloc(8), 1u);
    EXPECT_EQ(s.chars, buffer);
    EXPECT_EQ(s.key, VOK_String::KEY_NONE);

    // A buffer large enough is kept by realloc, a smaller one is replaced.
    EXPECT_EQ(s.realloc(4), 1u);
    EXPECT_EQ(s.chars, buffer);
    EXPECT_EQ(s.length, 4u);
    // A request for 0 returns 0 but keeps the buffer, so pointers into it stay valid.
    EXPECT_EQ(s.realloc(0), 0u);
    EXPECT_EQ(s.chars, buffer);
    EXPECT_EQ(s.realloc(20), 1u);
    EXPECT_TRUE(owns(s));
    EXPECT_EQ(s.capacity(), 20u);

    // Static storage that the string must neither free nor write. Its 5 bytes are four letters and
    // the terminator.
    static const char borrowedText[] = "lent";
    s.visit(borrowedText);
    EXPECT_EQ(s.chars, borrowedText);
    EXPECT_EQ(s.length, 5u);
    EXPECT_EQ(s.size, 5u);  // both flags clear
    // On a borrowed text free only forgets the pointer and clears length and size; the lender's
    // bytes are compared afterwards.
    s.free();
    EXPECT_EQ(s.chars, nullptr);
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.size, 0u);
    EXPECT_STREQ(borrowedText, "lent");

    s.visit(nullptr);
    EXPECT_EQ(s.chars, nullptr);
    // A borrowed null has the length of an empty text but no bytes, so code that trusts length
    // alone would read through a null pointer.
    EXPECT_EQ(s.length, 1u);

    EXPECT_EQ(s.alloc(0), 0u);
    EXPECT_EQ(s.chars, nullptr);
    EXPECT_EQ(s.length, 0u);
    // Beyond what the size word can describe: fails without touching flags.
    EXPECT_EQ(s.alloc(VOK_String::SIZE_MASK + 1), 0u);
    EXPECT_EQ(s.size, 0u);
}

TEST(StringBuffers, EmptyAndCreateEmptyLeaveABorrowedEmptyTextAlone) {
    // Writing into a string literal would fault: a borrowed "" already reads
    // as empty and must not be written.
    VOK_String s;
    s.visit("");
    EXPECT_EQ(s.createEmpty(), 1u);
    EXPECT_EQ(s.empty(), 1u);
    EXPECT_EQ(bytes(s), std::string(1, '\0'));

    VOK_String fresh;
    EXPECT_EQ(fresh.empty(), 1u);  // no buffer yet: a new one
    EXPECT_TRUE(owns(fresh));
    EXPECT_EQ(bytes(fresh), std::string(1, '\0'));

    VOK_String kept;
    hold(kept, "abcdef");
    char *buffer = kept.chars;
    // An owned buffer is emptied in place: the first byte becomes zero and the length drops from 7
    // to 1, while the pointer stays.
    EXPECT_EQ(kept.empty(), 1u);
    EXPECT_EQ(kept.chars, buffer);
    EXPECT_EQ(kept.length, 1u);
    EXPECT_EQ(kept.chars[0], '\0');
}

TEST(StringCopy, CopiesTextKeepsBufferWhenItFitsAndPassesTheMarker) {
    VOK_String s;
    hold(s, "a longer text");
    char *buffer = s.chars;

    VOK_String other;
    hold(other, "short");
    // Sets the marker flag on the source only, so finding it on the destination shows that copy
    // passes it on. The buffer pointer must still be the old one, since 6 bytes fit where 14 did.
    other.size |= VOK_String::SIZE_MARKER;
    EXPECT_EQ(s.copy(&other), 1u);
    EXPECT_EQ(bytes(s), std::string("short", 6));
    EXPECT_EQ(s.chars, buffer);
    EXPECT_NE(s.size & VOK_String::SIZE_MARKER, 0u);

    // The cast picks the overload, and the two differ on null: a null VOK_String fails with 0, a
    // null char pointer succeeds and gives the empty text.
    EXPECT_EQ(s.copy(static_cast<const VOK_String *>(nullptr)), 0u);
    VOK_String none;
    EXPECT_EQ(s.copy(&none), 1u);  // no text: the empty text
    EXPECT_EQ(bytes(s), std::string(1, '\0'));
    EXPECT_EQ(s.copy(static_cast<const char *>(nullptr)), 1u);
    EXPECT_EQ(bytes(s), std::string(1, '\0'));

    // A source inside the string's own buffer survives a new buffer.
    hold(s, "0123456789");
    // Taken before the copy, because the source bytes lie in the buffer that is about to change.
    // From offset 2 the text is 23456789.
    std::string expected(s.chars + 2);
    EXPECT_EQ(s.copy(s.chars + 2), 1u);
    EXPECT_EQ(std::string(s.chars), expected);
    hold(s, "xy");
    VOK_String grow;
    // The source is only borrowed, yet the copy must end up in a buffer that s owns.
    grow.visit("a text longer than the buffer");
    EXPECT_EQ(s.copy(&grow), 1u);
    EXPECT_TRUE(owns(s));
    EXPECT_STREQ(s.chars, "a text longer than the buffer");
}

TEST(StringAppend, GrowsIntoAnOwnedBufferOrWritesBehindTheText) {
    struct Case {
        const char *what;
        const char *own;  // null: no text
        uint32_t reserve; // extra capacity for the own text
        const char *added;
        uint32_t result;
        std::string text;  // all length bytes afterwards
    };
    const Case cases[] = {
        {"grows", "ab", 0, "cde", 1, std::string("abcde", 6)},
        {"fits", "ab", 8, "cd", 1, std::string("abcd", 5)},
        {"onto no text", nullptr, 0, "xy", 1, std::string("xy", 3)},
        {"empty text", "ab", 0, "", 1, std::string("ab", 3)},
        {"null text", "ab", 0, nullptr, 0, std::string("ab", 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VOK_String s;
        if (c.own != nullptr) {
            // The reserve leaves room behind the text: ab with 8 extra gets 11 bytes. alloc sets
            // the length to all 11, so fixLength must bring it back to 3 before append looks for
            // the end of the text.
            ASSERT_EQ(s.alloc(static_cast<uint32_t>(std::strlen(c.own)) + 1 + c.reserve), 1u);
            std::strcpy(s.chars, c.own);
            s.fixLength();
        }
        char *buffer = s.chars;
        // A false key, so that a successful append is seen to drop it.
        s.key = 1;
        EXPECT_EQ(s.append(c.added), c.result);
        EXPECT_EQ(bytes(s), c.text);
        if (c.result == 1) {
            EXPECT_EQ(s.key, VOK_String::KEY_NONE);
            EXPECT_TRUE(owns(s));
            EXPECT_GE(s.capacity(), s.length);
            // Only a case with reserve promises the same pointer; the others may move to a new
            // buffer.
            if (c.reserve > 0) {
                EXPECT_EQ(s.chars, buffer);
            }
        }
    }

    VOK_String self;
    hold(self, "ab");
    // Source and destination are one buffer, which the append writes into or replaces while
    // reading from it. The two lengths share one terminator: 3 + 3 - 1 = 5.
    EXPECT_EQ(self.append(&self), 1u);
    EXPECT_EQ(bytes(self), std::string("abab", 5));
    EXPECT_EQ(self.append(static_cast<const VOK_String *>(nullptr)), 0u);

    // A borrowed text is not written: the grown text gets a buffer of its own.
    static const char lent[] = "lent";
    VOK_String borrowing;
    borrowing.visit(lent);
    EXPECT_EQ(borrowing.append("!"), 1u);
    EXPECT_STREQ(borrowing.chars, "lent!");
    EXPECT_TRUE(owns(borrowing));
    EXPECT_STREQ(lent, "lent");
}

// The range check counts the terminator, so for hello start + count may reach 6: 3 + 3 passes and
// 3 + 4 fails. A range that ends on the terminator gets no second one, so lo has length 3, while
// ell from the middle has 3 letters plus an added zero, length 4.
TEST(StringSubstring, CountsPastTheEndAndTheTerminator) {
    struct Case {
        const char *what;
        int32_t start, count;
        uint32_t result;
        std::string text;  // destination's bytes afterwards
    };
    // Source "hello": length 6 with the terminator.
    const Case cases[] = {
        {"middle", 1, 3, 1, std::string("ell", 4)},
        {"count 0", 2, 0, 0, std::string(1, '\0')},
        {"past the end", 3, 4, 0, std::string(1, '\0')},
        {"ending on the terminator", 3, 3, 1, std::string("lo", 3)},
        {"whole text", 0, 6, 1, std::string("hello", 6)},
        {"negative start", -1, 2, 0, std::string(1, '\0')},
        {"negative count", 2, -1, 0, std::string(1, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VOK_String source;
        hold(source, "hello");
        VOK_String destination;
        // Earlier content that must not survive: a rejected range empties the destination instead
        // of leaving it as it was.
        hold(destination, "previous");
        EXPECT_EQ(source.substring(&destination, c.start, c.count), c.result);
        EXPECT_EQ(bytes(destination), c.text);
        EXPECT_EQ(bytes(source), std::string("hello", 6));
    }

    VOK_String source;
    hold(source, "hello");
    EXPECT_EQ(source.substring(nullptr, 0, 1), 0u);
    // Source and destination are the same object, so the wanted bytes must not be lost when the
    // destination is prepared.
    EXPECT_EQ(source.substring(&source, 1, 2), 1u);  // onto itself
    EXPECT_EQ(bytes(source), std::string("el", 3));
    VOK_String none, destination;
    EXPECT_EQ(none.substring(&destination, 0, 1), 0u);
    EXPECT_EQ(bytes(destination), std::string(1, '\0'));
}

TEST(StringSearch, ComparesBytesAsEightBitValuesTerminatorIncluded) {
    VOK_String s;
    // The literal is split because b and a are hex digits and would otherwise be read as part of
    // the \x80 escape. The bytes are a at 0 and 3, the high byte at 1 and 4, b at 2 and the
    // terminator at 5.
    hold(s, "a\x80" "ba\x80");  // length 6
    struct Case {
        const char *what;
        bool last;
        int32_t character, start, position;
    };
    const Case cases[] = {
        {"high byte", false, 0x80, 0, 1},
        {"high byte as a negative char", false, -128, 0, 1},
        {"terminator", false, 0, 0, 5},
        {"from a start", false, 'a', 1, 3},
        {"negative start", false, 'a', -4, 0},
        {"missing", false, 'z', 0, -1},
        {"start past the end", false, 'a', 9, -1},
        {"last", true, 'a', 0, 3},
        {"last high byte", true, 0x80, 0, 4},
        {"last, nothing at or after start", true, 'b', 3, -1},
        {"last terminator", true, 0, 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // In both directions start is the lowest position considered, not the point where a
        // backward search begins: b sits at 2, so lastIndexOf from 3 gives -1. A negative start
        // acts as 0.
        EXPECT_EQ(c.last ? s.lastIndexOf(c.character, c.start) : s.indexOf(c.character, c.start), c.position);
    }
    VOK_String none;
    // Without chars there is no terminator either, so even a search for 0 finds nothing.
    EXPECT_EQ(none.indexOf(0, 0), -1);
    EXPECT_EQ(none.lastIndexOf(0, 0), -1);
}

TEST(StringPrintf, FormatsIntoItsBufferAndResetsTheKey) {
    VOK_String s;
    // printf does not enlarge the buffer, so the room must exist beforehand. The short text copied
    // in next fits and keeps these 16 bytes.
    ASSERT_EQ(s.alloc(16), 1u);
    hold(s, "7");
    // Caches the key of 7, which no longer describes the text once printf has written over it.
    s.getKey();
    s.printf("%d-%s", 42, "x");
    EXPECT_EQ(s.key, VOK_String::KEY_NONE);
    EXPECT_EQ(bytes(s), std::string("42-x", 5));
    VOK_String same;
    hold(same, "42-x");
    same.getKey();
    EXPECT_EQ(s.compare(&same), 1u);

    VOK_String small;
    ASSERT_EQ(small.alloc(4), 1u);
    small.printf("%s", "abcdef");  // cut to capacity - 1 and terminated
    EXPECT_EQ(bytes(small), std::string("abc", 4));

    VOK_String none;
    none.printf("%d", 1);  // nowhere to write
    EXPECT_EQ(none.chars, nullptr);
    EXPECT_EQ(none.length, 0u);
}

TEST(StringFixLength, CountsUpToTheFirstZeroWithinTheCapacity) {
    VOK_String s;
    ASSERT_EQ(s.alloc(6), 1u);
    // The literal has exactly 6 bytes with its closing zero. The first zero is at index 2, so the
    // length, which counts it, becomes 3.
    std::memcpy(s.chars, "ab\0cd", 6);
    s.fixLength();
    EXPECT_EQ(s.length, 3u);
    std::memcpy(s.chars, "abcdef", 6);  // no zero at all
    s.fixLength();
    // With no zero to find, the count stops at the capacity and must not read a seventh byte.
    EXPECT_EQ(s.length, 6u);
    VOK_String none;
    // A false length on a string without chars, which fixLength has to set back to 0.
    none.length = 4;
    none.fixLength();
    EXPECT_EQ(none.length, 0u);
}

TEST(StringCompare, EqualKeysStillCompareBytes) {
    // "ab" and "ba" share length and hash.
    VOK_String ab, ba, ab2, abc;
    hold(ab, "ab");
    hold(ba, "ba");
    hold(ab2, "ab");
    hold(abc, "abc");
    // Both give 210: 97 + 7 + 106 for ab and 98 + 7 + 105 for ba. Without this collision the next
    // check would not show that the bytes themselves are compared.
    ASSERT_EQ(ab.sum(), ba.sum());
    EXPECT_EQ(ab.compare(&ba), 0u);
    EXPECT_EQ(ab.compare(&ab2), 1u);
    EXPECT_EQ(ab.compare(&abc), 0u);
    EXPECT_EQ(ab.compare(static_cast<VOK_String *>(nullptr)), 0u);
    // A stale key is not trusted once the text changed.
    ab.getKey();
    ab.chars[0] = 'b';
    ab.chars[1] = 'a';
    ab.fixLength();
    EXPECT_EQ(ab.compare(&ba), 1u);
}

// A string without chars, whether its length is 0 or 1, equals the empty text. A null argument is
// not an empty text: it matches nothing, not even a string that has no text itself.
TEST(StringCompare, TextFormTreatsEmptySidesAlike) {
    struct Case {
        const char *what;
        const char *own;  // null: no text; "<visit null>": length 1 without chars
        const char *text;
        uint32_t result;
    };
    const Case cases[] = {
        {"equal", "abc", "abc", 1},
        {"other byte", "abc", "abd", 0},
        {"shorter text", "abc", "ab", 0},
        {"null text", "abc", nullptr, 0},
        {"two empty texts", "", "", 1},
        {"no text against empty text", nullptr, "", 1},
        {"borrowed null against empty text", "<visit null>", "", 1},
        {"no text against a text", nullptr, "abc", 0},
        {"a text against the empty text", "abc", "", 0},
        {"no text against null", nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VOK_String s;
        // Tested before the general branch, which would otherwise copy the placeholder in as
        // ordinary text.
        if (c.own != nullptr && std::strcmp(c.own, "<visit null>") == 0)
            s.visit(nullptr);
        else if (c.own != nullptr)
            hold(s, c.own);
        EXPECT_EQ(s.compare(c.text), c.result);
    }
}

// Under AddressSanitizer the leak check pins down that every buffer these
// operations allocate goes with the string (or when the string lets it go).
TEST(StringBuffers, EveryBufferAStringAllocatesIsReleased) {
    {
        // These strings live in an inner block so that their destructors have run before the leak
        // check that follows it.
        VOK_String a;
        a.alloc(10);
        a.alloc(30);         // replaces the first buffer
        a.visit("borrowed"); // releases the second
        a.copy("a text in a buffer of its own");
        EXPECT_TRUE(owns(a));
        // Each round adds 9 characters, 180 in the end, so the text outgrows its buffer along the
        // way and old buffers have to be released.
        for (int i = 0; i < 20; ++i) EXPECT_EQ(a.append(" and more"), 1u);
        EXPECT_TRUE(owns(a));

        VOK_String b;
        EXPECT_EQ(b.copy(&a), 1u);
        EXPECT_TRUE(owns(b));
        VOK_String c;
        EXPECT_EQ(a.substring(&c, 2, 5), 1u);
        EXPECT_TRUE(owns(c));
        c.createEmpty();
        c.realloc(100);
        b.free();

        auto *heap = new VOK_String();
        heap->copy("on the heap");
        // Appending to itself may replace the buffer being read; the delete that follows must then
        // release just the one still held.
        heap->append(heap);
        delete heap;
    }
#if defined(__SANITIZE_ADDRESS__)
    // The recoverable form reports leaks through its result instead of ending the process. In a
    // build without the sanitizer it is compiled out, and the block checks only the results and
    // ownership.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
