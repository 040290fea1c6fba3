// The access layer over the object interface: 110 operations for callers
// that work with script-level values. Each operation exists twice with one
// behaviour: as the C function vok_object_<name> (object first) and as the
// member VOK_Object::_<name>. Both are generated from the lists below.
//
// An entry is X(result type, name, parameters, arguments, result for a null
// object); parameters and arguments leave out the object itself.
#ifndef VOK_ACCESS_H
#define VOK_ACCESS_H

#include "vok/vok_types.h"

// Calls the interface operation of the same name.
#define VOK_ACCESS_FORWARDING(X)                                                                       \
    X(uint32_t, vokArrayAlloc, (uint32_t n, uint32_t a, uint32_t b, uint32_t c), (n, a, b, c), 0)      \
    X(void, vokArrayCopySize, (VOK_Object * other), (other), void())                                   \
    X(uint32_t, vokArrayGetElementByteSize, (), (), 0)                                                 \
    X(uint32_t, vokArrayGetElementType, (), (), 0)                                                     \
    X(uint32_t, vokArrayGetHeight, (), (), 0)                                                          \
    X(uint32_t, vokArrayGetMaxElements, (), (), 0)                                                     \
    X(uint32_t, vokArrayGetNumElements, (), (), 0)                                                     \
    X(uint32_t, vokArrayGetStride, (), (), 0)                                                          \
    X(uint32_t, vokArrayGetWidth, (), (), 0)                                                           \
    X(uint32_t, vokArrayRealloc, (uint32_t n, uint32_t a, uint32_t b, uint32_t c), (n, a, b, c), 0)    \
    X(void, vokArraySetTemplate, (VOK_Object * object), (object), void())                              \
    X(void, vokArraySetWidth, (uint32_t width), (width), void())                                       \
    X(uint32_t, vokConstantGetNum, (), (), 0)                                                          \
    X(uint32_t, vokCopy, (VOK_Object * other), (other), 0)                                             \
    X(uint32_t, vokDeserialize, (VOK_Object * stream, uint32_t flags), (stream, flags), 0)             \
    X(uint32_t, vokEquals, (VOK_Object * other), (other), 0)                                           \
    X(uint32_t, vokIsStream, (), (), 0)                                                                \
    X(uint32_t, vokMemberGetNum, (), (), 0)                                                            \
    X(int32_t, vokMetaClassInstanceOf, (VOK_Object * object), (object), 0)                             \
    X(void, vokMetaClassMemberGet, (uint32_t key, VOK_Value * result), (key, result), void())          \
    X(uint32_t, vokMetaClassMemberGetAccessKeyByIndex, (uint32_t index), (index), 0)                   \
    X(uint32_t, vokMetaClassMemberGetNum, (), (), 0)                                                   \
    X(uint32_t, vokMetaClassMemberGetType, (uint32_t key), (key), 0)                                   \
    X(uint32_t, vokMethodGetNum, (), (), 0)                                                            \
    X(void, vokOperator, (int32_t command, VOK_Object * other, VOK_Value * result), (command, other, result), void()) \
    X(void, vokOperatorAdd, (VOK_Object * other), (other), void())                                     \
    X(void, vokOperatorAssign, (VOK_Object * other), (other), void())                                  \
    X(void, vokOperatorClamp, (VOK_Object * min, VOK_Object * max), (min, max), void())                \
    X(void, vokOperatorDiv, (VOK_Object * other), (other), void())                                     \
    X(void, vokOperatorF32, (int32_t command, float value, VOK_Value * result), (command, value, result), void()) \
    X(void, vokOperatorF64, (int32_t command, double value, VOK_Value * result), (command, value, result), void()) \
    X(void, vokOperatorI, (int32_t command, int32_t value, VOK_Value * result), (command, value, result), void()) \
    X(void, vokOperatorInit, (void *context, VOK_Object *other), (context, other), void())             \
    X(void, vokOperatorMul, (VOK_Object * other), (other), void())                                     \
    X(void, vokOperatorSub, (VOK_Object * other), (other), void())                                     \
    X(void, vokOperatorWrap, (VOK_Object * min, VOK_Object * max), (min, max), void())                 \
    X(void, vokSerialize, (VOK_Object * stream, uint32_t flags), (stream, flags), void())              \
    X(void, vokSerializeClassName, (VOK_Object * stream), (stream), void())                            \
    X(void, vokStreamClose, (), (), void())                                                            \
    X(uint32_t, vokStreamEOF, (), (), 0)                                                               \
    X(uint32_t, vokStreamGetByteOrder, (), (), 0)                                                      \
    X(int32_t, vokStreamGetErrorCode, (), (), 0)                                                       \
    X(void, vokStreamGetErrorStringByCode, (int32_t code, VOK_Value * result), (code, result), void()) \
    X(uint32_t, vokStreamGetOffset, (), (), 0)                                                         \
    X(uint32_t, vokStreamGetSize, (), (), 0)                                                           \
    X(uint32_t, vokStreamReadI32, (), (), 0)                                                           \
    X(uint64_t, vokStreamReadI64, (), (), 0)                                                           \
    X(void, vokStreamReadObject, (VOK_Object * object), (object), void())                              \
    X(void, vokStreamSeek, (int32_t offset, uint32_t mode), (offset, mode), void())                    \
    X(void, vokStreamSetByteOrder, (uint32_t order), (order), void())                                  \
    X(void, vokStreamSetOffset, (uint32_t offset), (offset), void())                                   \
    X(void, vokStreamWriteF32, (float value), (value), void())                                         \
    X(void, vokStreamWriteI16, (uint16_t value), (value), void())                                      \
    X(void, vokStreamWriteI32, (int32_t value), (value), void())                                       \
    X(void, vokStreamWriteI8, (uint8_t value), (value), void())                                        \
    X(void, vokStreamWriteObject, (VOK_Object * object), (object), void())                             \
    X(void, vokValueOfF32, (float value), (value), void())                                             \
    X(void, vokValueOfF64, (double value), (value), void())                                            \
    X(void, vokValueOfI, (int32_t value), (value), void())                                             \
    X(void, vokValueOfI64, (int64_t value), (value), void())

// Interface operations with script-level argument or result types.
#define VOK_ACCESS_ADAPTED(X)                                                                          \
    X(int32_t, vokStreamReadI8, (), (), 0)                                                             \
    X(int32_t, vokStreamReadI16, (), (), 0)                                                            \
    X(void, vokStreamWriteI64, (int32_t value), (value), void())                                       \
    X(void, vokStreamWriteF64, (float value), (value), void())                                         \
    X(void, vokArrayGet, (uint32_t index, VOK_Value * result), (index, result), void())                \
    X(void, vokArrayGetDeref, (uint32_t index, VOK_Value * result), (index, result), void())           \
    X(int32_t, vokArrayGetPointer, (), (), 0)

// A host object stands in for a raw pointer and must pass the kind-of test.
#define VOK_ACCESS_CHECKED(X)                                                                          \
    X(uint32_t, vokScanI32, (VOK_Object * box), (box), 0)                                              \
    X(uint32_t, vokScanI64, (VOK_Object * box), (box), 0)                                              \
    X(uint32_t, vokScanF32, (VOK_Object * box), (box), 0)                                              \
    X(uint32_t, vokScanF64, (VOK_Object * box), (box), 0)                                              \
    X(uint32_t, vokToString, (VOK_Object * string), (string), 0)                                       \
    X(uint32_t, vokStreamOpenLocal, (VOK_Object * name, uint32_t access), (name, access), 0)           \
    X(uint32_t, vokStreamOpenLogic, (VOK_Object * name), (name), 0)                                    \
    X(int32_t, vokStreamReadString, (VOK_Object * string, uint32_t maxLen), (string, maxLen), 0)       \
    X(int32_t, vokStreamReadLine, (VOK_Object * string, uint32_t maxLen), (string, maxLen), 0)         \
    X(int32_t, vokStreamWriteString, (VOK_Object * string, uint32_t a, uint32_t b), (string, a, b), 0) \
    X(int32_t, vokStreamReadBuffer, (VOK_Object * buffer, uint32_t a, uint32_t b, uint32_t c), (buffer, a, b, c), 0) \
    X(int32_t, vokStreamWriteBuffer, (VOK_Object * buffer, uint32_t a, uint32_t b), (buffer, a, b), 0) \
    X(void, vokArraySet, (uint32_t index, VOK_Object * box), (index, box), void())                     \
    X(void, vokHashSet, (VOK_Object * key, VOK_Object * box), (key, box), void())                      \
    X(void, vokHashGet, (VOK_Object * key, VOK_Value * result), (key, result), void())                 \
    X(void, vokHashGetDeref, (VOK_Object * key, VOK_Value * result), (key, result), void())            \
    X(void, vokGetSignalStringList, (VOK_Object * string), (string), void())                           \
    X(void, vokMetaClassMemberSet, (uint32_t key, VOK_Object * box), (key, box), void())               \
    X(int32_t, vokMetaClassMemberGetAccessKeyByName, (VOK_Object * name), (name), -1)

// A new object stored in the result cell.
#define VOK_ACCESS_NEW_OBJECTS(X)                                                                      \
    X(void, vokNewObject, (VOK_Value * result), (result), void())                                      \
    X(void, vokArrayNew, (VOK_Value * result), (result), void())                                       \
    X(void, vokNew, (void *context, VOK_Value *result), (context, result), void())

// A String borrowing a text of the object, stored in the result cell.
#define VOK_ACCESS_TEXTS(X)                                                                            \
    X(void, vokClassName, (VOK_Value * result), (result), void())                                      \
    X(void, vokMetaClassName, (VOK_Value * result), (result), void())                                  \
    X(void, vokMetaClassMemberGetName, (uint32_t key, VOK_Value * result), (key, result), void())

// A reflection table copied into a new host array.
#define VOK_ACCESS_TABLES(X)                                                                           \
    X(void, vokMemberGetTypes, (VOK_Value * result), (result), void())                                 \
    X(void, vokMemberGetOffsets, (VOK_Value * result), (result), void())                               \
    X(void, vokMethodGetNumParameters, (VOK_Value * result), (result), void())                         \
    X(void, vokMethodGetReturnTypes, (VOK_Value * result), (result), void())                           \
    X(void, vokMethodGetAdr, (VOK_Value * result), (result), void())                                   \
    X(void, vokConstantGetTypes, (VOK_Value * result), (result), void())                               \
    X(void, vokMemberGetNames, (VOK_Value * result), (result), void())                                 \
    X(void, vokMemberGetObjectTypes, (VOK_Value * result), (result), void())                           \
    X(void, vokMethodGetNames, (VOK_Value * result), (result), void())                                 \
    X(void, vokMethodGetReturnObjectTypes, (VOK_Value * result), (result), void())                     \
    X(void, vokConstantGetNames, (VOK_Value * result), (result), void())                               \
    X(void, vokMethodGetParameterTypes, (VOK_Value * result), (result), void())                        \
    X(void, vokMethodGetParameterObjectTypes, (VOK_Value * result), (result), void())                  \
    X(void, vokConstantGetValues, (VOK_Value * result), (result), void())

// Byte copies between a stream and a buffer, class tests.
#define VOK_ACCESS_OTHERS(X)                                                                           \
    X(int32_t, vokStreamRead, (VOK_Object * buffer, uint32_t count), (buffer, count), 0)               \
    X(int32_t, vokStreamWrite, (VOK_Object * buffer, uint32_t count), (buffer, count), 0)              \
    X(uint32_t, vokInstanceOf, (VOK_Object * other), (other), 0)                                       \
    X(uint32_t, vokCanDeserializeClass, (VOK_Object * stream), (stream), 0)

// Joins the seven lists into the one set of operations that the rest of this header expands. X is
// handed on unchanged, so whatever macro a caller passes sees every entry with the same five
// arguments. A list that is not named here yields no member, no C function, no pointer type and no
// count. An operation may stand in one list only, since a second entry would redeclare its member
// inside VOK_Object. Parameters and arguments stay wrapped in parentheses so that their commas do
// not split an entry, and void() as the null-object result lets a void operation return it like
// any other value.
#define VOK_ACCESS_OPERATIONS(X) \
    VOK_ACCESS_FORWARDING(X)     \
    VOK_ACCESS_ADAPTED(X)        \
    VOK_ACCESS_CHECKED(X)        \
    VOK_ACCESS_NEW_OBJECTS(X)    \
    VOK_ACCESS_TEXTS(X)          \
    VOK_ACCESS_TABLES(X)         \
    VOK_ACCESS_OTHERS(X)

// The parameter list of the C form: the object, then the operation's own.
#define VOK_ACCESS_SELF_PARAMETERS(...) (VOK_Object * self __VA_OPT__(, ) __VA_ARGS__)

// Member declarations, expanded inside VOK_Object.
#define VOK_ACCESS_DECLARE_MEMBER(R, name, params, args, none) R _##name params;

// The C functions, and a pointer type for each (vok_object_<name>_fn) for
// callers that look them up at run time.
#define VOK_ACCESS_DECLARE_FUNCTION(R, name, params, args, none) \
    VOK_EXPORT R vok_object_##name VOK_ACCESS_SELF_PARAMETERS params;
// The pointer type takes its parameter list from the same macro as the C prototype, so an edited
// entry changes both together. The parentheses around params are the call parentheses of
// VOK_ACCESS_SELF_PARAMETERS once params is substituted. For vokArraySetWidth the result is void
// (*vok_object_vokArraySetWidth_fn)(VOK_Object *self, uint32_t width). For vokStreamClose the list
// is empty, __VA_OPT__ drops the comma, and only (VOK_Object *self) remains. args and none go
// unused here but must be accepted, because every entry passes five arguments.
#define VOK_ACCESS_DECLARE_FUNCTION_TYPE(R, name, params, args, none) \
    typedef R(*vok_object_##name##_fn) VOK_ACCESS_SELF_PARAMETERS params;

extern "C" {
// C linkage keeps the symbol names unmangled, so a run-time lookup can ask for the plain text
// vok_object_vokCopy. It also rules out overloads, which is why operations that differ only in
// operand type need names of their own, such as vokOperatorF32 and vokOperatorF64. Each entry
// supplies its own semicolon, so none follows the expansion. Objects appear here only as pointers,
// so these prototypes work before the class is defined; VOK_Object.h relies on that, because it
// includes this header first and expands the member declarations inside the class afterwards.
VOK_ACCESS_OPERATIONS(VOK_ACCESS_DECLARE_FUNCTION)
}
// Gives one typedef per operation, for example vok_object_vokStreamSeek_fn for a function taking
// (VOK_Object *, int32_t, uint32_t) and returning void. A caller casts the address it looked up to
// this type. An unmangled symbol name carries no parameter types, so the lookup still succeeds
// when the two binaries were built from different lists, and the call would then pass its
// arguments wrongly. Changing the parameters or result of an existing entry therefore means
// rebuilding the callers as well as the side that exports the functions.
VOK_ACCESS_OPERATIONS(VOK_ACCESS_DECLARE_FUNCTION_TYPE)

#define VOK_ACCESS_COUNT(R, name, params, args, none) +1
enum : int { VOK_ACCESS_NUM_OPERATIONS = 0 VOK_ACCESS_OPERATIONS(VOK_ACCESS_COUNT) };
#undef VOK_ACCESS_COUNT
// Each entry expands to +1 behind the leading 0, so the enumerator is a plain sum over the lists:
// 60 forwarding, 7 adapted, 19 checked, 3 new-object, 3 text, 14 table and 4 other operations make
// 110. Adding or dropping an entry stops the build until this number is changed too, which also
// applies when a whole list is left out of VOK_ACCESS_OPERATIONS. The check sees the count alone:
// a renamed entry, a changed signature or one operation swapped for another still passes, so those
// need care by hand.
static_assert(VOK_ACCESS_NUM_OPERATIONS == 110, "the access layer covers 110 operations");

#endif
