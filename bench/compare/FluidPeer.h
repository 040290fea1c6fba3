// FluidPeer: FluidSynth as the yardstick of the comparison. A synthesizer
// at 48 kHz with reverb and chorus off and linear interpolation on every
// channel, holding sustained notes of one preset of a SoundFont until a
// given number of voices sound, rendering stereo float buffers.
#ifndef VELMORA_BENCH_FLUIDPEER_H
#define VELMORA_BENCH_FLUIDPEER_H

#include <fluidsynth.h>

#include <string>
#include <vector>

class FluidPeer {
public:
    FluidPeer(const std::string &soundFont, int program, int voices, int frames);
    ~FluidPeer();
    FluidPeer(const FluidPeer &) = delete;
    FluidPeer &operator=(const FluidPeer &) = delete;

    // False when the SoundFont did not load or the notes gave too few voices.
    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    int activeVoices() const;
    // Renders one buffer of frames.
    void render();
    float first() const { return left_[0]; }

private:
    fluid_settings_t *settings_ = nullptr;
    fluid_synth_t *synth_ = nullptr;
    std::vector<float> left_, right_;
    bool ok_ = false;
    std::string error_;
};

#endif
