// ControllerCurves: how a channel's controllers and a note's velocity become
// the player's live values, per kind of instrument. CC7 and CC11 follow the
// concave curve of the SoundFont default modulators for every instrument
// (960 cB over the controller's range: 40 log10(value / 127) dB); a
// SoundFont preset adds its velocity curve per note and places CC10 with
// the constant-power law its zones were given at load.
//
//   ControllerCurves::Pan p = ControllerCurves::pan(cc10, true);
//   player.updatePan(p.pan); player.updateVol(ControllerCurves::level(cc7) * p.gain);
#ifndef VELMORA_SYNTH_CONTROLLERCURVES_H
#define VELMORA_SYNTH_CONTROLLERCURVES_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "formats/InstrumentData.h"

namespace velmora {

// A bank's curves as the synth plays them: fixed size, read on the audio thread.
struct ChannelCurves {
    std::array<float, 128> velocityGain{};  // the note's start volume by velocity
    bool constantPowerPan = false;
    bool panTable = false;  // pan and panGain by CC10 value (formats::PlayingCurves::panByValue)
    std::array<float, 128> pan{}, panGain{};
    float vibrato = 0.0f, wheelVibrato = 0.0f, pressureVibrato = 0.0f;  // cents (formats::PlayingCurves)
    float reverbDepth = -1.0f, chorusDepth = -1.0f;  // CC91's and CC93's sends at 127; below 0: the synth's
    // The file's modulators of controllers, pressure and the wheel on the
    // level and the cutoff (formats::PlayingCurves::controllerModulators).
    struct Modulator {
        uint16_t source = 0, amountSource = 0;
        float amount = 0.0f;
        bool absolute = false, cutoff = false;
    };
    static constexpr size_t MAX_MODULATORS = 8;
    std::array<Modulator, MAX_MODULATORS> modulators{};
    size_t modulatorCount = 0;

    // From what the loader left; an empty velocity curve is 1 throughout.
    static ChannelCurves of(const formats::PlayingCurves &playing);
};

class ControllerCurves {
public:
    // A channel's values as the file's modulators read them.
    struct Sources {
        const uint8_t *controllers;  // 128, the last value of each
        int pressure;                // channel pressure 0..127
        int bend;                    // 0..16383, 8192 at rest
        int bendSemitones;           // the wheel's sensitivity
    };
    // What the bank's modulators of controllers give: attenuation (cB, kept
    // within 0..1440) and cents of cutoff. Allocates nothing.
    struct Modulated {
        float attenuation = 0.0f, cutoff = 0.0f;
    };
    static Modulated modulated(const ChannelCurves &curves, const Sources &sources);
    // Whether one of them reads the source word's index (0..127 with the
    // controller flag, else pressure, wheel, sensitivity).
    static bool reads(const ChannelCurves &curves, uint16_t source);

    // The level of a CC7 or CC11 value (0..127).
    static float level(int value);

    // The engine's pan and a gain on the channel volume for a CC10 value.
    // Straight: pan (value - 64) / 63 and gain 1. Constant power: the pan
    // (value - 64) / 64 of a centred mono sound gives each side the cosine
    // of its angle, as SoundFont zones are panned at load.
    struct Pan {
        float pan;
        float gain;
    };
    static Pan pan(int value, bool constantPower);
    // A bank's own CC10 law when it has one, else as above; null: straight.
    static Pan pan(int value, const ChannelCurves *curves);
};

}  // namespace velmora

#endif
