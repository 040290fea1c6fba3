// The classes the module registers, in registration order. The list itself
// is kept with the player, the one layer that sees every class.
#ifndef VELMORA_HOST_CLASSREGISTRY_H
#define VELMORA_HOST_CLASSREGISTRY_H

#include "host/Binding.h"

namespace vok {

struct ClassSlot {
    VOK_Object *(*makeTemplate)();  // default-constructed in the module's own memory
    VOK_Object **classTemplate;
    uint32_t *classId;
};

template <typename C>
ClassSlot classSlot() {
    return {[]() -> VOK_Object * { return new C(); }, &ScriptClass<C>::classTemplate, &ScriptClass<C>::classId};
}

enum { NUM_MODULE_CLASSES = 11 };
extern const ClassSlot moduleClasses[NUM_MODULE_CLASSES];

}  // namespace vok

#endif
