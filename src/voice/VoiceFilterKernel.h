// The arithmetic of VoiceFilter: the coefficients of a trapezoidal
// state-variable filter for each StFilter type, and the loops that run it
// over both channels, four frames a step. Shared by the filter's own pass
// over a block of dry frames and by the voice's render loops, which hand
// their frames to the filter as they make them (VoiceFilter::take).
#ifndef VELMORA_VOICE_VOICEFILTERKERNEL_H
#define VELMORA_VOICE_VOICEFILTERKERNEL_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "voice/Simd.h"
#include "voice/VoiceFilter.h"

namespace filterkernel {

// The state of a filter gone quiet or wrong: tiny values (on their way to
// denormals) and values past any sound go to 0.
inline float tidy(float x) {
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
constexpr bool readsLow(int type) {
    return type != StFilter::STFILTER_TYPE_BPF_2P && type != StFilter::STFILTER_TYPE_BRF_2P;
}
constexpr bool readsInput(int type) {
    return type == StFilter::STFILTER_TYPE_HPF_2P || type == StFilter::STFILTER_TYPE_HPF_4P ||
           type == StFilter::STFILTER_TYPE_BRF_2P || type == StFilter::STFILTER_TYPE_HPF_1P;
}

// The filter's 2x2 map [[a b] [c d]] in the registers' layout: a state
// register holds [s1 left, s1 right, s2 left, s2 right], an input register
// [xL xR xL xR]. M s is diag * s + cross * swapHalves(s), diag [a a d d],
// cross [b b c c]. A column vector (x, y) is [x x y y], and so is a row
// vector. Each lane takes the products and sums the scalar formulas take
// (an addition's two sides may swap: it rounds alike).
struct Map {
    simd::F4 diag, cross;
};
inline simd::F4 apply(const Map &m, simd::F4 s) {
    return simd::add(simd::mul(m.diag, s), simd::mul(m.cross, simd::swapHalves(s)));
}
inline Map operator*(const Map &p, const Map &q) {
    using namespace simd;
    return {add(mul(p.diag, q.diag), mul(p.cross, swapHalves(q.cross))),
            add(mul(p.diag, q.cross), mul(p.cross, swapHalves(q.diag)))};
}
// The row r times the map: [r.x a + r.y c, r.x b + r.y d].
inline simd::F4 rowTimes(simd::F4 r, const Map &m) {
    using namespace simd;
    return add(mul(r, m.diag), mul(swapHalves(r), swapHalves(m.cross)));
}
// r.x v.x + r.y v.y in every lane.
inline simd::F4 dot(simd::F4 r, simd::F4 v) {
    const simd::F4 p = simd::mul(r, v);
    return simd::add(p, simd::swapHalves(p));
}
// [a0 a1 b2 b3]
inline simd::F4 halves(simd::F4 a, simd::F4 b) { return simd::movehl(b, simd::swapHalves(a)); }

// What the filter runs with. One frame: the map, the input's share b and
// the taps. Four frames in one step, from the state s and the inputs
// x01 [xL0 xR0 xL1 xR1], x23 and their halves swapped (x10, x32): the
// state after them, M^4 s + M^3 b x0 + M^2 b x1 + M b x2 + b x3 (one
// multiply and two adds between a state and the next instead of four
// times that), and the four outputs straight from s and the inputs, so
// that the three states between are never made.
struct Coefs {
    Map m1;
    simd::F4 b, w1, w2, d;
    Map m4;
    simd::F4 in01, in10, in23, in32;
    // y01 = y01s s + y01t swapHalves(s) + c0 x01 + h0hi x10;
    // y23 = y23s s + y23t swapHalves(s) + c0 x23 + h0hi x32 + h1 x01 + h02 x10.
    simd::F4 y01s, y01t, y23s, y23t;
    simd::F4 c0, h0hi, h1, h02;
};

template <int Type>
Coefs coefsOf(float g, float k) {
    float ma = 0.0f, mb = 0.0f, mc = 0.0f, md = 0.0f, bx = 0.0f, by = 0.0f;
    float w1 = 0.0f, w2 = 0.0f, d = 0.0f;
    if constexpr (isOnePole(Type)) {
        // s2' = (1 - 2G) s2 + 2G x, G = g / (1 + g).
        const float G = g / (1.0f + g);
        md = 1.0f - 2.0f * G;
        by = 2.0f * G;
        w2 = Type == StFilter::STFILTER_TYPE_HPF_1P ? -0.5f : 0.5f;
        d = Type == StFilter::STFILTER_TYPE_HPF_1P ? 1.0f : 0.0f;
    } else {
        // The trapezoidal state-variable filter:
        // v1 = a1 s1 - a2 s2 + a2 x (band), v2 = a2 s1 + (1 - a3) s2 + a3 x (low).
        const float a1 = 1.0f / (1.0f + g * (g + k)), a2 = g * a1, a3 = g * a2;
        ma = 2.0f * a1 - 1.0f, mb = -2.0f * a2, mc = 2.0f * a2, md = 1.0f - 2.0f * a3;
        bx = 2.0f * a2, by = 2.0f * a3;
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
    using namespace simd;
    Coefs c;
    c.m1 = {setr(ma, ma, md, md), setr(mb, mb, mc, mc)};
    c.b = setr(bx, bx, by, by);
    c.w1 = set1(w1);
    c.w2 = set1(w2);
    c.d = set1(d);
    const Map m2 = c.m1 * c.m1;
    c.m4 = m2 * m2;
    const F4 Mb = apply(c.m1, c.b), M2b = apply(m2, c.b), M3b = apply(c.m1, M2b);
    c.in01 = halves(M3b, M2b);
    c.in10 = halves(M2b, M3b);
    c.in23 = halves(Mb, c.b);
    c.in32 = halves(c.b, Mb);
    // Frame t's output is w (s_t + s_t+1) + d x_t with s_t+1 = M s_t + b x_t:
    // r_t s + c0 x_t + the sum over j < t of h_(t-1-j) x_j, where
    // r_t = w (I + M) M^t and h_n = r_n b.
    const float rx = w1 * (1.0f + ma) + w2 * mc, ry = w1 * mb + w2 * (1.0f + md);
    const F4 r0 = setr(rx, rx, ry, ry), r1 = rowTimes(r0, c.m1), r2 = rowTimes(r1, c.m1), r3 = rowTimes(r2, c.m1);
    c.y01s = halves(r0, r1);
    c.y01t = halves(swapHalves(r0), swapHalves(r1));
    c.y23s = halves(r2, r3);
    c.y23t = halves(swapHalves(r2), swapHalves(r3));
    const F4 h0 = dot(r0, c.b);
    c.c0 = set1(w1 * bx + w2 * by + d);
    c.h0hi = halves(zero(), h0);
    c.h1 = dot(r1, c.b);
    c.h02 = halves(h0, dot(r2, c.b));
    return c;
}

// The coefficients for g and k: made once and kept in the filter's state
// while they stay (for a ramp, while its frames stay in one step).
template <int Type>
__attribute__((noinline)) void makeCoefs(VoiceFilter &f, float g, float k) {
    static_assert(sizeof(Coefs) <= sizeof f.steady && alignof(Coefs) <= 16, "VoiceFilter::steady holds a Coefs");
    new (f.steady) Coefs(coefsOf<Type>(g, k));
    f.steadyG = g, f.steadyK = k, f.steadyKind = Type;
}
template <int Type>
inline const Coefs &coefsFor(VoiceFilter &f, float g, float k) {
    if (g != f.steadyG || k != f.steadyK || f.steadyKind != Type) makeCoefs<Type>(f, g, k);
    return *std::launder(reinterpret_cast<const Coefs *>(f.steady));
}

// Frames between new coefficients while they move: making them (a division
// and the map's powers) costs about as much as filtering a dozen frames.
// Each set is one the filter is stable with; a 1 ms block at 48 kHz takes
// two. The steps are counted from the block's start, wherever the frames
// between come from.
constexpr uint32_t STEP_FRAMES = 32;

// The coefficients for the frames of the block from at on; m: at most how
// many of them they hold for (the rest of their step).
template <int Type>
inline const Coefs &coefsAt(VoiceFilter &f, uint32_t at, uint32_t &m) {
    if (!f.ramps()) return coefsFor<Type>(f, f.g, f.k);
    // The values the ramp reaches at the end of the step.
    uint32_t end = (at / STEP_FRAMES + 1) * STEP_FRAMES;
    if (end > f.blockLen) end = f.blockLen;
    if (end - at < m) m = end - at;
    const float t = static_cast<float>(end);
    return coefsFor<Type>(f, f.gStart + f.gStep * t, f.kStart + f.kStep * t);
}

// The taps of two frames from the sums of their states t0, t1 (each
// [s1L s1R s2L s2R] + the next) and their input x [xL0 xR0 xL1 xR1]:
// [yL0 yR0 yL1 yR1]. With t1 = t0 it gives one frame in the low half.
template <int Type>
__attribute__((always_inline)) inline simd::F4 taps(const Coefs &c, simd::F4 t0, simd::F4 t1, simd::F4 x) {
    simd::F4 y = simd::zero();
    if constexpr (readsLow(Type)) y = simd::mul(c.w2, simd::movehl(t1, t0));
    if constexpr (readsBand(Type)) y = simd::add(y, simd::mul(c.w1, simd::movelh(t0, t1)));
    if constexpr (readsInput(Type)) y = simd::add(y, simd::mul(c.d, x));
    return y;
}

// Four frames of one stage, both channels: x01, x23 in, y01, y23 out (they
// may be the same registers).
template <int Type>
__attribute__((always_inline)) inline void four(const Coefs &c, simd::F4 &s, simd::F4 x01, simd::F4 x23, simd::F4 &y01, simd::F4 &y23) {
    using namespace simd;
    const F4 t = swapHalves(s), x10 = swapHalves(x01), x32 = swapHalves(x23);
    const F4 inputs = add(add(mul(c.in01, x01), mul(c.in10, x10)), add(mul(c.in23, x23), mul(c.in32, x32)));
    const F4 s4 = add(add(mul(c.m4.diag, s), inputs), mul(c.m4.cross, t));
    const F4 fromS01 = add(mul(c.y01s, s), mul(c.y01t, t)), fromS23 = add(mul(c.y23s, s), mul(c.y23t, t));
    y01 = add(add(fromS01, mul(c.c0, x01)), mul(c.h0hi, x10));
    y23 = add(add(fromS23, add(mul(c.c0, x23), mul(c.h0hi, x32))), add(mul(c.h1, x01), mul(c.h02, x10)));
    s = s4;
}

// One frame of one stage: x [xL xR . .] in, the taps in the low half.
template <int Type>
__attribute__((always_inline)) inline simd::F4 one(const Coefs &c, simd::F4 &s, simd::F4 x) {
    using namespace simd;
    const F4 next = add(apply(c.m1, s), mul(c.b, movelh(x, x)));
    const F4 t = add(s, next);
    s = next;
    return taps<Type>(c, t, t, x);
}

// Adds m frames from src, filtered with c, to out (stages s1, s2). A
// source gives the next two frames ([L0 R0 L1 R1], two()) or the next one
// ([L R . .], one()).
template <int Type, class Source>
__attribute__((always_inline)) inline void filterFrom(const Coefs &c, simd::F4 &stage1, simd::F4 &stage2, Source &source, float *out, uint32_t m) {
    using namespace simd;
    // Copies of their own, which the loop keeps in registers.
    Source src = source;
    F4 s1 = stage1, s2 = stage2;
    float *const fours = out + 2 * static_cast<size_t>(m & ~3u);
    for (; out != fours; out += 8) {
        const F4 x01 = src.two();
        const F4 x23 = src.two();
        F4 y01, y23;
        four<Type>(c, s1, x01, x23, y01, y23);
        if constexpr (isFourPole(Type)) four<Type>(c, s2, y01, y23, y01, y23);
        storeu(out, add(loadu(out), y01));
        storeu(out + 4, add(loadu(out + 4), y23));
    }
    for (uint32_t j = m & 3u; j > 0; --j, out += 2) {
        F4 y = one<Type>(c, s1, src.one());
        if constexpr (isFourPole(Type)) y = one<Type>(c, s2, y);
        storel(out, add(loadl(zero(), out), y));
    }
    source = src;
    stage1 = s1;
    stage2 = s2;
}

// The frames of one block (n of them, at most what is left of it) from src
// through a filter of this type at full mix; or, with Fixed, n frames
// through the steady coefficients of g and k that the last block had.
template <int Type, bool Fixed, class Source>
__attribute__((always_inline)) inline void takeFrames(VoiceFilter &f, Source &src, float *out, uint32_t n, float g,
                                                      float k) {
    simd::F4 s1 = simd::loadu(f.state), s2 = simd::loadu(f.state + 4);
    if (Fixed || !f.ramps()) {
        filterFrom<Type>(coefsFor<Type>(f, g, k), s1, s2, src, out, n);
    } else {
        uint32_t at = f.blockLen - f.blockLeft;
        for (uint32_t i = 0; i < n;) {
            uint32_t m = n - i;
            const Coefs &c = coefsAt<Type>(f, at, m);
            filterFrom<Type>(c, s1, s2, src, out + 2 * static_cast<size_t>(i), m);
            i += m;
            at += m;
        }
    }
    simd::storeu(f.state, s1);
    simd::storeu(f.state + 4, s2);
    if (!Fixed) f.advance(n);
}

template <bool Fixed, class Source>
void takeOfType(VoiceFilter &f, Source &src, float *o, uint32_t n, float g, float k) {
    switch (f.kind) {
        case StFilter::STFILTER_TYPE_LPF_4P: takeFrames<StFilter::STFILTER_TYPE_LPF_4P, Fixed>(f, src, o, n, g, k); break;
        case StFilter::STFILTER_TYPE_HPF_2P: takeFrames<StFilter::STFILTER_TYPE_HPF_2P, Fixed>(f, src, o, n, g, k); break;
        case StFilter::STFILTER_TYPE_HPF_4P: takeFrames<StFilter::STFILTER_TYPE_HPF_4P, Fixed>(f, src, o, n, g, k); break;
        case StFilter::STFILTER_TYPE_BPF_2P: takeFrames<StFilter::STFILTER_TYPE_BPF_2P, Fixed>(f, src, o, n, g, k); break;
        case StFilter::STFILTER_TYPE_BRF_2P: takeFrames<StFilter::STFILTER_TYPE_BRF_2P, Fixed>(f, src, o, n, g, k); break;
        case StFilter::STFILTER_TYPE_LPF_1P: takeFrames<StFilter::STFILTER_TYPE_LPF_1P, Fixed>(f, src, o, n, g, k); break;
        case StFilter::STFILTER_TYPE_HPF_1P: takeFrames<StFilter::STFILTER_TYPE_HPF_1P, Fixed>(f, src, o, n, g, k); break;
        default: takeFrames<StFilter::STFILTER_TYPE_LPF_2P, Fixed>(f, src, o, n, g, k); break;
    }
}

}  // namespace filterkernel

template <class Source>
uint32_t VoiceFilter::take(float *at, uint32_t count, Source &src) {
    Pass &p = pass;
    VoiceFilter &f = *p.self;
    const uint32_t from = static_cast<uint32_t>((at - p.dry) / 2);
    // The frames before these go first.
    f.flush(from);
    float *out = p.out + 2 * static_cast<size_t>(from);
    uint32_t taken = 0;
    while (taken < count && f.openBlock()) {
        uint32_t n = f.blockLeft < count - taken ? f.blockLeft : count - taken;
        if (n < count - taken && (n & 3u) != 0 && !f.restart && !f.ramps()) {
            // A steady block ends inside these frames, in the middle of a
            // four-frame step. The next block's update runs now: it finds
            // what it would find at the block's start, as nothing it reads
            // moves within one render loop's frames. While the coefficients
            // stay, the frames go on across the blocks in one go.
            const float g = f.g, k = f.k;
            f.blockLeft = 0;
            f.beginBlock();
            if (f.active && f.mix == 1.0f && f.mixStep == 0.0f && !f.ramps() && f.g == g && f.k == k) {
                f.blockLeft += n;
                n = f.blockLeft < count - taken ? f.blockLeft : count - taken;
            } else {
                // The last block's frames with its own coefficients.
                filterkernel::takeOfType<true>(f, src, out + 2 * static_cast<size_t>(taken), n, g, k);
                taken += n;
                continue;
            }
        }
        filterkernel::takeOfType<false>(f, src, out + 2 * static_cast<size_t>(taken), n, f.g, f.k);
        f.blockLeft -= n;
        taken += n;
    }
    p.done = from + taken;
    return taken;
}

#endif
