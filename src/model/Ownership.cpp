#include "model/Ownership.h"

#include <unordered_set>
#include <vector>

#include "host/ObjectArgs.h"
#include "model/StFilter.h"
#include "model/StSampleBank.h"

namespace ownership {

namespace {

using ObjectSet = std::unordered_set<const VOK_Object *>;

// Whether a script ever linked zones or groups itself. Until then every
// zone and group of a list is one its bank took over, lists are disjoint,
// and the checks that walk every bank's lists are not needed.
bool zonesLinked = false;
bool groupsLinked = false;

// Calls f(child) for every object o frees directly when it goes; a bank's
// children only when throughBanks.
template <typename F>
void forEachChild(const VOK_Object *o, bool throughBanks, F &&f) {
    auto visit = [&f](const VOK_Object *c) {
        if (c != nullptr) f(c);
    };
    if (vok::isKindOf(o, VOK_CLASSID_VALUEOBJECT)) {
        // A box that owns its content passes the ownership on.
        const VOK_Value &cell = static_cast<const VOK_ValueObject *>(o)->value;
        if (cell.holdsObjectType() && cell.deleteMe != 0) visit(cell.value.o);
    } else if (vok::isInstance<StEnvelope>(o)) {
        const auto *e = static_cast<const StEnvelope *>(o);
        if (e->metaDataOwned != 0) visit(e->metaData);
    } else if (vok::isInstance<StADSR>(o)) {
        const auto *a = static_cast<const StADSR *>(o);
        for (const StEnvelope *stage : {a->envAttack, a->envSustain, a->envRelease}) visit(stage);
    } else if (vok::isInstance<StSample>(o)) {
        const auto *z = static_cast<const StSample *>(o);
        for (const StADSR *adsr : {z->volADSR, z->panADSR, z->freqADSR}) visit(adsr);
        // LFOs and ranges own nothing the module frees in turn.
        for (const StLFO *lfo : {z->volLFO, z->panLFO, z->freqLFO}) visit(lfo);
        for (const StRange *range : {z->keyRange, z->velRange, z->modRange}) visit(range);
    } else if (vok::isInstance<StFilter>(o)) {
        // A filter owns its envelope and LFO, never its zone.
        const auto *filter = static_cast<const StFilter *>(o);
        visit(filter->envADSR);
        visit(filter->lfo);
    } else if (throughBanks && vok::isInstance<StSampleBank>(o)) {
        const auto *b = static_cast<const StSampleBank *>(o);
        // The zones its deletion takes along, in its list or cut out.
        b->forEachSample([b, &visit](const StSample *z) {
            if (z->parentBank == nullptr || z->parentBank == b) visit(z);
        });
        LiveList<StSample>::forEach([b, &visit](const StSample *z) {
            if (z->parentBank == b) visit(z);
        });
        // Groups own only their names.
    }
}

// True when target is among starts or what they free. An explicit stack:
// a script may chain objects deeper than the call stack goes, and links a
// script rewired may meet a node twice.
bool reaches(std::vector<const VOK_Object *> pending, const VOK_Object *target) {
    ObjectSet seen;
    while (!pending.empty()) {
        const VOK_Object *o = pending.back();
        pending.pop_back();
        if (o == target) return true;
        if (!seen.insert(o).second) continue;
        forEachChild(o, true, [&pending](const VOK_Object *c) { pending.push_back(c); });
    }
    return false;
}

// Calls f(o) for root and everything it owns without passing through a
// bank: what goes with it and that no bank's list unlinks on its own.
template <typename F>
void forEachOwnedOutsideBanks(const VOK_Object *root, F &&f) {
    std::vector<const VOK_Object *> pending{root};
    ObjectSet seen;
    while (!pending.empty()) {
        const VOK_Object *o = pending.back();
        pending.pop_back();
        if (o == nullptr || !seen.insert(o).second) continue;
        f(o);
        forEachChild(o, false, [&pending](const VOK_Object *c) { pending.push_back(c); });
    }
}

// Zones and groups that meta data of a live envelope stage owns, outside
// banks.
ObjectSet heldByMetaData() {
    ObjectSet held;
    LiveList<StEnvelope>::forEach([&held](const StEnvelope *e) {
        if (e->metaDataOwned == 0 || e->metaData == nullptr) return;
        forEachOwnedOutsideBanks(e->metaData, [&held](const VOK_Object *o) {
            if (vok::isInstance<StSample>(o) || vok::isInstance<StSampleMutexGroup>(o)) held.insert(o);
        });
    });
    return held;
}

template <typename T, typename F>
void forEachDistinct(T *head, F &&f) {
    T *node = head;
    for (size_t n = StSampleBank::distinctLength(head); n > 0; --n) {
        f(node);
        node = node->next;
    }
}

bool walksZone(const StSampleBank *b, const StSample *zone) {
    bool found = false;
    b->forEachSample([zone, &found](const StSample *z) { found = found || z == zone; });
    return found;
}

bool walksGroup(const StSampleBank *b, const StSampleMutexGroup *group) {
    bool found = false;
    forEachDistinct(b->firstMutexGroup, [group, &found](const StSampleMutexGroup *g) { found = found || g == group; });
    return found;
}

bool bankDeletes(const VOK_Object *o) {
    bool deleted = false;
    if (vok::isInstance<StSample>(o)) {
        const auto *z = static_cast<const StSample *>(o);
        deleted = z->parentBank != nullptr;
        if (!deleted && zonesLinked)
            LiveList<StSampleBank>::forEach([z, &deleted](const StSampleBank *b) { deleted = deleted || walksZone(b, z); });
    } else if (vok::isInstance<StSampleMutexGroup>(o)) {
        const auto *g = static_cast<const StSampleMutexGroup *>(o);
        deleted = g->parentBank != nullptr;
        if (!deleted && groupsLinked)
            LiveList<StSampleBank>::forEach([g, &deleted](const StSampleBank *b) { deleted = deleted || walksGroup(b, g); });
    }
    return deleted;
}

// A bank whose deletion reaches the bank itself.
bool ownsItself(const StSampleBank *b) {
    std::vector<const VOK_Object *> children;
    forEachChild(b, true, [&children](const VOK_Object *c) { children.push_back(c); });
    return reaches(std::move(children), b);
}

}  // namespace

void noteZoneLink() { zonesLinked = true; }
void noteGroupLink() { groupsLinked = true; }

bool ownsOrIs(const VOK_Object *holder, const VOK_Object *target) {
    vok::ModelLock lock;
    return reaches({holder}, target);
}

bool ownsBankMember(const VOK_Object *taken) {
    vok::ModelLock lock;
    bool found = false;
    forEachOwnedOutsideBanks(taken, [&found](const VOK_Object *o) { found = found || bankDeletes(o); });
    return found;
}

ZoneLinks checkZoneLinks(const StSample *zone, const VOK_Object *bank, const StSample *except) {
    vok::ModelLock lock;
    if (!zonesLinked) {
        // Only the bank's own list leads to the zone, and the zone leads nowhere.
        return bank != nullptr && reaches({zone}, bank) ? ZoneLinks::OWNS_LINKED_BANK : ZoneLinks::FINE;
    }
    std::vector<const StSampleBank *> walking;
    LiveList<StSampleBank>::forEach([zone, &walking](const StSampleBank *b) {
        if (walksZone(b, zone)) walking.push_back(b);
    });
    // The bank the caller acts for first, so that its cycle is named as its own.
    for (const StSampleBank *b : walking)
        if (b == bank && ownsItself(b)) return ZoneLinks::OWNS_LINKED_BANK;
    for (const StSampleBank *b : walking)
        if (b != bank && ownsItself(b)) return ZoneLinks::OWNS_OTHER_BANK;
    // Zones no bank took over that these lists now delete: none may be
    // meta data's as well.
    bool anyLoose = false;
    for (const StSampleBank *b : walking)
        b->forEachSample([except, &anyLoose](const StSample *z) { anyLoose = anyLoose || (z->parentBank == nullptr && z != except); });
    if (!anyLoose) return ZoneLinks::FINE;
    const ObjectSet held = heldByMetaData();
    bool conflict = false;
    for (const StSampleBank *b : walking)
        b->forEachSample([except, &held, &conflict](const StSample *z) {
            conflict = conflict || (z->parentBank == nullptr && z != except && held.count(z) != 0);
        });
    return conflict ? ZoneLinks::HELD_ZONE : ZoneLinks::FINE;
}

bool groupListHoldsHeld(const StSampleMutexGroup *group, const StSampleMutexGroup *except) {
    vok::ModelLock lock;
    if (!groupsLinked) return false;
    std::vector<const StSampleBank *> walking;
    LiveList<StSampleBank>::forEach([group, &walking](const StSampleBank *b) {
        if (walksGroup(b, group)) walking.push_back(b);
    });
    if (walking.empty()) return false;
    const ObjectSet held = heldByMetaData();
    if (held.empty()) return false;
    bool conflict = false;
    for (const StSampleBank *b : walking)
        forEachDistinct(b->firstMutexGroup, [except, &held, &conflict](const StSampleMutexGroup *g) {
            conflict = conflict || (g != except && held.count(g) != 0);
        });
    return conflict;
}

}  // namespace ownership
