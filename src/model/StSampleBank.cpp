#include "model/StSampleBank.h"

#include "host/ObjectArgs.h"
#include "model/Ownership.h"

VOK_SCRIPT_CLASS_IMPL(StSampleBank)

const vok::ClassTables &StSampleBank::bindingTables() {
    static const vok::ClassTables tables{"StSampleBank",
                                         {
                                             VOK_METHOD(getFirstSample),
                                             VOK_METHOD(getSampleByIdx),
                                             VOK_METHOD(addSample),
                                             VOK_METHOD(removeSample),
                                             VOK_METHOD(getNumSamples),
                                             VOK_METHOD(getFirstMutexGroup),
                                             VOK_METHOD(getMutexGroupByIdx),
                                             VOK_METHOD(addMutexGroup),
                                             VOK_METHOD(removeMutexGroup),
                                             VOK_METHOD(getMutexGroupIndexByObject),
                                             VOK_METHOD(getNumMutexGroups),
                                             VOK_METHOD(getName),
                                             VOK_METHOD(setName),
                                             VOK_METHOD(setMaxVoices),
                                             VOK_METHOD(getMaxVoices),
                                             VOK_METHOD(setTranspose),
                                             VOK_METHOD(getTranspose),
                                         }};
    return tables;
}

namespace {

const char *const kSourceFile = "StSampleBank.cpp";
const char *const kSampleNotValid = "_sample is not a valid StSample object";
const char *const kGroupNotValid = "_mtxgrp is not a valid StSampleMutexGroup object";

const vok::OwnershipSite kAddSampleSite{"_sample is not a deletable StSample object", kSampleNotValid, kSourceFile,
                                        111, 106};
const vok::OwnershipSite kAddGroupSite{"_mtxgrp is not a deletable StSampleMutexGroup object", kGroupNotValid,
                                       kSourceFile, 204, 199};
const uint32_t kRemoveSampleLine = 152;
// Hand-overs that would make a bank own itself, or delete what meta data owns.
const char *const kSampleOwnsBank = "_sample is or owns this StSampleBank object";
const char *const kSampleCycle = "_sample would make an StSampleBank object own itself";
const char *const kSampleHeld = "_sample leads to a zone that meta data owns";
const char *const kGroupHeld = "_mtxgrp leads to a group that meta data owns";
const uint32_t kSampleOwnsBankLine = 109;
const uint32_t kSampleCycleLine = 110;
const uint32_t kSampleHeldLine = 112;
const uint32_t kGroupHeldLine = 205;
const uint32_t kRemoveGroupLine = 243;

}  // namespace

StSampleBank::StSampleBank() { LiveList<StSampleBank>::add(this); }

StSampleBank::~StSampleBank() {
    vok::ModelLock lock;
    if (name != nullptr) {
        VOK_String *doomed = name;
        name = nullptr;
        vok::host->hostDeleteObject(doomed);
    }
    // Each distinct node once. The bank stays in the live list meanwhile,
    // so that each zone that goes moves firstSample and the links before it
    // on. A zone another bank took over and a script linked in stays with
    // that bank. A zone may take others along (meta data of its envelopes
    // may own banks and zones); then nothing read before is trusted and the
    // walk starts again from the head.
    StSample *kept = nullptr;  // the last zone passed, still linked
    size_t left = distinctLength(firstSample);
    while (left > 0) {
        StSample *zone = kept != nullptr ? kept->next : firstSample;
        if (zone == nullptr) break;
        --left;
        if (zone->parentBank != nullptr && zone->parentBank != this) {
            kept = zone;
            continue;
        }
        const uint64_t before = LiveList<StSample>::removals();
        deleteSample(zone);
        if (LiveList<StSample>::removals() != before + 1) {
            kept = nullptr;
            left = distinctLength(firstSample);
        }
    }
    firstSample = nullptr;
    ++StSample::linkEpoch;
    // The zones it took over that a script cut out of the list go too: the
    // bank owns them, and nothing else would ever free them.
    auto ownedOutsideList = [this](const StSample *z) { return z->parentBank == this; };
    StSample *zone;
    while ((zone = LiveList<StSample>::find(ownedOutsideList)) != nullptr) {
        zone->parentBank = nullptr;  // found once, whatever the host does
        deleteSample(zone);
    }
    LiveList<StSampleBank>::remove(this);
    StSampleMutexGroup *group = firstMutexGroup;
    size_t numGroups = distinctLength(firstMutexGroup);
    firstMutexGroup = nullptr;
    ++StSampleMutexGroup::linkEpoch;
    for (; numGroups > 0; --numGroups) {
        StSampleMutexGroup *following = group->next;
        deleteMutexGroup(group);
        group = following;
    }
    // Likewise the groups it took over that a script cut out of the list.
    auto groupOutsideList = [this](const StSampleMutexGroup *g) { return g->parentBank == this; };
    while ((group = LiveList<StSampleMutexGroup>::find(groupOutsideList)) != nullptr) {
        group->parentBank = nullptr;
        deleteMutexGroup(group);
    }
}

// --- list walks ---

template <typename T>
T *StSampleBank::nodeAt(T *head, int32_t index) {
    // Taken unsigned: a negative index lies past every list.
    const size_t i = static_cast<uint32_t>(index);
    if (i >= distinctLength(head)) return nullptr;
    T *node = head;
    for (size_t step = 0; step < i; ++step) node = node->next;
    return node;
}

template <typename T>
T *StSampleBank::lastDistinct(T *head, const ListEnd<T> &end) {
    if (head == nullptr) return nullptr;
    // Remembered from the last append while no link anywhere changed.
    if (end.node != nullptr && end.epoch == T::linkEpoch && end.node->next == nullptr) return end.node;
    // Its link is null, or leads back into the list.
    T *last = head;
    for (size_t n = distinctLength(head); n > 1; --n) last = last->next;
    return last;
}

template <typename T>
void StSampleBank::append(T *&head, T *node, ListEnd<T> &end) {
    if (head == nullptr) {
        head = node;
        ++T::linkEpoch;
    } else {
        // A link back into the list is replaced by the new node.
        lastDistinct(head, end)->linkNext(node);
    }
    // A node that brings a chain along leaves the end unknown.
    end.node = node->next == nullptr ? node : nullptr;
    end.epoch = T::linkEpoch;
}

template <typename T>
bool StSampleBank::unlink(T *&head, T *node) {
    const size_t n = distinctLength(head);
    T *p = head;
    size_t i = 0;
    for (; i < n && p != node; ++i) p = p->next;
    if (i == n) return false;
    // In a list made cyclic the node can have two predecessors (one before
    // it and the last node); none may keep pointing at it.
    T *replacement = node->next != node ? node->next : nullptr;
    p = head;
    for (size_t step = 0; step < n; ++step) {
        if (p != node && p->next == node) p->linkNext(replacement);
        p = p != node ? p->next : node->next;
        if (p == nullptr) break;
    }
    if (head == node) head = replacement;
    ++T::linkEpoch;
    return true;
}

// --- zones ---

StSample *StSampleBank::getSampleByIdx(int32_t index) { return nodeAt(firstSample, index); }

void StSampleBank::addSample(VOK_Object *arg) {
    vok::ModelLock lock;
    if (const char *refusal = sampleRefusal(vok::HeldObject::ownershipPassed(arg))) {
        vok::raiseInvalidPointer(refusal, kSourceFile,
                                 refusal == kSampleOwnsBank ? kSampleOwnsBankLine
                                 : refusal == kSampleCycle  ? kSampleCycleLine
                                                            : kSampleHeldLine);
        return;
    }
    auto *zone = static_cast<StSample *>(
        vok::takeOwnedArgument(arg, vok::ScriptClass<StSample>::classId, kAddSampleSite));
    if (zone == nullptr) return;
    zone->parentBank = this;
    append(firstSample, zone, sampleListEnd);
    ++numSamples;
}

void StSampleBank::removeSample(VOK_Object *arg) {
    vok::ModelLock lock;
    StSample *zone = vok::asInstance<StSample>(arg);
    if (zone == nullptr) {
        vok::raiseInvalidPointer(kSampleNotValid, kSourceFile, kRemoveSampleLine);
        return;
    }
    if (!unlink(firstSample, zone)) return;
    // Counted first: the zone may take other banks along when it goes.
    --numSamples;
    deleteSample(zone);
}

const char *StSampleBank::sampleRefusal(VOK_Object *taken) {
    StSample *zone = vok::isExactClass(taken, vok::ScriptClass<StSample>::classId) ? static_cast<StSample *>(taken)
                                                                                  : nullptr;
    if (zone == nullptr) return nullptr;
    // Tried on the lists as they would be, then put back: the zone, its
    // chain, and whatever list runs through the tail now lead on.
    StSampleBank *const parent = zone->parentBank;
    // The links are set by hand, so that putting them back leaves the
    // link counts and the remembered list end as they were.
    StSample *const last = lastDistinct(firstSample, sampleListEnd);
    StSample *const lastNext = last != nullptr ? last->next : nullptr;
    zone->parentBank = this;
    if (last != nullptr)
        last->next = zone;
    else
        firstSample = zone;
    const ownership::ZoneLinks links = ownership::checkZoneLinks(zone, this, zone);
    if (last != nullptr)
        last->next = lastNext;
    else
        firstSample = nullptr;
    zone->parentBank = parent;
    switch (links) {
    case ownership::ZoneLinks::OWNS_LINKED_BANK:
        return kSampleOwnsBank;
    case ownership::ZoneLinks::OWNS_OTHER_BANK:
        return kSampleCycle;
    case ownership::ZoneLinks::HELD_ZONE:
        return kSampleHeld;
    default:
        return nullptr;
    }
}

void StSampleBank::deleteSample(StSample *zone) { vok::host->hostDeleteObject(zone); }

// --- groups ---

StSampleMutexGroup *StSampleBank::getMutexGroupByIdx(int32_t index) { return nodeAt(firstMutexGroup, index); }

void StSampleBank::addMutexGroup(VOK_Object *arg) {
    vok::ModelLock lock;
    if (groupRefused(vok::HeldObject::ownershipPassed(arg))) {
        vok::raiseInvalidPointer(kGroupHeld, kSourceFile, kGroupHeldLine);
        return;
    }
    auto *group = static_cast<StSampleMutexGroup *>(
        vok::takeOwnedArgument(arg, vok::ScriptClass<StSampleMutexGroup>::classId, kAddGroupSite));
    if (group == nullptr) return;
    group->parentBank = this;
    append(firstMutexGroup, group, groupListEnd);
}

void StSampleBank::removeMutexGroup(VOK_Object *arg) {
    vok::ModelLock lock;
    StSampleMutexGroup *group = vok::asInstance<StSampleMutexGroup>(arg);
    if (group == nullptr) {
        vok::raiseInvalidPointer(kGroupNotValid, kSourceFile, kRemoveGroupLine);
        return;
    }
    if (!unlink(firstMutexGroup, group)) return;
    deleteMutexGroup(group);
}

bool StSampleBank::groupRefused(VOK_Object *taken) {
    StSampleMutexGroup *group = vok::isExactClass(taken, vok::ScriptClass<StSampleMutexGroup>::classId)
                                    ? static_cast<StSampleMutexGroup *>(taken)
                                    : nullptr;
    if (group == nullptr) return false;
    // Tried on the list as it would be, then put back.
    StSampleMutexGroup *const last = lastDistinct(firstMutexGroup, groupListEnd);
    StSampleMutexGroup *const lastNext = last != nullptr ? last->next : nullptr;
    if (last != nullptr)
        last->next = group;
    else
        firstMutexGroup = group;
    const bool refused = ownership::groupListHoldsHeld(group, group);
    if (last != nullptr)
        last->next = lastNext;
    else
        firstMutexGroup = nullptr;
    return refused;
}

// The group's own destructor lets go of the zones that name it.
void StSampleBank::deleteMutexGroup(StSampleMutexGroup *group) { vok::host->hostDeleteObject(group); }

int32_t StSampleBank::getMutexGroupIndexByObject(VOK_Object *group) {
    const size_t n = distinctLength(firstMutexGroup);
    const StSampleMutexGroup *p = firstMutexGroup;
    size_t i = 0;
    for (; i < n && p != group; ++i) p = p->next;
    return static_cast<int32_t>(i);
}

// --- name and scalars ---

void StSampleBank::setName(VOK_Object *o) {
    if (name == nullptr) name = static_cast<VOK_String *>(vok::host->hostNewObjectByClassId(VOK_CLASSID_STRING));
    if (name != nullptr) name->vokCopy(o);
}

void StSampleBank::setMaxVoices(int32_t n) {
    vok::ModelLock lock;
    maxVoices = n;
}
