// Reverb: a Schroeder-Moorer network of the Freeverb kind, eight damped
// feedback combs in parallel and four all-passes in series on each side,
// the right side's delays a few frames longer than the left's so the two
// decorrelate. Mono in, stereo out.
//
// The settings read as FluidSynth's synth.reverb.* do (room size, damping,
// width, level), and the defaults are its defaults. Each comb's feedback is
// worked out from its own length for one decay time, so every comb dies away
// at the same rate and the tail decays evenly; the room size sets that time.
//
// Buffers are allocated by the constructor and setSampleRate() only;
// process() allocates nothing, takes no lock and flushes values that would
// turn denormal. An input that is not finite poisons the network: the
// caller (EffectsBus) checks the output and clear()s it.
#ifndef VELMORA_SYNTH_REVERB_H
#define VELMORA_SYNTH_REVERB_H

#include <cstdint>
#include <vector>

namespace velmora {

class Reverb {
public:
    struct Settings {
        double roomSize = 0.2;  // 0..1: the decay time (1 s at 0.2, 5.4 s at 1)
        double damp = 0.0;      // 0..1: how much faster the highs die away than the lows
        double width = 0.5;     // 0..1: 0 the same tail on both sides, 1 each side its own
        double level = 0.9;     // 0..1: the output level of the tail
    };

    explicit Reverb(double sampleRate) : Reverb(sampleRate, Settings()) {}
    Reverb(double sampleRate, const Settings &settings);

    // Re-sizes the delay lines and clears them; not on the audio thread.
    void setSampleRate(double sampleRate);
    // The level (clamped to 0..1) reached across the next process() call.
    void setLevel(double level) noexcept;
    double level() const noexcept { return level_; }
    // Seconds for the tail to fall by 60 dB at the room size set.
    double decayTime() const noexcept { return decayTime_; }

    // Adds the tail of in[0, frames) to the interleaved stereo out.
    void process(const float *in, float *out, uint32_t frames) noexcept;
    // Forgets everything heard.
    void clear() noexcept;

private:
    struct Comb {
        std::vector<float> line;
        uint32_t at = 0;
        float feedback = 0.0f;
        float low = 0.0f;  // the damping filter's state
    };
    struct AllPass {
        std::vector<float> line;
        uint32_t at = 0;
    };
    static constexpr int COMBS = 8;
    static constexpr int ALL_PASSES = 4;

    void build();
    float runSide(Comb *combs, AllPass *allPasses, float x) noexcept;

    double sampleRate_;
    Settings settings_;
    double decayTime_ = 0.0;
    double level_;
    float gain_ = 0.0f;  // the level as applied, ramped towards level_
    float damp_ = 0.0f;
    Comb combs_[2][COMBS];
    AllPass allPasses_[2][ALL_PASSES];
};

}  // namespace velmora

#endif
