// The vtable index of a virtual member function, to check that operations
// sit at their contract places.
#ifndef VELMORA_TESTS_VTABLEINDEX_H
#define VELMORA_TESTS_VTABLEINDEX_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Itanium C++ ABI: a pointer to a virtual member holds 1 + its byte offset
// in the vtable, and the destructor takes two entries at place 0 (so place
// k > 0 is at index k + 1).
template <typename F>
size_t vtableIndex(F member) {
    uintptr_t raw[2];
    static_assert(sizeof(member) == sizeof raw, "member pointers are two words");
    std::memcpy(raw, &member, sizeof raw);
    return (raw[0] - 1) / sizeof(void *);
}

#endif
