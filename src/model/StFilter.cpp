/*
 * Keeps filter settings within fixed ranges and maintains two shared tables: one from a zone to
 * its filter, the other from a player or voice to its live offsets. The zone link is stored twice,
 * in the table and in the filter's zone field, and attachTo, unlinkZone and zoneGoing change both
 * together under the model lock. Voices start from a zone or an object address and look up the
 * filter or the offsets through the static functions, which take no lock themselves. Zones,
 * players and voices have to be reported as they go, since the tables hold bare addresses.
 */
#include "model/StFilter.h"

#include <cmath>
#include <unordered_map>

#include "host/ModuleState.h"
#include "host/ObjectArgs.h"
#include "model/ModelHooks.h"
#include "model/StSample.h"

// These two serve as type arguments of the isInstance checks further down, so a declaration is
// enough.
class StSamplePlayer;
class StSampleVoice;

VOK_SCRIPT_CLASS_IMPL(StFilter)

const vok::ClassTables &StFilter::bindingTables() {
    static const vok::ClassTables tables{"StFilter",
                                         {
                                             VOK_METHOD(setType),
                                             VOK_METHOD(getType),
                                             VOK_METHOD(setEnabled),
                                             VOK_METHOD(getEnabled),
                                             VOK_METHOD(setCutoff),
                                             VOK_METHOD(getCutoff),
                                             VOK_METHOD(setResonance),
                                             VOK_METHOD(getResonance),
                                             VOK_METHOD(setVelTrack),
                                             VOK_METHOD(getVelTrack),
                                             VOK_METHOD(setKeyTrack),
                                             VOK_METHOD(getKeyTrack),
                                             VOK_METHOD(setKeyCenter),
                                             VOK_METHOD(getKeyCenter),
                                             VOK_METHOD(setEnvDepth),
                                             VOK_METHOD(getEnvDepth),
                                             VOK_METHOD(setLFODepth),
                                             VOK_METHOD(getLFODepth),
                                             VOK_METHOD(getEnvADSR),
                                             VOK_METHOD(getOrCreateEnvADSR),
                                             VOK_METHOD(deleteEnvADSR),
                                             VOK_METHOD(getLFO),
                                             VOK_METHOD(getOrCreateLFO),
                                             VOK_METHOD(deleteLFO),
                                             VOK_METHOD(attachTo),
                                             VOK_METHOD(detach),
                                             VOK_METHOD(getZone),
                                             VOK_METHOD(setPlayerCutoff),
                                             VOK_METHOD(getPlayerCutoff),
                                             VOK_METHOD(setPlayerResonance),
                                             VOK_METHOD(getPlayerResonance),
                                             VOK_METHOD(setVoiceCutoff),
                                             VOK_METHOD(getVoiceCutoff),
                                             VOK_METHOD(setVoiceResonance),
                                             VOK_METHOD(getVoiceResonance),
                                         },
                                         {
                                             VOK_CONSTANT(STFILTER_TYPE_LPF_2P),
                                             VOK_CONSTANT(STFILTER_TYPE_LPF_4P),
                                             VOK_CONSTANT(STFILTER_TYPE_HPF_2P),
                                             VOK_CONSTANT(STFILTER_TYPE_HPF_4P),
                                             VOK_CONSTANT(STFILTER_TYPE_BPF_2P),
                                             VOK_CONSTANT(STFILTER_TYPE_BRF_2P),
                                             VOK_CONSTANT(STFILTER_TYPE_LPF_1P),
                                             VOK_CONSTANT(STFILTER_TYPE_HPF_1P),
                                             VOK_CONSTANT(STFILTER_NUM_TYPES),
                                         }};
    return tables;
}

namespace {

const char *const kSourceFile = "StFilter.cpp";

// Zone to filter, and player or voice to live offsets; changed and read
// under modelMutex. Node-based, so an entry stays where it is while others
// come and go.
std::unordered_map<const StSample *, StFilter *> &linkedFilters() {
    // A static inside the function is built on first use, so the table is ready even if other
    // static objects are set up earlier.
    static std::unordered_map<const StSample *, StFilter *> map;
    return map;
}

std::unordered_map<const void *, StFilter::Live> &liveOffsets() {
    static std::unordered_map<const void *, StFilter::Live> map;
    return map;
}

// Clamp with a value for NaN.
float clampTo(float v, float lo, float hi, float nan) {
    // NaN has to be caught first: it compares false with both bounds, so the line below would
    // return it unchanged.
    if (std::isnan(v)) return nan;
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

// The table entry must go before the object does, or ofZone would go on returning a freed filter.
// The envelope and LFO are let go under the same lock, because voices use the filter while holding
// it.
StFilter::~StFilter() {
    vok::ModelLock lock;
    unlinkZone();
    ownedparts::releaseLocked(envADSR);
    ownedparts::releaseLocked(lfo);
}

void StFilter::setType(int32_t t) {
    // The cast to unsigned folds two range checks into one: -1 becomes 4294967295 and fails the
    // test just as 8 does, and both end as the two-pole low pass. 7 is the last value kept.
    type = static_cast<uint32_t>(t) < static_cast<uint32_t>(STFILTER_NUM_TYPES) ? t : STFILTER_TYPE_LPF_2P;
}

// The last argument is what NaN turns into, chosen per setting: the highest cutoff, no resonance,
// no modulation, or key 60. Other values go to the nearest bound, so a cutoff of 0 is stored as 1
// Hz.
void StFilter::setCutoff(float hz) { cutoff = clampTo(hz, MIN_CUTOFF, MAX_CUTOFF, MAX_CUTOFF); }
void StFilter::setResonance(float dB) { resonance = clampTo(dB, 0.0f, MAX_RESONANCE, 0.0f); }
void StFilter::setVelTrack(float cents) { velTrack = clampTo(cents, -MAX_CENTS, MAX_CENTS, 0.0f); }
void StFilter::setKeyTrack(float c) { keyTrack = clampTo(c, -MAX_KEYTRACK, MAX_KEYTRACK, 0.0f); }
void StFilter::setKeyCenter(float key) { keyCenter = clampTo(key, 0.0f, 127.0f, 60.0f); }
void StFilter::setEnvDepth(float cents) { envDepth = clampTo(cents, -MAX_CENTS, MAX_CENTS, 0.0f); }
void StFilter::setLFODepth(float cents) { lfoDepth = clampTo(cents, -MAX_CENTS, MAX_CENTS, 0.0f); }

// Returns 1 when the filter is linked to the zone on return, and 0 when the call was refused. Both
// refusals come before unlinkZone, so a failed call leaves an earlier link as it was.
int32_t StFilter::attachTo(VOK_Object *zoneArg) {
    StSample *z = vok::asInstance<StSample>(zoneArg);
    if (z == nullptr) {
        vok::raiseInvalidPointer("_zone is not a valid StSample object", kSourceFile, 1);
        return 0;
    }
    vok::ModelLock lock;
    auto &map = linkedFilters();
    auto it = map.find(z);
    // Another filter's link is not taken over; that filter has to be detached first. Finding this
    // filter here is no conflict and ends in the early return below.
    if (it != map.end() && it->second != this) {
        vok::host->printf("[---] StFilter::attachTo: the zone has a filter already\n");
        return 0;
    }
    if (zone == z) return 1;
    // Moving to another zone drops the old entry first. Otherwise the old zone would still lead to
    // this filter, and nothing would remove that entry once the zone field is overwritten.
    unlinkZone();
    map.emplace(z, this);
    zone = z;
    return 1;
}

void StFilter::detach() {
    vok::ModelLock lock;
    unlinkZone();
}

// The caller holds modelMutex. Without a link it does nothing, so detach can be called repeatedly.
void StFilter::unlinkZone() {
    if (zone == nullptr) return;
    linkedFilters().erase(zone);
    zone = nullptr;
}

StFilter *StFilter::ofZone(const StSample *z) {
    const auto &map = linkedFilters();
    const auto it = map.find(z);
    return it != map.end() ? it->second : nullptr;
}

bool StFilter::anyLinked() { return !linkedFilters().empty(); }

// The filter outlives its zone and can be attached to another one afterwards. Its zone field is
// cleared through the entry, so this has to happen before the erase.
void StFilter::zoneGoing(const StSample *z) {
    vok::ModelLock lock;
    auto &map = linkedFilters();
    const auto it = map.find(z);
    if (it == map.end()) return;
    it->second->zone = nullptr;
    map.erase(it);
}

// Uses find instead of the index operator, which would insert an entry for an unknown address. The
// pointer returned is good until liveOwnerGoing erases the entry, so the caller keeps holding
// modelMutex while using it.
const StFilter::Live *StFilter::liveOf(const void *o) {
    const auto &map = liveOffsets();
    const auto it = map.find(o);
    return it != map.end() ? &it->second : nullptr;
}

// An entry left behind would pass its offsets to a later player or voice that happens to be
// allocated at the same address. Erasing an address without an entry does nothing.
void StFilter::liveOwnerGoing(const void *o) {
    vok::ModelLock lock;
    liveOffsets().erase(o);
}

// One body for four script setters: player picks the class the target must have, cents picks
// cutoff or resonance. No member of this filter is touched, so the offset belongs to the target
// alone, whichever filter the call was made on.
void StFilter::setLive(VOK_Object *target, bool player, bool cents, float v) {
    const bool valid = player ? vok::isInstance<StSamplePlayer>(target) : vok::isInstance<StSampleVoice>(target);
    if (!valid) {
        vok::raiseInvalidPointer(player ? "_player is not a valid StSamplePlayer object"
                                        : "_voice is not a valid StSampleVoice object",
                                 kSourceFile, 2);
        return;
    }
    // Under the model lock: the render pass reads the offsets, and the
    // first one set for an object makes its entry.
    vok::ModelLock lock;
    // A new entry starts with both offsets at 0, so setting one leaves the other neutral. Setting
    // an offset back to 0 keeps the entry.
    Live &live = liveOffsets()[target];
    // Unlike setResonance, the resonance offset may be negative, down to -96 dB, so it can express
    // a reduction.
    if (cents)
        live.cents = clampTo(v, -MAX_CENTS, MAX_CENTS, 0.0f);
    else
        live.dB = clampTo(v, -MAX_RESONANCE, MAX_RESONANCE, 0.0f);
}

float StFilter::getLive(VOK_Object *target, bool player, bool cents) {
    const bool valid = player ? vok::isInstance<StSamplePlayer>(target) : vok::isInstance<StSampleVoice>(target);
    if (!valid) {
        vok::raiseInvalidPointer(player ? "_player is not a valid StSamplePlayer object"
                                        : "_voice is not a valid StSampleVoice object",
                                 kSourceFile, 3);
        return 0.0f;
    }
    vok::ModelLock lock;
    // Goes through liveOf so that reading makes no entry; a target without one reports 0, the same
    // as a neutral offset.
    const Live *live = liveOf(target);
    if (live == nullptr) return 0.0f;
    return cents ? live->cents.load() : live->dB.load();
}
