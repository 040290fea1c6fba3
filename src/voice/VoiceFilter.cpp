#include "voice/VoiceFilter.h"

#include <cmath>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "host/ModuleState.h"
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

// One 2-pole stage as a linear map of its two integrators: the next state
// is M s + b x and the output c s + d x. The trapezoidal state-variable
// filter written this way has two multiply-adds between one state and the
// next instead of four.
struct Stage {
    float m11, m12, m21, m22, b1, b2, c1, c2, d;
};

template <int Type>
inline Stage stageOf(float g, float k) {
    const float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
    Stage st;
    st.m11 = 2.0f * a1 - 1.0f;
    st.m12 = -2.0f * a2;
    st.b1 = 2.0f * a2;
    st.m21 = 2.0f * a2;
    st.m22 = 1.0f - 2.0f * a3;
    st.b2 = 2.0f * a3;
    // v1 = a1 s1 - a2 s2 + a2 x (band), v2 = a2 s1 + (1 - a3) s2 + a3 x (low).
    if constexpr (Type == StFilter::STFILTER_TYPE_LPF_2P || Type == StFilter::STFILTER_TYPE_LPF_4P) {
        st.c1 = st.c2 = st.d = 0.0f;  // tick reads v2 as the integrators' mean
    } else if constexpr (Type == StFilter::STFILTER_TYPE_HPF_2P || Type == StFilter::STFILTER_TYPE_HPF_4P) {
        // x - k v1 - v2
        st.c1 = -k * a1 - a2, st.c2 = k * a2 - (1.0f - a3), st.d = 1.0f - k * a2 - a3;
    } else {
        // Band-pass k v1 (1 at the centre), notch x - k v1: tick reads v1
        // as the integrators' mean.
        st.c1 = 0.5f * k, st.c2 = 0.0f, st.d = 0.0f;
    }
    return st;
}

// One sample. The integrators' mean over the step is the filter's own
// band (v1) and low (v2) output: the low-pass, band-pass and notch taps are
// read from it, cheaper than from the output row.
template <int Type>
inline float tick(const Stage &st, float &s1, float &s2, float x) {
    const float n1 = st.m11 * s1 + (st.m12 * s2 + st.b1 * x);
    const float n2 = st.m21 * s1 + (st.m22 * s2 + st.b2 * x);
    float y;
    if constexpr (Type == StFilter::STFILTER_TYPE_LPF_2P || Type == StFilter::STFILTER_TYPE_LPF_4P)
        y = 0.5f * (s2 + n2);
    else if constexpr (Type == StFilter::STFILTER_TYPE_BPF_2P)
        y = st.c1 * (s1 + n1);  // c1 = k / 2
    else if constexpr (Type == StFilter::STFILTER_TYPE_BRF_2P)
        y = x - st.c1 * (s1 + n1);
    else
        y = st.c1 * s1 + st.c2 * s2 + st.d * x;
    s1 = n1;
    s2 = n2;
    return y;
}

// The trapezoidal one-pole: the next state (1 - 2G) s + 2G x, the low-pass
// output (1 - G) s + G x, G = g / (1 + g).
template <bool High>
inline float onePole(float &s, float x, float G) {
    const float lp = (1.0f - G) * s + G * x;
    s = (1.0f - 2.0f * G) * s + 2.0f * G * x;
    return High ? x - lp : lp;
}

constexpr bool isOnePole(int type) {
    return type == StFilter::STFILTER_TYPE_LPF_1P || type == StFilter::STFILTER_TYPE_HPF_1P;
}

constexpr bool isFourPole(int type) {
    return type == StFilter::STFILTER_TYPE_LPF_4P || type == StFilter::STFILTER_TYPE_HPF_4P;
}

// Frames between new coefficients while they move: a division and a dozen
// products each time instead of every frame.
constexpr uint32_t STEP_FRAMES = 8;

// Adds n frames of in, filtered, to out. Type: an StFilter type; Ramp: the
// coefficients move across the frames (in steps of STEP_FRAMES, each a set
// the filter is stable with); Mix: the dry signal is mixed in (moving per
// frame).
template <int Type, bool Ramp, bool Mix>
void run(VoiceFilter &f, const float *in, float *out, uint32_t n) {
    float g = f.g, k = f.k, mix = f.mix;
    const float dm = f.mixStep;
    // The state in locals: out may alias nothing the compiler can tell.
    float s0 = f.state[0], s1 = f.state[1], s2 = f.state[2], s3 = f.state[3];
    float s4 = f.state[4], s5 = f.state[5], s6 = f.state[6], s7 = f.state[7];
    for (uint32_t i = 0; i < n;) {
        const uint32_t m = Ramp ? (n - i < STEP_FRAMES ? n - i : STEP_FRAMES) : n;
        if constexpr (Ramp) {
            // The values the ramp reaches at the end of these frames.
            g += f.gStep * static_cast<float>(m);
            k += f.kStep * static_cast<float>(m);
        }
        Stage st{};
        float G = 0.0f;
        if constexpr (isOnePole(Type))
            G = g / (1.0f + g);
        else
            st = stageOf<Type>(g, k);
        const float *x = in + 2 * i;
        float *y = out + 2 * i;
        for (uint32_t j = 0; j < m; ++j) {
            const float xL = x[2 * j], xR = x[2 * j + 1];
            float yL, yR;
            if constexpr (isOnePole(Type)) {
                constexpr bool high = Type == StFilter::STFILTER_TYPE_HPF_1P;
                yL = onePole<high>(s0, xL, G);
                yR = onePole<high>(s2, xR, G);
            } else {
                yL = tick<Type>(st, s0, s1, xL);
                yR = tick<Type>(st, s2, s3, xR);
                if constexpr (isFourPole(Type)) {
                    yL = tick<Type>(st, s4, s5, yL);
                    yR = tick<Type>(st, s6, s7, yR);
                }
            }
            if constexpr (Mix) {
                mix += dm;
                y[2 * j] += xL + mix * (yL - xL);
                y[2 * j + 1] += xR + mix * (yR - xR);
            } else {
                y[2 * j] += yL;
                y[2 * j + 1] += yR;
            }
        }
        i += m;
    }
    f.state[0] = s0, f.state[1] = s1, f.state[2] = s2, f.state[3] = s3;
    f.state[4] = s4, f.state[5] = s5, f.state[6] = s6, f.state[7] = s7;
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
    const StFilter *f = StFilter::ofZone(v.sample);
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
                // The dry render may have changed the voice's zone.
                self->update(v, StFilter::ofZone(v.sample));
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
