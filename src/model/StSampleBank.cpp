#include "model/StSampleBank.h"

#include "host/ObjectArgs.h"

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
const uint32_t kRemoveGroupLine = 243;

}  // namespace

StSampleBank::StSampleBank() { LiveList<StSampleBank>::add(this); }

StSampleBank::~StSampleBank() {
    vok::ModelLock lock;
    LiveList<StSampleBank>::remove(this);
    if (name != nullptr) {
        VOK_String *doomed = name;
        name = nullptr;
        vok::host->hostDeleteObject(doomed);
    }
    // Each distinct node once, reading its link before it goes. A zone
    // another bank took over and a script linked in stays with that bank.
    StSample *zone = firstSample;
    size_t numZones = distinctLength(firstSample);
    firstSample = nullptr;
    ++StSample::linkEpoch;
    for (; numZones > 0; --numZones) {
        StSample *following = zone->next;
        if (zone->parentBank == nullptr || zone->parentBank == this) deleteSample(zone);
        zone = following;
    }
    // The zones it took over that a script cut out of the list go too: the
    // bank owns them, and nothing else would ever free them.
    auto ownedOutsideList = [this](const StSample *z) { return z->parentBank == this; };
    while ((zone = LiveList<StSample>::find(ownedOutsideList)) != nullptr) {
        zone->parentBank = nullptr;  // found once, whatever the host does
        deleteSample(zone);
    }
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
void StSampleBank::append(T *&head, T *node, ListEnd<T> &end) {
    if (head == nullptr) {
        head = node;
        ++T::linkEpoch;
    } else if (end.node != nullptr && end.epoch == T::linkEpoch && end.node->next == nullptr) {
        // No link anywhere changed since the last append left its node last.
        end.node->linkNext(node);
    } else {
        // The last distinct node: its link is null, or leads back into the
        // list (which the new node then replaces).
        T *last = head;
        for (size_t n = distinctLength(head); n > 1; --n) last = last->next;
        last->linkNext(node);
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
    deleteSample(zone);
    --numSamples;
}

void StSampleBank::deleteSample(StSample *zone) { vok::host->hostDeleteObject(zone); }

// --- groups ---

StSampleMutexGroup *StSampleBank::getMutexGroupByIdx(int32_t index) { return nodeAt(firstMutexGroup, index); }

void StSampleBank::addMutexGroup(VOK_Object *arg) {
    vok::ModelLock lock;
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
