// Argument patterns shared by the script classes: class tests, raising
// InvalidPointer, host array access and the two object-passing forms.
#ifndef VELMORA_HOST_OBJECTARGS_H
#define VELMORA_HOST_OBJECTARGS_H

#include "host/ModuleState.h"

namespace vok {

// Raises InvalidPointer for the calling script; the caller then unlocks and
// returns normally.
void raiseInvalidPointer(const char *message, const char *file, uint32_t line);

// Exact class test of a module class: derived classes do not count.
inline bool isExactClass(const VOK_Object *o, uint32_t classId) { return o != nullptr && o->classId == classId; }

// The host's kind-of test.
inline bool isKindOf(const VOK_Object *o, uint32_t classId) { return host->isKindOf(o, classId); }

inline bool isFloatArray(const VOK_Object *o) { return isKindOf(o, VOK_CLASSID_FLOATARRAY); }
inline bool isIntArray(const VOK_Object *o) { return isKindOf(o, VOK_CLASSID_INTARRAY); }

inline VOK_FloatArray *asFloatArray(VOK_Object *o) {
    return isFloatArray(o) ? static_cast<VOK_FloatArray *>(o) : nullptr;
}
inline VOK_IntArray *asIntArray(VOK_Object *o) { return isIntArray(o) ? static_cast<VOK_IntArray *>(o) : nullptr; }

// New host arrays: a FloatArray sized to n elements (result of its
// vokArrayAlloc in *allocResult), an empty IntArray.
VOK_FloatArray *newFloatArray(uint32_t n, uint32_t *allocResult);
VOK_IntArray *newIntArray();

// Messages and source location of one ownership-passing raise site.
struct OwnershipSite {
    const char *notDeletable;
    const char *notValid;
    const char *file;
    uint32_t line;
    uint32_t notValidLine = 0;  // line of the not-valid raise; 0: the same line
};

// Ownership-passing argument: takes the object out of a value box with the
// delete-me flag set when it is of the required class. Otherwise raises
// InvalidPointer (deleting a wrong-class object the box owned) and returns
// null.
VOK_Object *takeOwnedArgument(VOK_Object *arg, uint32_t requiredClassId, const OwnershipSite &site);

// Value-or-reference argument: an object held together with whether the
// holder owns it.
struct HeldObject {
    VOK_Object *object = nullptr;
    bool owned = false;

    // Replaces the held object by what arg passes, deleting an owned old one.
    void assign(VOK_Object *arg);
    // The object assign(arg) would take ownership of, or null.
    static VOK_Object *ownershipPassed(VOK_Object *arg);
    // Deletes the held object if owned and forgets it.
    void release();
};

}  // namespace vok

#endif
