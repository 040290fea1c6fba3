// The parts a zone or a filter owns (ranges, ADSR sets, LFOs, its name, its
// loop program): made on first use under the model lock, and let go of in
// one place, after the voices have let go of them.
#ifndef VELMORA_MODEL_OWNEDPARTS_H
#define VELMORA_MODEL_OWNEDPARTS_H

#include "host/Binding.h"
#include "model/ModelHooks.h"

namespace ownedparts {

template <typename T>
T *getOrCreate(T *&member) {
    if (member == nullptr) {
        vok::ModelLock lock;
        if (member == nullptr) member = vok::newModuleObject<T>();
    }
    return member;
}

// Frees the part, if there is one; the caller holds the model lock.
// Voices let go of an envelope or LFO before it is freed.
template <typename T>
void release(T *&member) {
    if (member == nullptr) return;
    T *doomed = member;
    ModelHooks::beforeDelete(doomed);
    member = nullptr;
    vok::host->hostDeleteObject(doomed);
}

template <typename T>
void releaseLocked(T *&member) {
    vok::ModelLock lock;
    release(member);
}

}  // namespace ownedparts

#endif
