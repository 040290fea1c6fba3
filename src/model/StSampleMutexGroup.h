// StSampleMutexGroup: an exclusive-voice group. Zones that name the same
// group never sound at the same time; the group itself only links the
// bank's group list and carries a name.
#ifndef VELMORA_MODEL_STSAMPLEMUTEXGROUP_H
#define VELMORA_MODEL_STSAMPLEMUTEXGROUP_H

#include "host/Binding.h"
#include "model/LiveList.h"

class StSampleBank;

class StSampleMutexGroup : public VOK_Object {
    VOK_SCRIPT_CLASS(StSampleMutexGroup)

public:
    StSampleMutexGroup *next = nullptr;  // link: next group of the bank's list
    VOK_String *name = nullptr;          // owned
    StSampleBank *parentBank = nullptr;  // link: set by the bank that took the group over

    LiveList<StSampleMutexGroup>::Links live;  // every live group, for the delete paths
    // Live zones that name this group, and live groups that link here
    // through next: a group nothing names or links is deleted without
    // searching every zone and group.
    uint32_t zonesNaming = 0;
    uint32_t linksIn = 0;
    // Counts every change to any group's next link and to any bank's first
    // group (see StSample::linkEpoch).
    static inline uint64_t linkEpoch = 0;

    StSampleMutexGroup();
    ~StSampleMutexGroup() override;

    StSampleMutexGroup *getNext() { return next; }
    void setNext(VOK_Object *o);
    // The one way next changes: keeps linksIn and linkEpoch. Under modelMutex.
    void linkNext(StSampleMutexGroup *to);
    VOK_String *getName() { return name; }
    void setName(VOK_Object *o);
};

#endif
