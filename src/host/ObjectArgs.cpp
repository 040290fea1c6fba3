/*
 * Moves objects between scripts and the module while keeping track of who must delete them. A
 * value box passes ownership through its deleteMe flag. Taking the object clears that flag, so the
 * duty to delete rests with one side.
 */
#include "host/ObjectArgs.h"

namespace vok {

void raiseInvalidPointer(const char *message, const char *file, uint32_t line) {
    void *exception = host->hostNewException(exceptionTypeIds[EXC_INVALID_POINTER], message, file, line);
    host->hostRaiseException(exception);
}

VOK_FloatArray *newFloatArray(uint32_t n, uint32_t *allocResult) {
    VOK_Object *a = host->hostNewObjectByClassId(VOK_CLASSID_FLOATARRAY);
    const uint32_t r = a->vokArrayAlloc(n, 0, 0, 0);
    if (allocResult != nullptr) *allocResult = r;
    return static_cast<VOK_FloatArray *>(a);
}

VOK_IntArray *newIntArray() { return static_cast<VOK_IntArray *>(host->hostNewObjectByClassId(VOK_CLASSID_INTARRAY)); }

// A null return means the exception has already been raised, so the caller must not raise another.
VOK_Object *takeOwnedArgument(VOK_Object *arg, uint32_t requiredClassId, const OwnershipSite &site) {
    // Cells of an unknown type (above string) carry nothing that can be owned.
    if (!isKindOf(arg, VOK_CLASSID_VALUEOBJECT) || !static_cast<VOK_ValueObject *>(arg)->value.holdsObjectType()) {
        raiseInvalidPointer(site.notDeletable, site.file, site.line);
        return nullptr;
    }
    VOK_Value &cell = static_cast<VOK_ValueObject *>(arg)->value;
    VOK_Object *value = cell.value.o;
    const uint32_t owned = cell.deleteMe;
    // Cleared before the class test, because a wrong-class object is deleted below and the box
    // must not keep a claim to it.
    cell.deleteMe = 0;
    if (owned == 0) {
        raiseInvalidPointer(site.notDeletable, site.file, site.line);
        return nullptr;
    }
    if (isExactClass(value, requiredClassId)) return value;
    host->hostDeleteObject(value);
    raiseInvalidPointer(site.notValid, site.file, site.notValidLine != 0 ? site.notValidLine : site.line);
    return nullptr;
}

// A box passes its object and perhaps ownership; a plain object is only borrowed. A box whose cell
// holds no object type leaves the holder empty, after deleting an owned old object.
void HeldObject::assign(VOK_Object *arg) {
    VOK_Object *next = nullptr;
    bool nextOwned = false;
    if (isKindOf(arg, VOK_CLASSID_VALUEOBJECT)) {
        VOK_Value &cell = static_cast<VOK_ValueObject *>(arg)->value;
        if (cell.holdsObjectType()) {
            next = cell.value.o;
            nextOwned = cell.deleteMe != 0;
            cell.deleteMe = 0;
        }
    } else {
        next = arg;
    }
    if (next != nullptr && next == object) {
        // Handing back the object already held must not free it under us.
        owned = owned || nextOwned;
        return;
    }
    if (owned && object != nullptr) host->hostDeleteObject(object);
    object = next;
    owned = nextOwned;
}

// Leaves the flag as it is, so ask before assign(), which clears it.
VOK_Object *HeldObject::ownershipPassed(VOK_Object *arg) {
    if (!isKindOf(arg, VOK_CLASSID_VALUEOBJECT)) return nullptr;
    const VOK_Value &cell = static_cast<VOK_ValueObject *>(arg)->value;
    return cell.holdsObjectType() && cell.deleteMe != 0 ? cell.value.o : nullptr;
}

void HeldObject::release() {
    if (owned && object != nullptr) host->hostDeleteObject(object);
    object = nullptr;
    owned = false;
}

}  // namespace vok
