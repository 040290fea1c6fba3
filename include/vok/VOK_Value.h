// The typed value cell in which hosts and modules exchange results and
// ownership, and the value box that carries one.
#ifndef VOK_VALUE_H
#define VOK_VALUE_H

#include "vok/VOK_Object.h"

// Four machine words: type, reserved, value, delete-me flag. A nonzero
// delete-me flag on an object or string cell means the cell owns the value.
//
// The raw writers (set...) and the constructor are inline and usable on both
// sides of the contract; the cell operations below them belong to the
// module, which exports them.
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

    // Overwriting forms: the old content is not released.
    void initVoid();
    void initInt(int32_t v);
    void initFloat(float v);
    void initString(VOK_String *s, uint32_t deleteMe);
    void initObject(VOK_Object *o, uint32_t deleteMe);
    // An owned String from the host's pool.
    void initEmptyString();

    // Releasing forms: an owned old content is deleted first.
    void initNewString(VOK_String *s);  // an owned copy of s
    void initNull();                    // object type, null
    void safeInitInt(int32_t v);
    void safeInitFloat(float v);
    void safeInitString(VOK_String *s, uint32_t deleteMe);
    void safeInitObject(VOK_Object *o, uint32_t deleteMe);
    void unsetFast();  // releases only; the words keep their values
    void unset();      // releases, then void

    // Takes the other cell's content and its ownership.
    VOK_Value &operator=(VOK_Value *other);

    // Converts the cell in place to the target type code.
    void typecast(uint32_t target);

private:
    // Deletes the content when the cell owns an object or string.
    void release();
};

// Value box (host class ID 14): an object header followed by one cell. The
// box's own life leaves the cell's content alone; copies never own it.
class VOK_EXPORT VOK_ValueObject : public VOK_Object {
public:
    VOK_Value value;

    VOK_ValueObject() { value.type = VOK_TYPE_VOID; }
    VOK_ValueObject(const VOK_ValueObject &other) : VOK_Object(), value(other.value) { value.deleteMe = 0; }
    VOK_ValueObject &operator=(const VOK_ValueObject &other) {
        if (&other != this) {
            value = other.value;
            value.deleteMe = 0;
        }
        return *this;
    }
    ~VOK_ValueObject() override {}
};

#endif
