// Field layouts of the host arrays a module reads directly. Hosts derive
// their array classes from these; modules only cast and read.
#ifndef VOK_ARRAYS_H
#define VOK_ARRAYS_H

#include "vok/VOK_String.h"
#include "vok/VOK_Value.h"

// FloatArray (class ID 20) and IntArray (19): one unused word, capacity,
// element count, element pointer.
template <typename T>
class VOK_NumberArray : public VOK_Object {
public:
    uint32_t unused;
    uint32_t maxElements;
    uint32_t numElements;
    T *elements;
};

class VOK_EXPORT VOK_FloatArray : public VOK_NumberArray<float> {};
class VOK_EXPORT VOK_IntArray : public VOK_NumberArray<int32_t> {};

// StringArray (21): capacity, element count, pointer to embedded strings.
class VOK_EXPORT VOK_StringArray : public VOK_Object {
public:
    uint32_t maxElements;
    uint32_t numElements;
    VOK_String *elements;
};

// ValueArray (24): capacity, element count, pointer to value cells.
class VOK_EXPORT VOK_ValueArray : public VOK_Object {
public:
    uint32_t maxElements;
    uint32_t numElements;
    VOK_Value *elements;
};

#endif
