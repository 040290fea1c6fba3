// StSampleVoice: the binding, the start protocol, stop and note-off, the
// live controls and the note-to-frequency lookup.
#include "voice/StSampleVoice.h"
#include "voice/VoiceFilter.h"

#include <cstring>

#include "host/ObjectArgs.h"
#include "voice/VoiceMath.h"

using voicemath::atLeast;
using voicemath::clampTo;

VOK_SCRIPT_CLASS_IMPL(StSampleVoice)

const vok::ClassTables &StSampleVoice::bindingTables() {
    // Built on the first call and shared by every later one. The entries made with VOK_METHOD_AS
    // lead a script name to its script wrapper, which takes the model lock first; C++ callers of
    // the plain methods have to hold that lock themselves where the render pass may be using the
    // voice.
    static const vok::ClassTables tables{"StSampleVoice",
                                         {
                                             VOK_METHOD_AS(resetVoice, scriptResetVoice),
                                             VOK_METHOD(getVoiceIndex),
                                             VOK_METHOD_AS(startVoice, scriptStartVoice),
                                             VOK_METHOD_AS(restartVoice, scriptRestartVoice),
                                             VOK_METHOD_AS(stopVoice, scriptStopVoice),
                                             VOK_METHOD_AS(softStopVoice, scriptSoftStopVoice),
                                             VOK_METHOD_AS(noteOff, scriptNoteOff),
                                             VOK_METHOD(noteToFreq),
                                             VOK_METHOD(setVol),
                                             VOK_METHOD(getVol),
                                             VOK_METHOD(setPan),
                                             VOK_METHOD(getPan),
                                             VOK_METHOD(setFreq),
                                             VOK_METHOD(getFreq),
                                             VOK_METHOD(setMod),
                                             VOK_METHOD(getMod),
                                             VOK_METHOD(setTimestretch),
                                             VOK_METHOD(getTimestretch),
                                             VOK_METHOD(setSampleOff),
                                             VOK_METHOD(getSampleOff),
                                             VOK_METHOD(setCycleLen),
                                             VOK_METHOD(getCycleLen),
                                             VOK_METHOD(setSampleShift),
                                             VOK_METHOD(getSampleShift),
                                             VOK_METHOD(setAltVolume),
                                             VOK_METHOD(getAltVolume),
                                             VOK_METHOD(setRetrigMask),
                                             VOK_METHOD(setTimedLoopBase),
                                             VOK_METHOD(getTimedLoopBase),
                                             VOK_METHOD(setLFOVolSpd),
                                             VOK_METHOD(setLFOVolLvl),
                                             VOK_METHOD(setLFOPanSpd),
                                             VOK_METHOD(setLFOPanLvl),
                                             VOK_METHOD(setLFOFreqSpd),
                                             VOK_METHOD(setLFOFreqLvl),
                                             VOK_METHOD(setADSRVolSpd),
                                             VOK_METHOD(setADSRVolLvl),
                                             VOK_METHOD(setADSRVolInt),
                                             VOK_METHOD(setADSRPanSpd),
                                             VOK_METHOD(setADSRPanLvl),
                                             VOK_METHOD(setADSRPanInt),
                                             VOK_METHOD(setADSRFreqSpd),
                                             VOK_METHOD(setADSRFreqLvl),
                                             VOK_METHOD(setADSRFreqInt),
                                             VOK_METHOD(setAVolSpd),
                                             VOK_METHOD(setSVolSpd),
                                             VOK_METHOD(setRVolSpd),
                                             VOK_METHOD(setJumpToLoop),
                                             VOK_METHOD(render),
                                             VOK_METHOD(PrintDebugStats),
                                             VOK_METHOD(FreqToNote),
                                         },
                                         {
                                             VOK_CONSTANT(STSAMPLEVOICE_TICKSPERSEC),
                                             VOK_CONSTANT(STSAMPLEVOICE_BLOCK_LEN),
                                         }};
    return tables;
}

// Counters shared by all voices; PrintDebugStats shows each one as a part of their sum.
vok::Relaxed<uint32_t> StSampleVoice::inner = 0;
vok::Relaxed<uint32_t> StSampleVoice::last = 0;
vok::Relaxed<uint32_t> StSampleVoice::generic = 0;
float StSampleVoice::silence[SILENCE_FLOATS];

namespace {

bool silenceFilled = false;

// Lower limit of the envelope speed setters. A speedFactor of 0 would make ADSRPlayer::tick add
// nothing to stageTime, so that no stage would ever reach its end.
constexpr float MIN_FACTOR = 0.00001f;

// Also rejects NaN and infinity. applyStart depends on this before it derives frame counts from
// the rate, and setTimedLoopBase later divides by the stored one.
bool usableMixRate(float rate) { return std::isfinite(rate) && rate >= StSampleVoice::MIN_MIX_RATE; }

}  // namespace

// The fields are reset before the pointer is handed out, so that VoiceFilter is given a voice in
// its idle state.
StSampleVoice::StSampleVoice() {
    resetVoice();
    VoiceFilter::voiceMade(this);
}

// Both owners are told while the members still exist; the envelope players delete their curves
// only after this body has run.
StSampleVoice::~StSampleVoice() {
    VoiceFilter::voiceGoing(this);
    StFilter::liveOwnerGoing(this);
}

// Makes the voice idle and drops a pending start. The live values become 0 here, which is not
// their neutral setting for cycleLen and altVolume; assignVoice and applyStart give them the
// values a note needs. A ramp counter of -1 means that no such ramp runs. With framesPerBlock at
// 0, applyStart sets up the block clock even when asked to keep it.
void StSampleVoice::resetVoice() {
    sample = nullptr;
    sounding = 0;
    released = 1;
    voiceKey = 0;
    age = 0;
    blockFraction = 0.0f;
    framesPerBlock = 0.0f;
    blockLen = 0;
    blockPos = 0;
    appliedSampleOff = 0.0f;
    areaOffset = 0;
    areaLen = 0;
    timedLoopFramesLeft = 0;
    loopFadeInLeft = 0;
    loopFadeOutLeft = 0;
    loopFadedOut = 0;
    timestretch = 0.0f;
    cyclePhase = 0.0f;
    sampleOff = 0.0f;
    cycleLen = 0.0f;
    sampleShift = 0.0f;
    altVolume = 0.0f;
    cycleWeight = 0.0f;
    vol = 0.0f;
    volumeFrom = volumeTo = 0.0f;
    velocityZoneVolume = 0.0f;
    pan = 0.0f;
    panFrom = panTo = 0.0f;
    freq = 0.0f;
    pitchFrom = pitchTo = 0.0f;
    mod = 0.0f;
    startBlock.startPending = 0;
    rampOutLeft = -1;
    rampLevel = 1.0f;
    rampInLeft = -1;
    declickLeft = 0;
    jumpXfadeLeft = 0;
    lastOutL = lastOutR = 0.0f;
    jumpToLoop = -1;
}

// Comes before the start is applied: released going to 0 is what lets applyStart restart the
// envelope and LFO players. A note-off that arrives while the old sound still fades sets it to 1
// again, and the start then leaves the players alone. The start block is not touched here;
// startVoice fills it.
void StSampleVoice::assignVoice(StSamplePlayer *owner, StSample *zone, int32_t key) {
    sample = zone;
    player = owner;
    voiceKey = key;
    vol = 1.0f;
    altVolume = 1.0f;
    // A sounding voice fades its note out before the new one applies; a
    // length factor of 0 would shrink that note's area to two frames.
    cycleLen = 1.0f;
    pan = freq = mod = timestretch = sampleOff = sampleShift = 0.0f;
    released = 0;
    delayFrames = 0;
    jumpToLoop = -1;
}

// Only arms the start: the values wait in startBlock until initStartedVoice applies them, at once
// or after a fade-out. Both objects are checked before anything is written, so a bad argument
// leaves an earlier pending start as it was.
void StSampleVoice::startVoice(VOK_Object *zone, VOK_Object *table, float rate, int32_t key, float velocity, float m,
                               float v, float p, float f) {
    StSample *z = vok::asInstance<StSample>(zone);
    if (z == nullptr) {
        vok::raiseInvalidPointer("_sample is not a valid StSample object", "StSampleVoice.cpp", 506);
        return;
    }
    VOK_FloatArray *t = vok::asFloatArray(table);
    if (t == nullptr) {
        vok::raiseInvalidPointer("_freqTable is not a valid FloatArray object", "StSampleVoice.cpp", 501);
        return;
    }
    // The start's curves first (a host allocation, outside the voice lock).
    // The start may be applied on the audio thread (at the end of a
    // ramp-out), where nothing may be allocated: the envelope players get
    // their curves here.
    for (ADSRPlayer *e : {&volADSRPlayer, &panADSRPlayer, &freqADSRPlayer}) {
        // A curve made for an earlier note is kept and used again.
        if (e->curve == nullptr)
            e->curve = static_cast<VOK_Envelope *>(vok::host->hostNewObjectByName(nullptr, "Envelope"));
    }
    VoiceFilter::prepare(this);
    // The live setters write the start block under the voice lock while a
    // start is pending, and the player reads it under the model lock: it is
    // armed under both.
    vok::VoiceLock lock;
    StartBlock &s = startBlock;
    s.sample = z;
    s.freqTable = t;
    s.mixRate = rate;
    s.note = key;
    s.velocity = velocity;
    s.mod = m;
    s.vol = v;
    s.pan = p;
    s.freq = f;
    // From here on the fields get neutral values, factors 1 and offsets 0, so that settings of the
    // previous note do not carry over. The caller changes them afterwards through the live
    // setters, which write to this block while startPending is set.
    s.timestretch = 0.0f;
    s.sampleOff = 0.0f;
    s.cycleLen = 1.0f;
    s.sampleShift = 0.0f;
    s.altVolume = 1.0f;
    // 0xFF holds all six bits that restartPlayers tests, so by default every player restarts with
    // the note.
    s.retrigMask = 0xFF;
    s.jumpToLoop = -1;
    s.LFOVolSpd = s.LFOVolLvl = s.LFOPanSpd = s.LFOPanLvl = s.LFOFreqSpd = s.LFOFreqLvl = 1.0f;
    s.ADSRVolSpd = s.ADSRVolLvl = s.ADSRVolInt = 1.0f;
    s.ADSRPanSpd = s.ADSRPanLvl = s.ADSRPanInt = 1.0f;
    s.ADSRFreqSpd = s.ADSRFreqLvl = s.ADSRFreqInt = 1.0f;
    s.AVolSpd = s.SVolSpd = s.RVolSpd = 1.0f;
    s.startPending = 1;
    age = 0;
}

// Second step of a start, after startVoice. Without a pending start the voice is given back by
// clearing sounding and voiceKey.
void StSampleVoice::initStartedVoice() {
    // The start's first block updates read the live values.
    vok::VoiceLock lock;
    if (startBlock.startPending == 0) {
        sounding = 0;
        voiceKey = 0;
        return;
    }
    // startPending stays set during the fade, so live setters keep changing the coming note and
    // not the fading one. The fade's length comes from the zone now in sample, which is already
    // the new one if assignVoice ran before.
    if (sounding != 0 && sample != nullptr && sample->volumeRampSteps > 0) {
        // The current sound fades out first; the block update applies the
        // start when the fade ends.
        rampOutLeft = static_cast<int32_t>(sample->volumeRampSteps);
        return;
    }
    rampOutLeft = -1;
    // Cleared under the same lock that applyStart runs under here. A setter on another thread
    // therefore writes either to the block before it is copied or to the live value after the
    // copy, and no change is lost between the two.
    startBlock.startPending = 0;
    applyStart(true);
}

// Turns the start block into playing state. With resetBlocks false a running block clock keeps its
// place, so the note begins within the current block; with true a new block begins at frame 0. The
// steps depend on each other: the play area comes before the offset, the players before their
// factors, and all of it before the two block updates.
void StSampleVoice::applyStart(bool resetBlocks) {
    const StartBlock &s = startBlock;
    StSample *z = s.sample;
    if (z == nullptr || !usableMixRate(s.mixRate)) {
        // Blocks of such a rate never add up to frames: the note cannot play.
        freeSilently();
        return;
    }

    sample = z;
    freqTable = s.freqTable;
    sounding = 0;
    mixRate = s.mixRate;
    VoiceFilter::noteStarted(this);
    note = s.note;
    age = 0;
    declickLeft = 0;
    jumpXfadeLeft = 0;
    if (z->waveform != nullptr) z->waveform->uiLastPlayedOffset = 0.0f;

    // The delay is in milliseconds: 250 at a rate of 48000 gives 12000 frames. A negative delay
    // counts as none.
    delayFrames = voicemath::truncToI32(static_cast<double>(z->delay) * s.mixRate / 1000.0);
    if (delayFrames < 0) delayFrames = 0;

    areaLen = areaBaseLen = z->len;
    // -1 stands before the first entry, so that a step forward enters entry 0. noteOff uses the
    // same rule when it sets the index to n - 1.
    loopIndex = -1;
    loopRepeatsLeft = z->sampleLoops != nullptr ? 1 : 0;

    vol = s.vol;
    pan = s.pan;
    freq = s.freq;
    mod = s.mod;
    timestretch = s.timestretch;
    sampleOff = s.sampleOff;
    cycleLen = s.cycleLen;
    sampleShift = s.sampleShift;
    altVolume = s.altVolume;
    jumpToLoop = s.jumpToLoop;
    std::memset(loopVars, 0, sizeof loopVars);

    // Each loop entry takes three elements and an incomplete one at the end is ignored: 7 elements
    // make 2 loops.
    numLoops = z->sampleLoops != nullptr ? static_cast<int32_t>(z->sampleLoops->numElements / 3) : 0;
    timedLoopActive = 0;
    timedLoopEnded = 0;
    loopFadeInLeft = -1;
    loopFadeOutLeft = -1;
    loopFadedOut = 0;
    oneShotSilence = 0;

    // A zone with an initial area plays it untimed; timed mode begins with
    // the first entry, so the base is taken now for both kinds of zone.
    if (z->enableTimedLoop != 0 || z->len == 0) timedLoopBase = z->timedLoopBase;
    // A length of 0 means that the zone has no initial area, so the first loop entry has to supply
    // one right away.
    if (z->len == 0) {
        timedLoopActive = (z->enableTimedLoop != 0 && numLoops > 0) ? 1 : 0;
        playPos = 0.0f;
        AreaData data;
        if (!loopStep(playPos, data)) {
            // Nothing to play: the voice is free again at once.
            freeSilently();
            return;
        }
    } else {
        areaOffset = z->offset;
    }

    // setSampleOff limits offsets to 0..1, so -1 differs from any offset set there and marks that
    // none has been applied yet.
    appliedSampleOff = -1.0f;
    updateAreaLen();
    applySampleOffset();
    // Keeps the start inside the area: position 1000 in an area of 1000 frames becomes 999, and an
    // empty area gives 0.
    if (static_cast<double>(playPos) >= static_cast<double>(areaLen)) playPos = areaLen != 0 ? static_cast<float>(areaLen) - 1.0f : 0.0f;

    if (!silenceFilled) {
        std::memset(silence, 0, sizeof silence);
        silenceFilled = true;
    }
    cyclePhase = 0.0f;
    cycleWeight = 0.0f;

    if (released == 0) restartPlayers(s.retrigMask, true);
    // Must follow restartPlayers, which resets factors to 1 and would wipe out what the setters
    // stored for this note.
    applyFactors();

    velocityZoneVolume = z->calcVelZoneVolume(s.velocity);

    // A clock that never ran (a restart before any start) is started too.
    if (resetBlocks || !(framesPerBlock >= 1.0f)) {
        // framesPerBlock may have a fraction, while a block has whole frames: with 44.1 the first
        // block is 44 frames long.
        blockPos = 0;
        framesPerBlock = blockFrames(s.mixRate);
        blockFraction = 0.0f;
        blockLen = voicemath::truncToU32(framesPerBlock);
    }

    rampOutLeft = -1;
    // With a ramp the level climbs from 0; a zone without ramp steps plays at full level from its
    // first frame.
    if (z->volumeRampSteps > 0) {
        rampInLeft = static_cast<int32_t>(z->volumeRampSteps);
        rampLevel = 0.0f;
    } else {
        rampInLeft = -1;
        rampLevel = 1.0f;
    }

    // The first run gives end values, the second copies them to the start
    // values and computes new end values.
    updateBlock();
    updateBlock();

    if (z->enableTimedLoop != 0 && z->enableTimedLoopFade != 0) loopFadeInLeft = LOOP_FADE_FRAMES;
    // Set last, when the area, the players and the block values are all in place.
    sounding = 1;
}

// Each mask bit stands for one player: 0x11 restarts the volume envelope and the volume LFO. A
// player whose bit is clear is detached at a note start, so that it cannot go on with the previous
// note's settings, but runs on untouched when setRetrigMask calls with resetFactors false. The
// volume envelope starts from level 1, pan and pitch from 0.
void StSampleVoice::restartPlayers(int32_t mask, bool resetFactors) {
    StSample *z = sample;
    if (z == nullptr) return;
    if (mask & 0x01) volADSRPlayer.start(z->volADSR, 1.0f, resetFactors);
    else if (resetFactors) volADSRPlayer.detach();
    if (mask & 0x02) panADSRPlayer.start(z->panADSR, 0.0f, resetFactors);
    else if (resetFactors) panADSRPlayer.detach();
    if (mask & 0x04) freqADSRPlayer.start(z->freqADSR, 0.0f, resetFactors);
    else if (resetFactors) freqADSRPlayer.detach();
    if (mask & 0x10) volLFOPlayer.start(z->volLFO, resetFactors);
    else if (resetFactors) volLFOPlayer.detach();
    if (mask & 0x20) panLFOPlayer.start(z->panLFO, resetFactors);
    else if (resetFactors) panLFOPlayer.detach();
    if (mask & 0x40) freqLFOPlayer.start(z->freqLFO, resetFactors);
    else if (resetFactors) freqLFOPlayer.detach();
}

// Copies the factors collected in the start block to the players. Separate attack, sustain and
// release speeds exist for the volume envelope only.
void StSampleVoice::applyFactors() {
    const StartBlock &s = startBlock;
    volLFOPlayer.speedFactor = s.LFOVolSpd;
    volLFOPlayer.levelFactor = s.LFOVolLvl;
    panLFOPlayer.speedFactor = s.LFOPanSpd;
    panLFOPlayer.levelFactor = s.LFOPanLvl;
    freqLFOPlayer.speedFactor = s.LFOFreqSpd;
    freqLFOPlayer.levelFactor = s.LFOFreqLvl;
    volADSRPlayer.speedFactor = s.ADSRVolSpd;
    volADSRPlayer.levelFactor = s.ADSRVolLvl;
    volADSRPlayer.intensityFactor = s.ADSRVolInt;
    panADSRPlayer.speedFactor = s.ADSRPanSpd;
    panADSRPlayer.levelFactor = s.ADSRPanLvl;
    panADSRPlayer.intensityFactor = s.ADSRPanInt;
    freqADSRPlayer.speedFactor = s.ADSRFreqSpd;
    freqADSRPlayer.levelFactor = s.ADSRFreqLvl;
    freqADSRPlayer.intensityFactor = s.ADSRFreqInt;
    volADSRPlayer.attackSpeedFactor = s.AVolSpd;
    volADSRPlayer.sustainSpeedFactor = s.SVolSpd;
    volADSRPlayer.releaseSpeedFactor = s.RVolSpd;
}

// Arms the values of the last startVoice once more, without new arguments. Setting sounding and
// the ramp-out leaves it to the block update to apply the start when the fade is over; until then
// the live setters write to the start block.
void StSampleVoice::restartVoice() {
    if (sample == nullptr) return;
    // The live setters read startPending under the voice lock.
    vok::VoiceLock lock;
    startBlock.startPending = 1;
    sounding = 1;
    rampOutLeft = static_cast<int32_t>(sample->volumeRampSteps);
}

// A voice of a player's pool may be rendering on the audio thread: what a
// script starts, restarts, stops or resets on it changes under the lock of
// the render pass, as the player's own calls of these steps do.
void StSampleVoice::scriptResetVoice() {
    vok::ModelLock lock;
    resetVoice();
}

void StSampleVoice::scriptStartVoice(VOK_Object *zone, VOK_Object *table, float rate, int32_t key, float velocity,
                                     float m, float v, float p, float f) {
    vok::ModelLock lock;
    startVoice(zone, table, rate, key, velocity, m, v, p, f);
}

void StSampleVoice::scriptRestartVoice() {
    vok::ModelLock lock;
    restartVoice();
}

void StSampleVoice::scriptStopVoice() {
    vok::ModelLock lock;
    stopVoice();
}

void StSampleVoice::scriptSoftStopVoice() {
    vok::ModelLock lock;
    softStopVoice();
}

void StSampleVoice::scriptNoteOff(float x) {
    vok::ModelLock lock;
    noteOff(x);
}

// -1 marks that no position is being played; applyStart sets it to 0 when a note begins.
void StSampleVoice::clearWaveformPosition() {
    if (sample != nullptr && sample->waveform != nullptr) sample->waveform->uiLastPlayedOffset = -1.0f;
}

// Ends the note without a release stage. sounding drops at once and declickLeft counts the short
// ramp that remains. For a voice that is already silent only the waveform's position is cleared.
void StSampleVoice::stopVoice() {
    if (sounding != 0) {
        if (delayFrames > 0) {
            // Never sounded: no ramp, and the voice is free at once.
            delayFrames = 0;
            declickLeft = 0;
            voiceKey = 0;
        } else {
            declickLeft = STOP_RAMP_FRAMES;
        }
        sounding = 0;
    }
    clearWaveformPosition();
}

// The argument is ignored. A note still in its delay is dropped unheard, and a second note-off has
// no effect. Otherwise the volume envelope decides: without one, or with an empty release, the
// voice stops softly; with a release it sounds on, and the zone may send it to another loop entry.
void StSampleVoice::noteOff(float) {
    if (delayFrames > 0) {
        if (sounding != 0) {
            delayFrames = 0;
            freeSilently();
        }
        clearWaveformPosition();
        return;
    }
    if (released != 0) return;
    released = 1;
    if (!volADSRPlayer.isAttached()) {
        softStopVoice();
        return;
    }
    // The volume envelope goes first, because its result tells whether there is a release at all;
    // if not, the pan and pitch envelopes stay as they are.
    volADSRPlayer.noteOff();
    if (volADSRPlayer.isFinished()) {
        softStopVoice();
        return;
    }
    panADSRPlayer.noteOff();
    freqADSRPlayer.noteOff();

    if (sample == nullptr) return;
    const int32_t n = sample->noteOffLoopIndex;
    // One unsigned comparison checks both limits: -1 turns into 4294967295 and fails like an index
    // past the last loop.
    if (static_cast<uint32_t>(n) < static_cast<uint32_t>(numLoops)) {
        // One before the wanted entry, so that the next step forward enters n. Without the
        // immediate option that step waits until the current loop has used up its repeats.
        loopIndex = n - 1;
        if (sample->enableNoteOffLoopImmediately != 0) {
            loopRepeatsLeft = 1;
            AreaData data;
            loopStep(playPos, data);
        }
    }
}

namespace {

// Element n of a table of at least 128 notes, fractional notes in between.
float tableLookup(const float *t, float x) {
    // Capping just below 127 keeps i at 126, so that t[i + 1] reads at most t[127]. Note 60.25
    // gives 0.75 * t[60] + 0.25 * t[61].
    const float n = x >= 127.0f ? 126.9999f : x;
    const int32_t i = static_cast<int32_t>(n);
    const float f = n - static_cast<float>(i);
    return (1.0f - f) * t[i] + f * t[i + 1];
}

}  // namespace

float StSampleVoice::noteToFreq(float x) {
    const VOK_FloatArray *t = freqTable;
    // A table too short for every note counts as none; without one every
    // note is a new waveform's base, so it plays at the recorded pitch.
    if (t == nullptr || t->elements == nullptr || t->numElements < 128) return StWaveform::DEFAULT_BASE_FREQUENCY;
    // NaN is handed back here, since converting it to an integer index would be undefined.
    if (x != x) return x;
    // Negative notes mirror the table: -12 gives the negated value of note 12.
    if (x < 0.0f) return -tableLookup(t->elements, -x);
    return tableLookup(t->elements, x);
}

// Inverse of the table lookup by a linear search: if notes 69 and 70 hold 440 and 466, a frequency
// of 453 gives 69.5.
float StSampleVoice::FreqToNote(float f, VOK_Object *table) {
    const VOK_FloatArray *t = vok::asFloatArray(table);
    if (t == nullptr || t->elements == nullptr || t->numElements < 128) return 0.0f;
    const float *T = t->elements;
    for (int32_t i = 0; i < 127; ++i) {
        // The strict upper bound makes the two neighbours differ, so the division never has a zero
        // divisor.
        if (T[i] <= f && f < T[i + 1]) return static_cast<float>(i) + (f - T[i]) / (T[i + 1] - T[i]);
    }
    return 126.99f;
}

// --- live controls ---

template <typename Live>
void StSampleVoice::storeLive(float &pending, Live &live, float v) {
    // The test and the store share one lock. Otherwise a start applied between them would leave
    // the value in a block that has already been copied.
    vok::VoiceLock lock;
    if (startBlock.startPending != 0)
        pending = v;
    else
        live = v;
}

// The setters below limit their value first and then let storeLive choose the target: the pending
// note if there is one, else the sounding one. Frequency and timestretch pass through without
// limits.
void StSampleVoice::setVol(float v) { storeLive(startBlock.vol, vol, voicemath::saturate(v)); }
void StSampleVoice::setPan(float v) { storeLive(startBlock.pan, pan, clampTo(v, -1.0f, 1.0f)); }
void StSampleVoice::setFreq(float v) { storeLive(startBlock.freq, freq, v); }
void StSampleVoice::setMod(float v) { storeLive(startBlock.mod, mod, clampTo(v, 0.0f, 1.0f)); }
void StSampleVoice::setTimestretch(float v) { storeLive(startBlock.timestretch, timestretch, v); }

void StSampleVoice::setSampleOff(float v) {
    v = clampTo(v, 0.0f, 1.0f);
    // Does not use storeLive because of a third case: a zone with enableSampleOffNoteOn takes its
    // offset only at the note's start, so a change during the note is dropped.
    vok::VoiceLock lock;
    if (startBlock.startPending != 0)
        startBlock.sampleOff = v;
    else if (sample == nullptr || sample->enableSampleOffNoteOn == 0)
        sampleOff = v;
}

void StSampleVoice::setCycleLen(float v) { storeLive(startBlock.cycleLen, cycleLen, clampTo(v, 0.0f, 1.0f)); }
void StSampleVoice::setSampleShift(float v) {
    storeLive(startBlock.sampleShift, sampleShift, clampTo(v, 0.0f, 1.0f));
}
void StSampleVoice::setAltVolume(float v) { storeLive(startBlock.altVolume, altVolume, clampTo(v, 0.0f, 1.0f)); }

// LFO speeds have no lower limit: LFOPlayer wraps negative phases too, so a negative speed runs
// the wave backwards.
void StSampleVoice::setLFOVolSpd(float v) { storeLive(startBlock.LFOVolSpd, volLFOPlayer.speedFactor, v); }
void StSampleVoice::setLFOVolLvl(float v) { storeLive(startBlock.LFOVolLvl, volLFOPlayer.levelFactor, v); }
void StSampleVoice::setLFOPanSpd(float v) { storeLive(startBlock.LFOPanSpd, panLFOPlayer.speedFactor, v); }
void StSampleVoice::setLFOPanLvl(float v) {
    storeLive(startBlock.LFOPanLvl, panLFOPlayer.levelFactor, clampTo(v, 0.0f, 1.0f));
}
void StSampleVoice::setLFOFreqSpd(float v) { storeLive(startBlock.LFOFreqSpd, freqLFOPlayer.speedFactor, v); }
void StSampleVoice::setLFOFreqLvl(float v) {
    storeLive(startBlock.LFOFreqLvl, freqLFOPlayer.levelFactor, clampTo(v, 0.0f, 1.0f));
}
void StSampleVoice::setADSRVolSpd(float v) {
    storeLive(startBlock.ADSRVolSpd, volADSRPlayer.speedFactor, atLeast(v, MIN_FACTOR));
}
void StSampleVoice::setADSRVolLvl(float v) {
    storeLive(startBlock.ADSRVolLvl, volADSRPlayer.levelFactor, clampTo(v, 0.0f, 1.0f));
}
void StSampleVoice::setADSRVolInt(float v) { storeLive(startBlock.ADSRVolInt, volADSRPlayer.intensityFactor, v); }
void StSampleVoice::setADSRPanSpd(float v) {
    storeLive(startBlock.ADSRPanSpd, panADSRPlayer.speedFactor, atLeast(v, MIN_FACTOR));
}
void StSampleVoice::setADSRPanLvl(float v) {
    storeLive(startBlock.ADSRPanLvl, panADSRPlayer.levelFactor, clampTo(v, 0.0f, 1.0f));
}
void StSampleVoice::setADSRPanInt(float v) {
    storeLive(startBlock.ADSRPanInt, panADSRPlayer.intensityFactor, clampTo(v, 0.0f, 1.0f));
}
void StSampleVoice::setADSRFreqSpd(float v) {
    storeLive(startBlock.ADSRFreqSpd, freqADSRPlayer.speedFactor, atLeast(v, MIN_FACTOR));
}
void StSampleVoice::setADSRFreqLvl(float v) {
    storeLive(startBlock.ADSRFreqLvl, freqADSRPlayer.levelFactor, clampTo(v, 0.0f, 1.0f));
}
void StSampleVoice::setADSRFreqInt(float v) {
    storeLive(startBlock.ADSRFreqInt, freqADSRPlayer.intensityFactor, clampTo(v, 0.0f, 1.0f));
}
void StSampleVoice::setAVolSpd(float v) {
    storeLive(startBlock.AVolSpd, volADSRPlayer.attackSpeedFactor, atLeast(v, MIN_FACTOR));
}
void StSampleVoice::setSVolSpd(float v) {
    storeLive(startBlock.SVolSpd, volADSRPlayer.sustainSpeedFactor, atLeast(v, MIN_FACTOR));
}
void StSampleVoice::setRVolSpd(float v) {
    storeLive(startBlock.RVolSpd, volADSRPlayer.releaseSpeedFactor, atLeast(v, MIN_FACTOR));
}

void StSampleVoice::setJumpToLoop(int32_t entry) {
    vok::VoiceLock lock;
    if (startBlock.startPending != 0)
        startBlock.jumpToLoop = entry;
    else
        jumpToLoop = entry;
}

// For a pending note the mask is stored and used at its start. For a held note it acts once, right
// now, and keeps the current factors. After note-off it does nothing, as a restart would throw the
// envelopes from their release back into the attack.
void StSampleVoice::setRetrigMask(int32_t mask) {
    vok::VoiceLock lock;
    if (startBlock.startPending != 0) {
        startBlock.retrigMask = mask;
        return;
    }
    if (released == 0) restartPlayers(mask, false);
}

void StSampleVoice::setTimedLoopBase(float x) {
    // The old base is needed below to convert the frames that are left into units.
    const float old = timedLoopBase;
    if (x > 0.0f)
        timedLoopBase = x;
    else if (sample != nullptr)
        timedLoopBase = sample->timedLoopBase;
    if (timedLoopActive != 0) {
        // The rest of the running loop keeps its length in whole units.
        const uint32_t units =
            voicemath::truncToU32(static_cast<double>(old) * static_cast<double>(timedLoopFramesLeft) / mixRate);
        // Example: at a rate of 48000 and an old base of 100, 24000 frames left are 50 units; a
        // new base of 200 turns them into 12000 frames.
        timedLoopFramesLeft = voicemath::truncToI32(static_cast<double>(units) * mixRate / timedLoopBase);
    }
    if (loopFadeOutLeft > 0) {
        // A running fade-out must not outlast the shortened loop.
        if (loopFadeOutLeft > timedLoopFramesLeft) loopFadeOutLeft = timedLoopFramesLeft;
        loopFadeInLeft = -1;
    }
    // If less of the loop remains than the fade-in still needs, the fade-out takes over for the
    // rest.
    if (loopFadeInLeft > 0 && timedLoopFramesLeft < loopFadeInLeft) startLoopFadeOut(timedLoopFramesLeft);
}

void StSampleVoice::PrintDebugStats() {
    // The counters can change while this runs; working on copies makes the percentages fit the
    // printed counts.
    const uint32_t i = inner, l = last, g = generic;
    const float total = static_cast<float>(i + l + g);
    vok::host->printf(
        "[dbg] StSampleVoice::drawDebugStats: inner:%u(%f %%) last:%u (%f %%) generic:%u (%f %%)\n", i,
        static_cast<double>(static_cast<float>(i) / total * 100.0f), l,
        static_cast<double>(static_cast<float>(l) / total * 100.0f), g,
        static_cast<double>(static_cast<float>(g) / total * 100.0f));
}
