// The access layer: the C functions of all 110 operations, generated from
// the lists in vok/VOK_Access.h so that each one is its member form called on
// the object, and the members of the forwarding, adapted and checked
// families. The remaining members are in VOK_ObjectAccessResults.cpp.
#include "host/ModuleState.h"

// C forms: a null object gives the listed result and touches nothing.
#define VOK_ACCESS_DEFINE_FUNCTION(R, name, params, args, none) \
    R vok_object_##name VOK_ACCESS_SELF_PARAMETERS params {    \
        if (self == nullptr) return none;                      \
        return self->_##name args;                             \
    }
VOK_ACCESS_OPERATIONS(VOK_ACCESS_DEFINE_FUNCTION)
#undef VOK_ACCESS_DEFINE_FUNCTION

#define VOK_ACCESS_DEFINE_FORWARD(R, name, params, args, none) \
    R VOK_Object::_##name params { return name args; }
VOK_ACCESS_FORWARDING(VOK_ACCESS_DEFINE_FORWARD)
#undef VOK_ACCESS_DEFINE_FORWARD

// --- adapted forwarding ---

int32_t VOK_Object::_vokStreamReadI8() { return static_cast<int32_t>(vokStreamReadI8()); }
int32_t VOK_Object::_vokStreamReadI16() { return static_cast<int32_t>(vokStreamReadI16()); }
void VOK_Object::_vokStreamWriteI64(int32_t value) { vokStreamWriteI64(static_cast<int64_t>(value)); }
void VOK_Object::_vokStreamWriteF64(float value) { vokStreamWriteF64(static_cast<double>(value)); }
void VOK_Object::_vokArrayGet(uint32_t index, VOK_Value *result) { vokArrayGet(nullptr, index, result); }
void VOK_Object::_vokArrayGetDeref(uint32_t index, VOK_Value *result) { vokArrayGetDeref(nullptr, index, result); }
// A script has no use for a raw address: the object is not asked.
int32_t VOK_Object::_vokArrayGetPointer() { return 0; }

// --- checked host-object arguments ---

namespace {

bool isKind(const VOK_Object *o, uint32_t classId) { return vok::host->isKindOf(o, classId); }

// The value of a number box of the given class, or null when the argument
// is no such box.
template <typename Box>
auto boxValue(VOK_Object *o, uint32_t classId) -> decltype(Box::value) * {
    using T = decltype(Box::value);
    if (!isKind(o, classId)) return nullptr;
    return reinterpret_cast<T *>(reinterpret_cast<char *>(o) + vokBoxValueOffset<Box>());
}

VOK_String *asString(VOK_Object *o) { return isKind(o, VOK_CLASSID_STRING) ? static_cast<VOK_String *>(o) : nullptr; }

VOK_Value *boxCell(VOK_Object *o) {
    return isKind(o, VOK_CLASSID_VALUEOBJECT) ? &static_cast<VOK_ValueObject *>(o)->value : nullptr;
}

// Handed on as the interface's buffer type; only the receiver reads it.
VOK_Buffer *asBuffer(VOK_Object *o) { return isKind(o, VOK_CLASSID_BUFFER) ? reinterpret_cast<VOK_Buffer *>(o) : nullptr; }

}  // namespace

uint32_t VOK_Object::_vokScanI32(VOK_Object *box) {
    int32_t *v = boxValue<VOK_Integer>(box, VOK_CLASSID_INTEGER);
    return v != nullptr ? vokScanI(v) : 0;
}

uint32_t VOK_Object::_vokScanI64(VOK_Object *box) {
    int64_t *v = boxValue<VOK_Long>(box, VOK_CLASSID_LONG);
    return v != nullptr ? vokScanI64(v) : 0;
}

uint32_t VOK_Object::_vokScanF32(VOK_Object *box) {
    float *v = boxValue<VOK_Float>(box, VOK_CLASSID_FLOAT);
    return v != nullptr ? vokScanF32(v) : 0;
}

uint32_t VOK_Object::_vokScanF64(VOK_Object *box) {
    double *v = boxValue<VOK_Double>(box, VOK_CLASSID_DOUBLE);
    return v != nullptr ? vokScanF64(v) : 0;
}

uint32_t VOK_Object::_vokToString(VOK_Object *string) {
    VOK_String *s = asString(string);
    return s != nullptr ? vokToString(s) : 0;
}

// Names go on as text; a String without text gives "".
uint32_t VOK_Object::_vokStreamOpenLocal(VOK_Object *name, uint32_t access) {
    VOK_String *s = asString(name);
    return s != nullptr ? vokStreamOpenLocal(s->text(), access) : 0;
}

uint32_t VOK_Object::_vokStreamOpenLogic(VOK_Object *name) {
    VOK_String *s = asString(name);
    return s != nullptr ? vokStreamOpenLogic(s->text()) : 0;
}

int32_t VOK_Object::_vokStreamReadString(VOK_Object *string, uint32_t maxLen) {
    VOK_String *s = asString(string);
    return s != nullptr ? vokStreamReadString(s, maxLen) : 0;
}

int32_t VOK_Object::_vokStreamReadLine(VOK_Object *string, uint32_t maxLen) {
    VOK_String *s = asString(string);
    return s != nullptr ? vokStreamReadLine(s, maxLen) : 0;
}

int32_t VOK_Object::_vokStreamWriteString(VOK_Object *string, uint32_t a, uint32_t b) {
    VOK_String *s = asString(string);
    return s != nullptr ? vokStreamWriteString(s, a, b) : 0;
}

int32_t VOK_Object::_vokStreamReadBuffer(VOK_Object *buffer, uint32_t a, uint32_t b, uint32_t c) {
    VOK_Buffer *bu = asBuffer(buffer);
    return bu != nullptr ? vokStreamReadBuffer(bu, a, b, c) : 0;
}

int32_t VOK_Object::_vokStreamWriteBuffer(VOK_Object *buffer, uint32_t a, uint32_t b) {
    VOK_Buffer *bu = asBuffer(buffer);
    return bu != nullptr ? vokStreamWriteBuffer(bu, a, b) : 0;
}

void VOK_Object::_vokArraySet(uint32_t index, VOK_Object *box) {
    VOK_Value *cell = boxCell(box);
    if (cell != nullptr) vokArraySet(nullptr, index, cell);
}

void VOK_Object::_vokHashSet(VOK_Object *key, VOK_Object *box) {
    VOK_String *k = asString(key);
    VOK_Value *cell = boxCell(box);
    if (k != nullptr && cell != nullptr) vokHashSet(nullptr, k, cell);
}

void VOK_Object::_vokHashGet(VOK_Object *key, VOK_Value *result) {
    VOK_String *k = asString(key);
    if (k != nullptr) vokHashGet(nullptr, k, result);
}

void VOK_Object::_vokHashGetDeref(VOK_Object *key, VOK_Value *result) {
    VOK_String *k = asString(key);
    if (k != nullptr) vokHashGetDeref(nullptr, k, result);
}

void VOK_Object::_vokGetSignalStringList(VOK_Object *string) {
    VOK_String *s = asString(string);
    if (s != nullptr) vokGetSignalStringList(s);
}

void VOK_Object::_vokMetaClassMemberSet(uint32_t key, VOK_Object *box) {
    VOK_Value *cell = boxCell(box);
    if (cell != nullptr) vokMetaClassMemberSet(key, cell);
}

int32_t VOK_Object::_vokMetaClassMemberGetAccessKeyByName(VOK_Object *name) {
    VOK_String *s = asString(name);
    return s != nullptr ? static_cast<int32_t>(vokMetaClassMemberGetAccessKeyByName(s->text())) : -1;
}
