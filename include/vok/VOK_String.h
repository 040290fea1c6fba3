// VOK_String: the text object (host class ID 12). Hosts and modules share
// its field layout, constructor and destructor; the text operations are the
// module's members, which it exports.
#ifndef VOK_STRING_H
#define VOK_STRING_H

#include <cstdlib>

#include "vok/VOK_Object.h"

class VOK_EXPORT VOK_String : public VOK_Object {
public:
    enum : uint32_t {
        SIZE_MASK = 0x00FFFFFFu,   // capacity of the character buffer
        SIZE_MARKER = 0x01000000u, // marker passed on by copy
        SIZE_OWNED = 0x80000000u,  // the string releases the buffer (malloc/free)
        KEY_NONE = 0xFFFFFFFFu,
    };

    uint32_t size;   // capacity and flags
    uint32_t length; // bytes in use including the terminator; 0: no text
    uint32_t key;    // cached hash, KEY_NONE when not computed
    char *chars;     // may be null
    uint32_t reserved;

    VOK_String() {
        classId = VOK_CLASSID_STRING;
        size = 0;
        length = 0;
        key = KEY_NONE;
        chars = nullptr;
    }
    ~VOK_String() override {
        if ((size & SIZE_OWNED) != 0) std::free(chars);
        chars = nullptr;
        length = 0;
        size = 0;
        key = KEY_NONE;
    }

    uint32_t capacity() const { return size & SIZE_MASK; }
    // The text, or "" when there is none.
    const char *text() const { return (chars != nullptr && length > 0) ? chars : ""; }

    // Buffer management; the success results are 1 or 0.
    uint32_t alloc(uint32_t n);    // n zero bytes, length n
    uint32_t realloc(uint32_t n);  // keeps the buffer when it holds n bytes
    void free();
    uint32_t createEmpty();        // a new buffer holding ""
    uint32_t empty();              // "" in the buffer it has, if any
    void visit(const char *text);  // borrows text without copying

    uint32_t copy(const VOK_String *other);
    uint32_t copy(const char *text);
    uint32_t append(const VOK_String *other);
    uint32_t append(const char *text);
    // count bytes from start into destination, terminated.
    uint32_t substring(VOK_String *destination, int32_t start, int32_t count) const;

    // Positions in [start, length) whose byte equals the character's low 8
    // bits, the terminator included; -1 when there is none.
    int32_t indexOf(int32_t character, int32_t start) const;
    int32_t lastIndexOf(int32_t character, int32_t start) const;

    // Length from the buffer contents: up to the first zero byte.
    void fixLength();
    // Formats into the buffer it has, cut to its capacity.
    void printf(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // The text hash, a cache key for compare.
    uint32_t sum() const;
    void genKey();
    uint32_t getKey();

    uint32_t compare(VOK_String *other);
    uint32_t compare(const char *text) const;

private:
    // Bytes known to lie in the buffer: a source inside them must be read
    // before the buffer is replaced.
    uint32_t extent() const { return length > capacity() ? length : capacity(); }
};

#endif
