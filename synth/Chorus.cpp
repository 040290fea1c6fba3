/*
 * Writes mono input into a circular delay line, reads it back at several sine-swung delays and
 * adds the panned copies to interleaved stereo output. build() turns the rate and settings into
 * the line's size, the delays in frames and the pan gains; the constructor clamps the settings
 * before calling it. The write position, phase and gain carry over between process() calls, so
 * blocks join without a break.
 */
#include "Chorus.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// The shortest delay: long enough that no copy ever reads ahead of the
// input, short enough to stay a chorus rather than an echo.
const double SHORTEST_MS = 3.0;
// The output of one copy at level 1 (measured beside FluidSynth at its
// defaults, see bench/effects_vs_fluidsynth.sh).
const float COPY_GAIN = 4.0f;

// Zeroes tiny values so that a fading tail leaves no subnormal floats in the line, which many
// processors handle slowly.
inline float flush(float v) { return std::fabs(v) < 1e-20f ? 0.0f : v; }

}  // namespace

Chorus::Chorus(double sampleRate, const Settings &settings)
    : sampleRate_(sampleRate), settings_(settings), level_(std::clamp(settings.level, 0.0, 10.0)) {
    // Starting at the target keeps the first block from ramping.
    gain_ = static_cast<float>(level_);
    settings_.voices = std::clamp(settings_.voices, 0, MAX_VOICES);
    settings_.speed = std::clamp(settings_.speed, 0.1, 5.0);
    settings_.depth = std::clamp(settings_.depth, 0.0, 256.0);
    build();
}

void Chorus::setSampleRate(double sampleRate) {
    sampleRate_ = sampleRate;
    build();
}

void Chorus::setLevel(double level) noexcept {
    // NaN fails both comparisons, so it leaves the previous level in place.
    if (level >= 0.0 || level < 0.0) level_ = std::clamp(level, 0.0, 10.0);
}

void Chorus::build() {
    const double rate = std::max(sampleRate_, 1.0);
    shortest_ = SHORTEST_MS * 0.001 * rate;
    swing_ = settings_.depth * 0.001 * rate;
    // Interpolation also reads one frame past the whole delay, hence the margin. At 44100 Hz and
    // the default depth, 132.3 + 352.8 rounds up to 486, giving 488 and a line of 512.
    longest_ = static_cast<uint32_t>(std::ceil(shortest_ + swing_)) + 2;
    uint32_t size = 1;
    while (size < longest_ + 2) size <<= 1;
    line_.assign(size, 0.0f);
    mask_ = size - 1;
    step_ = settings_.speed / rate;
    // Copies spread evenly from left to right at constant power; one copy
    // plays in the middle.
    const int n = settings_.voices;
    left_.assign(static_cast<size_t>(n), 0.0f);
    right_.assign(static_cast<size_t>(n), 0.0f);
    for (int v = 0; v < n; ++v) {
        const double pan = n > 1 ? static_cast<double>(v) / (n - 1) : 0.5;
        left_[static_cast<size_t>(v)] = static_cast<float>(std::cos(pan * M_PI / 2));
        right_[static_cast<size_t>(v)] = static_cast<float>(std::sin(pan * M_PI / 2));
    }
    clear();
}

void Chorus::clear() noexcept {
    std::fill(line_.begin(), line_.end(), 0.0f);
    at_ = 0;
    phase_ = 0.0;
}

void Chorus::process(const float *in, float *out, uint32_t frames) noexcept {
    if (frames == 0) return;
    const int n = settings_.voices;
    const float target = static_cast<float>(level_);
    const float step = (target - gain_) / static_cast<float>(frames);
    float gain = gain_;
    for (uint32_t i = 0; i < frames; ++i) {
        line_[at_] = flush(in[i]);
        float l = 0.0f, r = 0.0f;
        for (int v = 0; v < n; ++v) {
            const double sine = std::sin(2.0 * M_PI * (phase_ + static_cast<double>(v) / n));
            const double delay = shortest_ + 0.5 * swing_ * (1.0 + sine);
            const double whole = std::floor(delay);
            const auto frac = static_cast<float>(delay - whole);
            const uint32_t back = static_cast<uint32_t>(whole);
            // The unsigned subtraction may wrap below zero; the mask still finds the right slot
            // because the line's length is a power of two.
            const float a = line_[(at_ - back) & mask_], b = line_[(at_ - back - 1) & mask_];
            const float y = a + frac * (b - a);
            l += y * left_[static_cast<size_t>(v)];
            r += y * right_[static_cast<size_t>(v)];
        }
        gain += step;
        out[2 * i] += l * gain * COPY_GAIN;
        out[2 * i + 1] += r * gain * COPY_GAIN;
        at_ = (at_ + 1) & mask_;
        phase_ += step_;
        if (phase_ >= 1.0) phase_ -= 1.0;
    }
    // Lands exactly on the target, dropping the rounding error the added steps gather.
    gain_ = target;
}

}  // namespace velmora
