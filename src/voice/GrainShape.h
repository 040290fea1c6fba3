// GrainShape: the crossfade weight curves of the grain renderer. A weight
// of 0 plays the grain of the current cycle only, 1 the grain of the next
// cycle only; t is the read position's place inside its cycle (0..1).
// One switch over the curve types, no tables; the renderer applies the
// chosen curve to a run of positions, so that its per-frame cost is a few
// multiplies.
#ifndef VELMORA_VOICE_GRAINSHAPE_H
#define VELMORA_VOICE_GRAINSHAPE_H

#include <cstdint>

#include "model/StSample.h"

namespace grainshape {

namespace detail {

// Largest threshold of the clipped curves; a threshold of 1 would divide
// by zero.
constexpr float LARGEST_THRESHOLD = 0.9999f;

// 0 below the threshold c, then linear up to 1.
inline float clipAbove(float t, float c) {
    if (!(c >= 0.0f)) c = 0.0f;  // NaN included
    if (c > LARGEST_THRESHOLD) c = LARGEST_THRESHOLD;
    return t < c ? 0.0f : (t - c) / (1.0f - c);
}

inline float power(float t, int n) {
    float r = t;
    for (int i = 1; i < n; ++i) r *= t;
    return r;
}

}  // namespace detail

// Rises from 0 to level over the first width of the cycle, holds level,
// and rises from level to 1 over the last width; the second ramp decides
// where the two overlap.
inline float clip(float t, float level, float width) {
    if (width <= 0.0f) return level;
    // Tested first: where wide ramps overlap, the closing one decides.
    if (t > 1.0f - width) {
        const float w = (1.0f - t) / width;
        return level * w + (1.0f - w);
    }
    if (t < width) return level * t / width;
    return level;
}

// Calls f with the curve of type (an STSAMPLE_TIMESTRETCH_INTERPOL_*
// value), a function of t, with m the modulation value (0..1) and vel the
// note's velocity; types without a curve give 0. f may apply the curve to
// many positions: the choice is made once.
template <typename F>
inline __attribute__((always_inline)) auto withCurve(int32_t type, float m, float vel, F &&f) {
    using S = StSample;
    switch (type) {
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_NONE: return f([=](float) { return 0.0f; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_LINEAR: return f([=](float t) { return t; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_SMOOTHSTEP: return f([=](float t) { return t * t * (3.0f - 2.0f * t); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_CLIP25: return f([=](float t) { return t < 0.25f ? 0.0f : (t - 0.25f) / 0.75f; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_CLIP50: return f([=](float t) { return t < 0.5f ? 0.0f : (t - 0.5f) * 2.0f; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_CLIP75: return f([=](float t) { return t < 0.75f ? 0.0f : (t - 0.75f) * 4.0f; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_CLIPMOD: return f([=](float t) { return detail::clipAbove(t, m); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_CLIPVEL: return f([=](float t) { return detail::clipAbove(t, vel); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_OFF25: return f([=](float t) { return 0.25f + 0.75f * t; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_OFF50: return f([=](float t) { return 0.5f + 0.5f * t; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_OFF75: return f([=](float t) { return 0.75f + 0.25f * t; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_OFFMOD: return f([=](float t) { return m + (1.0f - m) * t; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_OFFVEL: return f([=](float t) { return vel + (1.0f - vel) * t; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASE25W00: return f([=](float) { return 0.25f; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASE25W25: return f([=](float t) { return clip(t, 0.25f, 0.25f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASE25W50: return f([=](float t) { return clip(t, 0.25f, 0.5f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASE25W75: return f([=](float t) { return clip(t, 0.25f, 0.75f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASE50W00: return f([=](float) { return 0.5f; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASE50W25: return f([=](float t) { return clip(t, 0.5f, 0.25f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASE50W50: return f([=](float t) { return clip(t, 0.5f, 0.5f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASE50W75: return f([=](float t) { return clip(t, 0.5f, 0.75f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASE75W00: return f([=](float) { return 0.75f; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASE75W25: return f([=](float t) { return clip(t, 0.75f, 0.25f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASE75W50: return f([=](float t) { return clip(t, 0.75f, 0.5f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASE75W75: return f([=](float t) { return clip(t, 0.75f, 0.75f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODW00: return f([=](float) { return m; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODW25: return f([=](float t) { return clip(t, m, 0.25f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODW50: return f([=](float t) { return clip(t, m, 0.5f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODW75: return f([=](float t) { return clip(t, m, 0.75f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASEMODVEL: return f([=](float t) { return clip(t, m, vel); });
        // The velocity counterparts of the PHASEMODW curves.
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELW00: return f([=](float) { return vel; });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELW25: return f([=](float t) { return clip(t, vel, 0.25f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELW50: return f([=](float t) { return clip(t, vel, 0.5f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELW75: return f([=](float t) { return clip(t, vel, 0.75f); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_PHASEVELMOD: return f([=](float t) { return clip(t, vel, m); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_ORDER2: return f([=](float t) { return detail::power(t, 2); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_ORDER3: return f([=](float t) { return detail::power(t, 3); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_ORDER4: return f([=](float t) { return detail::power(t, 4); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_ORDER5: return f([=](float t) { return detail::power(t, 5); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_ORDER6: return f([=](float t) { return detail::power(t, 6); });
        case S::STSAMPLE_TIMESTRETCH_INTERPOL_ORDER7: return f([=](float t) { return detail::power(t, 7); });
        default: return f([](float) { return 0.0f; });
    }
}

// The weight of curve type at t.
inline float shapeWeight(int32_t type, float t, float m, float vel) {
    return withCurve(type, m, vel, [t](auto curve) { return curve(t); });
}

// The weights of n positions at once: t[k] becomes the weight at t[k].
// One choice of the curve for all of them, so that the loop is the
// curve's arithmetic alone.
inline void shapeWeights(int32_t type, float *t, uint32_t n, float m, float vel) {
    withCurve(type, m, vel, [t, n](auto curve) {
        for (uint32_t k = 0; k < n; ++k) t[k] = curve(t[k]);
    });
}

}  // namespace grainshape

#endif
