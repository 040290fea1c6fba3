// Module entry and exit.
#include "host/ClassRegistry.h"
#include "host/ModuleState.h"

extern "C" VOK_EXPORT void VOK_Init(VOK_Host *h) {
    // Stored before anything else, because module code such as the value cells reaches the host
    // through vok::host.
    vok::host = h;
    for (int i = 0; i < vok::EXC_NUM_TYPES; ++i)
        vok::exceptionTypeIds[i] = h->hostGetExceptionTypeByName(vok::exceptionTypeNames[i]);
    for (const vok::ClassSlot &c : vok::moduleClasses) {
        VOK_Object *t = c.makeTemplate();
        // The id is read back only after registration, so a change the host makes to the
        // template's classId reaches the slot.
        h->hostRegisterClass(t, 1);
        *c.classTemplate = t;
        *c.classId = t->classId;
    }
    vok::voiceMutex = h->hostNewMutex();
    vok::modelMutex = h->hostNewMutex();
}

extern "C" VOK_EXPORT void VOK_Exit(VOK_Host *) {
    for (const vok::ClassSlot &c : vok::moduleClasses) {
        // Slots without a template are skipped, and clearing each one keeps a repeated exit from
        // deleting it twice.
        if (*c.classTemplate != nullptr) {
            delete *c.classTemplate;
            *c.classTemplate = nullptr;
        }
    }
    vok::host->hostDestroyMutex(vok::modelMutex);
    vok::host->hostDestroyMutex(vok::voiceMutex);
    // A module kept loaded may be started again: nothing may lock these.
    vok::modelMutex = nullptr;
    vok::voiceMutex = nullptr;
}
