#include "model/StSampleMutexGroup.h"

#include "host/ObjectArgs.h"
#include "model/Ownership.h"
#include "model/StSampleBank.h"

VOK_SCRIPT_CLASS_IMPL(StSampleMutexGroup)

const vok::ClassTables &StSampleMutexGroup::bindingTables() {
    static const vok::ClassTables tables{"StSampleMutexGroup",
                                         {
                                             VOK_METHOD(getNext),
                                             VOK_METHOD(setNext),
                                             VOK_METHOD(getName),
                                             VOK_METHOD(setName),
                                         }};
    return tables;
}

StSampleMutexGroup::StSampleMutexGroup() { LiveList<StSampleMutexGroup>::add(this); }

StSampleMutexGroup::~StSampleMutexGroup() {
    vok::ModelLock lock;
    LiveList<StSampleMutexGroup>::remove(this);
    // No zone, of whichever bank, may name a group that is gone, and any
    // group list that leads here skips to the next group.
    if (zonesNaming > 0) {
        LiveList<StSample>::forEach([this](StSample *z) {
            if (z->mutexGroup == this) z->mutexGroup = nullptr;
        });
        zonesNaming = 0;
    }
    StSampleMutexGroup *successor = next != this ? next : nullptr;
    if (linksIn > (next == this ? 1u : 0u)) {
        LiveList<StSampleMutexGroup>::forEach([this, successor](StSampleMutexGroup *g) {
            if (g->next == this) g->linkNext(successor);
        });
    }
    LiveList<StSampleBank>::forEach([this, successor](StSampleBank *b) {
        if (b->firstMutexGroup == this) b->firstMutexGroup = successor;
    });
    ++linkEpoch;
    // The next group belongs to the bank, not to this one.
    linkNext(nullptr);
    VOK_String *doomed = name;
    name = nullptr;
    if (doomed != nullptr) vok::host->hostDeleteObject(doomed);
}

void StSampleMutexGroup::setNext(VOK_Object *o) {
    vok::ModelLock lock;
    StSampleMutexGroup *const old = next;
    linkNext(vok::asInstance<StSampleMutexGroup>(o));
    if (next == nullptr || next == old) return;
    // Every bank whose group list runs through this group now also deletes
    // what the new link leads to; meta data's groups are not theirs.
    ownership::noteGroupLink();
    if (!ownership::groupListHoldsHeld(this, nullptr)) return;
    linkNext(old);
    vok::raiseInvalidPointer("_next leads to a group that meta data owns", "StSampleMutexGroup.cpp", 39);
}

void StSampleMutexGroup::linkNext(StSampleMutexGroup *to) {
    ++linkEpoch;
    if (next == to) return;
    if (next != nullptr && next->linksIn > 0) --next->linksIn;
    next = to;
    if (to != nullptr) ++to->linksIn;
}

void StSampleMutexGroup::setName(VOK_Object *o) {
    if (name == nullptr) name = static_cast<VOK_String *>(vok::host->hostNewObjectByClassId(VOK_CLASSID_STRING));
    if (name != nullptr) name->vokCopy(o);
}
