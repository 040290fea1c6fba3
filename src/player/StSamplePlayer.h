// StSamplePlayer: a fixed pool of voices, polyphony by zone, bank and
// mutex group with stealing by poly mode, note start on a zone or on every
// matching zone of a bank, the render pass and the live updates.
//
// Voice keys: every start call hands one key to all voices it starts and
// returns it; 0 marks a free voice. The ByKey methods address voices by key.
#ifndef VELMORA_PLAYER_STSAMPLEPLAYER_H
#define VELMORA_PLAYER_STSAMPLEPLAYER_H

#include "host/Binding.h"
#include "model/StSample.h"
#include "model/StSampleBank.h"
#include "voice/PlayerLiveValues.h"
#include "voice/StSampleVoice.h"

class StSamplePlayer : public VOK_Object {
    VOK_SCRIPT_CLASS(StSamplePlayer)

public:
    static constexpr int32_t STSAMPLEPLAYER_MAXVOICES = 256;
    static constexpr int32_t STSAMPLEPLAYER_POLYMODE_OLDEST = 0;
    static constexpr int32_t STSAMPLEPLAYER_POLYMODE_LOWEST = 1;
    static constexpr int32_t STSAMPLEPLAYER_POLYMODE_HIGHEST = 2;
    static constexpr int32_t STSAMPLEPLAYER_NUM_POLYMODES = 3;

    // Shortest table that holds every note.
    static constexpr uint32_t MIN_FREQ_TABLE_SIZE = 128;

    StSampleVoice *voices[STSAMPLEPLAYER_MAXVOICES] = {};  // owned; position = voice index
    uint32_t numVoices = 0;
    float volume = 1.0f;
    int32_t polyMode = STSAMPLEPLAYER_POLYMODE_OLDEST;
    float defaultMixRate = 48000.0f;
    VOK_FloatArray *defaultFreqTable = nullptr;  // borrowed
    int32_t nextVoiceKey = 1;
    // vol, pan, freq, mod, timestretch, sampleOff, cycleLen, sampleShift,
    // altVolume: what every voice combines with its own values.
    PlayerLiveValues live;

    StSamplePlayer() = default;
    ~StSamplePlayer() override;

    // --- pool and polyphony ---
    int32_t allocVoices(int32_t count);
    int32_t getNumVoices() { return static_cast<int32_t>(numVoices); }
    int32_t getNumActiveVoices();
    StSampleVoice *getVoice(int32_t index);
    void setPolyMode(int32_t mode);
    int32_t getPolyMode() { return polyMode; }
    void allNotesOff();
    void resetVoices();
    int32_t noteOff(int32_t note, float x);
    int32_t noteOffByKey(int32_t voiceKey, float x);
    void stopVoicesByKey(int32_t voiceKey);
    int32_t findVoicesByKey(int32_t voiceKey, VOK_Object *array);
    void initStartedVoicesByKey(int32_t voiceKey);
    void restartVoicesByKey(int32_t voiceKey);
    // The voice the next start for the zone uses; null only with an empty
    // pool. The caller holds modelMutex.
    StSampleVoice *acquireVoice(StSample *zone);

    // --- note start ---
    int32_t startSample(VOK_Object *zone, VOK_Object *freqTable, int32_t note, float velocity, float mod, float vol,
                        float pan, float freq);
    int32_t startSampleBank(VOK_Object *bank, VOK_Object *freqTable, int32_t note, float velocity, float mod,
                            float vol, float pan, float freq);
    void setDefaultMixRate(float rate);
    float getDefaultMixRate() { return defaultMixRate; }
    void setDefaultFreqTable(VOK_Object *table);
    VOK_FloatArray *getDefaultFreqTable() { return defaultFreqTable; }

    // --- render and live updates ---
    void render(VOK_Object *buffer);
    void setVolume(float v);
    float getVolume() { return volume; }

    void updateVol(float v);
    void updateVolByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setVol, v); }
    void updatePan(float v);
    void updatePanByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setPan, v); }
    void updateFreq(float v) { storeLive(live.freq, v); }
    void updateFreqByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setFreq, v); }
    void updateMod(float v) { storeLive(live.mod, v); }
    void updateModByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setMod, v); }
    void updateTimestretch(float v) { storeLive(live.timestretch, v); }
    void updateTimestretchByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setTimestretch, v); }
    void updateSampleOff(float v) { storeLive(live.sampleOff, v); }
    void updateSampleOffByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setSampleOff, v); }
    void updateCycleLen(float v) { storeLive(live.cycleLen, v); }
    void updateCycleLenByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setCycleLen, v); }
    void updateSampleShift(float v) { storeLive(live.sampleShift, v); }
    void updateSampleShiftByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setSampleShift, v); }
    void updateAltVolume(float v) { storeLive(live.altVolume, v); }
    void updateAltVolumeByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setAltVolume, v); }

    void updateRetrigMask(int32_t m) { forAllocated(&StSampleVoice::setRetrigMask, m); }
    void updateRetrigMaskByKey(int32_t k, int32_t m) { forKey(k, &StSampleVoice::setRetrigMask, m); }
    void updateLFOVolSpd(float v) { forAllocated(&StSampleVoice::setLFOVolSpd, v); }
    void updateLFOVolSpdByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setLFOVolSpd, v); }
    void updateLFOVolLvl(float v) { forAllocated(&StSampleVoice::setLFOVolLvl, v); }
    void updateLFOVolLvlByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setLFOVolLvl, v); }
    void updateLFOPanSpd(float v) { forAllocated(&StSampleVoice::setLFOPanSpd, v); }
    void updateLFOPanSpdByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setLFOPanSpd, v); }
    void updateLFOPanLvl(float v) { forAllocated(&StSampleVoice::setLFOPanLvl, v); }
    void updateLFOPanLvlByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setLFOPanLvl, v); }
    void updateLFOFreqSpd(float v) { forAllocated(&StSampleVoice::setLFOFreqSpd, v); }
    void updateLFOFreqSpdByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setLFOFreqSpd, v); }
    void updateLFOFreqLvl(float v) { forAllocated(&StSampleVoice::setLFOFreqLvl, v); }
    void updateLFOFreqLvlByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setLFOFreqLvl, v); }
    void updateADSRVolSpd(float v) { forAllocated(&StSampleVoice::setADSRVolSpd, v); }
    void updateADSRVolSpdByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setADSRVolSpd, v); }
    void updateADSRVolLvl(float v) { forAllocated(&StSampleVoice::setADSRVolLvl, v); }
    void updateADSRVolLvlByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setADSRVolLvl, v); }
    void updateADSRVolInt(float v) { forAllocated(&StSampleVoice::setADSRVolInt, v); }
    void updateADSRVolIntByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setADSRVolInt, v); }
    void updateADSRPanSpd(float v) { forAllocated(&StSampleVoice::setADSRPanSpd, v); }
    void updateADSRPanSpdByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setADSRPanSpd, v); }
    void updateADSRPanLvl(float v) { forAllocated(&StSampleVoice::setADSRPanLvl, v); }
    void updateADSRPanLvlByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setADSRPanLvl, v); }
    void updateADSRPanInt(float v) { forAllocated(&StSampleVoice::setADSRPanInt, v); }
    void updateADSRPanIntByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setADSRPanInt, v); }
    void updateADSRFreqSpd(float v) { forAllocated(&StSampleVoice::setADSRFreqSpd, v); }
    void updateADSRFreqSpdByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setADSRFreqSpd, v); }
    void updateADSRFreqLvl(float v) { forAllocated(&StSampleVoice::setADSRFreqLvl, v); }
    void updateADSRFreqLvlByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setADSRFreqLvl, v); }
    void updateADSRFreqInt(float v) { forAllocated(&StSampleVoice::setADSRFreqInt, v); }
    void updateADSRFreqIntByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setADSRFreqInt, v); }
    void updateJumpToLoop(int32_t e) { forAllocated(&StSampleVoice::setJumpToLoop, e); }
    void updateJumpToLoopByKey(int32_t k, int32_t e) { forKey(k, &StSampleVoice::setJumpToLoop, e); }
    void updateAVolSpd(float v) { forAllocated(&StSampleVoice::setAVolSpd, v); }
    void updateAVolSpdByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setAVolSpd, v); }
    void updateSVolSpd(float v) { forAllocated(&StSampleVoice::setSVolSpd, v); }
    void updateSVolSpdByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setSVolSpd, v); }
    void updateRVolSpd(float v) { forAllocated(&StSampleVoice::setRVolSpd, v); }
    void updateRVolSpdByKey(int32_t k, float v) { forKey(k, &StSampleVoice::setRVolSpd, v); }

    void stopLFOVolBySample(VOK_Object *zone) { detachBySample(zone, &StSampleVoice::volLFOPlayer); }
    void stopLFOPanBySample(VOK_Object *zone) { detachBySample(zone, &StSampleVoice::panLFOPlayer); }
    void stopLFOFreqBySample(VOK_Object *zone) { detachBySample(zone, &StSampleVoice::freqLFOPlayer); }
    void stopADSRVolBySample(VOK_Object *zone) { detachBySample(zone, &StSampleVoice::volADSRPlayer); }
    void stopADSRPanBySample(VOK_Object *zone) { detachBySample(zone, &StSampleVoice::panADSRPlayer); }
    void stopADSRFreqBySample(VOK_Object *zone) { detachBySample(zone, &StSampleVoice::freqADSRPlayer); }

    // --- what the model's delete paths reach ---
    // Calls f(player) for every live player with a pool or a default table,
    // f(voice) for every voice of their pools. The caller holds modelMutex.
    template <typename F>
    static void forEachLivePlayer(F &&f) {
        for (StSamplePlayer *p = firstLive; p != nullptr; p = p->nextLive) f(*p);
    }
    template <typename F>
    static void forEachLiveVoice(F &&f) {
        for (StSamplePlayer *p = firstLive; p != nullptr; p = p->nextLive)
            for (uint32_t i = 0; i < p->numVoices; ++i) f(*p->voices[i]);
    }

private:
    static constexpr uint32_t NO_VOICE = 0xFFFFFFFFu;
    // Index of the voice the poly mode picks among those `candidate`
    // accepts, scanning in pool order; NO_VOICE when it accepts none.
    template <typename Pred>
    uint32_t chooseByPolyMode(Pred &&candidate) const;

    // The poly mode's pick among the voices offered to it in pool order:
    // the oldest, lowest or highest note, else the first voice offered.
    class PolyPick {
    public:
        // Every mode ranks a voice by its age or its note, the lowest mode
        // by the note negated; the last voice of the highest rank from the
        // mode's start value on wins.
        explicit PolyPick(int32_t mode)
            : ageWeight(mode == STSAMPLEPLAYER_POLYMODE_LOWEST || mode == STSAMPLEPLAYER_POLYMODE_HIGHEST ? 0 : 1),
              noteWeight(mode == STSAMPLEPLAYER_POLYMODE_LOWEST ? -1 : mode == STSAMPLEPLAYER_POLYMODE_HIGHEST ? 1 : 0),
              bestRank(mode == STSAMPLEPLAYER_POLYMODE_LOWEST ? -127 : 0) {}
        void offer(uint32_t index, const StSampleVoice &v) {
            if (first == NO_VOICE) first = index;
            const int64_t rank = ageWeight * static_cast<int64_t>(v.age) + noteWeight * static_cast<int64_t>(v.note);
            // Selects rather than a branch: which voice wins is not predictable.
            const bool better = rank >= bestRank;
            bestRank = better ? rank : bestRank;
            chosen = better ? index : chosen;
        }
        uint32_t result() const { return chosen != NO_VOICE ? chosen : first; }

    private:
        int64_t ageWeight, noteWeight;
        int64_t bestRank;
        uint32_t chosen = NO_VOICE;
        uint32_t first = NO_VOICE;
    };
    class BankNoteCount;
    // What a note start on a zone needs to know of the pool, from one pass.
    struct PoolCensus {
        uint32_t zoneVoices = 0;  // busy voices of the zone
        uint32_t bankNotes = 0;   // notes of the zone's bank, as its limit counts them
        bool groupHeld = false;   // a voice of the zone's mutex group holds a note
        uint32_t firstFree = NO_VOICE;
        uint32_t steal = NO_VOICE;  // the poly mode's pick when no voice is free
    };
    PoolCensus census(const StSample *zone) const;
    // The census of a start that counts nothing: the first free voice, or
    // when none is, the voice to steal.
    PoolCensus freeOrSteal() const;
    uint32_t firstFreeVoice() const;
    uint32_t countBankNotes(const StSampleBank *bank) const;
    // The limits, given the count that reached them.
    void applyZoneLimit(StSample *zone, uint32_t zoneVoices);
    void applyBankLimit(StSampleBank *bank, uint32_t bankNotes);
    // Soft-stops the group's voices that hold a note; the last of them.
    StSampleVoice *stopMutexGroup(const StSampleMutexGroup *group);
    // Soft-stops every sounding voice of the note (voice key).
    void softStopNote(int32_t voiceKey);

    // Where in the pool the voices of the latest start call are, so that
    // initStartedVoicesByKey need not search all of it.
    struct StartedSpan {
        int32_t key = 0;
        uint32_t first = 0, end = 0;
    };
    StartedSpan started;
    // A key has been handed out again: the span no longer tells.
    bool keysWrapped = false;
    void noteStarted(const StSampleVoice *v);

    // The distinct zones of the bank the latest bank start walked, in list
    // order, good while the count of link changes (StSample::linkEpoch,
    // which every zone's deletion moves too) stays as it was: a start on the
    // same bank then reads them instead of following the list one zone
    // after another (which on a large bank with cold caches is most of a
    // note start). Written and read under modelMutex.
    static constexpr uint32_t MAX_BANK_ZONES = 1024;
    struct BankZones {
        const StSampleBank *bank = nullptr;
        uint32_t count = 0;
        uint64_t epoch = 0;
        StSample *zones[MAX_BANK_ZONES];
    };
    BankZones bankZones;
    // The bank's distinct zones from the remembered list, refreshed when
    // the bank's links changed; null when there are more than it holds
    // (count is then their number).
    StSample *const *zonesOf(StSampleBank *bank, uint32_t &count);

    // The argument if it is a usable table, else the default (or null).
    VOK_FloatArray *chooseFreqTable(VOK_Object *freqTable) const;
    // Returns the key of this start and moves on to the next, never 0.
    int32_t takeVoiceKey();
    void deletePool();
    void resetLiveValues();

    void storeLive(float &field, float v);
    template <typename A>
    void forAllocated(void (StSampleVoice::*setter)(A), A v);
    template <typename A>
    void forKey(int32_t voiceKey, void (StSampleVoice::*setter)(A), A v);
    template <typename P>
    void detachBySample(VOK_Object *zone, P StSampleVoice::*modulationPlayer);

    void enterRegistry();
    void leaveRegistry();

    // Live players with a pool or a default table, linked under modelMutex.
    static StSamplePlayer *firstLive;
    StSamplePlayer *prevLive = nullptr;
    StSamplePlayer *nextLive = nullptr;
    bool registered = false;
};

// The update and stop forms: each walks the pool under modelMutex, which
// also keeps a concurrent allocVoices from deleting the voices it reaches.
template <typename A>
inline void StSamplePlayer::forAllocated(void (StSampleVoice::*setter)(A), A v) {
    vok::ModelLock lock;
    const uint32_t n = numVoices;
    for (uint32_t i = 0; i < n; ++i) {
        StSampleVoice *voice = voices[i];
        if (voice->voiceKey != 0) (voice->*setter)(v);
    }
}

template <typename A>
inline void StSamplePlayer::forKey(int32_t voiceKey, void (StSampleVoice::*setter)(A), A v) {
    if (voiceKey == 0) return;
    vok::ModelLock lock;
    const uint32_t n = numVoices;
    for (uint32_t i = 0; i < n; ++i) {
        StSampleVoice *voice = voices[i];
        if (voice->voiceKey == voiceKey) (voice->*setter)(v);
    }
}

template <typename P>
inline void StSamplePlayer::detachBySample(VOK_Object *zone, P StSampleVoice::*modulationPlayer) {
    vok::ModelLock lock;
    for (uint32_t i = 0; i < numVoices; ++i)
        if (static_cast<VOK_Object *>(voices[i]->sample) == zone) (voices[i]->*modulationPlayer).detach();
}

#endif
