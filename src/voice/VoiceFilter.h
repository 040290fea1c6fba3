// VoiceFilter: what one voice keeps of its zone's StFilter while it plays:
// the envelope and LFO players, the coefficients and the state of a
// trapezoidal state-variable filter (two stages for the 4-pole types), and
// the mix that fades the filter in and out.
//
// The voice's tight render loops hand the frames they make to the filter
// as they go (take), which adds them, filtered, to the output; the other
// paths render into a scratch block that the filter takes in order with
// them (flush). Once per 1 ms block the cutoff and resonance are worked out
// again from the zone's filter, the note, its envelope and LFO and the live
// offsets; the coefficients and the mix move in a straight line across the
// block, so a change never steps. A voice
// whose zone has no filter, and that has no filter fading out, renders
// exactly as it does without this file.
//
// Each voice's state is made with the voice and goes with it; the render
// path finds it without allocating.
#ifndef VELMORA_VOICE_VOICEFILTER_H
#define VELMORA_VOICE_VOICEFILTER_H

#include <cstdint>

#include "model/StFilter.h"
#include "voice/ADSRPlayer.h"
#include "voice/LFOPlayer.h"

class StSampleVoice;

class VoiceFilter {
public:
    // Frames the voice renders into scratch at a time.
    static constexpr uint32_t CHUNK_FRAMES = 256;
    // Highest cutoff as a part of the mix rate.
    static constexpr float MAX_CUTOFF_RATIO = 0.48f;

    ADSRPlayer env;
    LFOPlayer lfo;
    bool active = false;    // the filter runs (mix above 0, or fading)
    bool restart = true;    // a note started and has not sounded yet
    int32_t released = 0;   // the voice's release as the envelope last saw it
    int32_t kind = StFilter::STFILTER_TYPE_LPF_2P;  // the type the state belongs to
    // Now, per frame, and at the end of the block.
    float mix = 0.0f, mixStep = 0.0f, mixEnd = 0.0f;
    float g = 0.0f, gStep = 0.0f, gEnd = 0.0f;  // tan(pi fc / rate)
    float k = 2.0f, kStep = 0.0f, kEnd = 2.0f;  // 1 / Q
    float gStart = 0.0f, kStart = 2.0f;         // at the block's start
    uint32_t blockLeft = 0;        // frames before the next update
    uint32_t blockLen = 1;         // frames of the block
    // What the last update computed its coefficients from.
    float lastCents = -1.0f, lastCutoff = -1.0f, lastRate = -1.0f, lastDb = -1.0f, lastG = 0.0f, lastK = 2.0f;
    // The live offsets of the voice's player and of the voice, for one render call.
    const StFilter::Live *playerLive = nullptr, *voiceLive = nullptr;
    // Two stages, each [s1 left, s1 right, s2 left, s2 right] (band and
    // low integrators).
    float state[8] = {};
    // The coefficients of a steady filter, kept for the next block: what
    // they were made from, and themselves (VoiceFilter.cpp's layout).
    float steadyG = -1.0f, steadyK = -1.0f;
    int32_t steadyKind = -1;
    alignas(16) float steady[80] = {};

    VoiceFilter() = default;
    VoiceFilter(const VoiceFilter &) = delete;
    VoiceFilter &operator=(const VoiceFilter &) = delete;

    // A voice is made or goes (outside the audio path).
    static void voiceMade(const StSampleVoice *v);
    static void voiceGoing(const StSampleVoice *v);
    // The voice's state; null for a voice made before the filter existed.
    static VoiceFilter *of(const StSampleVoice *v);
    // A start is armed (outside the voice lock): the filter's envelope
    // player gets its curve with the voice's others, as the first start
    // makes them, and not on the audio thread where the filter begins.
    static void prepare(const StSampleVoice *v);
    // The voice applied a start (under modelMutex).
    static void noteStarted(const StSampleVoice *v);
    // Whether any voice may play through a filter: a zone has one, or a
    // voice's filter still fades out.
    static bool mayFilter() { return StFilter::anyLinked() || activeCount != 0; }
    // Renders frames of the voice through its zone's filter, adding to out.
    // False, with nothing rendered, when the voice plays unfiltered.
    static bool render(StSampleVoice &v, float *out, uint32_t frames, float amp);
    // An envelope or LFO is about to be deleted: no voice's filter plays it.
    static void adsrGoing(const StADSR *adsr);
    static void lfoGoing(const StLFO *l);

    // 1/Q of a 2-pole stage whose peak stands dB above its pass band.
    static float dampingOf(float dB);

    // The chunk of a voice's frames that render is making: the voice's
    // dry render writes into dry what it does not hand to take; out is
    // where the chunk's frames go. One render pass at a time (the model
    // lock): self is null outside a filtered voice's dry render.
    struct Pass {
        VoiceFilter *self = nullptr;
        StSampleVoice *voice = nullptr;
        const StSample *zone = nullptr;
        const StFilter *filter = nullptr;
        float *dry = nullptr;
        float *out = nullptr;
        uint32_t done = 0;  // frames of the chunk through the filter
    };
    static Pass pass;
    // Whether a render loop may hand its frames to take.
    static bool taking() { return pass.self != nullptr; }
    // A render loop's count frames for dry position at, from src (see
    // VoiceFilterKernel.h): the filter takes them while it runs at full
    // mix, and returns how many; the loop renders the rest into dry as
    // usual. Only while taking().
    template <class Source>
    static uint32_t take(float *at, uint32_t count, Source &src);

    // Where the block's ramps are after n more frames of it (the filter
    // ran them).
    void advance(uint32_t n) {
        const float fn = static_cast<float>(n);
        g += gStep * fn;
        k += kStep * fn;
        mix += mixStep * fn;
    }
    // The coefficients move across the block.
    bool ramps() const { return gStep != 0.0f || kStep != 0.0f; }

private:
    static inline uint32_t activeCount = 0;
    void setActive(bool on) {
        if (on != active) activeCount += on ? 1u : static_cast<uint32_t>(-1);
        active = on;
    }
    void begin(const StSampleVoice &v, const StFilter *f);
    void update(const StSampleVoice &v, const StFilter *f);
    void process(const float *in, float *out, uint32_t n);
    void clearState();
    // Runs the block update when a block begins; whether the frames may go
    // to take (the filter runs, at full mix).
    bool openBlock() {
        if (blockLeft == 0) beginBlock();
        return active && mix == 1.0f && mixStep == 0.0f;
    }
    // The state tidied and the block update.
    void beginBlock();
    // The chunk's dry frames up to upTo through the filter.
    void flush(uint32_t upTo);
};

#endif
