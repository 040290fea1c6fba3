// Chorus: copies of the sound read from one delay line at delays that a
// slow sine swings back and forth, each copy's sine a fraction of a cycle
// after the one before, the copies spread from left to right. Mono in,
// stereo out.
//
// The settings read as FluidSynth's synth.chorus.* do (number of copies,
// level, speed, depth), and the defaults are its defaults.
//
// The delay line is allocated by the constructor and setSampleRate() only;
// process() allocates nothing and takes no lock.
#ifndef VELMORA_SYNTH_CHORUS_H
#define VELMORA_SYNTH_CHORUS_H

#include <cstdint>
#include <vector>

namespace velmora {

class Chorus {
public:
    static constexpr int MAX_VOICES = 99;

    struct Settings {
        int voices = 3;       // 0..99 copies of the sound
        double level = 2.0;   // 0..10: the output level
        double speed = 0.3;   // 0.1..5 Hz: the sine's rate
        double depth = 8.0;   // 0..256 ms: how far the delay swings, from its shortest to its longest
    };

    explicit Chorus(double sampleRate) : Chorus(sampleRate, Settings()) {}
    Chorus(double sampleRate, const Settings &settings);

    // Re-sizes the delay line and clears it; not on the audio thread.
    void setSampleRate(double sampleRate);
    // The level (clamped to 0..10) reached across the next process() call.
    void setLevel(double level) noexcept;
    double level() const noexcept { return level_; }
    // The longest delay in frames: how long a sound rings on after its end.
    uint32_t longestDelay() const noexcept { return longest_; }

    // Adds the chorus of in[0, frames) to the interleaved stereo out.
    void process(const float *in, float *out, uint32_t frames) noexcept;
    void clear() noexcept;

private:
    void build();

    double sampleRate_;
    Settings settings_;
    double level_;
    float gain_;
    std::vector<float> line_;  // a power of two long
    uint32_t mask_ = 0;
    uint32_t at_ = 0;
    uint32_t longest_ = 0;
    double shortest_ = 0.0, swing_ = 0.0;  // frames
    double phase_ = 0.0, step_ = 0.0;      // of the sine, in cycles
    std::vector<float> left_, right_;      // each copy's gain on each side
};

}  // namespace velmora

#endif
