#include "EffectsBus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora {

namespace {

// Below this peak (-140 dB) the reverb's output is silence ...
const float SILENT = 1e-7f;
// ... once it has stayed there this long.
const double SILENT_SECONDS = 0.05;

}  // namespace

EffectsBus::EffectsBus(const Options &options)
    : options_(options), reverb_(options.sampleRate, options.reverbSettings),
      chorus_(options.sampleRate, options.chorusSettings) {
    const size_t n = std::max<uint32_t>(options_.maxFrames, 1);
    reverbIn_.assign(n, 0.0f);
    chorusIn_.assign(n, 0.0f);
    before_.assign(2 * n, 0.0f);
    wet_.assign(2 * n, 0.0f);
}

void EffectsBus::begin(uint32_t frames) noexcept {
    frames_ = std::min<uint32_t>(frames, static_cast<uint32_t>(reverbIn_.size()));
    reverbFed_ = chorusFed_ = false;
}

void EffectsBus::before(const float *mix) noexcept { std::memcpy(before_.data(), mix, sizeof(float) * 2 * frames_); }

void EffectsBus::after(const float *mix, float reverbSend, float chorusSend) noexcept {
    // The buses take the channel's mono sum, as a voice's send does.
    // A channel that added nothing (no voice sounding) feeds nothing: the
    // effects may fall idle while it keeps its sends.
    auto feed = [&](std::vector<float> &bus, bool &fed, float send) {
        if (!fed) std::fill(bus.begin(), bus.begin() + frames_, 0.0f);
        const float g = 0.5f * send;
        bool heard = false;
        for (uint32_t i = 0; i < frames_; ++i) {
            const float part = (mix[2 * i] - before_[2 * i]) + (mix[2 * i + 1] - before_[2 * i + 1]);
            heard = heard || part != 0.0f;
            bus[i] += g * part;
        }
        fed = fed || heard;
    };
    if (options_.reverb && reverbSend > 0.0f) feed(reverbIn_, reverbFed_, reverbSend);
    if (options_.chorus && chorusSend > 0.0f) feed(chorusIn_, chorusFed_, chorusSend);
}

void EffectsBus::end(float *mix) noexcept {
    const bool reverb = reverbFed_ || !reverbIdle_;
    const bool chorus = chorusFed_ || !chorusIdle_;
    if (!reverb && !chorus) return;
    const uint32_t n = frames_;
    std::fill(wet_.begin(), wet_.begin() + 2 * n, 0.0f);
    if (reverb) {
        if (!reverbFed_) std::fill(reverbIn_.begin(), reverbIn_.begin() + n, 0.0f);
        reverb_.process(reverbIn_.data(), wet_.data(), n);
    }
    float peak = 0.0f;
    bool finite = true;
    for (uint32_t i = 0; i < 2 * n; ++i) {
        const float v = std::fabs(wet_[i]);
        finite = finite && v <= 3.4e38f;  // false for NaN too
        peak = std::max(peak, v);
    }
    if (chorus) {
        if (!chorusFed_) std::fill(chorusIn_.begin(), chorusIn_.begin() + n, 0.0f);
        chorus_.process(chorusIn_.data(), wet_.data(), n);
        for (uint32_t i = 0; i < 2 * n; ++i) finite = finite && std::fabs(wet_[i]) <= 3.4e38f;
    }
    if (!finite) {
        reverb_.clear();
        chorus_.clear();
        reverbIdle_ = chorusIdle_ = true;
        reverbQuiet_ = chorusQuiet_ = 0;
        return;
    }
    for (uint32_t i = 0; i < 2 * n; ++i) mix[i] += wet_[i];

    if (reverb) {
        reverbIdle_ = false;
        reverbQuiet_ = reverbFed_ || peak >= SILENT ? 0 : reverbQuiet_ + n;
        if (reverbQuiet_ >= SILENT_SECONDS * options_.sampleRate) {
            reverb_.clear();
            reverbIdle_ = true;
        }
    }
    if (chorus) {
        // Unfed for longer than its longest delay, the chorus reads nothing
        // but the silence it was given last.
        chorusIdle_ = false;
        chorusQuiet_ = chorusFed_ ? 0 : chorusQuiet_ + n;
        if (chorusQuiet_ > chorus_.longestDelay()) chorusIdle_ = true;
    }
}

}  // namespace velmora
