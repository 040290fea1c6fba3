// Default behaviour of the VOK_Object interface. Included by exactly one
// source file on each side of the contract (module and host), so that each
// binary carries its own copy of the base class.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "vok/vok.h"

uint32_t VOK_Object::object_counter = 0;

namespace {

// Truncation toward zero that stays defined for NaN and out-of-range values.
int32_t vokTruncToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Stores written while an object ends its life must not be dropped as dead
// stores: the tag is how a stale pointer is told from a live one.
void vokStoreWord(uint32_t *where, uint32_t value) {
    *static_cast<volatile uint32_t *>(where) = value;
}

}  // namespace

VOK_Object::VOK_Object() {
    ++object_counter;
    validationTag = VOK_TAG_ALIVE;
    poolHandle[0] = 0;
}

VOK_Object::~VOK_Object() {
    vokStoreWord(&validationTag, VOK_TAG_DESTROYED);
    vokStoreWord(&poolHandle[0], 0);
    --object_counter;
}

void *VOK_Object::operator new(size_t size) noexcept { return std::malloc(size); }
void *VOK_Object::operator new(size_t, void *where) noexcept { return where; }
void VOK_Object::operator delete(void *, void *) noexcept {}

void VOK_Object::operator delete(void *object) noexcept {
    if (object == nullptr) return;
    const VOK_Object *o = static_cast<const VOK_Object *>(object);
    const uint32_t *pool = const_cast<const uint32_t *>(static_cast<const volatile uint32_t *>(o->poolHandle));
    if (pool[0] != 0) {
        std::printf("[---] delete: object is pooled (handle=%08x:%08x)!!\n", pool[0], pool[1]);
        std::fflush(stdout);
        return;
    }
    std::free(object);
}

VOK_Object *VOK_Object::vokNew(void *context) {
    VOK_Object *o = vokNewObject();
    if (o != nullptr) {
        o->poolHandle[0] = 0;
        o->vokOperatorInit(context, this);
    }
    return o;
}

VOK_Object *VOK_Object::vokNewPooled(void *context, uint32_t priority) {
    VOK_Object *o = vokContractHost()->hostNewPooledObjectByClassId(classId, priority);
    if (o == nullptr) return vokNew(context);
    o->vokOperatorInit(context, this);
    return o;
}

uint32_t VOK_Object::vokInstanceOf(VOK_Object *other) {
    if (other == nullptr) return 0;
    if (classId >= VOK_NUM_CLASSIDS || other->classId >= VOK_NUM_CLASSIDS) return 0;
    return vokContractHost()->kindOfTable[classId][other->classId];
}

uint32_t VOK_Object::vokQueryInterfaces() { return 255; }
const char *VOK_Object::vokClassName() { return "null"; }
VOK_Object *VOK_Object::vokNewObject() { return nullptr; }
uint32_t VOK_Object::vokMemberGetNum() { return 0; }
const char *const *VOK_Object::vokMemberGetNames() { return nullptr; }
const uint32_t *VOK_Object::vokMemberGetTypes() { return nullptr; }
const char *const *VOK_Object::vokMemberGetObjectTypes() { return nullptr; }
const uint32_t *VOK_Object::vokMemberGetOffsets() { return nullptr; }
uint32_t VOK_Object::vokMethodGetNum() { return 0; }
const char *const *VOK_Object::vokMethodGetNames() { return nullptr; }
const uint32_t *VOK_Object::vokMethodGetNumParameters() { return nullptr; }
const uint32_t *const *VOK_Object::vokMethodGetParameterTypes() { return nullptr; }
const char *const *const *VOK_Object::vokMethodGetParameterObjectTypes() { return nullptr; }
const uint32_t *VOK_Object::vokMethodGetReturnTypes() { return nullptr; }
const char *const *VOK_Object::vokMethodGetReturnObjectTypes() { return nullptr; }
const VOK_MethodAdr *VOK_Object::vokMethodGetAdr() { return nullptr; }
uint32_t VOK_Object::vokConstantGetNum() { return 0; }
const char *const *VOK_Object::vokConstantGetNames() { return nullptr; }
const uint32_t *VOK_Object::vokConstantGetTypes() { return nullptr; }
_vokmemptr VOK_Object::vokConstantGetValues() {
    _vokmemptr p;
    p.any = nullptr;
    return p;
}
void VOK_Object::vokFinalizeObject(void *) {}
void VOK_Object::vokGetConstantStringList(VOK_String *) {}
uint32_t VOK_Object::vokIsComposite() { return 0; }
uint32_t VOK_Object::vokPoolGetSize() { return 0; }
void VOK_Object::vokPoolInit(VOK_Object *) {}
uint32_t VOK_Object::vokPoolGetPriority() { return 0; }

#define VOK_RESERVED_SLOT(g, n) void VOK_Object::vtable_entry_##g##_##n##_reserved() {}
VOK_RESERVED_SLOT(0, 25) VOK_RESERVED_SLOT(0, 26) VOK_RESERVED_SLOT(0, 27) VOK_RESERVED_SLOT(0, 28)
VOK_RESERVED_SLOT(0, 29) VOK_RESERVED_SLOT(0, 30) VOK_RESERVED_SLOT(0, 31)
VOK_RESERVED_SLOT(1, 26) VOK_RESERVED_SLOT(1, 27) VOK_RESERVED_SLOT(1, 28)
VOK_RESERVED_SLOT(1, 29) VOK_RESERVED_SLOT(1, 30) VOK_RESERVED_SLOT(1, 31)
VOK_RESERVED_SLOT(2, 35) VOK_RESERVED_SLOT(2, 36) VOK_RESERVED_SLOT(2, 37) VOK_RESERVED_SLOT(2, 38)
VOK_RESERVED_SLOT(2, 39) VOK_RESERVED_SLOT(2, 40) VOK_RESERVED_SLOT(2, 41) VOK_RESERVED_SLOT(2, 42)
VOK_RESERVED_SLOT(2, 43) VOK_RESERVED_SLOT(2, 44) VOK_RESERVED_SLOT(2, 45) VOK_RESERVED_SLOT(2, 46)
VOK_RESERVED_SLOT(2, 47)
VOK_RESERVED_SLOT(3, 3) VOK_RESERVED_SLOT(3, 4) VOK_RESERVED_SLOT(3, 5) VOK_RESERVED_SLOT(3, 6)
VOK_RESERVED_SLOT(3, 7) VOK_RESERVED_SLOT(3, 8) VOK_RESERVED_SLOT(3, 9) VOK_RESERVED_SLOT(3, 10)
VOK_RESERVED_SLOT(3, 11) VOK_RESERVED_SLOT(3, 12) VOK_RESERVED_SLOT(3, 13) VOK_RESERVED_SLOT(3, 14)
VOK_RESERVED_SLOT(3, 15)
VOK_RESERVED_SLOT(4, 1) VOK_RESERVED_SLOT(4, 2) VOK_RESERVED_SLOT(4, 3) VOK_RESERVED_SLOT(4, 4)
VOK_RESERVED_SLOT(4, 5) VOK_RESERVED_SLOT(4, 6) VOK_RESERVED_SLOT(4, 7) VOK_RESERVED_SLOT(4, 8)
VOK_RESERVED_SLOT(4, 9) VOK_RESERVED_SLOT(4, 10) VOK_RESERVED_SLOT(4, 11) VOK_RESERVED_SLOT(4, 12)
VOK_RESERVED_SLOT(4, 13) VOK_RESERVED_SLOT(4, 14) VOK_RESERVED_SLOT(4, 15)
VOK_RESERVED_SLOT(5, 17) VOK_RESERVED_SLOT(5, 18) VOK_RESERVED_SLOT(5, 19) VOK_RESERVED_SLOT(5, 20)
VOK_RESERVED_SLOT(5, 21) VOK_RESERVED_SLOT(5, 22) VOK_RESERVED_SLOT(5, 23) VOK_RESERVED_SLOT(5, 24)
VOK_RESERVED_SLOT(5, 25) VOK_RESERVED_SLOT(5, 26) VOK_RESERVED_SLOT(5, 27) VOK_RESERVED_SLOT(5, 28)
VOK_RESERVED_SLOT(5, 29) VOK_RESERVED_SLOT(5, 30) VOK_RESERVED_SLOT(5, 31)
VOK_RESERVED_SLOT(5, 35) VOK_RESERVED_SLOT(5, 36) VOK_RESERVED_SLOT(5, 37) VOK_RESERVED_SLOT(5, 38)
VOK_RESERVED_SLOT(5, 39)
VOK_RESERVED_SLOT(6, 10) VOK_RESERVED_SLOT(6, 11) VOK_RESERVED_SLOT(6, 12)
VOK_RESERVED_SLOT(6, 13) VOK_RESERVED_SLOT(6, 14) VOK_RESERVED_SLOT(6, 15)
#undef VOK_RESERVED_SLOT

uint32_t VOK_Object::vokCopy(VOK_Object *) { return 0; }
uint32_t VOK_Object::vokEquals(VOK_Object *other) { return other == this ? 1 : 0; }

void VOK_Object::vokOperator(int32_t command, VOK_Object *other, VOK_Value *result) {
    int32_t answer = 0;
    switch (command) {
    case 6:
        if (other != nullptr && other->vokIsStream() != 0) vokDeserialize(other, 1);
        return;
    case 8:
    case 9:
        if (other == nullptr)
            answer = classId == 0 ? 1 : 0;
        else if (classId != 0)
            answer = other == this ? 1 : 0;
        else
            answer = other->classId == 0 ? 1 : 0;
        if (command == 9) answer = !answer;
        break;
    case 10:
    case 11:
    case 12:
    case 13:
        answer = 0;
        break;
    default:
        return;
    }
    if (result != nullptr) result->setInt(answer);
}

// Shared body of vokOperatorInit and the assign/arithmetic operators: run the
// command into a local cell and release an owned object left in it.
void VOK_Object::runOperatorCommand(int32_t command, VOK_Object *other) {
    VOK_Value cell;
    cell.setVoid();
    vokOperator(command, other, &cell);
    if (cell.type == VOK_TYPE_OBJECT && cell.deleteMe != 0 && cell.value.o != nullptr)
        vokContractHost()->hostDeleteObject(cell.value.o);
}

void VOK_Object::vokOperatorInit(void *, VOK_Object *other) { runOperatorCommand(23, other); }
void VOK_Object::vokOperatorAssign(VOK_Object *other) { runOperatorCommand(0, other); }
void VOK_Object::vokOperatorAdd(VOK_Object *other) { runOperatorCommand(1, other); }
void VOK_Object::vokOperatorSub(VOK_Object *other) { runOperatorCommand(2, other); }
void VOK_Object::vokOperatorMul(VOK_Object *other) { runOperatorCommand(3, other); }
void VOK_Object::vokOperatorDiv(VOK_Object *other) { runOperatorCommand(4, other); }
void VOK_Object::vokOperatorClamp(VOK_Object *, VOK_Object *) {}
void VOK_Object::vokOperatorWrap(VOK_Object *, VOK_Object *) {}

uint32_t VOK_Object::vokScanI(int32_t *out) {
    if (out != nullptr) *out = 0;
    return 0;
}
uint32_t VOK_Object::vokScanF32(float *out) {
    if (out != nullptr) *out = 0.0f;
    return 0;
}
uint32_t VOK_Object::vokScanF64(double *out) {
    if (out != nullptr) *out = 0.0;
    return 0;
}
uint32_t VOK_Object::vokToString(VOK_String *) const { return 0; }
uint32_t VOK_Object::vokScanI64(int64_t *) { return 0; }

void VOK_Object::vokOperatorI(int32_t command, int32_t value, VOK_Value *) {
    if (command == 0) vokValueOfI(value);
}
void VOK_Object::vokOperatorF32(int32_t command, float value, VOK_Value *result) {
    if (command == 0)
        vokValueOfF32(value);
    else
        vokOperatorI(command, vokTruncToInt(value), result);
}
void VOK_Object::vokOperatorF64(int32_t command, double value, VOK_Value *result) {
    if (command == 0)
        vokValueOfF64(value);
    else
        vokOperatorF32(command, static_cast<float>(value), result);
}
void VOK_Object::vokValueOfI(int32_t) {}
void VOK_Object::vokValueOfF32(float value) { vokValueOfI(vokTruncToInt(value)); }
void VOK_Object::vokValueOfF64(double value) { vokValueOfF32(static_cast<float>(value)); }
uint32_t VOK_Object::vokOperatorPriority() { return 0; }
void VOK_Object::vokValueOfI64(int64_t value) { vokValueOfI(static_cast<int32_t>(static_cast<uint32_t>(value))); }
int32_t VOK_Object::vokTensorRank() { return -2; }

uint32_t VOK_Object::vokIsStream() { return 0; }
void VOK_Object::vokStreamClose() {}
uint32_t VOK_Object::vokStreamOpenLocal(const char *, uint32_t) { return 0; }
uint32_t VOK_Object::vokStreamOpenLogic(const char *) { return 0; }
uint32_t VOK_Object::vokStreamGetByteOrder() { return 0; }
void VOK_Object::vokStreamSetByteOrder(uint32_t) {}
uint32_t VOK_Object::vokStreamEOF() { return 1; }
void VOK_Object::vokStreamSeek(int32_t, uint32_t) {}
uint32_t VOK_Object::vokStreamGetOffset() { return 0; }
void VOK_Object::vokStreamSetOffset(uint32_t) {}
uint32_t VOK_Object::vokStreamGetSize() { return 0; }
int32_t VOK_Object::vokStreamRead(void *, uint32_t) { return 0; }
uint8_t VOK_Object::vokStreamReadI8() { return 0; }
uint16_t VOK_Object::vokStreamReadI16() { return 0; }
uint32_t VOK_Object::vokStreamReadI32() { return 0; }
float VOK_Object::vokStreamReadF32() { return 0.0f; }
void VOK_Object::vokStreamReadObject(VOK_Object *) {}
int32_t VOK_Object::vokStreamReadString(VOK_String *, uint32_t) { return 0; }
int32_t VOK_Object::vokStreamReadBuffer(VOK_Buffer *, uint32_t, uint32_t, uint32_t) { return 0; }
int32_t VOK_Object::vokStreamReadLine(VOK_String *, uint32_t) { return 0; }
int32_t VOK_Object::vokStreamWrite(const void *, uint32_t) { return 0; }
void VOK_Object::vokStreamWriteI8(uint8_t) {}
void VOK_Object::vokStreamWriteI16(uint16_t) {}
void VOK_Object::vokStreamWriteI32(int32_t) {}
void VOK_Object::vokStreamWriteF32(float) {}
void VOK_Object::vokStreamWriteObject(VOK_Object *) {}
int32_t VOK_Object::vokStreamWriteString(VOK_String *, uint32_t, uint32_t) { return 0; }
int32_t VOK_Object::vokStreamWriteBuffer(VOK_Buffer *, uint32_t, uint32_t) { return 0; }
int32_t VOK_Object::vokStreamGetErrorCode() { return static_cast<int32_t>(0xCCCCCCCCu); }
void VOK_Object::vokStreamGetErrorStringByCode(int32_t, VOK_Value *) {}
double VOK_Object::vokStreamReadF64() { return 0.0; }
void VOK_Object::vokStreamWriteF64(double) {}
uint64_t VOK_Object::vokStreamReadI64() { return 0; }
void VOK_Object::vokStreamWriteI64(int64_t) {}

// The class name is not written anywhere: serialisation of the name is a
// hook for hosts that keep their own stream format.
void VOK_Object::vokSerializeClassName(VOK_Object *) {}
void VOK_Object::vokSerialize(VOK_Object *, uint32_t) {}
uint32_t VOK_Object::vokDeserialize(VOK_Object *, uint32_t) { return 0; }

uint32_t VOK_Object::vokIteratorInit(VOK_Iterator *) const { return 0; }

VOK_Object *VOK_Object::vokArrayNew() { return nullptr; }
uint32_t VOK_Object::vokArrayAlloc(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t VOK_Object::vokArrayRealloc(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
uint32_t VOK_Object::vokArrayGetNumElements() { return 0; }
uint32_t VOK_Object::vokArrayGetMaxElements() { return 0; }
void VOK_Object::vokArrayCopySize(VOK_Object *) {}
void VOK_Object::vokArraySet(void *, uint32_t, VOK_Value *) {}
void VOK_Object::vokArrayGet(void *, uint32_t, VOK_Value *) {}
uint32_t VOK_Object::vokArrayGetWidth() { return 0; }
uint32_t VOK_Object::vokArrayGetHeight() { return 0; }
uint32_t VOK_Object::vokArrayGetElementType() { return 0; }
uint32_t VOK_Object::vokArrayGetElementByteSize() { return 0; }
uint32_t VOK_Object::vokArrayGetStride() { return 0; }
void *VOK_Object::vokArrayGetPointer() { return nullptr; }
void VOK_Object::vokArraySetWidth(uint32_t) {}
void VOK_Object::vokArraySetTemplate(VOK_Object *) {}
void VOK_Object::vokArrayGetDeref(void *context, uint32_t index, VOK_Value *result) {
    vokArrayGet(context, index, result);
}

void VOK_Object::vokHashSet(void *context, VOK_String *key, VOK_Value *value) {
    int32_t index = 0;
    if (vokContractHost()->isKindOf(reinterpret_cast<VOK_Object *>(key), VOK_CLASSID_STRING))
        reinterpret_cast<VOK_Object *>(key)->vokScanI(&index);
    vokArraySet(context, static_cast<uint32_t>(index), value);
}
void VOK_Object::vokHashGet(void *context, VOK_String *key, VOK_Value *result) {
    int32_t index = 0;
    if (vokContractHost()->isKindOf(reinterpret_cast<VOK_Object *>(key), VOK_CLASSID_STRING))
        reinterpret_cast<VOK_Object *>(key)->vokScanI(&index);
    vokArrayGet(context, static_cast<uint32_t>(index), result);
}
void VOK_Object::vokHashGetDeref(void *, VOK_String *key, VOK_Value *result) { vokHashGet(nullptr, key, result); }

const char *VOK_Object::vokMetaClassName() { return nullptr; }
uint32_t VOK_Object::vokMetaClassMemberGetNum() { return 0; }
uint32_t VOK_Object::vokMetaClassMemberGetAccessKeyByIndex(uint32_t) { return 0; }
uint32_t VOK_Object::vokMetaClassMemberGetAccessKeyByName(const char *) { return 0; }
uint32_t VOK_Object::vokMetaClassMemberGetType(uint32_t) { return 0; }
const char *VOK_Object::vokMetaClassMemberGetName(uint32_t) { return nullptr; }
void VOK_Object::vokMetaClassMemberSet(uint32_t, VOK_Value *) {}
void VOK_Object::vokMetaClassMemberGet(uint32_t, VOK_Value *) {}
int32_t VOK_Object::vokMetaClassInstanceOf(VOK_Object *) { return 0; }
void VOK_Object::vokRegisterSignal(uint32_t, void (*)()) {}
void VOK_Object::vokGetSignalStringList(VOK_String *) {}
