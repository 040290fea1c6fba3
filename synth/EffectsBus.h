// EffectsBus: the reverb and the chorus after the voices, and the two send
// buses that feed them. The synth renders its channels one after another
// into one mix; around each channel that sends, the bus takes the part the
// channel added (the mix after it rendered less the mix before) and adds it,
// times the channel's sends, to the buses. After the last channel the
// effects' output joins the mix.
//
// An effect that hears nothing and has rung out does no work and adds
// nothing, so a song that sends nothing renders exactly as with the effects
// off. Every buffer is allocated by the constructor; nothing after it
// allocates, locks or does I/O. A block of effects' output that is not
// finite is dropped and both effects start again from silence.
#ifndef VELMORA_SYNTH_EFFECTSBUS_H
#define VELMORA_SYNTH_EFFECTSBUS_H

#include <cstdint>
#include <vector>

#include "Chorus.h"
#include "Reverb.h"

namespace velmora {

class EffectsBus {
public:
    struct Options {
        double sampleRate = 48000.0;
        uint32_t maxFrames = 4096;  // the most frames of one block
        bool reverb = true, chorus = true;
        Reverb::Settings reverbSettings;
        Chorus::Settings chorusSettings;
    };

    explicit EffectsBus(const Options &options);

    // Starts a block of frames (at most maxFrames).
    void begin(uint32_t frames) noexcept;
    // Whether a channel with these sends feeds either effect.
    bool feeds(float reverbSend, float chorusSend) const noexcept {
        return (options_.reverb && reverbSend > 0.0f) || (options_.chorus && chorusSend > 0.0f);
    }
    // Around one channel's render into the interleaved stereo mix: before()
    // remembers the mix, after() sends what the channel added.
    void before(const float *mix) noexcept;
    void after(const float *mix, float reverbSend, float chorusSend) noexcept;
    // Adds the effects' output to the mix.
    void end(float *mix) noexcept;

    // Whether an effect still rings.
    bool ringing() const noexcept { return !reverbIdle_ || !chorusIdle_; }

    void setReverbLevel(double level) noexcept { reverb_.setLevel(level); }
    void setChorusLevel(double level) noexcept { chorus_.setLevel(level); }
    const Reverb &reverb() const noexcept { return reverb_; }
    const Chorus &chorus() const noexcept { return chorus_; }

private:
    Options options_;
    Reverb reverb_;
    Chorus chorus_;
    std::vector<float> reverbIn_, chorusIn_;  // the send buses, mono
    std::vector<float> before_, wet_;         // stereo
    uint32_t frames_ = 0;
    bool reverbFed_ = false, chorusFed_ = false;  // in this block
    bool reverbIdle_ = true, chorusIdle_ = true;
    uint32_t reverbQuiet_ = 0;  // frames of silence the reverb has put out since it was last fed
    uint32_t chorusQuiet_ = 0;  // frames the chorus has gone unfed
};

}  // namespace velmora

#endif
