// The module's value-cell operations: initialisers, ownership moves and the
// in-place type conversion.
#include <cstring>

#include "host/ModuleState.h"

namespace {

// Truncation toward zero that stays defined for NaN and out-of-range values.
int32_t truncToInt(double v) {
    // NaN is the only value not equal to itself. Both limits are exact in a double, so the cast
    // below sees only values that fit: -2.7 gives -2, and 1e10 was already cut to INT32_MAX.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// A new number box from the host's pool holding v as its first field after
// the header; null when the host gave none.
template <typename Box, typename T>
VOK_Object *newBox(uint32_t classId, T v) {
    VOK_Object *box = vok::host->hostNewPooledObjectByClassId(classId, 0);
    // Only sizeof v bytes are written, so T must be the type of the box's value field.
    if (box != nullptr) std::memcpy(reinterpret_cast<char *>(box) + vokBoxValueOffset<Box>(), &v, sizeof v);
    return box;
}

VOK_String *newPooledString(uint32_t classId) {
    return static_cast<VOK_String *>(vok::host->hostNewPooledObjectByClassId(classId, 0));
}

}  // namespace

void VOK_Value::release() {
    // The fields stay as they were, deleteMe included. The caller must overwrite the cell next, or
    // a second release would delete the same object again.
    if (holdsObjectType() && deleteMe != 0 && value.o != nullptr) vok::host->hostDeleteObject(value.o);
}

void VOK_Value::initVoid() { setVoid(); }
void VOK_Value::initInt(int32_t v) { setInt(v); }
void VOK_Value::initFloat(float v) { setFloat(v); }

// Like the other plain init methods this overwrites without releasing; the safeInit forms are for
// cells that may own something.
void VOK_Value::initString(VOK_String *s, uint32_t owned) {
    type = VOK_TYPE_STRING;
    value.s = s;
    deleteMe = owned;
}

void VOK_Value::initObject(VOK_Object *o, uint32_t owned) { setObject(o, owned); }

// Marked as owned even if the pool gave nothing, which does no harm because release skips null
// pointers.
void VOK_Value::initEmptyString() { initString(newPooledString(VOK_CLASSID_STRING), 1); }

void VOK_Value::initNewString(VOK_String *s) {
    // The old content goes before s is read, so s must not be the String this cell owns.
    release();
    VOK_String *copy = static_cast<VOK_String *>(vok::host->hostNewObjectByClassId(VOK_CLASSID_STRING));
    initString(copy, 1);
    if (copy != nullptr) copy->vokCopy(s);
}

void VOK_Value::initNull() {
    release();
    setObject(nullptr, 0);
}

void VOK_Value::safeInitInt(int32_t v) {
    release();
    initInt(v);
}

void VOK_Value::safeInitFloat(float v) {
    release();
    initFloat(v);
}

void VOK_Value::safeInitString(VOK_String *s, uint32_t owned) {
    release();
    initString(s, owned);
}

// The release comes first, so o must not be the object the cell already owns.
void VOK_Value::safeInitObject(VOK_Object *o, uint32_t owned) {
    release();
    initObject(o, owned);
}

// The cell still shows its old type and pointer afterwards; use unset if it is going to be read
// again.
void VOK_Value::unsetFast() { release(); }

void VOK_Value::unset() {
    release();
    setVoid();
}

VOK_Value &VOK_Value::operator=(VOK_Value *other) {
    // Moving a cell onto itself keeps what it owns.
    if (other == nullptr || other == this) return *this;
    // A move from another cell: ownership passes here, while other keeps its pointer as a borrowed
    // one. The former content of this cell is not released, so a cell that owns something must be
    // unset first.
    type = other->type;
    reserved = other->reserved;
    value = other->value;
    deleteMe = other->deleteMe;
    other->deleteMe = 0;
    return *this;
}

void VOK_Value::typecast(uint32_t target) {
    // A type beyond the known ones is converted as if the cell were void, so its value is not
    // interpreted.
    const bool known = type <= VOK_TYPE_STRING;
    const uint32_t current = known ? type : VOK_TYPE_VOID;
    switch (target) {
    case VOK_TYPE_INT:
        if (current == VOK_TYPE_VOID) {
            setInt(0);
        } else if (current == VOK_TYPE_FLOAT) {
            setInt(truncToInt(value.f));
        } else if (current == VOK_TYPE_OBJECT || current == VOK_TYPE_STRING) {
            if (value.o == nullptr) {
                setInt(0);
            } else if (current == VOK_TYPE_OBJECT) {
                int32_t n = 0;
                // The object is asked before safeInitInt releases it. n starts at 0, which is the
                // result if the object writes nothing.
                value.o->vokScanI(&n);
                safeInitInt(n);
            } else {
                float f = 0.0f;
                // Strings are read as a float and then cut, so one that yields 3.9 becomes 3.
                // Large numbers lose digits on the way: a float cannot hold 16777217.
                value.o->vokScanF32(&f);
                safeInitInt(truncToInt(f));
            }
        }
        return;
    case VOK_TYPE_FLOAT:
        if (current == VOK_TYPE_VOID) {
            setFloat(0.0f);
        } else if (current == VOK_TYPE_INT) {
            setFloat(static_cast<float>(value.i));
        } else if (current == VOK_TYPE_OBJECT || current == VOK_TYPE_STRING) {
            float f = 0.0f;
            if (value.o != nullptr) value.o->vokScanF32(&f);
            safeInitFloat(f);
        }
        return;
    case VOK_TYPE_OBJECT:
        // A string cell matches no branch and stays as it is, since a String is an object already.
        if (current == VOK_TYPE_VOID) {
            setObject(nullptr, 0);
        } else if (current == VOK_TYPE_INT) {
            // The number is read into the box before setObject replaces the cell's content.
            VOK_Object *box = newBox<VOK_Integer>(VOK_CLASSID_INTEGER, value.i);
            setObject(box, box != nullptr ? 1 : 0);
        } else if (current == VOK_TYPE_FLOAT) {
            VOK_Object *box = newBox<VOK_Float>(VOK_CLASSID_FLOAT, value.f);
            setObject(box, box != nullptr ? 1 : 0);
        }
        return;
    case VOK_TYPE_STRING:
        if (current == VOK_TYPE_VOID) {
            initEmptyString();
        } else if (current == VOK_TYPE_INT) {
            // printf does not enlarge a buffer, so the String has to come from the pool with room
            // for the digits.
            VOK_String *s = newPooledString(VOK_CLASSID_POOLED_INT_TEXT);
            if (s != nullptr) s->printf("%i", value.i);
            initString(s, s != nullptr ? 1 : 0);
        } else if (current == VOK_TYPE_FLOAT) {
            VOK_String *s = newPooledString(VOK_CLASSID_POOLED_FLOAT_TEXT);
            if (s != nullptr) s->printf("%g", static_cast<double>(value.f));
            initString(s, s != nullptr ? 1 : 0);
        } else if (current == VOK_TYPE_OBJECT) {
            VOK_Object *o = value.o;
            if (o != nullptr && o->validationTag == VOK_TAG_ALIVE) {
                if (o->classId == VOK_CLASSID_STRING) return;  // a String already; the type stays
                VOK_String *s = newPooledString(VOK_CLASSID_STRING);
                // The text is taken while the object still exists; safeInitString then releases it
                // if the cell owned it.
                if (s != nullptr) o->vokToString(s);
                safeInitString(s, s != nullptr ? 1 : 0);
            } else {
                // A null or stale object is not touched, let alone released.
                initEmptyString();
            }
        }
        return;
    default:
        // Any other target, void included, releases the content and leaves the cell void.
        unset();
        return;
    }
}
