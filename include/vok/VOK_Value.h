// The typed value cell in which hosts and modules exchange results and
// ownership, and the value box that carries one.
#ifndef VOK_VALUE_H
#define VOK_VALUE_H

#include "vok/VOK_Object.h"

// Four machine words: type, reserved, value, delete-me flag. A nonzero
// delete-me flag on an object or string cell means the cell owns the value.
struct VOK_EXPORT VOK_Value {
    uint32_t type;
    uint32_t reserved;
    union {
        int32_t i;
        float f;
        VOK_Object *o;
        VOK_String *s;
        uintptr_t word;
    } value;
    uint32_t deleteMe;

    VOK_Value() : type(VOK_TYPE_VOID) {}

    bool holdsObjectType() const { return type == VOK_TYPE_OBJECT || type == VOK_TYPE_STRING; }

    // Raw writes that overwrite whatever the cell held (no release).
    void setInt(int32_t v) { type = VOK_TYPE_INT; value.word = 0; value.i = v; deleteMe = 0; }
    void setFloat(float v) { type = VOK_TYPE_FLOAT; value.word = 0; value.f = v; deleteMe = 0; }
    void setObject(VOK_Object *o, uint32_t owned) { type = VOK_TYPE_OBJECT; value.o = o; deleteMe = owned; }
    void setVoid() { type = VOK_TYPE_VOID; value.word = 0; deleteMe = 0; }
};

// Value box (host class ID 14): an object header followed by one cell.
class VOK_EXPORT VOK_ValueObject : public VOK_Object {
public:
    VOK_Value value;
};


#endif
