/*
 * Keeps the links, owned parts and play parameters of a zone consistent, and works out how loud a
 * zone sounds for a given key, velocity and modulation value. Zones register in a live list, and
 * next, waveform and mutex group links are counted on their target, so that a search for links can
 * be skipped when the count is zero. Changes to next also move linkEpoch, which tells a bank that
 * its remembered list end is stale. Setting a waveform or an area clips nothing; verifySampleAreas
 * does that as a separate call.
 */
#include "model/StSample.h"

#include "host/ObjectArgs.h"
#include "model/Ownership.h"
#include "model/StFilter.h"
#include "model/StSampleBank.h"

VOK_SCRIPT_CLASS_IMPL(StSample)

const vok::ClassTables &StSample::bindingTables() {
    // Built on the first call and shared by later ones. linkNext, unlinkWaveform and
    // passesNoteOnFilters are left out, so they are for C++ callers.
    static const vok::ClassTables tables{
        "StSample",
        {
            VOK_METHOD(getNext),
            VOK_METHOD(setNext),
            VOK_METHOD(getName),
            VOK_METHOD(setName),
            VOK_METHOD(getWaveform),
            VOK_METHOD(setWaveform),
            VOK_METHOD(verifySampleAreas),
            VOK_METHOD(getMutexGroup),
            VOK_METHOD(setMutexGroup),
            VOK_METHOD(getKeyRange),
            VOK_METHOD(getVelRange),
            VOK_METHOD(getModRange),
            VOK_METHOD(getOrCreateKeyRange),
            VOK_METHOD(getOrCreateVelRange),
            VOK_METHOD(getOrCreateModRange),
            VOK_METHOD(getVolADSR),
            VOK_METHOD(getPanADSR),
            VOK_METHOD(getFreqADSR),
            VOK_METHOD(getOrCreateVolADSR),
            VOK_METHOD(getOrCreatePanADSR),
            VOK_METHOD(getOrCreateFreqADSR),
            VOK_METHOD(getVolLFO),
            VOK_METHOD(getPanLFO),
            VOK_METHOD(getFreqLFO),
            VOK_METHOD(getOrCreateVolLFO),
            VOK_METHOD(getOrCreatePanLFO),
            VOK_METHOD(getOrCreateFreqLFO),
            VOK_METHOD(deleteVolLFO),
            VOK_METHOD(deletePanLFO),
            VOK_METHOD(deleteFreqLFO),
            VOK_METHOD(allocSampleLoops),
            VOK_METHOD(getOrCreateSampleLoops),
            VOK_METHOD(getSampleLoops),
            VOK_METHOD(freeSampleLoops),
            VOK_METHOD(setNoteOffLoopIndex),
            VOK_METHOD(getNoteOffLoopIndex),
            VOK_METHOD(setEnableNoteOffLoopImmediately),
            VOK_METHOD(getEnableNoteOffLoopImmediately),
            VOK_METHOD(setMaxVoices),
            VOK_METHOD(getMaxVoices),
            VOK_METHOD(getVolume),
            VOK_METHOD(setVolume),
            VOK_METHOD(getVolumeVelocityAmount),
            VOK_METHOD(setVolumeVelocityAmount),
            VOK_METHOD(getSampleOffsetVelocityAmount),
            VOK_METHOD(setSampleOffsetVelocityAmount),
            VOK_METHOD(getPan),
            VOK_METHOD(setPan),
            VOK_METHOD(getTranspose),
            VOK_METHOD(setTranspose),
            VOK_METHOD(getDelay),
            VOK_METHOD(setDelay),
            VOK_METHOD(getOffset),
            VOK_METHOD(setOffset),
            VOK_METHOD(getLen),
            VOK_METHOD(setLen),
            VOK_METHOD(calcVelZoneVolume),
            VOK_METHOD(calcKeyModZoneVolume),
            VOK_METHOD(setEnableTimestretch),
            VOK_METHOD(getEnableTimestretch),
            VOK_METHOD(setTimestretch),
            VOK_METHOD(getTimestretch),
            VOK_METHOD(setTimestretchGranularity),
            VOK_METHOD(getTimestretchGranularity),
            VOK_METHOD(setTimestretchGranularityAmount),
            VOK_METHOD(getTimestretchGranularityAmount),
            VOK_METHOD(setEnableStaticCyclelen),
            VOK_METHOD(getEnableStaticCyclelen),
            VOK_METHOD(setEnableAbsoluteTimestretch),
            VOK_METHOD(getEnableAbsoluteTimestretch),
            VOK_METHOD(setTimestretchInterpolType),
            VOK_METHOD(getTimestretchInterpolType),
            VOK_METHOD(setEnableTimedLoop),
            VOK_METHOD(getEnableTimedLoop),
            VOK_METHOD(setEnableTimedLoopFade),
            VOK_METHOD(getEnableTimedLoopFade),
            VOK_METHOD(setTimedLoopBase),
            VOK_METHOD(getTimedLoopBase),
            VOK_METHOD(setEnableOneShotLoopStep),
            VOK_METHOD(getEnableOneShotLoopStep),
            VOK_METHOD(setVolumeRampSteps),
            VOK_METHOD(getVolumeRampSteps),
            VOK_METHOD(setVolumeRampStepsMillisec),
            VOK_METHOD(getVolumeRampStepsMillisec),
            VOK_METHOD(setEnableFreezeSampleOffWhenQuiet),
            VOK_METHOD(getEnableFreezeSampleOffWhenQuiet),
            VOK_METHOD(setEnableModShiftOrig),
            VOK_METHOD(getEnableModShiftOrig),
            VOK_METHOD(setEnableSampleOffNoteOn),
            VOK_METHOD(getEnableSampleOffNoteOn),
            VOK_METHOD(setEnabled),
            VOK_METHOD(getEnabled),
            VOK_METHOD(setInterpolType),
            VOK_METHOD(getInterpolType),
        },
        {
            VOK_CONSTANT(STSAMPLE_DEFAULT_MAXVOICES),
            VOK_CONSTANT(STSAMPLE_LOOP_OP_MASK),
            VOK_CONSTANT(STSAMPLE_LOOP_OP_SHIFT),
            VOK_CONSTANT(STSAMPLE_LOOP_OP_JMP),
            VOK_CONSTANT(STSAMPLE_LOOP_OP_JNZ),
            VOK_CONSTANT(STSAMPLE_LOOP_OP_SET),
            VOK_CONSTANT(STSAMPLE_LOOP_OP_MOV),
            VOK_CONSTANT(STSAMPLE_LOOP_VAR_MASK),
            VOK_CONSTANT(STSAMPLE_LOOP_VAR_SHIFT),
            VOK_CONSTANT(STSAMPLE_LOOP_VAL_MASK),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_NONE),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_LINEAR),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_SMOOTHSTEP),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_CLIP25),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_CLIP50),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_CLIP75),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_CLIPMOD),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_CLIPVEL),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_OFF25),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_OFF50),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_OFF75),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_OFFMOD),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_OFFVEL),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASE25W00),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASE25W25),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASE25W50),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASE25W75),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASE50W00),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASE50W25),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASE50W50),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASE50W75),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASE75W00),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASE75W25),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASE75W50),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASE75W75),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODW00),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODW25),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODW50),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODW75),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODVEL),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELW00),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELW25),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELW50),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELW75),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELMOD),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_ORDER2),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_ORDER3),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_ORDER4),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_ORDER5),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_ORDER6),
            VOK_CONSTANT(STSAMPLE_TIMESTRETCH_INTERPOL_ORDER7),
            VOK_CONSTANT(STSAMPLE_INTERPOL_NONE),
            VOK_CONSTANT(STSAMPLE_INTERPOL_LINEAR),
        }};
    return tables;
}

// Registration is what lets unlinkWaveform, the destructors of other zones and the owning bank
// find this zone, even when no list leads to it.
StSample::StSample() { LiveList<StSample>::add(this); }

// The order matters: hooks first, then the links that lead here, then the counts on what this zone
// links, and the owned parts last. The lock is held throughout, so nobody else who takes it meets
// a half-unlinked zone.
StSample::~StSample() {
    vok::ModelLock lock;
    // No voice may go on playing (or start) a zone that is gone.
    ModelHooks::zoneGone(this);
    StFilter::zoneGoing(this);
    // Leaves the list before the walk below, which therefore visits other zones only. The bank's
    // destructor compares the removal count around each delete: exactly one more means that this
    // zone went alone and the bank's walk may go on.
    LiveList<StSample>::remove(this);
    // Any list that leads here, of whichever bank, skips to the next zone.
    StSample *successor = next != this ? next : nullptr;
    // A zone that links itself has counted that link too, so it needs a second one before the
    // search pays. With next == this, linksIn 1 skips the walk and linksIn 2 runs it.
    if (linksIn > (next == this ? 1u : 0u)) {
        LiveList<StSample>::forEach([this, successor](StSample *z) {
            if (z->next == this) z->linkNext(successor);
        });
    }
    // Links from banks are not counted, so each live bank is asked. For a list A, B the delete of
    // A leaves firstSample at B; a lone zone linked to itself leaves it null.
    LiveList<StSampleBank>::forEach([this, successor](StSampleBank *b) {
        if (b->firstSample == this) b->firstSample = successor;
    });
    // firstSample was changed without linkNext, so the epoch is moved by hand. A bank compares
    // epochs before it reads through its remembered end, which may be this very zone.
    ++linkEpoch;
    if (mutexGroup != nullptr && mutexGroup->zonesNaming > 0) --mutexGroup->zonesNaming;
    // Keeps the count that unlinkWaveform relies on to skip its search. The test against zero
    // stops the count from running below it.
    if (waveform != nullptr && waveform->zonesPlaying > 0) --waveform->zonesPlaying;
    // The next zone belongs to the bank, not to this one. Let go of it
    // before the owned objects go: their meta data may take it along.
    linkNext(nullptr);
    // The lock is already held here, so the parts go through release; the delete methods that
    // scripts call use releaseLocked instead.
    ownedparts::release(name);
    ownedparts::release(sampleLoops);
    ownedparts::release(volADSR);
    ownedparts::release(panADSR);
    ownedparts::release(freqADSR);
    ownedparts::release(volLFO);
    ownedparts::release(panLFO);
    ownedparts::release(freqLFO);
    ownedparts::release(keyRange);
    ownedparts::release(velRange);
    ownedparts::release(modRange);
}

// --- links and name ---

void StSample::setNext(VOK_Object *o) {
    // The new link is set first and judged afterwards. The lock spans the trial and the possible
    // undo, so other holders of the lock never meet a refused link.
    vok::ModelLock lock;
    StSample *const old = next;
    // A null result clears the link.
    linkNext(vok::asInstance<StSample>(o));
    // Clearing the link, or setting the one already there, opens no new path through the lists, so
    // the ownership check is not needed.
    if (next == nullptr || next == old) return;
    // Every bank whose list runs through this zone now also deletes what
    // the new link leads to: tried on the lists as they are now, undone
    // when refused.
    ownership::noteZoneLink();
    // No bank and no zone are passed because nothing is being handed over; StSampleBank runs the
    // same check with both when it takes a zone.
    const ownership::ZoneLinks links = ownership::checkZoneLinks(this, nullptr, nullptr);
    if (links == ownership::ZoneLinks::FINE) return;
    // Undone through linkNext, so that the counts come back too. If the old target had linksIn 1
    // and the new one 0, they go to 0 and 1 and then return to 1 and 0. linkEpoch does not go
    // back, which only costs banks a fresh walk to their list end.
    linkNext(old);
    if (links == ownership::ZoneLinks::HELD_ZONE)
        vok::raiseInvalidPointer("_next leads to a zone that meta data owns", "StSample.cpp", 204);
    else
        vok::raiseInvalidPointer("_next would make an StSampleBank object own itself", "StSample.cpp", 203);
}

void StSample::linkNext(StSample *to) {
    // Raised even when the link turns out to be the same. An epoch too many only makes a bank walk
    // its list again, while one too few would let it use a stale end.
    ++linkEpoch;
    if (next == to) return;
    if (next != nullptr && next->linksIn > 0) --next->linksIn;
    next = to;
    // When to is this zone itself, the count goes up here as well; the destructor allows for that
    // one.
    if (to != nullptr) ++to->linksIn;
}

// Moves this zone's share of zonesPlaying from the old waveform to the new one. offset, len and
// the loop areas stay as they are, so they may reach beyond a shorter waveform until
// verifySampleAreas is called.
void StSample::setWaveform(VOK_Object *o) {
    vok::ModelLock lock;
    StWaveform *w = vok::asInstance<StWaveform>(o);
    // Without this test the result would be the same, only with a needless step down and up of the
    // count.
    if (w == waveform) return;
    if (waveform != nullptr && waveform->zonesPlaying > 0) --waveform->zonesPlaying;
    waveform = w;
    if (w != nullptr) ++w->zonesPlaying;
}

void StSample::unlinkWaveform(StWaveform *w) {
    // No zone links the waveform, so the walk over every live zone is saved.
    if (w->zonesPlaying == 0) return;
    LiveList<StSample>::forEach([w](StSample *z) {
        if (z->waveform == w) z->waveform = nullptr;
    });
    // Set once after the walk, because the walk clears the links directly and does not count down
    // for each of them.
    w->zonesPlaying = 0;
}

// Counts zonesNaming in the same way as setWaveform counts zonesPlaying: the old group loses one,
// the new group gains one, and a null group only takes the zone out.
void StSample::setMutexGroup(VOK_Object *o) {
    vok::ModelLock lock;
    StSampleMutexGroup *group = vok::asInstance<StSampleMutexGroup>(o);
    if (group == mutexGroup) return;
    if (mutexGroup != nullptr && mutexGroup->zonesNaming > 0) --mutexGroup->zonesNaming;
    mutexGroup = group;
    if (group != nullptr) ++group->zonesNaming;
}

void StSample::setName(VOK_Object *o) {
    // The zone keeps a string object of its own, made on the first call, and never stores o
    // itself. If the host returns no object, name stays null and the call has no effect.
    if (name == nullptr) name = static_cast<VOK_String *>(vok::host->hostNewObjectByClassId(VOK_CLASSID_STRING));
    if (name != nullptr) name->vokCopy(o);
}

// --- loop program ---

VOK_IntArray *StSample::getOrCreateSampleLoops() {
    // The second test, under the lock, keeps an array that another caller made after the first
    // test, so it is not replaced and lost.
    if (sampleLoops == nullptr) {
        vok::ModelLock lock;
        if (sampleLoops == nullptr) sampleLoops = vok::newIntArray();
    }
    return sampleLoops;
}

// Starts a new loop program. This relies on freeSampleLoops leaving the field null; otherwise
// getOrCreateSampleLoops would hand back the old array. Pointers to the earlier array must not be
// used after this call.
VOK_IntArray *StSample::allocSampleLoops() {
    freeSampleLoops();
    return getOrCreateSampleLoops();
}

namespace {

// Rounds to a 32-bit float at the points the arithmetic demands it, also
// where the FPU would otherwise keep the wider intermediate (x87).
float roundToFloat(double v) {
    // volatile forces the value through memory at float width, so extra precision cannot survive
    // in a register.
    volatile float f = static_cast<float>(v);
    return f;
}

}  // namespace

// --- areas ---

namespace {

// Clips one area (start frame, length) to a waveform of numFrames frames.
bool clipArea(uint32_t &start, uint32_t &length, uint32_t numFrames) {
    // Unsigned, so an overflow wraps and shows as an end before the start: start 0xFFFFFFF0 with
    // length 0x20 gives end 0x10, and the area becomes the whole waveform.
    const uint32_t end = start + length;
    if (end < start) {  // the sum wrapped around
        start = 0;
        length = numFrames;
    } else if (end <= numFrames) {
        // The area fits and stays untouched. The end is exclusive: start 100 and length 50 just
        // fit into 150 frames.
        return false;
    } else if (start < numFrames) {
        // Only the tail sticks out, so the start is kept: start 100 and length 80 in 150 frames
        // become length 50.
        length = numFrames - start;
    } else if (numFrames > 0) {  // wholly beyond the end: the last frame
        // Start 200 in 150 frames becomes start 149 and length 1, whatever the length was, even
        // zero.
        start = numFrames - 1;
        length = 1;
    } else {
        // The waveform has no frames, so there is no last frame to fall back on.
        start = 0;
        length = 0;
    }
    return true;
}

}  // namespace

// Returns 1 when at least one area had to be clipped, and 0 when all fitted or the zone has no
// waveform to measure against.
int32_t StSample::verifySampleAreas() {
    if (waveform == nullptr) return 0;
    vok::ModelLock lock;
    const uint32_t numFrames = static_cast<uint32_t>(waveform->getNumSamples());
    // clipArea takes both fields by reference and rewrites them in place.
    bool changed = clipArea(offset, len, numFrames);
    if (sampleLoops != nullptr && sampleLoops->elements != nullptr) {
        // Words after the last full triple are ignored: 7 words make 2 triples.
        const uint32_t numTriples = sampleLoops->numElements / 3;
        int32_t *words = sampleLoops->elements;
        for (uint32_t i = 0; i < numTriples; ++i, words += 3) {
            // A triple whose third word carries an operation is an
            // instruction, not an area.
            if ((static_cast<uint32_t>(words[2]) & static_cast<uint32_t>(STSAMPLE_LOOP_OP_MASK)) != 0) continue;
            // Read as unsigned, so a negative start counts as a huge one. Start -1 with length 1
            // wraps to end 0 and is replaced by the whole waveform.
            uint32_t start = static_cast<uint32_t>(words[0]);
            uint32_t length = static_cast<uint32_t>(words[1]);
            if (clipArea(start, length, numFrames)) {
                // Only start and length are written back; the third word of the triple keeps its
                // value.
                words[0] = static_cast<int32_t>(start);
                words[1] = static_cast<int32_t>(length);
                changed = true;
            }
        }
    }
    return changed ? 1 : 0;
}

// --- zone volumes and filters ---

float StSample::calcVelZoneVolume(float velocity) {
    const double amount = volumeVelocityAmount;
    // Blends between full volume and the velocity. Amount 0 gives 1 for any finite velocity,
    // amount 1 gives the velocity itself, and amount 0.5 with velocity 0.6 gives 0.3 + 0.5 = 0.8.
    float b = roundToFloat(velocity * amount + (1.0 - amount));
    if (velRange != nullptr) b = roundToFloat(static_cast<double>(velRange->calcAmount(velocity)) * b);
    // Written so that a NaN (from a NaN velocity or amount) ends up silent.
    if (b > 1.0f) return 1.0f;
    // A NaN fails both comparisons, so the negated test catches it along with negative values; b <
    // 0.0f would let it through. Amount 2 with velocity 0.2 gives -0.6 and ends up here.
    if (!(b >= 0.0f)) return 0.0f;
    return b;
}

// Multiplies the amounts of the key and modulation ranges, with 1 standing in for a missing range:
// 0.5 and 0.5 give 0.25. Unlike calcVelZoneVolume it does not clamp the result.
float StSample::calcKeyModZoneVolume(float key, float mod) {
    float a = 1.0f;
    if (keyRange != nullptr) a = keyRange->calcAmount(key);
    if (modRange != nullptr) return roundToFloat(static_cast<double>(modRange->calcAmount(mod)) * a);
    return a;
}

// A missing range, or one whose filter is off, lets the note through. The first range that refuses
// ends the tests. With an enabled key window of 36 to 48, key 48 still passes, while key 49 fails
// without a look at velocity.
bool StSample::passesNoteOnFilters(int32_t key, float velocity, float mod) const {
    bool r = true;
    if (keyRange != nullptr) r = keyRange->passesNoteOnFilter(static_cast<float>(key));
    if (r && velRange != nullptr) r = velRange->passesNoteOnFilter(velocity);
    if (r && modRange != nullptr) r = modRange->passesNoteOnFilter(mod);
    return r;
}

// --- setters with rules ---

void StSample::setTimestretchGranularity(int32_t v) {
    // Compared unsigned: only 0 and 1 are raised to the smallest grain.
    const uint32_t g = static_cast<uint32_t>(v);
    // A negative v is a huge unsigned number and is kept as it is: -1 is stored as 4294967295, and
    // the getter returns -1 again.
    store(timestretchGranularity, g < 2u ? 2u : g);
}

// The comparison is false for zero, negative values and NaN, so all of them fall back to 1000, the
// field's initial value.
void StSample::setTimedLoopBase(float v) { store(timedLoopBase, v > 0.0f ? v : 1000.0f); }

void StSample::setVolumeRampSteps(int32_t v) {
    const uint32_t steps = static_cast<uint32_t>(v);
    // Negative counts have turned into huge unsigned ones and land on the cap: -1 gives 128. Zero
    // is kept.
    store(volumeRampSteps, steps > MAX_VOLUME_RAMP_STEPS ? MAX_VOLUME_RAMP_STEPS : steps);
}

void StSample::setVolumeRampStepsMillisec(float ms) {
    // One step is one block of the 32-bit float 0.001 s; the product is
    // rounded to float first, so e.g. 3 ms gives 2 steps.
    const double blockLen = static_cast<double>(0.001f);
    // Dropping this rounding would change step counts, since the division below is truncated and a
    // quotient just under a whole number loses a step.
    const float seconds = roundToFloat(ms * blockLen);
    const double steps = seconds / blockLen;
    // Out of the int range (and NaN) counts like a negative count: the cap.
    uint32_t n = MAX_VOLUME_RAMP_STEPS;
    // The bounds admit exactly the values whose truncation fits an int32_t; converting others is
    // undefined in C++. A result of -1 or less becomes huge as unsigned and is capped below, while
    // -0.5 truncates to 0.
    if (steps > -2147483649.0 && steps < 2147483648.0) n = static_cast<uint32_t>(static_cast<int32_t>(steps));
    store(volumeRampSteps, n > MAX_VOLUME_RAMP_STEPS ? MAX_VOLUME_RAMP_STEPS : n);
}
