// The module's text operations of VOK_String. Buffers the string allocates
// itself are marked as its own (bit 31 of the size word) and released by it;
// borrowed texts (visit) and buffers of unknown owners are never released.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vok/VOK_String.h"

namespace {

// Whether p points into the n bytes at buffer: a source that does must be
// read before the buffer is replaced.
bool pointsInto(const char *p, const char *buffer, uint32_t n) {
    if (p == nullptr || buffer == nullptr) return false;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t b = reinterpret_cast<uintptr_t>(buffer);
    // The a >= b test must come first: for an address below the buffer the unsigned difference
    // would wrap to a huge number. With n = 0 nothing is inside. Integers are compared because
    // ordering pointers to unrelated objects has no defined result.
    return a >= b && a - b < n;
}

}  // namespace

uint32_t VOK_String::alloc(uint32_t n) {
    // When the length already fits, the buffer and its bytes are kept, so callers cannot count on
    // zeroed memory here; only a new buffer is zeroed.
    if (n == length) {
        key = KEY_NONE;
        return chars != nullptr ? 1 : 0;
    }
    if ((size & SIZE_OWNED) != 0) std::free(chars);
    // Cleared before the new allocation, so a failure or n = 0 leaves a consistent string without
    // text instead of a dangling pointer.
    chars = nullptr;
    size = 0;
    length = 0;
    // A capacity the size word cannot hold fails like a failed allocation.
    if (n > 0 && n <= SIZE_MASK) {
        char *buffer = static_cast<char *>(std::calloc(n, 1));
        if (buffer != nullptr) {
            chars = buffer;
            size = n | SIZE_OWNED;
            length = n;
        }
    }
    key = KEY_NONE;
    return chars != nullptr ? 1 : 0;
}

// Unlike the C function of this name, growing does not keep the text. With a capacity of 8,
// realloc(5) keeps the bytes and sets the length to 5, while realloc(20) goes to alloc and starts
// over with a fresh buffer.
uint32_t VOK_String::realloc(uint32_t n) {
    if (chars != nullptr && capacity() >= n) {
        length = n;
        key = KEY_NONE;
        return n > 0 ? 1 : 0;
    }
    return alloc(n);
}

void VOK_String::free() {
    if (chars == nullptr) return;
    if ((size & SIZE_OWNED) != 0) std::free(chars);
    chars = nullptr;
    length = 0;
    size = 0;
    key = KEY_NONE;
}

uint32_t VOK_String::createEmpty() {
    // An empty text has length 1, since the length counts the terminator; length 0 means no text
    // at all.
    const uint32_t ok = alloc(1);
    // A byte that already reads 0 is left alone: it may be a borrowed "".
    if (ok != 0 && chars[0] != '\0') chars[0] = '\0';
    return ok;
}

uint32_t VOK_String::empty() {
    // Keeps a large buffer for later use, where createEmpty may replace it with one of a single
    // byte.
    if (chars != nullptr && capacity() >= 1) {
        length = 1;
        key = KEY_NONE;
        if (chars[0] != '\0') chars[0] = '\0';
        return 1;
    }
    return createEmpty();
}

void VOK_String::visit(const char *text) {
    // The old buffer is released before text is measured, so text must not lie inside this
    // string's own buffer. It is not copied and has to outlive its use here.
    free();
    const size_t n = text != nullptr ? std::strlen(text) + 1 : 1;
    chars = const_cast<char *>(text);
    length = n < 0xFFFFFFFFu ? static_cast<uint32_t>(n) : 0xFFFFFFFFu;
    // Both flags stay clear, also for texts longer than the size word holds.
    size = n < SIZE_MASK ? static_cast<uint32_t>(n) : static_cast<uint32_t>(SIZE_MASK);
    key = KEY_NONE;
}

uint32_t VOK_String::copy(const VOK_String *other) {
    if (other == nullptr) return 0;
    if (other->length == 0) return createEmpty();
    const uint32_t n = other->length;
    const char *source = other->chars;
    std::vector<char> saved;
    // Growing may free the buffer the source lies in, so such a source is put aside first. This
    // also covers copying a string onto itself.
    if (pointsInto(source, chars, extent())) {
        saved.assign(source, source + n);
        source = saved.data();
    }
    if (chars != nullptr && capacity() >= n) {
        length = n;
        key = KEY_NONE;
    } else if (alloc(n) == 0) {
        return 0;
    }
    // A length without characters copies as zero bytes.
    if (source != nullptr)
        std::memmove(chars, source, n);
    else
        std::memset(chars, 0, n);
    // The marker is only ever added: copying from an unmarked string does not clear one kept with
    // a reused buffer.
    if ((other->size & SIZE_MARKER) != 0) size |= SIZE_MARKER;
    return 1;
}

uint32_t VOK_String::copy(const char *text) {
    if (text == nullptr) return createEmpty();
    const size_t n = std::strlen(text);
    // Leaves room for the terminator, so that n + 1 still fits in the size word.
    if (n >= SIZE_MASK) return 0;
    const uint32_t bytes = static_cast<uint32_t>(n) + 1;
    std::vector<char> saved;
    if (pointsInto(text, chars, extent())) {
        saved.assign(text, text + n);
        text = saved.data();
    }
    if (chars != nullptr && capacity() >= bytes) {
        length = bytes;
        key = KEY_NONE;
    } else if (alloc(bytes) == 0) {
        return 0;
    }
    std::memmove(chars, text, n);
    chars[n] = '\0';
    return 1;
}

uint32_t VOK_String::append(const VOK_String *other) {
    if (other == nullptr || other->chars == nullptr || other->length == 0) return 0;
    const uint32_t added = other->length;
    // Bytes of the own text before its terminator; none without a text.
    const uint32_t prefix = (chars != nullptr && length > 0) ? length - 1 : 0;
    // Summed in 64 bits so that two long texts cannot wrap to a small total. Appending "cd" to
    // "ab" gives 3 + 3 = 6 bytes of room, while the text takes prefix 2 plus 3, a length of 5.
    const uint64_t total = static_cast<uint64_t>(length) + added;
    if (chars == nullptr || capacity() < total) {
        if (total > SIZE_MASK) return 0;
        char *buffer = static_cast<char *>(std::calloc(static_cast<size_t>(total), 1));
        if (buffer == nullptr) return 0;
        if (prefix > 0) std::memcpy(buffer, chars, prefix);
        // Copied before the old buffer goes: other may be this string.
        std::memcpy(buffer + prefix, other->chars, added);
        if ((size & SIZE_OWNED) != 0) std::free(chars);
        chars = buffer;
        size = (size & SIZE_MARKER) | static_cast<uint32_t>(total) | SIZE_OWNED;
    } else {
        // The ranges overlap when a string with room to spare is appended to itself, hence
        // memmove.
        std::memmove(chars + prefix, other->chars, added);
    }
    length = prefix + added;
    key = KEY_NONE;
    return 1;
}

uint32_t VOK_String::append(const char *text) {
    if (text == nullptr) return 0;
    VOK_String borrowed;
    borrowed.visit(text);
    return append(&borrowed);
}

uint32_t VOK_String::substring(VOK_String *destination, int32_t start, int32_t count) const {
    if (destination == nullptr) return 0;
    if (count == 0) {
        destination->empty();
        return 0;
    }
    // The sum is formed in 64 bits because start + count could overflow int32_t. A range that does
    // not fit is refused, not shortened, and leaves the destination empty.
    if (chars == nullptr || start < 0 || count < 0 || static_cast<int64_t>(start) + count > length) {
        destination->empty();
        return 0;
    }
    const char *source = chars + start;
    // A terminator is added only if the slice lacks one. From "hello", start 1 and count 3 give
    // "ell" with n = 4; start 3 and count 3 already include the terminator, so n stays 3.
    const uint32_t n = source[count - 1] == '\0' ? static_cast<uint32_t>(count) : static_cast<uint32_t>(count) + 1;
    std::vector<char> saved;
    // realloc may drop the very buffer the slice is read from.
    if (destination == this) {
        saved.assign(source, source + count);
        source = saved.data();
    }
    if (destination->realloc(n) == 0) return 0;
    std::memmove(destination->chars, source, static_cast<size_t>(count));
    if (n > static_cast<uint32_t>(count)) destination->chars[count] = '\0';
    return 1;
}

int32_t VOK_String::indexOf(int32_t character, int32_t start) const {
    if (chars == nullptr) return -1;
    const uint8_t c = static_cast<uint8_t>(character);
    // The terminator is within length, so searching "abc" for 0 finds index 3. A negative start
    // counts as 0.
    for (uint32_t p = start > 0 ? static_cast<uint32_t>(start) : 0; p < length; ++p)
        if (static_cast<uint8_t>(chars[p]) == c) return static_cast<int32_t>(p);
    return -1;
}

int32_t VOK_String::lastIndexOf(int32_t character, int32_t start) const {
    if (chars == nullptr) return -1;
    const uint8_t c = static_cast<uint8_t>(character);
    const uint32_t first = start > 0 ? static_cast<uint32_t>(start) : 0;
    // start is the lowest index tried, not where the search begins. p runs one above the index
    // tested, so the unsigned counter never drops below 0.
    for (uint32_t p = length; p > first; --p)
        if (static_cast<uint8_t>(chars[p - 1]) == c) return static_cast<int32_t>(p - 1);
    return -1;
}

void VOK_String::fixLength() {
    if (chars != nullptr && capacity() != 0) {
        // For use after the buffer was written directly: "abc" in 16 bytes gives length 4, and
        // without a zero byte the whole capacity counts.
        const void *zero = std::memchr(chars, 0, capacity());
        length = zero != nullptr ? static_cast<uint32_t>(static_cast<const char *>(zero) - chars) + 1 : capacity();
    } else {
        length = 0;
    }
    key = KEY_NONE;
}

void VOK_String::printf(const char *format, ...) {
    if (format == nullptr) return;
    // The buffer never grows; longer output is cut. With a capacity of 8, formatting 123456789
    // leaves "1234567" and length 8. Without a buffer nothing is written.
    if (chars != nullptr && capacity() > 0) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(chars, capacity(), format, args);
        va_end(args);
    }
    fixLength();
}

uint32_t VOK_String::sum() const {
    if (chars == nullptr) return 0;
    uint32_t hash = 0;
    uint32_t previous = 0;
    for (uint32_t j = 0; j < length; ++j) {
        const uint32_t b = static_cast<uint8_t>(chars[j]);
        // The position term makes the order of bytes count, and the sum wraps at 32 bits. "ab"
        // with its terminator gives 97, then 3 + 4, then 98 + 8, in total 210.
        hash += (b ^ previous) + 4u * j;
        previous = b;
    }
    return hash;
}

void VOK_String::genKey() { key = sum(); }

uint32_t VOK_String::getKey() {
    // The key is cached, so code that changes characters directly must reset it or call genKey, or
    // compare works with a stale one.
    if (key == KEY_NONE) key = sum();
    return key;
}

uint32_t VOK_String::compare(VOK_String *other) {
    if (other == nullptr || other->length != length) return 0;
    getKey();
    other->getKey();
    // Different keys settle the matter cheaply; equal keys may be a coincidence, so the bytes
    // decide.
    if (key != other->key || chars == nullptr || other->chars == nullptr) return 0;
    return std::memcmp(chars, other->chars, length) == 0 ? 1 : 0;
}

uint32_t VOK_String::compare(const char *text) const {
    if (text == nullptr) return 0;
    const size_t n = std::strlen(text);
    // Without a text of its own the string equals only the empty text.
    if (chars == nullptr || length == 0) return n == 0 ? 1 : 0;
    if (n + 1 != length) return 0;
    return std::memcmp(chars, text, length) == 0 ? 1 : 0;
}
