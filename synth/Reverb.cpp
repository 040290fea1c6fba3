#include "Reverb.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// The classic Freeverb tunings, in frames at 44.1 kHz: mutually prime
// lengths of 25 to 37 ms for the combs, 5 to 13 ms for the all-passes.
const int COMB_FRAMES[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
const int ALL_PASS_FRAMES[4] = {556, 441, 341, 225};
const int STEREO_SPREAD = 23;
const double TUNING_RATE = 44100.0;

const float ALL_PASS_FEEDBACK = 0.5f;
// What goes into the combs, and what comes out at level 1: together they
// set the tail's loudness beside the dry sound (measured beside FluidSynth
// at its defaults, see bench/effects_vs_fluidsynth.sh).
const float INPUT_GAIN = 0.015f;
const float OUTPUT_GAIN = 2.7f;
// The damping filter's coefficient at damp 1.
const double DAMP_SCALE = 0.4;

// Values this small are silence; left alone they decay into denormals,
// which some processors compute a hundred times slower.
inline float flush(float v) { return std::fabs(v) < 1e-20f ? 0.0f : v; }

}  // namespace

Reverb::Reverb(double sampleRate, const Settings &settings)
    : sampleRate_(sampleRate), settings_(settings), level_(std::clamp(settings.level, 0.0, 1.0)) {
    gain_ = static_cast<float>(level_);
    build();
}

void Reverb::setSampleRate(double sampleRate) {
    sampleRate_ = sampleRate;
    build();
}

void Reverb::setLevel(double level) noexcept {
    // NaN fails every comparison: it leaves the level as it was.
    if (level >= 0.0 || level < 0.0) level_ = std::clamp(level, 0.0, 1.0);
}

void Reverb::build() {
    const double scale = std::max(sampleRate_, 1.0) / TUNING_RATE;
    const double room = std::clamp(settings_.roomSize, 0.0, 1.0);
    decayTime_ = 1.02 * std::pow(8.0, room - 0.2);
    damp_ = static_cast<float>(std::clamp(settings_.damp, 0.0, 1.0) * DAMP_SCALE);
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < COMBS; ++i) {
            Comb &c = combs_[side][i];
            const auto n = static_cast<size_t>(std::max(1L, std::lround((COMB_FRAMES[i] + side * STEREO_SPREAD) * scale)));
            c.line.assign(n, 0.0f);
            // -60 dB after decayTime: each pass round the loop loses its share.
            c.feedback = static_cast<float>(std::pow(10.0, -3.0 * static_cast<double>(n) / (sampleRate_ * decayTime_)));
        }
        for (int i = 0; i < ALL_PASSES; ++i) {
            const auto n =
                static_cast<size_t>(std::max(1L, std::lround((ALL_PASS_FRAMES[i] + side * STEREO_SPREAD) * scale)));
            allPasses_[side][i].line.assign(n, 0.0f);
        }
    }
    clear();
}

void Reverb::clear() noexcept {
    for (auto &side : combs_)
        for (Comb &c : side) {
            std::fill(c.line.begin(), c.line.end(), 0.0f);
            c.at = 0;
            c.low = 0.0f;
        }
    for (auto &side : allPasses_)
        for (AllPass &a : side) {
            std::fill(a.line.begin(), a.line.end(), 0.0f);
            a.at = 0;
        }
}

float Reverb::runSide(Comb *combs, AllPass *allPasses, float x) noexcept {
    float sum = 0.0f;
    for (int i = 0; i < COMBS; ++i) {
        Comb &c = combs[i];
        const float y = c.line[c.at];
        c.low = flush(y * (1.0f - damp_) + c.low * damp_);
        c.line[c.at] = x + c.low * c.feedback;
        if (++c.at == c.line.size()) c.at = 0;
        sum += y;
    }
    for (int i = 0; i < ALL_PASSES; ++i) {
        AllPass &a = allPasses[i];
        const float b = a.line[a.at];
        a.line[a.at] = flush(sum + b * ALL_PASS_FEEDBACK);
        if (++a.at == a.line.size()) a.at = 0;
        sum = b - sum;
    }
    return sum;
}

void Reverb::process(const float *in, float *out, uint32_t frames) noexcept {
    if (frames == 0) return;
    const auto width = static_cast<float>(std::clamp(settings_.width, 0.0, 1.0));
    const float target = static_cast<float>(level_);
    const float step = (target - gain_) / static_cast<float>(frames);
    float gain = gain_;
    for (uint32_t i = 0; i < frames; ++i) {
        const float x = in[i] * INPUT_GAIN;
        const float l = runSide(combs_[0], allPasses_[0], x);
        const float r = runSide(combs_[1], allPasses_[1], x);
        gain += step;
        const float same = gain * OUTPUT_GAIN * (0.5f + 0.5f * width), other = gain * OUTPUT_GAIN * 0.5f * (1.0f - width);
        out[2 * i] += l * same + r * other;
        out[2 * i + 1] += r * same + l * other;
    }
    gain_ = target;
}

}  // namespace velmora
