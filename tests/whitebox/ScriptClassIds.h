// Class IDs for the module's classes while a white-box host lives, and
// instances stamped with their class's ID, as the host's factory makes them.
#ifndef VELMORA_TESTS_SCRIPTCLASSIDS_H
#define VELMORA_TESTS_SCRIPTCLASSIDS_H

#include "host/Binding.h"

// Gives C... the IDs first, first + 1, ... in order; first 0 clears them.
template <typename... C>
void assignScriptClassIds(uint32_t first) {
    uint32_t id = first;
    ((vok::ScriptClass<C>::classId = first == 0 ? 0u : id++), ...);
}

template <typename T>
T *makeScriptObject() {
    T *o = new T();
    o->classId = vok::ScriptClass<T>::classId;
    return o;
}

// An instance of whichever of C... has the class ID, or null.
template <typename... C>
VOK_Object *makeScriptObjectOf(uint32_t id) {
    VOK_Object *o = nullptr;
    ((o == nullptr && id != 0 && id == vok::ScriptClass<C>::classId ? (void)(o = makeScriptObject<C>()) : (void)0), ...);
    return o;
}

#endif
