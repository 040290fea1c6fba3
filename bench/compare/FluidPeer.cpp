#include "FluidPeer.h"

FluidPeer::FluidPeer(const std::string &soundFont, int program, int voices, int frames)
    : left_(static_cast<size_t>(frames)), right_(static_cast<size_t>(frames)) {
    settings_ = new_fluid_settings();
    fluid_settings_setnum(settings_, "synth.sample-rate", 48000.0);
    fluid_settings_setint(settings_, "synth.reverb.active", 0);
    fluid_settings_setint(settings_, "synth.chorus.active", 0);
    fluid_settings_setint(settings_, "synth.polyphony", voices + 64);
    fluid_settings_setint(settings_, "synth.cpu-cores", 1);
    synth_ = new_fluid_synth(settings_);
    if (synth_ == nullptr || fluid_synth_sfload(synth_, soundFont.c_str(), 1) == FLUID_FAILED) {
        error_ = "cannot load " + soundFont;
        return;
    }
    fluid_synth_set_interp_method(synth_, -1, FLUID_INTERP_LINEAR);
    // Notes over the channels and a few octaves until enough voices sound
    // (a note may take more than one).
    // Channel 10 (index 9) is for drums; a note sounds once per channel.
    for (int channel = 0; channel < 16; ++channel)
        if (channel != 9) fluid_synth_program_change(synth_, channel, program);
    for (int n = 0; fluid_synth_get_active_voice_count(synth_) < voices && n < 15 * 48; ++n) {
        const int channel = n % 15 < 9 ? n % 15 : n % 15 + 1;
        fluid_synth_noteon(synth_, channel, 36 + n / 15, 100);
    }
    // The attacks are over before any measurement.
    for (int i = 0; i < 200; ++i) render();
    if (activeVoices() < voices) {
        error_ = "the notes gave only " + std::to_string(activeVoices()) + " sustained voices";
        return;
    }
    ok_ = true;
}

FluidPeer::~FluidPeer() {
    if (synth_ != nullptr) delete_fluid_synth(synth_);
    if (settings_ != nullptr) delete_fluid_settings(settings_);
}

int FluidPeer::activeVoices() const { return fluid_synth_get_active_voice_count(synth_); }

void FluidPeer::render() {
    fluid_synth_write_float(synth_, static_cast<int>(left_.size()), left_.data(), 0, 1, right_.data(), 0, 1);
}
