#include "voice/VoiceFilter.h"

#include <cmath>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "host/ModuleState.h"
#include "voice/Simd.h"
#include "voice/StSampleVoice.h"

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

// The state of a filter gone quiet or wrong: tiny values (on their way to
// denormals) and values past any sound go to 0.
float tidy(float x) {
    const float a = std::fabs(x);
    return a > 1e-20f && a < 1e12f ? x : 0.0f;
}

constexpr bool isOnePole(int type) {
    return type == StFilter::STFILTER_TYPE_LPF_1P || type == StFilter::STFILTER_TYPE_HPF_1P;
}

constexpr bool isFourPole(int type) {
    return type == StFilter::STFILTER_TYPE_LPF_4P || type == StFilter::STFILTER_TYPE_HPF_4P;
}

// Every type is one linear map of two integrators (s1 band, s2 low): the
// next state is M s + b x, and the integrators' mean over a step is the
// filter's band (v1) and low (v2) output, so a tap is
// y = w1 (s1 + s1') + w2 (s2 + s2') + d x. The one-pole types use s2 alone.
// Which taps a type reads:
constexpr bool readsBand(int type) {
    return type == StFilter::STFILTER_TYPE_BPF_2P || type == StFilter::STFILTER_TYPE_BRF_2P ||
           type == StFilter::STFILTER_TYPE_HPF_2P || type == StFilter::STFILTER_TYPE_HPF_4P;
}
constexpr bool readsLow(int type) { return type != StFilter::STFILTER_TYPE_BPF_2P && type != StFilter::STFILTER_TYPE_BRF_2P; }
constexpr bool readsInput(int type) {
    return type == StFilter::STFILTER_TYPE_HPF_2P || type == StFilter::STFILTER_TYPE_HPF_4P ||
           type == StFilter::STFILTER_TYPE_BRF_2P || type == StFilter::STFILTER_TYPE_HPF_1P;
}

// A 2x2 matrix [[a b] [c d]] and a 2-vector.
struct Mat {
    float a, b, c, d;
};
struct Vec {
    float x, y;
};
inline Mat operator*(const Mat &p, const Mat &q) {
    return {p.a * q.a + p.b * q.c, p.a * q.b + p.b * q.d, p.c * q.a + p.d * q.c, p.c * q.b + p.d * q.d};
}
inline Vec operator*(const Mat &p, const Vec &v) { return {p.a * v.x + p.b * v.y, p.c * v.x + p.d * v.y}; }

// The map in the registers' layout: a state register holds
// [s1 left, s1 right, s2 left, s2 right], an input register [xL xR xL xR].
// M s is diag * s + cross * swapHalves(s).
struct Map {
    simd::F4 diag, cross;
};
inline Map mapOf(const Mat &m) { return {simd::setr(m.a, m.a, m.d, m.d), simd::setr(m.b, m.b, m.c, m.c)}; }
inline simd::F4 column(const Vec &v) { return simd::setr(v.x, v.x, v.y, v.y); }
inline simd::F4 apply(const Map &m, simd::F4 s) {
    return simd::add(simd::mul(m.diag, s), simd::mul(m.cross, simd::swapHalves(s)));
}

// What the filter runs with: the map for one frame and, so that the state
// moves four frames in one step (one multiply and two adds between a state
// and the next instead of four times that), M^4 and the inputs' share
// M^3 b .. b of it.
struct Coefs {
    Map m1, m4;
    simd::F4 b, in0, in1, in2;  // b, M^3 b, M^2 b, M b
    simd::F4 w1, w2, d;
};

template <int Type>
Coefs coefsOf(float g, float k) {
    Mat m{};
    Vec b{};
    float w1 = 0.0f, w2 = 0.0f, d = 0.0f;
    if constexpr (isOnePole(Type)) {
        // s2' = (1 - 2G) s2 + 2G x, G = g / (1 + g).
        const float G = g / (1.0f + g);
        m.d = 1.0f - 2.0f * G;
        b.y = 2.0f * G;
        w2 = Type == StFilter::STFILTER_TYPE_HPF_1P ? -0.5f : 0.5f;
        d = Type == StFilter::STFILTER_TYPE_HPF_1P ? 1.0f : 0.0f;
    } else {
        // The trapezoidal state-variable filter:
        // v1 = a1 s1 - a2 s2 + a2 x (band), v2 = a2 s1 + (1 - a3) s2 + a3 x (low).
        const float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
        m = {2.0f * a1 - 1.0f, -2.0f * a2, 2.0f * a2, 1.0f - 2.0f * a3};
        b = {2.0f * a2, 2.0f * a3};
        if constexpr (Type == StFilter::STFILTER_TYPE_LPF_2P || Type == StFilter::STFILTER_TYPE_LPF_4P) {
            w2 = 0.5f;
        } else if constexpr (Type == StFilter::STFILTER_TYPE_BPF_2P) {
            w1 = 0.5f * k;  // k v1: 1 at the centre
        } else if constexpr (Type == StFilter::STFILTER_TYPE_BRF_2P) {
            w1 = -0.5f * k, d = 1.0f;  // x - k v1
        } else {
            w1 = -0.5f * k, w2 = -0.5f, d = 1.0f;  // x - k v1 - v2
        }
    }
    const Mat m2 = m * m;
    const Vec mb = m * b, m2b = m2 * b;
    Coefs c;
    c.m1 = mapOf(m);
    c.m4 = mapOf(m2 * m2);
    c.b = column(b);
    c.in0 = column(m * m2b);
    c.in1 = column(m2b);
    c.in2 = column(mb);
    c.w1 = simd::set1(w1);
    c.w2 = simd::set1(w2);
    c.d = simd::set1(d);
    return c;
}

// The coefficients for g and k held steady: made once and kept in the
// voice's state while they stay.
template <int Type>
Coefs steadyCoefs(VoiceFilter &f, float g, float k) {
    static_assert(sizeof(Coefs) <= sizeof f.steady, "VoiceFilter::steady holds a Coefs");
    Coefs c;
    if (g == f.steadyG && k == f.steadyK && f.steadyKind == Type) {
        std::memcpy(&c, f.steady, sizeof c);
    } else {
        c = coefsOf<Type>(g, k);
        std::memcpy(f.steady, &c, sizeof c);
        f.steadyG = g, f.steadyK = k, f.steadyKind = Type;
    }
    return c;
}

// The taps of two frames from the sums of their states t0, t1 (each
// [s1L s1R s2L s2R] + the next) and their input x [xL0 xR0 xL1 xR1]:
// [yL0 yR0 yL1 yR1]. With t1 = t0 it gives one frame in the low half.
template <int Type>
inline simd::F4 taps(const Coefs &c, simd::F4 t0, simd::F4 t1, simd::F4 x) {
    simd::F4 y = simd::zero();
    if constexpr (readsLow(Type)) y = simd::mul(c.w2, simd::movehl(t1, t0));
    if constexpr (readsBand(Type)) y = simd::add(y, simd::mul(c.w1, simd::movelh(t0, t1)));
    if constexpr (readsInput(Type)) y = simd::add(y, simd::mul(c.d, x));
    return y;
}

// Four frames of one stage, both channels: x01, x23 in, y01, y23 out (they
// may be the same registers). The state after the four frames comes from s
// in one step; the three between, which only the taps read, follow one
// frame at a time beside it.
template <int Type>
inline void four(const Coefs &c, simd::F4 &s, simd::F4 x01, simd::F4 x23, simd::F4 &y01, simd::F4 &y23) {
    using namespace simd;
    const F4 x0 = movelh(x01, x01), x1 = movehl(x01, x01), x2 = movelh(x23, x23), x3 = movehl(x23, x23);
    const F4 inputs = add(add(mul(c.in0, x0), mul(c.in1, x1)), add(mul(c.in2, x2), mul(c.b, x3)));
    const F4 s4 = add(add(mul(c.m4.diag, s), inputs), mul(c.m4.cross, swapHalves(s)));
    const F4 s1 = add(apply(c.m1, s), mul(c.b, x0));
    const F4 s2 = add(apply(c.m1, s1), mul(c.b, x1));
    const F4 s3 = add(apply(c.m1, s2), mul(c.b, x2));
    y01 = taps<Type>(c, add(s, s1), add(s1, s2), x01);
    y23 = taps<Type>(c, add(s2, s3), add(s3, s4), x23);
    s = s4;
}

// One frame of one stage: x [xL xR . .] in, the taps in the low half.
template <int Type>
inline simd::F4 one(const Coefs &c, simd::F4 &s, simd::F4 x) {
    using namespace simd;
    const F4 next = add(apply(c.m1, s), mul(c.b, movelh(x, x)));
    const F4 t = add(s, next);
    s = next;
    return taps<Type>(c, t, t, x);
}

// Frames between new coefficients while they move: making them (a division
// and the map's powers) costs about as much as filtering a dozen frames.
// Each set is one the filter is stable with; a 1 ms block at 48 kHz takes two.
constexpr uint32_t STEP_FRAMES = 32;

// Adds n frames of in, filtered, to out. Type: an StFilter type; Ramp: the
// coefficients move across the frames (in steps of STEP_FRAMES, each a set
// the filter is stable with); Mix: the dry signal is mixed in (moving per
// frame).
template <int Type, bool Ramp, bool Mix>
void run(VoiceFilter &f, const float *in, float *out, uint32_t n) {
    using namespace simd;
    float g = f.g, k = f.k;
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
    Coefs c = Ramp ? Coefs{} : steadyCoefs<Type>(f, g, k);
    for (uint32_t i = 0; i < n;) {
        const uint32_t m = Ramp ? (n - i < STEP_FRAMES ? n - i : STEP_FRAMES) : n;
        if constexpr (Ramp) {
            // The values the ramp reaches at the end of these frames.
            g += f.gStep * static_cast<float>(m);
            k += f.kStep * static_cast<float>(m);
            c = coefsOf<Type>(g, k);
        }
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
    }
    storeu(f.state, s1);
    storeu(f.state + 4, s2);
}

template <int Type>
void runType(VoiceFilter &f, const float *in, float *out, uint32_t n) {
    const bool ramp = f.gStep != 0.0f || f.kStep != 0.0f;
    const bool mix = f.mixStep != 0.0f || f.mix != 1.0f;
    if (ramp)
        mix ? run<Type, true, true>(f, in, out, n) : run<Type, true, false>(f, in, out, n);
    else
        mix ? run<Type, false, true>(f, in, out, n) : run<Type, false, false>(f, in, out, n);
}

}  // namespace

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
    while (frames > 0) {
        const uint32_t n = frames < CHUNK_FRAMES ? frames : CHUNK_FRAMES;
        std::memset(scratch, 0, 2 * sizeof(float) * n);
        v.renderDry(scratch, n, amp);
        uint32_t done = 0;
        while (done < n) {
            if (self->blockLeft == 0) {
                // The dry render may have changed the voice's zone (the
                // links themselves stay as they are through the call).
                if (v.sample != zone) {
                    zone = v.sample;
                    f = StFilter::ofZone(zone);
                }
                self->update(v, f);
                if (!self->active) {
                    // Faded out: the rest passes as it is.
                    for (uint32_t i = 2 * done; i < 2 * n; ++i) out[i] += scratch[i];
                    break;
                }
            }
            const uint32_t m = self->blockLeft < n - done ? self->blockLeft : n - done;
            self->process(scratch + 2 * done, out + 2 * done, m);
            self->blockLeft -= m;
            done += m;
        }
        frames -= n;
        out += 2 * static_cast<size_t>(n);
    }
    return true;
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
            float fc = cutoff * std::exp2(cents * (1.0f / 1200.0f));
            const float top = MAX_CUTOFF_RATIO * rate;
            if (!(fc < top)) fc = top;  // NaN too
            if (!(fc > StFilter::MIN_CUTOFF)) fc = StFilter::MIN_CUTOFF;
            lastG = std::tan(PI * fc / rate);
        }
        gEnd = lastG;
        if (!(dB > 0.0f)) dB = 0.0f;
        if (dB > StFilter::MAX_RESONANCE) dB = StFilter::MAX_RESONANCE;
        // The 4-pole types share the peak between their stages.
        if (isFourPole(kind)) dB *= 0.5f;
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
    // Where the ramps got to, exactly; then the state tidied.
    const float fn = static_cast<float>(n);
    g += gStep * fn;
    k += kStep * fn;
    mix += mixStep * fn;
    for (float &s : state) s = tidy(s);
}
