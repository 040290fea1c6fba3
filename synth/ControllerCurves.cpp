#include "ControllerCurves.h"

#include <algorithm>
#include <cmath>

namespace velmora {

ChannelCurves ChannelCurves::of(const formats::PlayingCurves &playing) {
    ChannelCurves c;
    c.velocityGain.fill(1.0f);
    for (size_t v = 0; v < c.velocityGain.size() && v < playing.velocityGain.size(); ++v)
        c.velocityGain[v] = static_cast<float>(playing.velocityGain[v]);
    c.constantPowerPan = playing.constantPowerPan;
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
    return c;
}

float ControllerCurves::level(int value) {
    const float v = static_cast<float>(std::clamp(value, 0, 127)) / 127.0f;
    return v * v;
}

ControllerCurves::Pan ControllerCurves::pan(int value, bool constantPower) {
    value = std::clamp(value, 0, 127);
    if (!constantPower) return {std::clamp(static_cast<float>(value - 64) / 63.0f, -1.0f, 1.0f), 1.0f};
    // The engine gives a side 0.5 (1 -+ pan) of the volume, and the synth
    // doubles it: the pan and volume whose sides are cos and sin of the
    // angle, against the centre's 1 / sqrt 2 that the zones' levels hold.
    const double angle = (std::clamp((value - 64) / 64.0, -1.0, 1.0) + 1.0) * M_PI / 4.0;
    const double left = std::cos(angle), right = std::sin(angle);
    return {static_cast<float>((right - left) / (right + left)), static_cast<float>((right + left) / std::sqrt(2.0))};
}

ControllerCurves::Pan ControllerCurves::pan(int value, const ChannelCurves *curves) {
    if (curves == nullptr || !curves->panTable) return pan(value, curves != nullptr && curves->constantPowerPan);
    const size_t v = static_cast<size_t>(std::clamp(value, 0, 127));
    return {curves->pan[v], curves->panGain[v]};
}

}  // namespace velmora
