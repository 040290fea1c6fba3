/*
 * Turns loaded playing curves and live controller values into gains, pan and modulation amounts.
 * ChannelCurves::of copies a bank's curves into fixed arrays once, and the ControllerCurves
 * functions then only read them, keeping no state of their own. Modulators are summed from the
 * channel's current sources, while pan comes from the bank's table or from a formula.
 */
#include "ControllerCurves.h"

#include "formats/Sf2Modulators.h"

#include <algorithm>
#include <cmath>

namespace velmora {

ChannelCurves ChannelCurves::of(const formats::PlayingCurves &playing) {
    ChannelCurves c;
    // Filled first so that velocities beyond the end of a shorter loaded curve keep full gain.
    c.velocityGain.fill(1.0f);
    for (size_t v = 0; v < c.velocityGain.size() && v < playing.velocityGain.size(); ++v)
        c.velocityGain[v] = static_cast<float>(playing.velocityGain[v]);
    c.constantPowerPan = playing.constantPowerPan;
    // Both tables must have exactly 128 entries; otherwise the flag stays false and pan() computes
    // the law instead.
    c.panTable = playing.constantPowerPan && playing.panByValue.size() == c.pan.size() && playing.panGain.size() == c.pan.size();
    for (size_t v = 0; c.panTable && v < c.pan.size(); ++v) {
        c.pan[v] = static_cast<float>(playing.panByValue[v]);
        c.panGain[v] = static_cast<float>(playing.panGain[v]);
    }
    c.vibrato = static_cast<float>(playing.vibrato);
    c.wheelVibrato = static_cast<float>(playing.wheelVibrato);
    c.pressureVibrato = static_cast<float>(playing.pressureVibrato);
    c.reverbDepth = static_cast<float>(playing.reverbDepth);
    c.chorusDepth = static_cast<float>(playing.chorusDepth);
    for (const auto &m : playing.controllerModulators) {
        // Modulators beyond the fixed array's room are dropped, keeping the earliest ones.
        if (c.modulatorCount == c.modulators.size()) break;
        c.modulators[c.modulatorCount++] = {m.source, m.amountSource, static_cast<float>(m.amount), m.absolute, m.cutoff};
    }
    return c;
}

namespace {

// A source's raw value as a fraction of its range: 7-bit controllers and
// pressure over 127, the wheel over 16384 (so that its rest is the middle),
// its sensitivity in semitones over 127.
double fraction(uint16_t source, const ControllerCurves::Sources &s) {
    // The low seven bits are the index, always inside the 128 controller values; the flag decides
    // whether it names a controller or one of the general sources below.
    const int index = source & 0x7F;
    if ((source & formats::Sf2Modulators::CONTROLLER_FLAG) != 0) return s.controllers[index] / 127.0;
    switch (index) {
    case formats::Sf2Modulators::CHANNEL_PRESSURE: return s.pressure / 127.0;
    case formats::Sf2Modulators::PITCH_WHEEL: return s.bend / 16384.0;
    case formats::Sf2Modulators::WHEEL_SENSITIVITY: return s.bendSemitones / 127.0;
    default: return 0.0;
    }
}

}  // namespace

// Each modulator gives its amount times both shaped sources, with the absolute value taken of the
// whole product. The attenuation is limited only after summing, so negative terms can offset
// positive ones: 500 and -200 cB give 300.
ControllerCurves::Modulated ControllerCurves::modulated(const ChannelCurves &curves, const Sources &sources) {
    double cB = 0.0, cents = 0.0;
    for (size_t i = 0; i < curves.modulatorCount; ++i) {
        const ChannelCurves::Modulator &m = curves.modulators[i];
        double v = m.amount * formats::Sf2Modulators::shape(m.source, fraction(m.source, sources)) *
                   formats::Sf2Modulators::shape(m.amountSource, fraction(m.amountSource, sources));
        if (m.absolute) v = std::fabs(v);
        (m.cutoff ? cents : cB) += v;
    }
    return {static_cast<float>(std::clamp(cB, 0.0, 1440.0)), static_cast<float>(cents)};
}

bool ControllerCurves::reads(const ChannelCurves &curves, uint16_t source) {
    for (size_t i = 0; i < curves.modulatorCount; ++i) {
        const ChannelCurves::Modulator &m = curves.modulators[i];
        // Only the low byte is compared, so words that differ just in their upper bits count as
        // the same source.
        if ((m.source & 0xFF) == (source & 0xFF) || (m.amountSource & 0xFF) == (source & 0xFF)) return true;
    }
    return false;
}

float ControllerCurves::level(int value) {
    // Squaring the fraction doubles its decibels, which gives the 40 log10 curve: 64 becomes about
    // 0.254, or -11.9 dB.
    const float v = static_cast<float>(std::clamp(value, 0, 127)) / 127.0f;
    return v * v;
}

ControllerCurves::Pan ControllerCurves::pan(int value, bool constantPower) {
    value = std::clamp(value, 0, 127);
    // Value 0 would give -64 / 63, so the clamp holds it at -1; 127 reaches exactly 1.
    if (!constantPower) return {std::clamp(static_cast<float>(value - 64) / 63.0f, -1.0f, 1.0f), 1.0f};
    // The engine gives a side 0.5 (1 -+ pan) of the volume, and the synth
    // doubles it: the pan and volume whose sides are cos and sin of the
    // angle, against the centre's 1 / sqrt 2 that the zones' levels hold.
    const double angle = (std::clamp((value - 64) / 64.0, -1.0, 1.0) + 1.0) * M_PI / 4.0;
    // Within this quarter turn the two sides sum to at least 1, so the division below is sound.
    // Value 64 gives equal sides, pan 0 and gain 1; value 0 gives pan -1 and gain 0.707.
    const double left = std::cos(angle), right = std::sin(angle);
    return {static_cast<float>((right - left) / (right + left)), static_cast<float>((right + left) / std::sqrt(2.0))};
}

ControllerCurves::Pan ControllerCurves::pan(int value, const ChannelCurves *curves) {
    if (curves == nullptr || !curves->panTable) return pan(value, curves != nullptr && curves->constantPowerPan);
    const size_t v = static_cast<size_t>(std::clamp(value, 0, 127));
    return {curves->pan[v], curves->panGain[v]};
}

}  // namespace velmora
