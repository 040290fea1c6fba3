#include "player/StSamplePlayer.h"

#include <algorithm>
#include <cstring>

#include "host/ObjectArgs.h"
#include "model/ModelHooks.h"
#include "model/StFilter.h"
#include "voice/VoiceFilter.h"
#include "voice/VoiceMath.h"

VOK_SCRIPT_CLASS_IMPL(StSamplePlayer)

const vok::ClassTables &StSamplePlayer::bindingTables() {
    static const vok::ClassTables tables{
        "StSamplePlayer",
        {
            VOK_METHOD(allocVoices),
            VOK_METHOD(getNumVoices),
            VOK_METHOD(getNumActiveVoices),
            VOK_METHOD(getVoice),
            VOK_METHOD(setDefaultMixRate),
            VOK_METHOD(getDefaultMixRate),
            VOK_METHOD(setDefaultFreqTable),
            VOK_METHOD(getDefaultFreqTable),
            VOK_METHOD(setVolume),
            VOK_METHOD(getVolume),
            VOK_METHOD(setPolyMode),
            VOK_METHOD(getPolyMode),
            VOK_METHOD(allNotesOff),
            VOK_METHOD(resetVoices),
            VOK_METHOD(stopVoicesByKey),
            VOK_METHOD(stopLFOVolBySample),
            VOK_METHOD(stopLFOPanBySample),
            VOK_METHOD(stopLFOFreqBySample),
            VOK_METHOD(stopADSRVolBySample),
            VOK_METHOD(stopADSRPanBySample),
            VOK_METHOD(stopADSRFreqBySample),
            VOK_METHOD(noteOff),
            VOK_METHOD(noteOffByKey),
            VOK_METHOD(startSample),
            VOK_METHOD(startSampleBank),
            VOK_METHOD(findVoicesByKey),
            VOK_METHOD(initStartedVoicesByKey),
            VOK_METHOD(restartVoicesByKey),
            VOK_METHOD(render),
            VOK_METHOD(updateVol),
            VOK_METHOD(updateVolByKey),
            VOK_METHOD(updatePan),
            VOK_METHOD(updatePanByKey),
            VOK_METHOD(updateFreq),
            VOK_METHOD(updateFreqByKey),
            VOK_METHOD(updateMod),
            VOK_METHOD(updateModByKey),
            VOK_METHOD(updateTimestretch),
            VOK_METHOD(updateTimestretchByKey),
            VOK_METHOD(updateSampleOff),
            VOK_METHOD(updateSampleOffByKey),
            VOK_METHOD(updateCycleLen),
            VOK_METHOD(updateCycleLenByKey),
            VOK_METHOD(updateSampleShift),
            VOK_METHOD(updateSampleShiftByKey),
            VOK_METHOD(updateAltVolume),
            VOK_METHOD(updateAltVolumeByKey),
            VOK_METHOD(updateRetrigMask),
            VOK_METHOD(updateRetrigMaskByKey),
            VOK_METHOD(updateLFOVolSpd),
            VOK_METHOD(updateLFOVolSpdByKey),
            VOK_METHOD(updateLFOVolLvl),
            VOK_METHOD(updateLFOVolLvlByKey),
            VOK_METHOD(updateLFOPanSpd),
            VOK_METHOD(updateLFOPanSpdByKey),
            VOK_METHOD(updateLFOPanLvl),
            VOK_METHOD(updateLFOPanLvlByKey),
            VOK_METHOD(updateLFOFreqSpd),
            VOK_METHOD(updateLFOFreqSpdByKey),
            VOK_METHOD(updateLFOFreqLvl),
            VOK_METHOD(updateLFOFreqLvlByKey),
            VOK_METHOD(updateADSRVolSpd),
            VOK_METHOD(updateADSRVolSpdByKey),
            VOK_METHOD(updateADSRVolLvl),
            VOK_METHOD(updateADSRVolLvlByKey),
            VOK_METHOD(updateADSRVolInt),
            VOK_METHOD(updateADSRVolIntByKey),
            VOK_METHOD(updateADSRPanSpd),
            VOK_METHOD(updateADSRPanSpdByKey),
            VOK_METHOD(updateADSRPanLvl),
            VOK_METHOD(updateADSRPanLvlByKey),
            VOK_METHOD(updateADSRPanInt),
            VOK_METHOD(updateADSRPanIntByKey),
            VOK_METHOD(updateADSRFreqSpd),
            VOK_METHOD(updateADSRFreqSpdByKey),
            VOK_METHOD(updateADSRFreqLvl),
            VOK_METHOD(updateADSRFreqLvlByKey),
            VOK_METHOD(updateADSRFreqInt),
            VOK_METHOD(updateADSRFreqIntByKey),
            VOK_METHOD(updateJumpToLoop),
            VOK_METHOD(updateJumpToLoopByKey),
            VOK_METHOD(updateAVolSpd),
            VOK_METHOD(updateAVolSpdByKey),
            VOK_METHOD(updateSVolSpd),
            VOK_METHOD(updateSVolSpdByKey),
            VOK_METHOD(updateRVolSpd),
            VOK_METHOD(updateRVolSpdByKey),
        },
        {
            VOK_CONSTANT(STSAMPLEPLAYER_MAXVOICES),
            VOK_CONSTANT(STSAMPLEPLAYER_POLYMODE_OLDEST),
            VOK_CONSTANT(STSAMPLEPLAYER_POLYMODE_LOWEST),
            VOK_CONSTANT(STSAMPLEPLAYER_POLYMODE_HIGHEST),
            VOK_CONSTANT(STSAMPLEPLAYER_NUM_POLYMODES),
        }};
    return tables;
}

namespace {

const char *const kSourceFile = "StSamplePlayer.cpp";

}  // namespace

StSamplePlayer *StSamplePlayer::firstLive = nullptr;

StSamplePlayer::~StSamplePlayer() {
    vok::ModelLock lock;
    deletePool();
    leaveRegistry();
    StFilter::liveOwnerGoing(this);
}

// --- the registry of players with a pool or a default table ---

void StSamplePlayer::enterRegistry() {
    if (registered) return;
    prevLive = nullptr;
    nextLive = firstLive;
    if (firstLive != nullptr) firstLive->prevLive = this;
    firstLive = this;
    registered = true;
}

void StSamplePlayer::leaveRegistry() {
    if (!registered) return;
    if (prevLive != nullptr)
        prevLive->nextLive = nextLive;
    else
        firstLive = nextLive;
    if (nextLive != nullptr) nextLive->prevLive = prevLive;
    prevLive = nextLive = nullptr;
    registered = false;
}

// --- pool ---

void StSamplePlayer::deletePool() {
    const uint32_t n = numVoices;
    // Nothing may reach the voices while they go.
    numVoices = 0;
    started = StartedSpan();
    for (uint32_t i = 0; i < n; ++i) {
        StSampleVoice *v = voices[i];
        voices[i] = nullptr;
        vok::host->hostDeleteObject(v);
    }
}

int32_t StSamplePlayer::allocVoices(int32_t count) {
    vok::ModelLock lock;
    deletePool();
    const uint32_t wanted = static_cast<uint32_t>(count) > static_cast<uint32_t>(STSAMPLEPLAYER_MAXVOICES)
                                ? static_cast<uint32_t>(STSAMPLEPLAYER_MAXVOICES)
                                : static_cast<uint32_t>(count);
    uint32_t made = 0;
    for (; made < wanted; ++made) {
        StSampleVoice *v = vok::newModuleObject<StSampleVoice>();
        // A host out of memory leaves a smaller pool, never a hole in it.
        if (v == nullptr) break;
        v->voiceIndex = static_cast<int32_t>(made);
        v->player = this;
        v->setPlayerValues(&live);
        voices[made] = v;
    }
    numVoices = made;
    enterRegistry();
    return 1;
}

int32_t StSamplePlayer::getNumActiveVoices() {
    // Under the lock: a concurrent allocVoices deletes the voices counted here.
    vok::ModelLock lock;
    int32_t n = 0;
    for (uint32_t i = 0; i < numVoices; ++i)
        if (voices[i]->voiceKey != 0) ++n;
    return n;
}

StSampleVoice *StSamplePlayer::getVoice(int32_t index) {
    const uint32_t i = static_cast<uint32_t>(index);
    return i < numVoices ? voices[i] : nullptr;
}

void StSamplePlayer::setPolyMode(int32_t mode) {
    polyMode = static_cast<uint32_t>(mode) < static_cast<uint32_t>(STSAMPLEPLAYER_NUM_POLYMODES)
                   ? mode
                   : STSAMPLEPLAYER_POLYMODE_OLDEST;
}

void StSamplePlayer::resetLiveValues() { live = PlayerLiveValues(); }

void StSamplePlayer::allNotesOff() {
    vok::ModelLock lock;
    for (uint32_t i = 0; i < numVoices; ++i) voices[i]->stopVoice();
    resetLiveValues();
}

void StSamplePlayer::resetVoices() {
    vok::ModelLock lock;
    for (uint32_t i = 0; i < numVoices; ++i) voices[i]->resetVoice();
    resetLiveValues();
}

int32_t StSamplePlayer::noteOff(int32_t note, float x) {
    vok::ModelLock lock;
    int32_t n = 0;
    for (uint32_t i = 0; i < numVoices; ++i) {
        StSampleVoice *v = voices[i];
        if (v->voiceKey != 0 && v->note == note) {
            v->noteOff(x);
            ++n;
        }
    }
    return n;
}

int32_t StSamplePlayer::noteOffByKey(int32_t voiceKey, float x) {
    if (voiceKey == 0) return 0;
    vok::ModelLock lock;
    int32_t n = 0;
    for (uint32_t i = 0; i < numVoices; ++i) {
        StSampleVoice *v = voices[i];
        if (v->voiceKey == voiceKey) {
            v->noteOff(x);
            ++n;
        }
    }
    return n;
}

void StSamplePlayer::stopVoicesByKey(int32_t voiceKey) {
    if (voiceKey == 0) return;
    vok::ModelLock lock;
    for (uint32_t i = 0; i < numVoices; ++i)
        if (voices[i]->voiceKey == voiceKey) voices[i]->stopVoice();
}

int32_t StSamplePlayer::findVoicesByKey(int32_t voiceKey, VOK_Object *array) {
    if (voiceKey == 0 || !vok::isKindOf(array, VOK_CLASSID_OBJECTARRAY)) return 0;
    vok::ModelLock lock;
    int32_t n = 0;
    for (uint32_t i = 0; i < numVoices; ++i) {
        if (voices[i]->voiceKey != voiceKey) continue;
        VOK_Value cell;
        cell.setObject(voices[i], 0);
        // Appended: the index is the array's element count as it stands.
        array->vokArraySet(nullptr, array->vokArrayGetNumElements(), &cell);
        ++n;
    }
    return n;
}

void StSamplePlayer::initStartedVoicesByKey(int32_t voiceKey) {
    if (voiceKey == 0) return;
    vok::ModelLock lock;
    // The voices of the latest start lie within the span it noted, as long
    // as no key has been handed out twice.
    const bool latest = voiceKey == started.key && !keysWrapped;
    const uint32_t end = latest ? std::min(started.end, numVoices) : numVoices;
    for (uint32_t i = latest ? started.first : 0; i < end; ++i)
        if (voices[i]->voiceKey == voiceKey) voices[i]->initStartedVoice();
}

void StSamplePlayer::restartVoicesByKey(int32_t voiceKey) {
    if (voiceKey == 0) return;
    vok::ModelLock lock;
    for (uint32_t i = 0; i < numVoices; ++i)
        if (voices[i]->voiceKey == voiceKey) voices[i]->restartVoice();
}

// --- voice allocation ---

template <typename Pred>
uint32_t StSamplePlayer::chooseByPolyMode(Pred &&candidate) const {
    // The candidate test runs once per voice, in pool order.
    PolyPick pick(polyMode);
    for (uint32_t i = 0; i < numVoices; ++i) {
        const StSampleVoice &v = *voices[i];
        if (candidate(v)) pick.offer(i, v);
    }
    return pick.result();
}

void StSamplePlayer::softStopNote(int32_t voiceKey) {
    for (uint32_t i = 0; i < numVoices; ++i) {
        StSampleVoice *v = voices[i];
        if (v->sounding != 0 && v->voiceKey == voiceKey) v->softStopVoice();
    }
}

namespace {

bool ofBank(const StSampleVoice &v, const StSampleBank *bank) {
    return v.sample != nullptr && v.sample->parentBank == bank && v.isBusy();
}

}  // namespace

// Notes of the bank, each counted once when its voices are neighbours.
class StSamplePlayer::BankNoteCount {
public:
    void offer(const StSampleVoice &v) {
        if (!seen || v.voiceKey != previousKey) ++notes;
        previousKey = v.voiceKey;
        seen = true;
    }
    uint32_t notes = 0;

private:
    bool seen = false;
    int32_t previousKey = 0;
};

namespace {

// Whether a count of the pool's voices (or of notes, which are fewer) can
// reach a limit; limits compare unsigned.
bool reachable(int32_t limit, uint32_t poolSize) { return static_cast<uint32_t>(limit) <= poolSize; }

}  // namespace

StSamplePlayer::PoolCensus StSamplePlayer::census(const StSample *zone) const {
    // Locals, so that the counts stay in registers through the pass. A count
    // that cannot reach its limit is not taken.
    const bool zoneLimited = reachable(zone->maxVoices, numVoices);
    const StSampleBank *bank =
        zone->parentBank != nullptr && reachable(zone->parentBank->maxVoices, numVoices) ? zone->parentBank : nullptr;
    const StSampleMutexGroup *group = zone->mutexGroup;
    if (!zoneLimited && bank == nullptr && group == nullptr) return freeOrSteal();
    uint32_t zoneVoices = 0;
    uint32_t firstFree = NO_VOICE;
    bool groupHeld = false;
    BankNoteCount bankNotes;
    // The voice to steal, needed only as long as none is free.
    PolyPick steal(polyMode);
    for (uint32_t i = 0; i < numVoices; ++i) {
        const StSampleVoice &v = *voices[i];
        const StSample *z = v.sample;
        if (v.voiceKey == 0) {
            if (firstFree == NO_VOICE) firstFree = i;
        } else if (group != nullptr && z != nullptr && z->mutexGroup == group) {
            groupHeld = true;
        }
        if (firstFree == NO_VOICE) steal.offer(i, v);
        if (z == nullptr || !v.isBusy()) continue;
        if (zoneLimited && z == zone) ++zoneVoices;
        if (bank != nullptr && z->parentBank == bank) bankNotes.offer(v);
    }
    PoolCensus c;
    c.zoneVoices = zoneVoices;
    c.bankNotes = bankNotes.notes;
    c.groupHeld = groupHeld;
    c.firstFree = firstFree;
    c.steal = firstFree == NO_VOICE ? steal.result() : NO_VOICE;
    return c;
}

StSamplePlayer::PoolCensus StSamplePlayer::freeOrSteal() const {
    PoolCensus c;
    PolyPick steal(polyMode);
    for (uint32_t i = 0; i < numVoices; ++i) {
        const StSampleVoice &v = *voices[i];
        if (v.voiceKey == 0) {
            c.firstFree = i;
            return c;
        }
        steal.offer(i, v);
    }
    c.steal = steal.result();
    return c;
}

uint32_t StSamplePlayer::firstFreeVoice() const {
    for (uint32_t i = 0; i < numVoices; ++i)
        if (voices[i]->voiceKey == 0) return i;
    return NO_VOICE;
}

void StSamplePlayer::applyZoneLimit(StSample *zone, uint32_t n) {
    auto ofZone = [zone](const StSampleVoice &v) { return v.isBusy() && v.sample == zone; };
    // Not recounted between passes: each pass stops one voice at most.
    for (; n >= static_cast<uint32_t>(zone->maxVoices) && n > 0; --n) {
        const uint32_t chosen = chooseByPolyMode(ofZone);
        if (chosen == NO_VOICE) break;
        voices[chosen]->softStopVoice();
    }
}

uint32_t StSamplePlayer::countBankNotes(const StSampleBank *bank) const {
    BankNoteCount count;
    for (uint32_t i = 0; i < numVoices; ++i)
        if (ofBank(*voices[i], bank)) count.offer(*voices[i]);
    return count.notes;
}

void StSamplePlayer::applyBankLimit(StSampleBank *bank, uint32_t m) {
    // The remembered key is carried from pass to pass.
    bool remembered = false;
    int32_t rememberedKey = 0;
    for (; m > 0 && m >= static_cast<uint32_t>(bank->maxVoices); --m) {
        const uint32_t chosen = chooseByPolyMode([&](const StSampleVoice &v) {
            if (!ofBank(v, bank)) return false;
            if (remembered && v.voiceKey == rememberedKey) return false;
            rememberedKey = v.voiceKey;
            remembered = true;
            return true;
        });
        // The count can exceed the notes left (a note whose voices are not
        // neighbours counts more than once): stop when none is offered.
        if (chosen == NO_VOICE) break;
        softStopNote(voices[chosen]->voiceKey);
    }
}

StSampleVoice *StSamplePlayer::stopMutexGroup(const StSampleMutexGroup *group) {
    StSampleVoice *last = nullptr;
    for (uint32_t i = 0; i < numVoices; ++i) {
        StSampleVoice *v = voices[i];
        if (v->voiceKey != 0 && v->sample != nullptr && v->sample->mutexGroup == group) {
            v->softStopVoice();
            last = v;
        }
    }
    return last;
}

StSampleVoice *StSamplePlayer::acquireVoice(StSample *zone) {
    vok::ModelLock lock;
    if (numVoices == 0 || zone == nullptr) return nullptr;

    // One pass finds what every step needs as long as no step stops a voice
    // (after one did, the later steps look again); only a full pool is
    // passed over once more, for the voice to steal.
    const PoolCensus c = census(zone);
    bool stopped = false;
    if (c.zoneVoices >= static_cast<uint32_t>(zone->maxVoices) && c.zoneVoices > 0) {
        applyZoneLimit(zone, c.zoneVoices);
        stopped = true;
    }
    StSampleBank *bank = zone->parentBank;
    if (bank != nullptr) {
        const uint32_t m = !reachable(bank->maxVoices, numVoices) ? 0 : stopped ? countBankNotes(bank) : c.bankNotes;
        if (m > 0 && m >= static_cast<uint32_t>(bank->maxVoices)) {
            applyBankLimit(bank, m);
            stopped = true;
        }
    }

    StSampleVoice *result = nullptr;
    if (zone->mutexGroup != nullptr && (stopped || c.groupHeld)) result = stopMutexGroup(zone->mutexGroup);
    if (result == nullptr) {
        uint32_t chosen = stopped ? firstFreeVoice() : c.firstFree;
        if (chosen == NO_VOICE) chosen = stopped ? chooseByPolyMode([](const StSampleVoice &) { return true; }) : c.steal;
        result = voices[chosen];
    }

    // The other layers of a stolen or reused note end with it; a free voice
    // belongs to no note.
    if (result->voiceKey != 0) softStopNote(result->voiceKey);
    result->assignVoice(this, zone, nextVoiceKey);
    noteStarted(result);
    return result;
}

// --- note start ---

VOK_FloatArray *StSamplePlayer::chooseFreqTable(VOK_Object *freqTable) const {
    VOK_FloatArray *t = vok::asFloatArray(freqTable);
    if (t != nullptr && t->numElements >= MIN_FREQ_TABLE_SIZE) return t;
    return defaultFreqTable;
}

void StSamplePlayer::noteStarted(const StSampleVoice *v) {
    const uint32_t i = static_cast<uint32_t>(v->voiceIndex);
    if (started.key != nextVoiceKey || started.first >= started.end) {
        started.key = nextVoiceKey;
        started.first = i;
        started.end = i + 1;
        return;
    }
    started.first = std::min(started.first, i);
    started.end = std::max(started.end, i + 1);
}

int32_t StSamplePlayer::takeVoiceKey() {
    const int32_t key = nextVoiceKey;
    // Counted as unsigned; 0 is the free marker and is skipped on the wrap.
    uint32_t next = static_cast<uint32_t>(nextVoiceKey) + 1u;
    if (next == 0) {
        next = 1;
        keysWrapped = true;
    }
    nextVoiceKey = static_cast<int32_t>(next);
    return key;
}

int32_t StSamplePlayer::startSample(VOK_Object *zoneArg, VOK_Object *freqTable, int32_t note, float velocity,
                                    float mod, float vol, float pan, float freq) {
    vok::ModelLock lock;
    StSample *zone = vok::asInstance<StSample>(zoneArg);
    if (zone == nullptr) return 0;
    VOK_FloatArray *table = chooseFreqTable(freqTable);
    if (table == nullptr) {
        vok::host->printf("[---] StSamplePlayer::startSample: FAILED (invalid frequency table).\n");
        return 0;
    }
    // Without a pool nothing starts and the key stays unused.
    if (numVoices == 0) return 0;
    acquireVoice(zone)->startVoice(zone, table, defaultMixRate, note, velocity, mod, vol, pan, freq);
    return takeVoiceKey();
}

int32_t StSamplePlayer::startSampleBank(VOK_Object *bankArg, VOK_Object *freqTable, int32_t note, float velocity,
                                        float mod, float vol, float pan, float freq) {
    vok::ModelLock lock;
    StSampleBank *bank = vok::asInstance<StSampleBank>(bankArg);
    if (bank == nullptr) {
        vok::raiseInvalidPointer("_sampleBank is not a valid StSampleBank object", kSourceFile, 900);
        return 0;
    }
    VOK_FloatArray *table = chooseFreqTable(freqTable);
    if (table == nullptr) {
        vok::host->printf("[---] StSamplePlayer::startSampleBank: FAILED (invalid frequency table).\n");
        return 0;
    }
    if (bank->firstSample == nullptr || numVoices == 0) return 0;

    auto start = [&](StSample *zone) {
        acquireVoice(zone)->startVoice(zone, table, defaultMixRate, note, velocity, mod, vol, pan, freq);
    };
    uint32_t count = 0;
    uint32_t startedCount = 0;
    if (StSample *const *zones = zonesOf(bank, count)) {
        for (uint32_t i = 0; i < count && startedCount < numVoices; ++i) {
            if (zones[i]->passesNoteOnFilters(note, velocity, mod)) {
                start(zones[i]);
                ++startedCount;
            }
        }
        return takeVoiceKey();
    }
    // More zones than are remembered (count tells how many distinct ones):
    // the list itself, each distinct zone once.
    StSample *zone = bank->firstSample;
    for (size_t left = count; left > 0 && startedCount < numVoices; --left) {
        StSample *following = zone->next;
        if (zone->passesNoteOnFilters(note, velocity, mod)) {
            start(zone);
            ++startedCount;
        }
        zone = following;
    }
    return takeVoiceKey();
}

StSample *const *StSamplePlayer::zonesOf(StSampleBank *bank, uint32_t &count) {
    BankZones &z = bankZones;
    // No link of any zone or bank changed since: the walk would visit the same zones.
    if (z.bank == bank && z.epoch == StSample::linkEpoch) {
        count = z.count;
        return z.zones;
    }
    z.bank = nullptr;
    const size_t n = StSampleBank::distinctLength(bank->firstSample);
    if (n > MAX_BANK_ZONES) {
        count = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
        return nullptr;
    }
    StSample *zone = bank->firstSample;
    for (size_t i = 0; i < n; ++i) {
        z.zones[i] = zone;
        zone = zone->next;
    }
    z.count = static_cast<uint32_t>(n);
    z.epoch = StSample::linkEpoch;
    z.bank = bank;
    count = z.count;
    return z.zones;
}

void StSamplePlayer::setDefaultMixRate(float rate) {
    vok::ModelLock lock;
    defaultMixRate = rate;
}

void StSamplePlayer::setDefaultFreqTable(VOK_Object *table) {
    vok::ModelLock lock;
    VOK_FloatArray *t = vok::asFloatArray(table);
    if (t != nullptr && t->numElements < MIN_FREQ_TABLE_SIZE) {
        vok::host->printf("StSamplePlayer::setDefaultFreqTable: table too small (%d < 128)\n",
                          static_cast<int>(t->numElements));
        t = nullptr;
    }
    defaultFreqTable = t;
    // The table may be data the model frees: its delete path must find us.
    if (t != nullptr) enterRegistry();
}

// --- render and live updates ---

namespace {

// Whether any of the n floats is infinite or no number (its exponent bits
// all set): one pass without branches, which the compiler vectorizes; the
// render pass runs it over the whole buffer after every player.
bool anyNotFinite(const float *x, uint32_t n) {
    uint32_t found = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        found |= (~bits & 0x7f800000u) == 0 ? 1u : 0u;
    }
    return found != 0;
}

}  // namespace

void StSamplePlayer::render(VOK_Object *buffer) {
    if (!vok::isFloatArray(buffer)) {
        vok::raiseInvalidPointer("_buf is not a valid FloatArray object", kSourceFile, 1066);
        return;
    }
    vok::ModelLock lock;
    if (numVoices == 0) return;
    float *out = static_cast<float *>(buffer->vokArrayGetPointer());
    if (out == nullptr) return;
    const uint32_t n = buffer->vokArrayGetNumElements();
    // The pool size, not the active count: every voice has a fixed share.
    const float amp = (1.0f / static_cast<float>(numVoices)) * volume;
    {
        // One bracket of the live values for the whole pass.
        vok::VoiceLock voiceLock;
        for (uint32_t i = 0; i < numVoices; ++i)
            if (voices[i]->voiceKey != 0) voices[i]->renderLocked(out, n / 2, amp);
    }
    // Voices at the largest gains can still add up past the float range.
    if (anyNotFinite(out, n))
        for (uint32_t i = 0; i < n; ++i)
            if (!std::isfinite(out[i])) out[i] = voicemath::saturate(out[i]);
}

void StSamplePlayer::setVolume(float v) {
    vok::ModelLock lock;
    volume = voicemath::saturate(v);
}

void StSamplePlayer::storeLive(float &field, float v) {
    // Voices read these all through the render pass, which holds modelMutex.
    vok::ModelLock lock;
    field = v;
}

void StSamplePlayer::updateVol(float v) { storeLive(live.vol, voicemath::saturate(v)); }

void StSamplePlayer::updatePan(float v) {
    if (v > 1.0f) v = 1.0f;
    if (v < -1.0f) v = -1.0f;
    storeLive(live.pan, v);
}

// --- what the model's delete paths do to the voices ---

namespace {

// Silent and free at once, and holding nothing of the model.
void releaseFromModel(StSampleVoice &v) {
    v.resetVoice();
    v.startBlock.sample = nullptr;
    for (LFOPlayer *p : {&v.volLFOPlayer, &v.panLFOPlayer, &v.freqLFOPlayer}) p->detach();
    for (ADSRPlayer *p : {&v.volADSRPlayer, &v.panADSRPlayer, &v.freqADSRPlayer}) p->detach();
}

void zoneGoing(StSample *zone) {
    vok::ModelLock lock;
    StSamplePlayer::forEachLiveVoice([zone](StSampleVoice &v) {
        if (v.sample == zone || v.startBlock.sample == zone) releaseFromModel(v);
    });
}

void adsrGoing(StADSR *adsr) {
    vok::ModelLock lock;
    VoiceFilter::adsrGoing(adsr);
    StSamplePlayer::forEachLiveVoice([adsr](StSampleVoice &v) {
        for (ADSRPlayer *p : {&v.volADSRPlayer, &v.panADSRPlayer, &v.freqADSRPlayer})
            if (p->adsr == adsr) p->detach();
        // A released note ends with its volume envelope; without one it fades
        // out rather than sounding on.
        if (v.volADSRPlayer.adsr == nullptr && v.released != 0 && v.sounding != 0 && v.voiceKey != 0 &&
            v.sample != nullptr && v.sample->volADSR == adsr)
            v.softStopVoice();
    });
}

void lfoGoing(StLFO *lfo) {
    vok::ModelLock lock;
    VoiceFilter::lfoGoing(lfo);
    StSamplePlayer::forEachLiveVoice([lfo](StSampleVoice &v) {
        for (LFOPlayer *p : {&v.volLFOPlayer, &v.panLFOPlayer, &v.freqLFOPlayer})
            if (p->lfo == lfo) p->detach();
    });
}

void waveformGoing(StWaveform *waveform) {
    vok::ModelLock lock;
    StSamplePlayer::forEachLiveVoice([waveform](StSampleVoice &v) {
        const bool playing = v.sample != nullptr && v.sample->waveform == waveform;
        const bool pending = v.startBlock.startPending != 0 && v.startBlock.sample != nullptr &&
                             v.startBlock.sample->waveform == waveform;
        if (playing || pending) releaseFromModel(v);
    });
}

// No voice and no player may keep a frequency table that goes; voices
// fall back to playing without one.
void floatArrayGoing(const VOK_FloatArray *array) {
    vok::ModelLock lock;
    StSamplePlayer::forEachLivePlayer([array](StSamplePlayer &p) {
        if (p.defaultFreqTable == array) p.defaultFreqTable = nullptr;
    });
    StSamplePlayer::forEachLiveVoice([array](StSampleVoice &v) {
        if (v.freqTable == array) v.freqTable = nullptr;
        if (v.startBlock.freqTable == array) v.startBlock.freqTable = nullptr;
    });
}

// Installed with the module: from then on every delete path of the model
// reaches every live voice and player.
const bool hooksInstalled = [] {
    ModelHooks::installed.zoneGoing = &zoneGoing;
    ModelHooks::installed.adsrGoing = &adsrGoing;
    ModelHooks::installed.lfoGoing = &lfoGoing;
    ModelHooks::installed.waveformGoing = &waveformGoing;
    ModelHooks::installed.floatArrayGoing = &floatArrayGoing;
    return true;
}();

}  // namespace
