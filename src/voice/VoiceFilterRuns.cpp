// The frames of the render's tight loops for the voice's filter: each
// source makes them with the operations the loop in StSampleVoiceRender.cpp
// makes them with, two or one at a time as VoiceFilter::take asks.
#include "voice/VoiceFilterRuns.h"

#include <cstring>

#include "voice/VoiceFilterKernel.h"
#include "voice/VoiceLanes.h"

namespace filterruns {

namespace {

using voicelanes::IndexPair;
using voicelanes::IndexQuad;
using voicelanes::LinearAt;
using voicelanes::loadPair;
using voicelanes::loadQuad;
using voicelanes::Pair;
using voicelanes::Quad;

// The frames of a mono run as addMonoRun makes them, for the voice's
// filter: two or one at a time as VoiceFilter::take asks.
template <typename At>
struct MonoRunSource {
    At at;
    float pos, step, gL, gR;
    float v = 0.0f;  // the last frame's value
    __attribute__((always_inline)) simd::F4 two() {
        const float v0 = at(pos);
        pos += step;
        v = at(pos);
        pos += step;
        return simd::mul(simd::setr(v0, v0, v, v), simd::setr(gL, gR, gL, gR));
    }
    __attribute__((always_inline)) simd::F4 one() {
        v = at(pos);
        pos += step;
        return simd::mul(simd::setr(v, v, 0.0f, 0.0f), simd::setr(gL, gR, 0.0f, 0.0f));
    }
};

// The frames of a steady run as addFrames makes them, for the voice's
// filter: two or one at a time as VoiceFilter::take asks.
template <bool Stereo, bool Linear, bool Unity>
struct FrameRunSource {
    const float *d;
    size_t stride;
    float stepL, stepR, stepDelta, g;
    float pos, step, gainL, gainR;
    float lastL, lastR;
    FrameRunSource(const Course &c, const Motion &m)
        : d(c.d), stride(c.stride), stepL(c.stepL), stepR(c.stepR), stepDelta(c.stepDelta), g(c.g), pos(m.pos),
          step(m.step), gainL(m.gainL), gainR(m.gainR), lastL(m.lastL), lastR(m.lastR) {}
    Motion motion() const { return Motion{pos, step, gainL, gainR, lastL, lastR}; }
    __attribute__((always_inline)) void next() {
        const uint32_t i = static_cast<uint32_t>(pos);
        const float *fi = d + i * stride;
        float L = fi[0];
        float R = Stereo ? fi[1] : L;
        if (Linear) {
            const float Lj = fi[stride];
            const float Rj = Stereo ? fi[stride + 1] : Lj;
            const float frac = pos - static_cast<float>(i);
            L = L + frac * (Lj - L);
            R = R + frac * (Rj - R);
        }
        lastL = Unity ? gainL * L : g * gainL * L;
        lastR = Unity ? gainR * R : gainR * R * g;
        gainL += stepL;
        gainR += stepR;
        pos += step;
        step += stepDelta;
    }
    __attribute__((always_inline)) simd::F4 two() {
        next();
        const float l0 = lastL, r0 = lastR;
        next();
        return simd::setr(l0, r0, lastL, lastR);
    }
    __attribute__((always_inline)) simd::F4 one() {
        next();
        return simd::setr(lastL, lastR, 0.0f, 0.0f);
    }
};

// The frames of addStereoPairs, for the voice's filter, two at a time in
// the four lanes of a vector: each lane takes the operations its frame
// and channel take there, so the frames come out the same.
struct StereoPairSource {
    const float *d;
    float pos, step, delta;  // what both lanes of the pairs hold
    Pair gain, gainStep, last;
    StereoPairSource(const Course &c, const Motion &m)
        : d(c.d), pos(m.pos), step(m.step), delta(c.stepDelta), gain{m.gainL, m.gainR}, gainStep{c.stepL, c.stepR},
          last{m.lastL, m.lastR} {}
    Motion motion() const { return Motion{pos, step, gain[0], gain[1], last[0], last[1]}; }
    __attribute__((always_inline)) simd::F4 two() {
        const float p0 = pos;
        pos += step;
        step += delta;
        const float p1 = pos;
        pos += step;
        step += delta;
        const Pair g0 = gain;
        gain += gainStep;
        const Pair g1 = gain;
        gain += gainStep;
        const Quad at = {p0, p0, p1, p1};
        const IndexQuad i = __builtin_convertvector(at, IndexQuad);
        const Quad frac = at - __builtin_convertvector(i, Quad);
        // Each frame and the next lie in four floats.
        const Quad f0 = loadQuad(d + 2 * static_cast<size_t>(static_cast<uint32_t>(i[0])));
        const Quad f1 = loadQuad(d + 2 * static_cast<size_t>(static_cast<uint32_t>(i[2])));
        const Quad a = __builtin_shufflevector(f0, f1, 0, 1, 4, 5);
        const Quad b = __builtin_shufflevector(f0, f1, 2, 3, 6, 7);
        const Quad g = {g0[0], g0[1], g1[0], g1[1]};
        const Quad y = g * (a + frac * (b - a));
        last = Pair{y[2], y[3]};
        simd::F4 v;
        std::memcpy(&v, &y, sizeof v);
        return v;
    }
    __attribute__((always_inline)) simd::F4 one() {
        const Pair at = {pos, pos};
        const IndexPair i = __builtin_convertvector(at, IndexPair);
        const float *fi = d + 2 * static_cast<size_t>(static_cast<uint32_t>(i[0]));
        const Pair a = loadPair(fi);
        const Pair b = loadPair(fi + 2);
        const Pair frac = at - __builtin_convertvector(i, Pair);
        last = gain * (a + frac * (b - a));
        gain += gainStep;
        pos += step;
        step += delta;
        return simd::setr(last[0], last[1], 0.0f, 0.0f);
    }
};

}  // namespace

uint32_t steady(const Course &c, bool stereo, bool linear, bool indexFits, float *o, uint32_t n, Motion &m) {
    if (!linear || c.g != 1.0f) return 0;
    if (stereo) {
        if (c.stride != 2 || !indexFits) return 0;
        StereoPairSource r(c, m);
        const uint32_t t = VoiceFilter::take(o, n, r);
        m = r.motion();
        return t;
    }
    FrameRunSource<false, true, true> r(c, m);
    const uint32_t t = VoiceFilter::take(o, n, r);
    m = r.motion();
    return t;
}

uint32_t monoRun(const float *d, float *o, float &pos, float step, uint32_t n, float gL, float gR, float &v) {
    MonoRunSource<LinearAt> src{LinearAt{d}, pos, step, gL, gR};
    const uint32_t t = VoiceFilter::take(o, n, src);
    pos = src.pos;
    v = src.v;
    return t;
}

}  // namespace filterruns
