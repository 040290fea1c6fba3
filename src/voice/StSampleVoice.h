// StSampleVoice: one playing note of one zone. A start request is stored
// first and applied later; the voice then works in 1 ms blocks (volume, pan
// and pitch from the live values, the player's values, the zone and six
// modulation players), reads the waveform at a fractional position through
// the zone's areas and loop program, and fades out over 512 frames when it
// stops.
//
// The audio path (render and all it calls) allocates nothing.
#ifndef VELMORA_VOICE_STSAMPLEVOICE_H
#define VELMORA_VOICE_STSAMPLEVOICE_H

#include "host/Binding.h"
#include "host/Relaxed.h"
#include "model/StSample.h"
#include "voice/ADSRPlayer.h"
#include "voice/LFOPlayer.h"
#include "voice/PlayerLiveValues.h"

class StSamplePlayer;

class StSampleVoice : public VOK_Object {
    VOK_SCRIPT_CLASS(StSampleVoice)

public:
    static constexpr float STSAMPLEVOICE_TICKSPERSEC = 1000.0f;
    static constexpr float STSAMPLEVOICE_BLOCK_LEN = 0.001f;

    static constexpr uint32_t STOP_RAMP_FRAMES = 512;
    static constexpr int32_t LOOP_FADE_FRAMES = 256;
    static constexpr uint32_t SILENCE_FLOATS = 512;
    static constexpr uint32_t NUM_LOOP_VARS = 16;
    // Lowest mix rate a note plays at.
    static constexpr float MIN_MIX_RATE = 1.0f;
    // Frames per block at a mix rate: 1 ms, but never less than one frame,
    // so that no rate costs more than one block update per frame.
    static float blockFrames(float rate) {
        const float frames = rate * STSAMPLEVOICE_BLOCK_LEN;
        return frames >= 1.0f ? frames : 1.0f;
    }

    // The stored start request. The live setters write here while a start
    // is pending.
    struct StartBlock {
        int32_t startPending = 0;
        StSample *sample = nullptr;
        VOK_FloatArray *freqTable = nullptr;
        float mixRate = 0.0f;
        int32_t note = 0;
        float velocity = 0.0f;
        float mod = 0.0f;
        float vol = 0.0f;
        float pan = 0.0f;
        float freq = 0.0f;
        float timestretch = 0.0f;
        float sampleOff = 0.0f;
        float cycleLen = 0.0f;
        float sampleShift = 0.0f;
        float altVolume = 0.0f;
        int32_t retrigMask = 0;
        float LFOVolSpd = 0.0f, LFOVolLvl = 0.0f, LFOPanSpd = 0.0f, LFOPanLvl = 0.0f, LFOFreqSpd = 0.0f,
              LFOFreqLvl = 0.0f;
        float ADSRVolSpd = 0.0f, ADSRVolLvl = 0.0f, ADSRVolInt = 0.0f, ADSRPanSpd = 0.0f, ADSRPanLvl = 0.0f,
              ADSRPanInt = 0.0f, ADSRFreqSpd = 0.0f, ADSRFreqLvl = 0.0f, ADSRFreqInt = 0.0f;
        int32_t jumpToLoop = 0;
        float AVolSpd = 0.0f, SVolSpd = 0.0f, RVolSpd = 0.0f;
    };

    // Where the frames of the current area are read from: the area's first
    // frame, the frames that lie in the data from there on, and the floats
    // per frame.
    struct AreaData {
        const float *frames = nullptr;
        uint32_t available = 0;
        uint32_t stride = 1;
    };

    // What the player's passes over the pool read of every voice, together.
    StSample *sample = nullptr;
    int32_t sounding = 0;
    int32_t voiceKey = 0;
    uint32_t age = 0;
    int32_t note = 0;
    VOK_FloatArray *freqTable = nullptr;
    StSamplePlayer *player = nullptr;
    int32_t released = 0;
    int32_t voiceIndex = 0;
    float blockFraction = 0.0f;
    float framesPerBlock = 0.0f;
    uint32_t blockLen = 0;
    uint32_t blockPos = 0;
    int32_t delayFrames = 0;
    float playPos = 0.0f;
    float appliedSampleOff = 0.0f;
    uint32_t areaOffset = 0;
    uint32_t areaLen = 0;
    uint32_t areaBaseLen = 0;
    int32_t loopIndex = 0;
    int32_t loopRepeatsLeft = 0;
    vok::Relaxed<int32_t> timedLoopFramesLeft = 0;
    int32_t timedLoopActive = 0;
    vok::Relaxed<float> timedLoopBase = 0.0f;
    vok::Relaxed<int32_t> loopFadeInLeft = 0;
    vok::Relaxed<int32_t> loopFadeOutLeft = 0;
    int32_t oneShotSilence = 0;
    vok::Relaxed<int32_t> loopFadedOut = 0;
    int32_t numLoops = 0;
    // The live values: the setters store them under voiceMutex, the render
    // applies a start into them, and the getters read them without a lock.
    vok::Relaxed<float> timestretch = 0.0f;
    float cyclePhase = 0.0f;
    vok::Relaxed<float> sampleOff = 0.0f;
    vok::Relaxed<float> cycleLen = 0.0f;
    vok::Relaxed<float> sampleShift = 0.0f;
    vok::Relaxed<float> altVolume = 0.0f;
    float cycleWeight = 0.0f;
    vok::Relaxed<float> vol = 0.0f;
    float volumeFrom = 0.0f, volumeTo = 0.0f;
    float velocityZoneVolume = 0.0f;
    vok::Relaxed<float> pan = 0.0f;
    float panFrom = 0.0f, panTo = 0.0f;
    vok::Relaxed<float> freq = 0.0f;
    float pitchFrom = 0.0f, pitchTo = 0.0f;
    vok::Relaxed<float> mod = 0.0f;
    float mixRate = 0.0f;
    StartBlock startBlock;
    int32_t rampOutLeft = 0;
    float rampLevel = 0.0f;
    int32_t rampInLeft = 0;
    uint32_t declickLeft = 0;
    uint32_t jumpXfadeLeft = 0;
    uint32_t jumpXfadeCycleStart = 0;
    float jumpXfadePhase = 0.0f, jumpXfadeFraction = 0.0f;
    float lastOutL = 0.0f, lastOutR = 0.0f;
    LFOPlayer volLFOPlayer, panLFOPlayer, freqLFOPlayer;
    ADSRPlayer volADSRPlayer, panADSRPlayer, freqADSRPlayer;
    int32_t loopVars[NUM_LOOP_VARS] = {};
    vok::Relaxed<int32_t> jumpToLoop = 0;
    float cycleFrames = 0.0f;

    // Timed mode was left through an entry of duration 0 and stays off for
    // the rest of the note.
    int32_t timedLoopEnded = 0;
    // What waveformFrames last divided.
    struct FrameCount {
        uint32_t floats = 0, channels = 0;
        int32_t frames = 0;
    } framesOf;
    // What the grain renderer last worked out from a cycle length and its
    // steps, with the inputs it came from: the end of a cycle (its index
    // q), and the step rates of the position and of the phase (a step and
    // the ulp of the end it runs to). Consecutive spans mostly share them.
    struct CycleMemo {
        float edgeQ = 0.0f, edgeCf = 0.0f, edge = 0.0f;
        float rateStep[2] = {}, rateUlp[2] = {};
        double rate[2] = {};
    } cycleMemo;

    // The player-wide values; never null.
    const PlayerLiveValues *playerValues = &initialPlayerLiveValues;

    // Module-wide statistics: frames of the constant-pitch mono path, a
    // counter no path adds to, frames of the general path. The render adds
    // to them (one render pass at a time) while a script may print them.
    static vok::Relaxed<uint32_t> inner, last, generic;
    // 256 stereo frames of silence for one-shot timed loops.
    static float silence[SILENCE_FLOATS];

    StSampleVoice();
    ~StSampleVoice() override;

    // --- script methods ---
    void resetVoice();
    int32_t getVoiceIndex() { return voiceIndex; }
    void startVoice(VOK_Object *sample, VOK_Object *freqTable, float mixRate, int32_t note, float velocity, float mod,
                    float vol, float pan, float freq);
    void restartVoice();
    void stopVoice();
    void softStopVoice() { stopVoice(); }
    void noteOff(float ignored);
    float noteToFreq(float note);
    void setVol(float v);
    float getVol() { return vol; }
    void setPan(float v);
    float getPan() { return pan; }
    void setFreq(float v);
    float getFreq() { return freq; }
    void setMod(float v);
    float getMod() { return mod; }
    void setTimestretch(float v);
    float getTimestretch() { return timestretch; }
    void setSampleOff(float v);
    float getSampleOff() { return sampleOff; }
    void setCycleLen(float v);
    float getCycleLen() { return cycleLen; }
    void setSampleShift(float v);
    float getSampleShift() { return sampleShift; }
    void setAltVolume(float v);
    float getAltVolume() { return altVolume; }
    void setRetrigMask(int32_t mask);
    void setTimedLoopBase(float base);
    float getTimedLoopBase() { return timedLoopBase; }
    void setLFOVolSpd(float v);
    void setLFOVolLvl(float v);
    void setLFOPanSpd(float v);
    void setLFOPanLvl(float v);
    void setLFOFreqSpd(float v);
    void setLFOFreqLvl(float v);
    void setADSRVolSpd(float v);
    void setADSRVolLvl(float v);
    void setADSRVolInt(float v);
    void setADSRPanSpd(float v);
    void setADSRPanLvl(float v);
    void setADSRPanInt(float v);
    void setADSRFreqSpd(float v);
    void setADSRFreqLvl(float v);
    void setADSRFreqInt(float v);
    void setAVolSpd(float v);
    void setSVolSpd(float v);
    void setRVolSpd(float v);
    void setJumpToLoop(int32_t entry);
    void render(VOK_Object *buf, float amp);
    void PrintDebugStats();
    float FreqToNote(float freq, VOK_Object *table);

    // The script's entry points of resetVoice, startVoice, restartVoice,
    // stopVoice, softStopVoice and noteOff: each under modelMutex, which the
    // player's callers of the steps themselves hold.
    void scriptResetVoice();
    void scriptStartVoice(VOK_Object *sample, VOK_Object *freqTable, float mixRate, int32_t note, float velocity,
                          float mod, float vol, float pan, float freq);
    void scriptRestartVoice();
    void scriptStopVoice();
    void scriptSoftStopVoice();
    void scriptNoteOff(float ignored);

    // --- for the player ---
    // render within the player's render pass, which holds the model lock.
    void renderInPass(VOK_Object *buf, float amp);
    // The same on the frames of a checked buffer, under voiceMutex (the
    // player's pass takes it once for all its voices).
    void renderLocked(float *out, uint32_t frames, float amp);
    // The same without the zone's filter.
    void renderDry(float *out, uint32_t frames, float amp);
    void assignVoice(StSamplePlayer *owner, StSample *zone, int32_t key);
    void initStartedVoice();
    bool isBusy() const { return sounding != 0 || startBlock.startPending != 0; }
    // The player-wide values this voice reads from now on; null: the
    // initial values.
    void setPlayerValues(const PlayerLiveValues *values) {
        playerValues = values != nullptr ? values : &initialPlayerLiveValues;
    }
    void applyStart(bool resetBlocks);

    // What one render call carries from block to block. The call holds the
    // voice and model locks: what is set under them stays as it is, so a
    // block gives the values of the call's last block update again, and
    // renders from the set-up of its last span, unless the voice's own
    // state or a value read without lock moved.
    struct Repeat {
        // The last block update ran in this call, with nothing attached that
        // moves by itself, from these unlocked values.
        bool block = false;
        float bankTranspose = 0.0f;
        int32_t enabled = 0;
        // The last span ran whole through the mono loop from this set-up:
        // the table's frequency and the waveform's rates that gave the step.
        bool span = false;
        float freq = 0.0f, base = 0.0f, rate = 0.0f;
        float step = 0.0f, gainL = 0.0f, gainR = 0.0f;
        // The area's first frame in the waveform.
        float start = 0.0f;
        AreaData data;
    };

    // --- the block clock and the per-block update (the caller holds
    // voiceMutex, as render and initStartedVoice do) ---
    uint32_t nextBlock(Repeat *repeat = nullptr);
    void updateBlock(Repeat *repeat = nullptr);
    // Whether the block update would give r's values again.
    bool repeatsBlock(const Repeat &r) const;

    // --- span rendering ---
    // keep: where a span that qualifies records its set-up (else invalid).
    uint32_t renderSpan(float *out, uint32_t n, float f0, float f1, float amp, Repeat *keep = nullptr);
    // Whether the current block's span would find r's set-up again.
    bool repeatsSpan(const Repeat &r);
    // Renders the k frames left in the current block, and the whole blocks
    // after it up to frames, from r's span while they repeat it and the
    // mono loop takes them; moves the block clock along. The frames
    // rendered, 0 when the current block cannot repeat the span.
    uint32_t renderRepeat(float *out, uint32_t k, uint32_t frames, const Repeat &r);
    void updateAreaLen();
    // The effective length of an area of baseLen frames.
    uint32_t effectiveAreaLen(uint32_t baseLen) const;
    void applySampleOffset();
    AreaData updateAreaPointer();
    // Where an area's frames are read from, as updateAreaPointer finds
    // them; changes nothing.
    AreaData areaData(uint32_t offset, uint32_t len, uint32_t baseLen);
    // The waveform's frame count, divided out again only when the floats or
    // the channels behind it changed.
    int32_t waveformFrames(const StWaveform &w);
    AreaData silenceData() const;
    uint32_t renderResampled(float *out, uint32_t n, AreaData &data, float f0, float f1, float gainL, float gainR,
                             float stepL, float stepR, Repeat *keep = nullptr);

    // --- the loop program ---
    // Called when the position has passed the end of the area, or when a
    // timed loop has run out. False: the program has ended.
    bool loopStep(float &pos, AreaData &data);
    // The area the loop step would go on into from the end of the current
    // one (the same area when it repeats), its frames and effective
    // length, without stepping. False when nothing follows: the program
    // ends there, or a one-shot step's silence comes next.
    bool followingArea(const AreaData &current, AreaData &next, uint32_t &nextLen);

    // --- timestretch ---
    // Sets cycleFrames; returns the timestretch amount.
    float updateCycle();
    void startJumpCrossfade();
    // a: the amount updateCycle returned for this span.
    void renderStretched(float *out, uint32_t n, AreaData &data, float a, float f0, float f1, float gainL,
                         float gainR, float stepL, float stepR);

private:
    // State shared by the two resampling paths within one span.
    struct Span {
        float *out;
        float step, stepDelta;
        float gainL, gainR, stepL, stepR;
        AreaData *data;
        // The frame after the area's last, found when a frame first needs
        // it and kept until the loop step moves on: SEAM_UNKNOWN, or
        // SEAM_HOLD when nothing follows.
        int32_t seam = SEAM_UNKNOWN;
        float seamL = 0.0f, seamR = 0.0f;
    };
    enum : int32_t { SEAM_UNKNOWN, SEAM_HOLD, SEAM_FOLLOWS };
    // The frame an interpolation from the area's last frame reads next
    // (the first of the area that plays next, of this area itself when a
    // negative step wraps it); false: the last frame is held.
    bool seamFrame(Span &s, bool stereo, float &L, float &R);
    // Renders left frames with the mono constant-pitch path if the area
    // allows; otherwise renders nothing and names how many frames the
    // general path should take.
    uint32_t renderMonoRun(Span &s, uint32_t left, uint32_t &generalCount);
    // Renders count frames, or fewer when the program ends (ended set).
    uint32_t renderGeneral(Span &s, uint32_t count, bool &ended);
    // Up to count frames while no fade runs and no timed loop counts,
    // over locals, until a frame's position calls for the checks of
    // frameEnd (which it then runs).
    uint32_t renderSteady(Span &s, uint32_t count, bool &ended);
    // One frame with the loop fades and the checks of frameEnd.
    uint32_t renderFrame(Span &s, bool &ended);
    // What follows a frame at the position it moved to: wrapping, fades,
    // timed and one-shot loops, the loop step. False: the program ended.
    bool frameEnd(Span &s, float &pos);
    // The end of the area as far as the mono path may read.
    double monoRunEnd(const AreaData &data) const;

    // The program has ended: stops the voice, or with a start pending keeps
    // the position inside the area. Always false.
    bool endProgram(float &pos);
    // The three words of loop entry i, or null when the loop array does not
    // hold them (any more).
    const int32_t *loopEntry(int32_t i) const;
    // Runs the instructions from entry index on, on the variables vars, to
    // the loop entry they reach (index then names it); null when the
    // program ends on the way.
    const int32_t *runInstructions(int32_t &index, int32_t *vars) const;
    // areaData of the zone's waveform w; start: the area's first frame in it.
    AreaData areaData(const StWaveform &w, uint32_t offset, uint32_t len, uint32_t baseLen, int64_t &start);
    // Starts a fade-out over the last frames of the area or timed loop.
    void startLoopFadeOut(int32_t frames) {
        loopFadeOutLeft = frames;
        loopFadeInLeft = -1;
        loopFadedOut = 1;
    }

    void restartPlayers(int32_t mask, bool resetFactors);
    void applyFactors();
    // Live: a plain float, or a relaxed one that the render reads unlocked.
    template <typename Live>
    void storeLive(float &pending, Live &live, float v);
    void clearWaveformPosition();
    // Frees the voice at once, without stop ramp.
    void freeSilently() {
        sounding = 0;
        declickLeft = 0;
        voiceKey = 0;
    }
};

#endif
