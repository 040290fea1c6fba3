// Basic types of the VOK object contract: type codes, host class IDs,
// argument slots and the export attribute. Shared by hosts and modules.
#ifndef VOK_TYPES_H
#define VOK_TYPES_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define VOK_EXPORT __declspec(dllexport)
#else
#define VOK_EXPORT __attribute__((visibility("default")))
#endif

class VOK_Object;
class VOK_String;
class VOK_Buffer;
class VOK_Iterator;
struct VOK_Value;

// Value-cell and reflection type codes.
enum : uint32_t {
    VOK_TYPE_VOID = 0,
    VOK_TYPE_INT = 1,
    VOK_TYPE_FLOAT = 2,
    VOK_TYPE_OBJECT = 3,
    VOK_TYPE_STRING = 4,
};

// Class IDs of the host classes a module relies on. Registered classes get
// theirs from the host, always below 256.
enum : uint32_t {
    VOK_CLASSID_INTEGER = 4,
    VOK_CLASSID_LONG = 5,
    VOK_CLASSID_FLOAT = 10,
    VOK_CLASSID_DOUBLE = 11,
    VOK_CLASSID_STRING = 12,
    VOK_CLASSID_EVENT = 13,
    VOK_CLASSID_VALUEOBJECT = 14,
    VOK_CLASSID_LISTNODE = 15,
    VOK_CLASSID_TREENODE = 16,
    VOK_CLASSID_INTARRAY = 19,
    VOK_CLASSID_FLOATARRAY = 20,
    VOK_CLASSID_STRINGARRAY = 21,
    VOK_CLASSID_VALUEARRAY = 24,
    VOK_CLASSID_OBJECTARRAY = 25,
    VOK_CLASSID_BUFFER = 31,
    VOK_CLASSID_POOLED_INT_TEXT = 36,
    VOK_CLASSID_POOLED_FLOAT_TEXT = 37,
    VOK_NUM_CLASSIDS = 256,
};

// Object life markers kept in the header's validationTag.
enum : uint32_t {
    VOK_TAG_ALIVE = 0x900df00du,
    VOK_TAG_DESTROYED = 0xd34dbeefu,
};

// One method argument slot: a machine word (32 bits in a 32-bit build,
// pointer-sized otherwise). Int and float values sit in its low bytes.
union VOK_Slot {
    int32_t i;
    float f;
    VOK_Object *o;
    uintptr_t word;
};

// A pointer-sized union: the argument pointer of wrappers and the result of
// vokConstantGetValues.
union _vokmemptr {
    void *any;
    VOK_Slot *slots;
    uint32_t *u32;
    int32_t *i32;
    float *f32;
    uintptr_t word;
};

// A method address in the reflection tables; cast to the wrapper type the
// method's return type code selects.
typedef void (*VOK_MethodAdr)();

// Wrapper signatures, by return type code.
typedef void (*VOK_WrapperVoid)(VOK_Object *, _vokmemptr);
typedef int32_t (*VOK_WrapperInt)(VOK_Object *, _vokmemptr);
typedef float (*VOK_WrapperFloat)(VOK_Object *, _vokmemptr);
typedef VOK_Object *(*VOK_WrapperObject)(VOK_Object *, _vokmemptr);
typedef void (*VOK_WrapperValue)(VOK_Object *, _vokmemptr, VOK_Value *);

#endif
