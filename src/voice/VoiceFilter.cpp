#include "voice/VoiceFilter.h"

#include <cmath>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "host/ModuleState.h"
#include "voice/Simd.h"
#include "voice/StSampleVoice.h"
#include "voice/VoiceFilterKernel.h"

namespace {

constexpr float PI = 3.14159265358979f;
constexpr float SQRT2 = 1.41421356f;

// Voice to its filter state; changed and read under modelMutex. Node-based:
// a state stays where it is while other voices come and go.
std::unordered_map<const StSampleVoice *, VoiceFilter> &states() {
    static std::unordered_map<const StSampleVoice *, VoiceFilter> map;
    return map;
}

// What the voice renders before it is filtered. One render pass at a time
// (the model lock), so one block serves every voice.
float scratch[2 * VoiceFilter::CHUNK_FRAMES];

// Adds n frames of in (at most what is left of the block), filtered, to
// out. Mix: the dry signal is mixed in (moving per frame).
template <int Type, bool Mix>
void run(VoiceFilter &f, const float *in, float *out, uint32_t n) {
    using namespace simd;
    using namespace filterkernel;
    const float mix0 = f.mix, dm = f.mixStep;
    // Frames t and t + 1 as they go out: y, or with the dry x mixed in.
    auto wet = [mix0, dm](uint32_t t, F4 x, F4 y) {
        if constexpr (Mix) {
            const float ma = mix0 + dm * static_cast<float>(t + 1), mb = mix0 + dm * static_cast<float>(t + 2);
            y = add(x, mul(setr(ma, ma, mb, mb), sub(y, x)));
        }
        return y;
    };
    F4 s1 = loadu(f.state), s2 = loadu(f.state + 4);
    uint32_t at = f.blockLen - f.blockLeft;
    for (uint32_t i = 0; i < n;) {
        uint32_t m = n - i;
        const Coefs &c = coefsAt<Type>(f, at, m);
        uint32_t j = i;
        for (const uint32_t end = i + (m & ~3u); j < end; j += 4) {
            const F4 x01 = loadu(in + 2 * j), x23 = loadu(in + 2 * j + 4);
            F4 y01, y23;
            four<Type>(c, s1, x01, x23, y01, y23);
            if constexpr (isFourPole(Type)) four<Type>(c, s2, y01, y23, y01, y23);
            storeu(out + 2 * j, add(loadu(out + 2 * j), wet(j, x01, y01)));
            storeu(out + 2 * j + 4, add(loadu(out + 2 * j + 4), wet(j + 2, x23, y23)));
        }
        for (; j < i + m; ++j) {
            const F4 x = loadl(zero(), in + 2 * j);
            F4 y = one<Type>(c, s1, x);
            if constexpr (isFourPole(Type)) y = one<Type>(c, s2, y);
            storel(out + 2 * j, add(loadl(zero(), out + 2 * j), wet(j, x, y)));
        }
        i += m;
        at += m;
    }
    storeu(f.state, s1);
    storeu(f.state + 4, s2);
}

template <int Type>
void runType(VoiceFilter &f, const float *in, float *out, uint32_t n) {
    if (f.mixStep != 0.0f || f.mix != 1.0f)
        run<Type, true>(f, in, out, n);
    else
        run<Type, false>(f, in, out, n);
}

// 2^x within a few parts in 10^7 (near a float's own rounding), for the
// cutoff each block: a polynomial on the fraction, the whole part in the
// exponent. NaN stays NaN, far below gives 0 and far above infinity.
float exp2Near(float x) {
    if (!(x >= -126.0f)) return x != x ? x : 0.0f;
    if (x >= 128.0f) return HUGE_VALF;
    int32_t i = static_cast<int32_t>(x);
    if (static_cast<float>(i) > x) --i;
    const float f = x - static_cast<float>(i);
    const float p =
        1.0f +
        f * (0.693146944f +
             f * (0.240230456f + f * (0.0554806292f + f * (0.00968418643f + f * (0.00123913318f + f * 0.000218657849f)))));
    const uint32_t bits = static_cast<uint32_t>(i + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// tan(pi r) for r in 0..0.5 within a few parts in 10^7: an odd polynomial
// up to pi / 4, and above it the reciprocal of the tangent of what is left
// to pi / 2 (0.5 - r is exact there).
float tanPi(float r) {
    const bool high = r > 0.25f;
    const float x = PI * (high ? 0.5f - r : r);
    const float z = x * x;
    const float t =
        x + x * z *
                (0.333333254f +
                 z * (0.133343801f + z * (0.0537738279f + z * (0.0231648553f + z * (0.00509192748f + z * 0.00825469568f)))));
    return high ? 1.0f / t : t;
}

}  // namespace

VoiceFilter::Pass VoiceFilter::pass;

void VoiceFilter::voiceMade(const StSampleVoice *v) {
    // A voice may be made before the module has its mutexes (the white-box
    // hosts make some on their own).
    if (vok::host != nullptr && vok::modelMutex != nullptr) {
        vok::ModelLock lock;
        states().emplace(std::piecewise_construct, std::forward_as_tuple(v), std::forward_as_tuple());
    } else {
        states().emplace(std::piecewise_construct, std::forward_as_tuple(v), std::forward_as_tuple());
    }
}

void VoiceFilter::voiceGoing(const StSampleVoice *v) {
    auto drop = [v]() {
        auto &map = states();
        const auto it = map.find(v);
        if (it == map.end()) return;
        it->second.setActive(false);
        map.erase(it);
    };
    if (vok::host != nullptr && vok::modelMutex != nullptr) {
        vok::ModelLock lock;
        drop();
    } else {
        drop();
    }
}

VoiceFilter *VoiceFilter::of(const StSampleVoice *v) {
    auto &map = states();
    const auto it = map.find(v);
    return it != map.end() ? &it->second : nullptr;
}

void VoiceFilter::prepare(const StSampleVoice *v) {
    VoiceFilter *self;
    {
        vok::ModelLock lock;
        self = of(v);
    }
    if (self != nullptr && self->env.curve == nullptr)
        self->env.curve = static_cast<VOK_Envelope *>(vok::host->hostNewObjectByName(nullptr, "Envelope"));
}

void VoiceFilter::noteStarted(const StSampleVoice *v) {
    if (VoiceFilter *f = of(v)) f->restart = true;
}

void VoiceFilter::adsrGoing(const StADSR *adsr) {
    vok::ModelLock lock;
    for (auto &entry : states())
        if (entry.second.env.adsr == adsr) entry.second.env.detach();
}

void VoiceFilter::lfoGoing(const StLFO *l) {
    vok::ModelLock lock;
    for (auto &entry : states())
        if (entry.second.lfo.lfo == l) entry.second.lfo.detach();
}

float VoiceFilter::dampingOf(float dB) {
    // The peak of a 2-pole low-pass with quality Q stands at
    // Q^2 / sqrt(Q^2 - 1/4) above its pass band (for Q above 1/sqrt 2);
    // solved for Q at a peak of P.
    const float P = std::pow(10.0f, dB * 0.05f);
    if (!(P > 1.0f)) return SQRT2;
    const float q2 = 0.5f * P * (P + std::sqrt(P * P - 1.0f));
    return 1.0f / std::sqrt(q2);
}

void VoiceFilter::clearState() { std::memset(state, 0, sizeof state); }

bool VoiceFilter::render(StSampleVoice &v, float *out, uint32_t frames, float amp) {
    VoiceFilter *self = of(&v);
    if (self == nullptr) return false;
    const StSample *zone = v.sample;
    const StFilter *f = StFilter::ofZone(zone);
    if ((f == nullptr || f->enabled == 0) && !self->active) {
        // The note sounds unfiltered: a filter that turns on later fades in.
        self->restart = false;
        return false;
    }
    // The live offsets stay as they are through the call (their setters
    // take the model lock the call holds).
    self->playerLive = v.player != nullptr ? StFilter::liveOf(v.player) : nullptr;
    self->voiceLive = StFilter::liveOf(&v);
    Pass &p = pass;
    p.voice = &v;
    p.zone = zone;
    p.filter = f;
    p.dry = scratch;
    while (frames > 0) {
        const uint32_t n = frames < CHUNK_FRAMES ? frames : CHUNK_FRAMES;
        // The scratch block is all zeros here: flush clears what it takes.
        p.self = self;
        p.out = out;
        p.done = 0;
        v.renderDry(scratch, n, amp);
        self->flush(n);
        p.self = nullptr;
        frames -= n;
        out += 2 * static_cast<size_t>(n);
    }
    return true;
}

void VoiceFilter::beginBlock() {
    for (float &s : state) s = filterkernel::tidy(s);
    Pass &p = pass;
    // The dry render may have changed the voice's zone (the links
    // themselves stay as they are through the call).
    if (p.voice->sample != p.zone) {
        p.zone = p.voice->sample;
        p.filter = StFilter::ofZone(p.zone);
    }
    update(*p.voice, p.filter);
}

void VoiceFilter::flush(uint32_t upTo) {
    Pass &p = pass;
    while (p.done < upTo) {
        openBlock();
        const uint32_t m = blockLeft < upTo - p.done ? blockLeft : upTo - p.done;
        float *in = p.dry + 2 * static_cast<size_t>(p.done);
        float *out = p.out + 2 * static_cast<size_t>(p.done);
        if (active) {
            process(in, out, m);
        } else {
            // Faded out: the block passes as it is.
            for (uint32_t i = 0; i < 2 * m; ++i) out[i] += in[i];
        }
        std::memset(in, 0, 2 * sizeof(float) * m);
        blockLeft -= m;
        p.done += m;
    }
}

void VoiceFilter::begin(const StSampleVoice &v, const StFilter *f) {
    // Cutoffs and resonances are never negative: the first update computes.
    lastCutoff = lastDb = -1.0f;
    // A note starts filtered; a filter that turns on within a note fades in.
    mix = mixEnd = restart ? 1.0f : 0.0f;
    restart = false;
    released = v.released;
    clearState();
    kind = f->type;
    env.start(f->envADSR, 0.0f, true);
    if (released != 0) env.noteOff();
    lfo.start(f->lfo, true);
    setActive(true);
}

void VoiceFilter::update(const StSampleVoice &v, const StFilter *f) {
    const float rate = v.mixRate >= 1.0f ? v.mixRate : 1.0f;
    const float framesPerBlock = rate * 0.001f;
    const uint32_t len = framesPerBlock >= 1.0f ? static_cast<uint32_t>(framesPerBlock) : 1u;
    blockLeft = len;
    blockLen = len;
    // The last block ended where its ramps were headed.
    g = gEnd;
    k = kEnd;
    mix = mixEnd;
    const bool on = f != nullptr && f->enabled != 0;
    bool fresh = false;
    if (on && (restart || !active)) {
        begin(v, f);
        fresh = true;
    }
    mixEnd = on && f->type == kind ? 1.0f : 0.0f;
    if (on && f->type != kind && mix <= 0.0f) {
        // A new type begins from a faded-out filter.
        kind = f->type;
        clearState();
        mixEnd = 1.0f;
    }
    if (!on && mix <= 0.0f) {
        setActive(false);
        restart = false;
        clearState();
        env.detach();
        lfo.detach();
        gStep = kStep = mixStep = 0.0f;
        return;
    }
    if (f != nullptr) {
        if (v.released != 0 && released == 0) env.noteOff();
        released = v.released;
        float cents = f->velTrack * v.startBlock.velocity + f->keyTrack * (static_cast<float>(v.note) - f->keyCenter);
        if (env.isAttached()) cents += f->envDepth * env.tick() * env.adsr->intensity;
        if (lfo.isAttached()) cents += f->lfoDepth * lfo.tick();
        float dB = f->resonance;
        // The player's offsets (its channel's), then the voice's own.
        for (const StFilter::Live *live : {playerLive, voiceLive}) {
            if (live == nullptr) continue;
            cents += live->cents;
            dB += live->dB;
        }
        // The same values give the same coefficients: the functions run
        // only when something moved.
        const float cutoff = f->cutoff;
        if (cents != lastCents || cutoff != lastCutoff || rate != lastRate) {
            lastCents = cents;
            lastCutoff = cutoff;
            lastRate = rate;
            float fc = cutoff * exp2Near(cents * (1.0f / 1200.0f));
            const float top = MAX_CUTOFF_RATIO * rate;
            if (!(fc < top)) fc = top;  // NaN too
            if (!(fc > StFilter::MIN_CUTOFF)) fc = StFilter::MIN_CUTOFF;
            lastG = tanPi(fc / rate);
        }
        gEnd = lastG;
        if (!(dB > 0.0f)) dB = 0.0f;
        if (dB > StFilter::MAX_RESONANCE) dB = StFilter::MAX_RESONANCE;
        // The 4-pole types share the peak between their stages.
        if (filterkernel::isFourPole(kind)) dB *= 0.5f;
        if (dB != lastDb) {
            lastDb = dB;
            lastK = dampingOf(dB);
        }
        kEnd = lastK;
    }
    if (fresh) {
        // A state begun afresh starts at its own values.
        g = gEnd;
        k = kEnd;
    }
    gStart = g;
    kStart = k;
    const float inv = 1.0f / static_cast<float>(len);
    gStep = (gEnd - g) * inv;
    kStep = (kEnd - k) * inv;
    mixStep = (mixEnd - mix) * inv;
}

void VoiceFilter::process(const float *in, float *out, uint32_t n) {
    switch (kind) {
        case StFilter::STFILTER_TYPE_LPF_4P: runType<StFilter::STFILTER_TYPE_LPF_4P>(*this, in, out, n); break;
        case StFilter::STFILTER_TYPE_HPF_2P: runType<StFilter::STFILTER_TYPE_HPF_2P>(*this, in, out, n); break;
        case StFilter::STFILTER_TYPE_HPF_4P: runType<StFilter::STFILTER_TYPE_HPF_4P>(*this, in, out, n); break;
        case StFilter::STFILTER_TYPE_BPF_2P: runType<StFilter::STFILTER_TYPE_BPF_2P>(*this, in, out, n); break;
        case StFilter::STFILTER_TYPE_BRF_2P: runType<StFilter::STFILTER_TYPE_BRF_2P>(*this, in, out, n); break;
        case StFilter::STFILTER_TYPE_LPF_1P: runType<StFilter::STFILTER_TYPE_LPF_1P>(*this, in, out, n); break;
        case StFilter::STFILTER_TYPE_HPF_1P: runType<StFilter::STFILTER_TYPE_HPF_1P>(*this, in, out, n); break;
        default: runType<StFilter::STFILTER_TYPE_LPF_2P>(*this, in, out, n); break;
    }
    advance(n);
}
