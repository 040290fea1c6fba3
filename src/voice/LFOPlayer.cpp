#include "voice/LFOPlayer.h"

#include <cmath>

namespace {

constexpr double TWO_PI = 6.283185307179586476925286766559;

// Brings a phase into [0, 1). Equal to subtracting 1 while the phase is at
// least 1 wherever that ends, but bounded for phases a subtraction cannot
// move (2^24 and above, infinity) and also for negative phases, so that a
// negative speed runs the wave backwards instead of leaving its range.
float wrapPhase(float p) {
    if (p >= 0.0f && p < 1.0f) return p;
    p -= std::floor(p);
    // Infinity and NaN give NaN, a tiny negative phase rounds up to 1.
    return p >= 0.0f && p < 1.0f ? p : 0.0f;
}

float waveValue(const StLFO &lfo, float p, float amplitude) {
    float wave;
    switch (lfo.type) {
        case StLFO::STLFO_TYPE_SAWUP:
            wave = 2.0f * p - 1.0f;
            break;
        case StLFO::STLFO_TYPE_SAWDN:
            wave = 1.0f - 2.0f * p;
            break;
        case StLFO::STLFO_TYPE_TRI: {
            const float t = 2.0f * p - 1.0f;
            wave = t > 0.0f ? 1.0f - 2.0f * t : 1.0f + 2.0f * t;
            break;
        }
        case StLFO::STLFO_TYPE_PULSE:
            wave = p < lfo.pulseWidth ? 1.0f : -1.0f;
            break;
        case StLFO::STLFO_TYPE_WAVE:
            return 0.0f;
        default:
            wave = static_cast<float>(std::sin(TWO_PI * static_cast<double>(p)));
            break;
    }
    return wave * amplitude + lfo.dcOffset;
}

}  // namespace

void LFOPlayer::start(StLFO *settings, bool resetFactors) {
    lfo = settings;
    if (lfo == nullptr) return;
    phase = wrapPhase(lfo->phase);
    level = lfo->startLevel;
    delayLeft = lfo->delay;
    fadeStep = lfo->fadeInStep();
    if (resetFactors) {
        speedFactor = 1.0f;
        levelFactor = 1.0f;
    }
}

float LFOPlayer::run() {
    if (delayLeft != 0) {
        --delayLeft;
        return 0.0f;
    }

    // The levels are read on every tick so that script changes act at once.
    const float s = lfo->startLevel;
    const float f = lfo->fadedLevel;
    const float step = std::fabs(fadeStep);
    if (f > s && level < f) {
        level += step;
        if (level > f) level = f;
    } else if (f < s && level > f) {
        level -= step;
        if (level < f) level = f;
    }

    const float value = waveValue(*lfo, phase, level);
    phase = wrapPhase(phase + lfo->freq * speedFactor);
    return levelFactor * value;
}
