// VOK_String: the text object (host class ID 12). Hosts and modules share
// its field layout; the module's text operations are members.
#ifndef VOK_STRING_H
#define VOK_STRING_H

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

    uint32_t capacity() const { return size & SIZE_MASK; }
    // The text, or "" when there is none.
    const char *text() const { return (chars != nullptr && length > 0) ? chars : ""; }
};

#endif
