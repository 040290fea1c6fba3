// StSample: one zone of an instrument. Which waveform area to play for which
// keys, velocities and modulation values, how loud, where and at what pitch,
// with which loops, envelopes and LFOs.
#ifndef VELMORA_MODEL_STSAMPLE_H
#define VELMORA_MODEL_STSAMPLE_H

#include "host/Binding.h"
#include "model/StADSR.h"
#include "model/StLFO.h"
#include "model/LiveList.h"
#include "model/ModelHooks.h"
#include "model/OwnedParts.h"
#include "model/StRange.h"
#include "model/StSampleMutexGroup.h"
#include "model/StWaveform.h"

// Declared only, because parentBank is just a pointer here; StSample.cpp includes the full class
// for its destructor.
class StSampleBank;

// Pointers come in two kinds. Owned parts are released with the zone; links are not, and the code
// that deletes a linked object has to clear them, which is why next, waveform and mutexGroup are
// counted on their targets. Most scalar setters go through store and its lock, while vok::Relaxed
// fields are assigned directly. Plain getters take no lock.
class StSample : public VOK_Object {
    VOK_SCRIPT_CLASS(StSample)

public:
    static constexpr int32_t STSAMPLE_DEFAULT_MAXVOICES = 4;
    // Selects the top four bits of a triple's third word. Any bit set there makes the triple an
    // instruction, which verifySampleAreas leaves alone. The value is negative as int32_t, hence
    // the cast here and the unsigned comparison there.
    static constexpr int32_t STSAMPLE_LOOP_OP_MASK = static_cast<int32_t>(0xF0000000u);
    static constexpr int32_t STSAMPLE_LOOP_OP_SHIFT = 28;
    // The operations are already in place, so they compare directly with a masked word; shifted
    // right by 28 they are 1 to 4. For example, 0x31000005 masks to STSAMPLE_LOOP_OP_SET, with 1
    // in the variable bits and 5 in the value bits.
    static constexpr int32_t STSAMPLE_LOOP_OP_JMP = 0x10000000;
    static constexpr int32_t STSAMPLE_LOOP_OP_JNZ = 0x20000000;
    static constexpr int32_t STSAMPLE_LOOP_OP_SET = 0x30000000;
    static constexpr int32_t STSAMPLE_LOOP_OP_MOV = 0x40000000;
    // Four bits just below the operation, so the field can hold 0 to 15.
    static constexpr int32_t STSAMPLE_LOOP_VAR_MASK = 0x0F000000;
    static constexpr int32_t STSAMPLE_LOOP_VAR_SHIFT = 24;
    // The low 16 bits, 0 to 65535. Bits 16 to 23 belong to none of the three masks.
    static constexpr int32_t STSAMPLE_LOOP_VAL_MASK = 0xFFFF;
    // These numbers run from 0 to 40 without a gap. Scripts see them through the constant table,
    // so a new type belongs at the end; renumbering would change the meaning of values that
    // scripts have stored.
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_NONE = 0;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_LINEAR = 1;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_SMOOTHSTEP = 2;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_CLIP25 = 3;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_CLIP50 = 4;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_CLIP75 = 5;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_CLIPMOD = 6;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_CLIPVEL = 7;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_OFF25 = 8;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_OFF50 = 9;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_OFF75 = 10;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_OFFMOD = 11;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_OFFVEL = 12;
    // The PHASE25, PHASE50 and PHASE75 groups take four numbers each, in the order W00, W25, W50,
    // W75. PHASE75W50, for instance, is 13 + 2 * 4 + 2 = 23.
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASE25W00 = 13;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASE25W25 = 14;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASE25W50 = 15;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASE25W75 = 16;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASE50W00 = 17;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASE50W25 = 18;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASE50W50 = 19;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASE50W75 = 20;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASE75W00 = 21;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASE75W25 = 22;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASE75W50 = 23;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASE75W75 = 24;
    // The PHASEMOD and PHASEVEL groups have five numbers each, four with a W suffix and a fifth
    // that names the other source, so they start at 25 and 30.
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODW00 = 25;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODW25 = 26;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODW50 = 27;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODW75 = 28;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODVEL = 29;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELW00 = 30;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELW25 = 31;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELW50 = 32;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELW75 = 33;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELMOD = 34;
    // The number is the order plus 33: ORDER2 is 35 and ORDER7 is 40.
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_ORDER2 = 35;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_ORDER3 = 36;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_ORDER4 = 37;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_ORDER5 = 38;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_ORDER6 = 39;
    static constexpr int32_t STSAMPLE_TIMESTRETCH_INTERPOL_ORDER7 = 40;
    // The only two values that setInterpolType stores.
    static constexpr int32_t STSAMPLE_INTERPOL_NONE = 0;
    static constexpr int32_t STSAMPLE_INTERPOL_LINEAR = 1;

    // Longest volume ramp, in 1 ms blocks.
    static constexpr uint32_t MAX_VOLUME_RAMP_STEPS = 128;

    // Scripts may close the chain into a ring or link a zone to itself, so a walk must not count
    // on reaching null; the bank bounds its walks by the number of distinct nodes.
    StSample *next = nullptr;              // link: next zone of the bank's list
    // Decides which bank deletes the zone. A bank that goes away passes over zones in its list
    // that name another bank, and also deletes zones that name it but were cut out of its list.
    // Null until addSample succeeds.
    StSampleBank *parentBank = nullptr;    // link: set by the bank that took the zone over
    // Null until the first setName, so getName can return null.
    VOK_String *name = nullptr;            // owned
    // Counted in the waveform's zonesPlaying. Change it through setWaveform, or the count goes
    // wrong and unlinkWaveform may leave a link behind.
    StWaveform *waveform = nullptr;        // link
    // Counted in the group's zonesNaming, so change it through setMutexGroup.
    StSampleMutexGroup *mutexGroup = nullptr;  // link
    // A range that is null restricts nothing: it passes each note and leaves the zone volume
    // alone.
    StRange *keyRange = nullptr;           // owned
    StRange *velRange = nullptr;           // owned
    StRange *modRange = nullptr;           // owned
    int32_t maxVoices = STSAMPLE_DEFAULT_MAXVOICES;
    vok::Relaxed<int32_t> enabled = 1;
    float delay = 0.0f;
    // Start and length of the zone's area in frames, unsigned. They are stored as given and fit
    // the waveform only after verifySampleAreas.
    uint32_t offset = 0;
    uint32_t len = 0;
    // In an area triple, word 0 is the start and word 1 the length; the third word has no
    // operation bits set. Null when the zone has no loop program.
    VOK_IntArray *sampleLoops = nullptr;   // owned: the loop program, triples of words
    int32_t noteOffLoopIndex = -1;
    int32_t enableNoteOffLoopImmediately = 0;
    int32_t enableFreezeSampleOffWhenQuiet = 0;
    int32_t enableModShiftOrig = 0;
    int32_t enableSampleOffNoteOn = 0;
    float volume = 0.0f;
    float pan = 0.0f;
    float transpose = 0.0f;
    // At the initial 0, velocity does not change the result of calcVelZoneVolume.
    float volumeVelocityAmount = 0.0f;
    float sampleOffsetVelocityAmount = 0.0f;
    int32_t enableTimestretch = 0;
    float timestretch = 1.0f;
    // The setter keeps this at 2 or more.
    uint32_t timestretchGranularity = 8;
    float timestretchGranularityAmount = 0.0f;
    vok::Relaxed<int32_t> enableStaticCyclelen = 0;
    vok::Relaxed<int32_t> enableAbsoluteTimestretch = 0;
    vok::Relaxed<int32_t> timestretchInterpolType = STSAMPLE_TIMESTRETCH_INTERPOL_LINEAR;
    int32_t enableTimedLoop = 0;
    int32_t enableTimedLoopFade = 1;
    int32_t enableOneShotLoopStep = 0;
    // The setter keeps this above zero.
    float timedLoopBase = 1000.0f;
    // Each envelope is null until its getOrCreate method is called, and from then on stays until
    // the zone goes, as there is no method to delete one.
    StADSR *volADSR = nullptr;             // owned
    StADSR *panADSR = nullptr;             // owned
    StADSR *freqADSR = nullptr;            // owned
    // Unlike the envelopes, an LFO can be deleted while the zone lives on, so these may become
    // null again.
    StLFO *volLFO = nullptr;               // owned
    StLFO *panLFO = nullptr;               // owned
    StLFO *freqLFO = nullptr;              // owned
    // From 0 to MAX_VOLUME_RAMP_STEPS; both the step setter and the millisecond setter write this
    // field.
    uint32_t volumeRampSteps = 1;
    vok::Relaxed<int32_t> interpolType = STSAMPLE_INTERPOL_LINEAR;

    LiveList<StSample>::Links live;  // every live zone, for the delete paths of what zones link
    // How many live zones link here through next (this one too, when it
    // links itself): a zone nothing links is deleted without searching
    // every zone for links to it.
    uint32_t linksIn = 0;
    // Counts every change to any zone's next link and to any bank's first
    // zone: a bank's remembered list end is good while it stays the same.
    static inline uint64_t linkEpoch = 0;

    StSample();
    ~StSample() override;

    // --- links and name ---
    StSample *getNext() { return next; }
    // On refusal it raises an error and the earlier link stays in force. The new target is linked,
    // not taken over: its parentBank does not change.
    void setNext(VOK_Object *o);
    // The one way next changes: keeps linksIn and linkEpoch. Under modelMutex.
    void linkNext(StSample *to);
    VOK_String *getName() { return name; }
    // Passes o to the zone's own string object, so the pointer returned by getName stays the same
    // after the first call.
    void setName(VOK_Object *o);
    StWaveform *getWaveform() { return waveform; }
    void setWaveform(VOK_Object *o);
    // Call this after changing the waveform, the area or the loop program. It rewrites offset, len
    // and the loop areas in place, so the requested values are lost when they do not fit.
    int32_t verifySampleAreas();
    StSampleMutexGroup *getMutexGroup() { return mutexGroup; }
    void setMutexGroup(VOK_Object *o);

    // --- owned sub-objects, created on first request ---
    StRange *getKeyRange() { return keyRange; }
    StRange *getVelRange() { return velRange; }
    StRange *getModRange() { return modRange; }
    // A new StRange has its note-on filter off and so passes each note, but its calcAmount takes
    // part in the zone volume at once. Use the plain getter to look without creating a part.
    StRange *getOrCreateKeyRange() { return ownedparts::getOrCreate(keyRange); }
    StRange *getOrCreateVelRange() { return ownedparts::getOrCreate(velRange); }
    StRange *getOrCreateModRange() { return ownedparts::getOrCreate(modRange); }
    StADSR *getVolADSR() { return volADSR; }
    StADSR *getPanADSR() { return panADSR; }
    StADSR *getFreqADSR() { return freqADSR; }
    StADSR *getOrCreateVolADSR() { return ownedparts::getOrCreate(volADSR); }
    StADSR *getOrCreatePanADSR() { return ownedparts::getOrCreate(panADSR); }
    StADSR *getOrCreateFreqADSR() { return ownedparts::getOrCreate(freqADSR); }
    StLFO *getVolLFO() { return volLFO; }
    StLFO *getPanLFO() { return panLFO; }
    StLFO *getFreqLFO() { return freqLFO; }
    StLFO *getOrCreateVolLFO() { return ownedparts::getOrCreate(volLFO); }
    StLFO *getOrCreatePanLFO() { return ownedparts::getOrCreate(panLFO); }
    StLFO *getOrCreateFreqLFO() { return ownedparts::getOrCreate(freqLFO); }
    // A pointer obtained earlier from the getter must not be used after this call; the next
    // getOrCreate call makes a new LFO.
    void deleteVolLFO() { ownedparts::releaseLocked(volLFO); }
    void deletePanLFO() { ownedparts::releaseLocked(panLFO); }
    void deleteFreqLFO() { ownedparts::releaseLocked(freqLFO); }
    VOK_IntArray *allocSampleLoops();
    // Keeps an existing program, whereas allocSampleLoops discards it.
    VOK_IntArray *getOrCreateSampleLoops();
    VOK_IntArray *getSampleLoops() { return sampleLoops; }
    void freeSampleLoops() { ownedparts::releaseLocked(sampleLoops); }

    // --- scalar fields ---
    void setNoteOffLoopIndex(int32_t v) { store(noteOffLoopIndex, v); }
    int32_t getNoteOffLoopIndex() { return noteOffLoopIndex; }
    void setEnableNoteOffLoopImmediately(int32_t v) { store(enableNoteOffLoopImmediately, v); }
    int32_t getEnableNoteOffLoopImmediately() { return enableNoteOffLoopImmediately; }
    // Stored without a range check.
    void setMaxVoices(int32_t v) { store(maxVoices, v); }
    int32_t getMaxVoices() { return maxVoices; }
    float getVolume() { return volume; }
    void setVolume(float v) { store(volume, v); }
    float getVolumeVelocityAmount() { return volumeVelocityAmount; }
    void setVolumeVelocityAmount(float v) { store(volumeVelocityAmount, v); }
    float getSampleOffsetVelocityAmount() { return sampleOffsetVelocityAmount; }
    void setSampleOffsetVelocityAmount(float v) { store(sampleOffsetVelocityAmount, v); }
    float getPan() { return pan; }
    void setPan(float v) { store(pan, v); }
    float getTranspose() { return transpose; }
    void setTranspose(float v) { store(transpose, v); }
    float getDelay() { return delay; }
    void setDelay(float v) { store(delay, v); }
    // Converted both ways without a check: offsets from 0x80000000 up read as negative numbers,
    // and setting such a number restores the same offset.
    int32_t getOffset() { return static_cast<int32_t>(offset); }
    void setOffset(int32_t v) { store(offset, static_cast<uint32_t>(v)); }
    int32_t getLen() { return static_cast<int32_t>(len); }
    void setLen(int32_t v) { store(len, static_cast<uint32_t>(v)); }
    // The result lies between 0 and 1, also for NaN input.
    float calcVelZoneVolume(float velocity);
    float calcKeyModZoneVolume(float key, float mod);
    void setEnableTimestretch(int32_t v) { store(enableTimestretch, v); }
    int32_t getEnableTimestretch() { return enableTimestretch; }
    void setTimestretch(float v) { store(timestretch, v); }
    float getTimestretch() { return timestretch; }
    void setTimestretchGranularity(int32_t v);
    int32_t getTimestretchGranularity() { return static_cast<int32_t>(timestretchGranularity); }
    void setTimestretchGranularityAmount(float v) { store(timestretchGranularityAmount, v); }
    float getTimestretchGranularityAmount() { return timestretchGranularityAmount; }
    // Assigned without store, because the field is vok::Relaxed; the same goes for the other
    // setters that assign directly.
    void setEnableStaticCyclelen(int32_t v) { enableStaticCyclelen = v; }
    int32_t getEnableStaticCyclelen() { return enableStaticCyclelen; }
    void setEnableAbsoluteTimestretch(int32_t v) { enableAbsoluteTimestretch = v; }
    int32_t getEnableAbsoluteTimestretch() { return enableAbsoluteTimestretch; }
    // Any number is accepted, including ones that match no constant.
    void setTimestretchInterpolType(int32_t v) { timestretchInterpolType = v; }
    int32_t getTimestretchInterpolType() { return timestretchInterpolType; }
    void setEnableTimedLoop(int32_t v) { store(enableTimedLoop, v); }
    int32_t getEnableTimedLoop() { return enableTimedLoop; }
    void setEnableTimedLoopFade(int32_t v) { store(enableTimedLoopFade, v); }
    int32_t getEnableTimedLoopFade() { return enableTimedLoopFade; }
    void setTimedLoopBase(float v);
    float getTimedLoopBase() { return timedLoopBase; }
    void setEnableOneShotLoopStep(int32_t v) { store(enableOneShotLoopStep, v); }
    int32_t getEnableOneShotLoopStep() { return enableOneShotLoopStep; }
    void setVolumeRampSteps(int32_t v);
    int32_t getVolumeRampSteps() { return static_cast<int32_t>(volumeRampSteps); }
    void setVolumeRampStepsMillisec(float ms);
    // Returns the stored step count and not the value once set: after 3 ms it gives 2, and after
    // 500 ms it gives 128.
    float getVolumeRampStepsMillisec() { return static_cast<float>(volumeRampSteps); }
    void setEnableFreezeSampleOffWhenQuiet(int32_t v) { store(enableFreezeSampleOffWhenQuiet, v); }
    int32_t getEnableFreezeSampleOffWhenQuiet() { return enableFreezeSampleOffWhenQuiet; }
    void setEnableModShiftOrig(int32_t v) { store(enableModShiftOrig, v); }
    int32_t getEnableModShiftOrig() { return enableModShiftOrig; }
    void setEnableSampleOffNoteOn(int32_t v) { store(enableSampleOffNoteOn, v); }
    int32_t getEnableSampleOffNoteOn() { return enableSampleOffNoteOn; }
    void setEnabled(int32_t v) { enabled = v; }
    int32_t getEnabled() { return enabled; }
    // Folds each nonzero value to linear, so setting 7 reads back as 1.
    void setInterpolType(int32_t v) { interpolType = v != 0 ? STSAMPLE_INTERPOL_LINEAR : STSAMPLE_INTERPOL_NONE; }
    int32_t getInterpolType() { return interpolType; }

    // Note-on filter of the player: every range the zone has must let the
    // note through.
    bool passesNoteOnFilters(int32_t key, float velocity, float mod) const;

    // A waveform that goes away takes itself out of every zone that links
    // it. The caller holds modelMutex.
    static void unlinkWaveform(StWaveform *w);

private:
    // Locked store of one field, so a render pass never sees it half done.
    template <typename T>
    void store(T &field, T value) {
        // Held until the method returns, so it covers the assignment. T is deduced from both
        // arguments, so they must have the same type; this is why setOffset and setLen cast first.
        vok::ModelLock lock;
        field = value;
    }
};

#endif
