// StSampleVoice: timestretch. The area is cut into cycles of cycleFrames
// frames on a fixed grid; each output frame mixes two grains read at the
// same phase, one in the cycle that holds the read position and one in the
// cycle after it, weighted by where the position lies in its cycle. The
// read position and the grain phase advance at independent rates, so
// playback speed and pitch are independent. A jump of the read position
// fades the old position's grains out over 512 frames.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "voice/GrainShape.h"
#include "voice/Simd.h"
#include "voice/StSampleVoice.h"
#include "voice/VoiceMath.h"

namespace {

constexpr float SMALLEST_CYCLE = 2.0f;
constexpr uint32_t JUMP_CROSSFADE_FRAMES = 512;
constexpr float JUMP_CROSSFADE_STEP = 0.001953125f;  // 1/512

struct Frame {
    float left, right;
};

// How the grains of one span read the waveform: copies of the area, so
// that the loop keeps them in registers; the loop step, which may change
// the area, refreshes them. Grains that reach past the area's end read on
// in the area that follows it (next, of nextLen frames), folded into it;
// that is the area itself until renderStretched finds another one there.
struct GrainReader {
    StSampleVoice::AreaData data;
    uint32_t areaLen;
    StSampleVoice::AreaData next;
    uint32_t nextLen;
};

// The frame at index d of the area. Areas may reach past the waveform's
// data; those frames are silent. Whole: the area lies in the data.
template <bool Stereo, bool Whole>
Frame frameAt(const StSampleVoice::AreaData &data, uint32_t d) {
    if (!Whole && d >= data.available) return {0.0f, 0.0f};
    // Mono data has one float per frame.
    const float *f = data.frames + static_cast<size_t>(d) * (Stereo ? data.stride : 1);
    return {f[0], Stereo ? f[1] : f[0]};
}

// Areas of at most this many frames, read at indices below four times
// that, keep the indices within int32_t.
constexpr uint32_t LARGEST_WHOLE_AREA = 1u << 29;
// Frame counts up to this are whole floats.
constexpr int32_t EXACT_FRAME_COUNT = 1 << 24;

// The interpolation between frames a and b.
template <bool Stereo, bool Linear>
inline __attribute__((always_inline)) Frame between(Frame a, Frame b, float frac) {
    if (!Linear) return a;
    const float left = (1.0f - frac) * a.left + frac * b.left;
    // Mono frames have both sides alike: one interpolation serves both.
    if (!Stereo) return {left, left};
    return {left, (1.0f - frac) * a.right + frac * b.right};
}

// fetchGrain at the area's last frame and past it, where the area that
// follows comes in (read cyclically); apart, so that the frames inside
// the area keep a short path.
template <bool Stereo, bool Linear, bool Whole>
__attribute__((noinline)) Frame fetchAtEnd(const GrainReader &g, uint32_t i, float frac) {
    const uint32_t len = g.areaLen;
    if (i < len) {
        const Frame a = frameAt<Stereo, Whole>(g.data, i);
        return between<Stereo, Linear>(a, Linear ? frameAt<Stereo, false>(g.next, 0) : a, frac);
    }
    const uint32_t n = g.nextLen;
    uint32_t d = i - len;
    if (d >= n) d %= n;
    const Frame a = frameAt<Stereo, false>(g.next, d);
    return between<Stereo, Linear>(a, Linear ? frameAt<Stereo, false>(g.next, d + 1 < n ? d + 1 : 0) : a, frac);
}

// One frame at fractional index x of the area, with every check: indices
// past the area's end continue in the area that follows, which grains
// read cyclically. Whole: the area lies in the data (the one that follows
// is checked).
template <bool Stereo, bool Linear, bool Whole>
inline __attribute__((always_inline)) Frame fetchGrain(const GrainReader &g, float x) {
    const uint32_t len = g.areaLen;
    if (len == 0 || !(x >= 0.0f)) return {0.0f, 0.0f};
    const uint32_t i = voicemath::truncToU32(x);
    const float frac = x - static_cast<float>(i);
    // Interpolating, the last frame reads on past the end.
    if (i >= (Linear ? len - 1 : len)) return fetchAtEnd<Stereo, Linear, Whole>(g, i, frac);
    const Frame a = frameAt<Stereo, Whole>(g.data, i);
    return between<Stereo, Linear>(a, Linear ? frameAt<Stereo, Whole>(g.data, i + 1) : a, frac);
}

// Brings a grain phase into 0..len. Phases move by at most a few cycles per
// frame; anything further, or no number at all, is folded in one step.
float reducePhase(float phase, float len) {
    for (int i = 0; i < 4 && phase >= len; ++i) phase -= len;
    // A negative phase step (a negative frequency) runs the grains backwards.
    if (phase < 0.0f) phase += len;
    if (phase >= 0.0f && phase < len) return phase;
    if (!std::isfinite(phase)) return 0.0f;
    double r = std::fmod(static_cast<double>(phase), static_cast<double>(len));
    if (r < 0.0) r += len;
    phase = static_cast<float>(r);
    return phase >= 0.0f && phase < len ? phase : 0.0f;
}

uint32_t bitsOf(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
bool sameBits(float a, float b) { return bitsOf(a) == bitsOf(b); }

// The floats next to x, a number at least 0 that is not infinite, as
// nextafter finds them (zero has nothing below it here).
float nextUp(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits += 1;
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}
float nextDown(float x) {
    if (!(x > 0.0f)) return x;
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits -= 1;
    std::memcpy(&x, &bits, sizeof bits);
    return x;
}

// The first position p >= 0 at which p / cf, as the renderer divides it,
// reaches q (a whole number, at least 1): where cycle q begins. Division
// rounds, so the product q * cf may miss it by an ulp or two either way.
float cycleEdge(float q, float cf) {
    float p = static_cast<float>(static_cast<double>(q) * static_cast<double>(cf));
    if (p / cf >= q) {
        for (float below = nextDown(p); below / cf >= q; below = nextDown(below)) p = below;
    } else {
        do p = nextUp(p);
        while (p / cf < q);
    }
    return p;
}

// The first float whose value reaches len: positions below it lie inside
// an area of len frames.
float areaEnd(uint32_t len) {
    const float f = static_cast<float>(len);
    return static_cast<double>(f) >= static_cast<double>(len) ? f : nextUp(f);
}

// Largest cycle index whose successor is still a whole float.
constexpr float LARGEST_CYCLE_INDEX = 8388608.0f;

// What a span's frames share.
struct SpanValues {
    float cf, readStep, phaseDelta, stepL, stepR, m, vel;
    int32_t shape;
    double jumpStart;  // the old position's cycle start
    float jumpFraction;
};

// What the frames carry from one to the next.
struct GrainState {
    float pos, phase, phaseStep, gainL, gainR;
    float lastL, lastR, weight;
    uint32_t jumpLeft;
    float jumpPhase;
};

// Frames a run works out together, a pass at a time.
constexpr uint32_t RUN_CHUNK = 64;

using CycleMemo = StSampleVoice::CycleMemo;

// The step rate: the reciprocal of a step (above 0) plus an ulp of the end
// it runs to. From entry i of the memo when it holds that step and ulp
// (the empty memo holds no step above 0).
double stepRate(CycleMemo &memo, int i, float step, float end) {
    const float ulp = nextUp(end) - end;
    if (!sameBits(step, memo.rateStep[i]) || !sameBits(ulp, memo.rateUlp[i])) {
        memo.rateStep[i] = step;
        memo.rateUlp[i] = ulp;
        memo.rate[i] = 1.0 / (static_cast<double>(step) + ulp);
    }
    return memo.rate[i];
}

// cycleEdge(q, cf) from the memo when it holds q and cf (q at least 1: the
// empty memo holds none).
float memoEdge(CycleMemo &memo, float q, float cf) {
    if (q != memo.edgeQ || !sameBits(cf, memo.edgeCf)) {
        memo.edgeQ = q;
        memo.edgeCf = cf;
        memo.edge = cycleEdge(q, cf);
    }
    return memo.edge;
}

// How many steps from x (0 up to end) surely stay below end, at most
// RUN_CHUNK, rate being stepRate's: while they do, each sum rounds by at
// most half an ulp of end; one step held back covers the rounding of the
// room and the rate.
uint32_t stepsBelow(float x, double rate, float end) {
    const double room = (static_cast<double>(end) - static_cast<double>(x)) * rate;
    return room >= RUN_CHUNK + 1.0 ? RUN_CHUNK : room >= 1.0 ? static_cast<uint32_t>(room) - 1 : 0;
}

// The two grains of each frame of a chunk, each side interpolated. Mono
// grains fill the left sides only: both sides are alike.
struct GrainPair {
    float aL[RUN_CHUNK], aR[RUN_CHUNK], bL[RUN_CHUNK], bR[RUN_CHUNK];
};

// index mod len for index below 4 * len, as fetchGrain folds it; without
// branches, so that it runs in vector arithmetic.
inline int32_t foldIndex(int32_t index, int32_t len) {
    index -= index >= len ? len : 0;
    index -= index >= len ? len : 0;
    index -= index >= len ? len : 0;
    return index;
}

// Where a Whole area's grains lie: each frame's at phase (in 0..cf) in the
// cycle that starts at cs (grain a) and in the one after it (grain b).
inline void grainPositions(float cs, float cf, float phase, float &xa, float &xb) {
    const double at = static_cast<double>(cs) + static_cast<double>(phase);
    xa = static_cast<float>(at);
    xb = static_cast<float>(static_cast<double>(cf) + at);
}

// Whether both grains of a run in the cycle at cs, and the frames after
// them, lie before the end of a Whole area of len frames (grain b below
// cs + 2 cf, which rounds to no more than the whole number len - 2): nothing
// to fold, and the next frame's index is one more.
inline bool grainsInside(float cs, float cf, int32_t len) {
    return len <= EXACT_FRAME_COUNT &&
           static_cast<double>(cs) + 2.0 * static_cast<double>(cf) + 2.0 <= static_cast<double>(len);
}

// The indices and fractions of n frames' grains, unfolded: where
// grainsInside holds, the indices to read.
inline void grainIndices(float cs, float cf, const float *phases, uint32_t n, int32_t *ia, int32_t *ib, float *fa,
                          float *fb) {
    for (uint32_t k = 0; k < n; ++k) {
        float xa, xb;
        grainPositions(cs, cf, phases[k], xa, xb);
        const int32_t ja = static_cast<int32_t>(xa), jb = static_cast<int32_t>(xb);
        fa[k] = xa - static_cast<float>(ja);
        fb[k] = xb - static_cast<float>(jb);
        ia[k] = ja;
        ib[k] = jb;
    }
}

// Grain a (from start) and grain b (cf after it) of n frames, frame by
// frame with fetchGrain's checks.
template <bool Stereo, bool Linear, bool Whole>
void fetchGrains(const GrainReader &g, double start, float cf, const float *phases, uint32_t n, GrainPair &p) {
    for (uint32_t k = 0; k < n; ++k) {
        const double at = start + static_cast<double>(phases[k]);
        const Frame a = fetchGrain<Stereo, Linear, Whole>(g, static_cast<float>(at));
        const Frame b = fetchGrain<Stereo, Linear, Whole>(g, static_cast<float>(static_cast<double>(cf) + at));
        p.aL[k] = a.left;
        p.bL[k] = b.left;
        if (Stereo) {
            p.aR[k] = a.right;
            p.bR[k] = b.right;
        }
    }
}

// The grains of n frames at the given phases (each in 0..cf): grain a in
// the cycle that starts at cs, grain b in the one after it. A Whole area
// (see isWhole; cs lies in it) is read in passes: the indices and
// fractions of all frames in vector arithmetic (both grains lie below
// four times the area's length), the frames at those indices, the
// interpolation. Any other area is read frame by frame with its checks.
template <bool Stereo, bool Linear, bool Whole>
void readGrains(const GrainReader &g, float cs, float cf, const float *phases, uint32_t n, GrainPair &p) {
    if (!Whole) {
        fetchGrains<Stereo, Linear, false>(g, static_cast<double>(cs), cf, phases, n, p);
        return;
    }
    const int32_t len = static_cast<int32_t>(g.areaLen);
    // The index of each grain's frame and of the one after it (the area's
    // first after its last), and the fraction between them.
    int32_t ia[RUN_CHUNK], ia1[RUN_CHUNK], ib[RUN_CHUNK], ib1[RUN_CHUNK];
    float fa[RUN_CHUNK], fb[RUN_CHUNK];
    const bool inside = grainsInside(cs, cf, len);
    grainIndices(cs, cf, phases, n, ia, ib, fa, fb);
    if (!inside) {
        for (uint32_t k = 0; k < n; ++k) {
            ia[k] = foldIndex(ia[k], len);
            ib[k] = foldIndex(ib[k], len);
            ia1[k] = ia[k] + 1 < len ? ia[k] + 1 : 0;
            ib1[k] = ib[k] + 1 < len ? ib[k] + 1 : 0;
        }
    }
    // The frames at those indices, then the interpolation between them.
    const float *f = g.data.frames;
    if (Stereo) {
        // Both sides of a frame in one copy, and of the next one; where
        // nothing folds and the frames are two floats, both frames in one.
        const size_t stride = g.data.stride;
        float qa[4 * RUN_CHUNK], qb[4 * RUN_CHUNK];
        if (Linear && inside && stride == 2) {
            for (uint32_t k = 0; k < n; ++k) {
                std::memcpy(&qa[4 * k], f + 2 * static_cast<size_t>(ia[k]), 4 * sizeof(float));
                std::memcpy(&qb[4 * k], f + 2 * static_cast<size_t>(ib[k]), 4 * sizeof(float));
            }
        } else {
            for (uint32_t k = 0; k < n; ++k) {
                const size_t i = static_cast<size_t>(ia[k]) * stride, j = static_cast<size_t>(ib[k]) * stride;
                std::memcpy(&qa[4 * k], f + i, sizeof(Frame));
                std::memcpy(&qb[4 * k], f + j, sizeof(Frame));
                if (Linear) {
                    const size_t i1 = inside ? i + stride : static_cast<size_t>(ia1[k]) * stride;
                    const size_t j1 = inside ? j + stride : static_cast<size_t>(ib1[k]) * stride;
                    std::memcpy(&qa[4 * k + 2], f + i1, sizeof(Frame));
                    std::memcpy(&qb[4 * k + 2], f + j1, sizeof(Frame));
                }
            }
        }
        for (uint32_t k = 0; k < n; ++k) {
            if (Linear) {
                p.aL[k] = (1.0f - fa[k]) * qa[4 * k] + fa[k] * qa[4 * k + 2];
                p.aR[k] = (1.0f - fa[k]) * qa[4 * k + 1] + fa[k] * qa[4 * k + 3];
                p.bL[k] = (1.0f - fb[k]) * qb[4 * k] + fb[k] * qb[4 * k + 2];
                p.bR[k] = (1.0f - fb[k]) * qb[4 * k + 1] + fb[k] * qb[4 * k + 3];
            } else {
                p.aL[k] = qa[4 * k];
                p.aR[k] = qa[4 * k + 1];
                p.bL[k] = qb[4 * k];
                p.bR[k] = qb[4 * k + 1];
            }
        }
        return;
    }
    if (!Linear) {
        for (uint32_t k = 0; k < n; ++k) {
            p.aL[k] = f[ia[k]];
            p.bL[k] = f[ib[k]];
        }
        return;
    }
    // Each frame with the one after it; where nothing folds, the two lie
    // side by side and come in one copy.
    float pa[2 * RUN_CHUNK], pb[2 * RUN_CHUNK];
    if (inside) {
        for (uint32_t k = 0; k < n; ++k) {
            std::memcpy(&pa[2 * k], f + ia[k], 2 * sizeof(float));
            std::memcpy(&pb[2 * k], f + ib[k], 2 * sizeof(float));
        }
    } else {
        for (uint32_t k = 0; k < n; ++k) {
            pa[2 * k] = f[ia[k]];
            pa[2 * k + 1] = f[ia1[k]];
            pb[2 * k] = f[ib[k]];
            pb[2 * k + 1] = f[ib1[k]];
        }
    }
    for (uint32_t k = 0; k < n; ++k) {
        p.aL[k] = (1.0f - fa[k]) * pa[2 * k] + fa[k] * pa[2 * k + 1];
        p.bL[k] = (1.0f - fb[k]) * pb[2 * k] + fb[k] * pb[2 * k + 1];
    }
}

// Turns the n positions of a chunk (in the cycle that starts at cs) into
// their crossfade weights: each position's place in the cycle, then the
// curve. Four at a time over n rounded up to four (the pad entries, which
// no one reads, hold cs); the two common curves in the same pass, with
// the operations grainshape applies, any other curve in its own.
inline void crossfadeWeights(float *weights, uint32_t n, float cs, float cf, const SpanValues &c) {
    const uint32_t padded = (n + 3) & ~3u;
    for (uint32_t k = n; k < padded; ++k) weights[k] = cs;
    const simd::F4 start = simd::set1(cs), len = simd::set1(cf);
    const bool smooth = c.shape == StSample::STSAMPLE_TIMESTRETCH_INTERPOL_SMOOTHSTEP;
    if (smooth || c.shape == StSample::STSAMPLE_TIMESTRETCH_INTERPOL_LINEAR) {
        const simd::F4 two = simd::set1(2.0f), three = simd::set1(3.0f);
        for (uint32_t k = 0; k < padded; k += 4) {
            simd::F4 t = simd::div(simd::sub(simd::loadu(weights + k), start), len);
            // t * t * (3 - 2 t)
            if (smooth) t = simd::mul(simd::mul(t, t), simd::sub(three, simd::mul(two, t)));
            simd::storeu(weights + k, t);
        }
        return;
    }
    for (uint32_t k = 0; k < padded; k += 4)
        simd::storeu(weights + k, simd::div(simd::sub(simd::loadu(weights + k), start), len));
    grainshape::shapeWeights(c.shape, weights, n, c.m, c.vel);
}

// Whether a position jump's old grains, at phases in the cycle that starts
// at start, all lie inside a Whole area of len frames (see grainsInside),
// so that the grain passes may read them. A phase carried over from
// another cycle length may lie past this one's.
bool oldGrainsInside(double start, float cf, uint32_t len, const float *phases, uint32_t n) {
    if (!(start <= static_cast<double>(EXACT_FRAME_COUNT) &&
          grainsInside(static_cast<float>(start), cf, static_cast<int32_t>(len))))
        return false;
    bool inCycle = true;
    for (uint32_t k = 0; k < n; ++k) inCycle &= phases[k] >= 0.0f && phases[k] < cf;
    return inCycle;
}

// The old grains of a position jump: at the given phases in the cycle
// that starts at start (grain a) and the one after it (grain b), each
// read as fetchGrain reads it. Where they all lie inside a Whole area
// (see grainsInside), in readGrains' passes, which read the same frames
// with the same arithmetic. Mono grains fill the left sides only.
template <bool Stereo, bool Linear, bool Whole>
void readOldGrains(const GrainReader &g, double start, float cf, const float *phases, uint32_t n, GrainPair &p) {
    if (Whole && oldGrainsInside(start, cf, g.areaLen, phases, n)) {
        readGrains<Stereo, Linear, true>(g, static_cast<float>(start), cf, phases, n, p);
        return;
    }
    fetchGrains<Stereo, Linear, Whole>(g, start, cf, phases, n, p);
}

// Adds n frames of two-float stereo grains that lie inside a Whole area
// (grainsInside) to out, as readGrains and the mix would: a grain's frame
// and the next come in one load of four floats, and the four lanes hold
// two output frames, [L R L' R'], each lane doing one side's
// interpolation and mix with the same operations in the same order.
// weights: the crossfade weights; gains per frame unless Steady. Leaves
// the last frame's mix in lastL and lastR. Not inlined, so that the run's
// frame pass keeps its state in registers.
template <bool Steady>
__attribute__((noinline)) void mixStereoInside(const float *f, float cs, float cf, const float *phases,
                                               const float *weights, const float *gainsL, const float *gainsR,
                                               float gainL, float gainR, uint32_t n, float *out, float &lastL,
                                               float &lastR) {
    int32_t ia[RUN_CHUNK], ib[RUN_CHUNK];
    float fa[RUN_CHUNK], fb[RUN_CHUNK];
    grainIndices(cs, cf, phases, n, ia, ib, fa, fb);
    const simd::F4 one = simd::set1(1.0f);
    // Frames k and k1 from their fractions, weights and gains, each given
    // as [k k k1 k1] ([left right left right] for the gains).
    auto pair = [&](uint32_t k, uint32_t k1, simd::F4 fra, simd::F4 frb, simd::F4 w, simd::F4 gains) {
        const simd::F4 xa = simd::loadu(f + 2 * static_cast<size_t>(ia[k]));
        const simd::F4 xa1 = simd::loadu(f + 2 * static_cast<size_t>(ia[k1]));
        const simd::F4 xb = simd::loadu(f + 2 * static_cast<size_t>(ib[k]));
        const simd::F4 xb1 = simd::loadu(f + 2 * static_cast<size_t>(ib[k1]));
        const simd::F4 a = simd::add(simd::mul(simd::sub(one, fra), simd::movelh(xa, xa1)),
                                    simd::mul(fra, simd::movehl(xa1, xa)));
        const simd::F4 b = simd::add(simd::mul(simd::sub(one, frb), simd::movelh(xb, xb1)),
                                    simd::mul(frb, simd::movehl(xb1, xb)));
        return simd::add(simd::mul(simd::sub(one, w), simd::mul(a, gains)), simd::mul(w, simd::mul(b, gains)));
    };
    const simd::F4 steadyGains = simd::setr(gainL, gainR, gainL, gainR);
    simd::F4 last = simd::zero();
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const simd::F4 fa4 = simd::loadu(fa + k), fb4 = simd::loadu(fb + k), w4 = simd::loadu(weights + k);
        simd::F4 g01 = steadyGains, g23 = steadyGains;
        if (!Steady) {
            const simd::F4 l4 = simd::loadu(gainsL + k), r4 = simd::loadu(gainsR + k);
            g01 = simd::unpacklo(l4, r4);
            g23 = simd::unpackhi(l4, r4);
        }
        const simd::F4 m01 =
            pair(k, k + 1, simd::unpacklo(fa4, fa4), simd::unpacklo(fb4, fb4), simd::unpacklo(w4, w4), g01);
        last = pair(k + 2, k + 3, simd::unpackhi(fa4, fa4), simd::unpackhi(fb4, fb4), simd::unpackhi(w4, w4), g23);
        float *o = out + 2 * static_cast<size_t>(k);
        simd::storeu(o, simd::add(simd::loadu(o), m01));
        simd::storeu(o + 4, simd::add(simd::loadu(o + 4), last));
    }
    // The last one to three frames: two at a time, a single one as the
    // pair of it with itself.
    bool single = false;
    for (; k < n; k += 2) {
        const uint32_t k1 = k + 1 < n ? k + 1 : k;
        auto spread = [k, k1](const float *v) { return simd::setr(v[k], v[k], v[k1], v[k1]); };
        const simd::F4 gains = Steady ? steadyGains : simd::setr(gainsL[k], gainsR[k], gainsL[k1], gainsR[k1]);
        last = pair(k, k1, spread(fa), spread(fb), spread(weights), gains);
        float *o = out + 2 * static_cast<size_t>(k);
        single = k1 == k;
        if (single) {
            simd::storel(o, simd::add(simd::loadl(simd::zero(), o), last));
        } else {
            simd::storeu(o, simd::add(simd::loadu(o), last));
        }
    }
    if (!single) last = simd::movehl(last, last);
    lastL = simd::lane0(last);
    lastR = simd::lane1(last);
}

// The old grains of a position jump as a chunk mixes them in: their
// phases (in the cycle that starts at start), the old position's
// crossfade weight u, and the frames the crossfade has left at the
// chunk's first frame.
struct OldGrains {
    const float *phases;
    float start, u;
    int32_t left;
};

// mixStereoInside for mono grains that lie inside a Whole area
// (grainsInside): four frames a turn, each lane one frame's grains, their
// interpolation and both sides' mix with the same operations in the same
// order as readGrains and the mix, which take the last zero to three.
// Jump: the old grains (inside too) are read the same way and fade out
// over the new ones.
template <bool Steady, bool Jump>
__attribute__((noinline)) void mixMonoInside(const float *f, float cs, float cf, const float *phases,
                                             const float *weights, const float *gainsL, const float *gainsR,
                                             float gainL, float gainR, const OldGrains &old, uint32_t n,
                                             float *out, float &lastL, float &lastR) {
    int32_t ia[RUN_CHUNK], ib[RUN_CHUNK], ja[Jump ? RUN_CHUNK : 1], jb[Jump ? RUN_CHUNK : 1];
    float fa[RUN_CHUNK], fb[RUN_CHUNK], ga[Jump ? RUN_CHUNK : 1], gb[Jump ? RUN_CHUNK : 1];
    grainIndices(cs, cf, phases, n, ia, ib, fa, fb);
    if (Jump) grainIndices(old.start, cf, old.phases, n, ja, jb, ga, gb);
    const simd::F4 one = simd::set1(1.0f);
    const simd::F4 steadyL = simd::set1(gainL), steadyR = simd::set1(gainR);
    const simd::F4 u = simd::set1(old.u), notU = simd::sub(one, u);
    const simd::F4 xStep = simd::set1(JUMP_CROSSFADE_STEP);
    // Four frames' grain at indices i, each with the frame after it:
    // [x0 y0 x1 y1] and [x2 y2 x3 y3], then the frames and their next ones.
    auto grains = [&](const int32_t *i, const float *frac) {
        const simd::F4 z = simd::zero();
        const simd::F4 p01 = simd::movelh(simd::loadl(z, f + i[0]), simd::loadl(z, f + i[1]));
        const simd::F4 p23 = simd::movelh(simd::loadl(z, f + i[2]), simd::loadl(z, f + i[3]));
        const simd::F4 fr = simd::loadu(frac);
        return simd::add(simd::mul(simd::sub(one, fr), simd::evens(p01, p23)),
                         simd::mul(fr, simd::odds(p01, p23)));
    };
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const simd::F4 a = grains(ia + k, fa + k), b = grains(ib + k, fb + k);
        const simd::F4 w = simd::loadu(weights + k), v = simd::sub(one, w);
        const simd::F4 gl = Steady ? steadyL : simd::loadu(gainsL + k);
        const simd::F4 gr = Steady ? steadyR : simd::loadu(gainsR + k);
        simd::F4 l = simd::add(simd::mul(v, simd::mul(a, gl)), simd::mul(w, simd::mul(b, gl)));
        simd::F4 r = simd::add(simd::mul(v, simd::mul(a, gr)), simd::mul(w, simd::mul(b, gr)));
        if (Jump) {
            const simd::F4 oa = grains(ja + k, ga + k), ob = grains(jb + k, gb + k);
            const simd::F4 oldL = simd::add(simd::mul(notU, simd::mul(oa, gl)), simd::mul(u, simd::mul(ob, gl)));
            const simd::F4 oldR = simd::add(simd::mul(notU, simd::mul(oa, gr)), simd::mul(u, simd::mul(ob, gr)));
            const int32_t x0 = old.left - 1 - static_cast<int32_t>(k);
            const simd::F4 x =
                simd::mul(simd::setr(static_cast<float>(x0), static_cast<float>(x0 - 1), static_cast<float>(x0 - 2),
                                     static_cast<float>(x0 - 3)),
                          xStep);
            const simd::F4 notX = simd::sub(one, x);
            l = simd::add(simd::mul(x, oldL), simd::mul(notX, l));
            r = simd::add(simd::mul(x, oldR), simd::mul(notX, r));
        }
        float *o = out + 2 * static_cast<size_t>(k);
        simd::storeu(o, simd::add(simd::loadu(o), simd::unpacklo(l, r)));
        const simd::F4 hi = simd::unpackhi(l, r);
        simd::storeu(o + 4, simd::add(simd::loadu(o + 4), hi));
        // [L3 R3 L3 R3]
        const simd::F4 last = simd::movehl(hi, hi);
        lastL = simd::lane0(last);
        lastR = simd::lane1(last);
    }
    for (; k < n; ++k) {
        const float a = (1.0f - fa[k]) * f[ia[k]] + fa[k] * f[ia[k] + 1];
        const float b = (1.0f - fb[k]) * f[ib[k]] + fb[k] * f[ib[k] + 1];
        const float w = weights[k];
        const float gl = Steady ? gainL : gainsL[k], gr = Steady ? gainR : gainsR[k];
        lastL = (1.0f - w) * (a * gl) + w * (b * gl);
        lastR = (1.0f - w) * (a * gr) + w * (b * gr);
        if (Jump) {
            const float oa = (1.0f - ga[k]) * f[ja[k]] + ga[k] * f[ja[k] + 1];
            const float ob = (1.0f - gb[k]) * f[jb[k]] + gb[k] * f[jb[k] + 1];
            const float oldL = (1.0f - old.u) * (oa * gl) + old.u * (ob * gl);
            const float oldR = (1.0f - old.u) * (oa * gr) + old.u * (ob * gr);
            const float x = static_cast<float>(old.left - 1 - static_cast<int32_t>(k)) * JUMP_CROSSFADE_STEP;
            lastL = x * oldL + (1.0f - x) * lastL;
            lastR = x * oldR + (1.0f - x) * lastR;
        }
        out[2 * static_cast<size_t>(k)] += lastL;
        out[2 * static_cast<size_t>(k) + 1] += lastR;
    }
}

// Renders up to count frames of one cycle: the position's cycle start cs
// holds while the position stays in lo..hi (which lies inside the area),
// so the run tests that range instead of dividing for the cycle and
// checking the area's ends. At least one frame is rendered; the run stops
// after the frame whose position leaves the range. Jump: the position-jump
// crossfade runs (count then is at most the frames it has left).
//
// Each chunk of frames goes in passes: one carries position, phases and
// gains from frame to frame, up to the frame whose position leaves the
// range; the crossfade weights, the grains and the mix that follow are
// plain arithmetic over arrays. The state lives in locals so that the
// stores to out need not be assumed to touch it. Returns the frames
// rendered.
template <bool Stereo, bool Linear, bool Whole, bool Jump>
uint32_t renderCycleRun(float *out, uint32_t count, const GrainReader &grains, const SpanValues &values, float cs,
                        float lo, float hi, GrainState &s, CycleMemo &memo) {
    const GrainReader g = grains;
    const SpanValues c = values;
    const float cf = c.cf;
    float pos = s.pos, phase = s.phase, phaseStep = s.phaseStep, gainL = s.gainL, gainR = s.gainR;
    float outL = s.lastL, outR = s.lastR, t = s.weight;
    uint32_t jumpLeft = s.jumpLeft;
    float jumpPhase = s.jumpPhase;
    // Gains and a phase step that their steps leave as they are (volume,
    // pan and pitch holding still, as they mostly do) are not carried from
    // frame to frame.
    const bool steady = sameBits(gainL + c.stepL, gainL) && sameBits(gainR + c.stepR, gainR) &&
                        sameBits(phaseStep + c.phaseDelta, phaseStep);
    // Phases inside the cycle come out of reducePhase unchanged. Read as
    // numbers, the bits of the floats from 0 up to cf are those below
    // cf's; a negative zero, which reducePhase keeps, is not among them.
    const uint32_t cfBits = bitsOf(cf);
    auto insideCycle = [cfBits](float p) { return bitsOf(p) < cfBits; };
    const bool inside = Whole && grainsInside(cs, cf, static_cast<int32_t>(g.areaLen));
    // Linear grains inside the area are read and mixed together (stereo:
    // frames of two floats).
    const bool fused = Stereo && Linear && !Jump && inside && g.data.stride == 2;
    const bool fusedMono = !Stereo && Linear && !Jump && inside;
    // Steady frames moving up count ahead how far they go unchecked.
    const bool ahead = steady && !Jump && c.readStep > 0.0f && phaseStep > 0.0f && hi > 0.0f;
    const double posRate = ahead ? stepRate(memo, 0, c.readStep, hi) : 0.0;
    const double phaseRate = ahead ? stepRate(memo, 1, phaseStep, cf) : 0.0;
    uint32_t done = 0;
    bool inRange = true;
    auto chunk = [&](auto steadyGains) {
        constexpr bool Steady = decltype(steadyGains)::value;
        // The frames' positions (to become their weights), phases and
        // gains, up to the frame whose position leaves the range.
        float weights[RUN_CHUNK], phases[RUN_CHUNK], jumpPhases[RUN_CHUNK], gainsL[RUN_CHUNK], gainsR[RUN_CHUNK];
        uint32_t frames = 0;
        auto step = [&]() {
            weights[frames] = pos;
            phases[frames] = phase;
            pos += c.readStep;
            if (!Steady) {
                gainsL[frames] = gainL;
                gainsR[frames] = gainR;
                gainL += c.stepL;
                gainR += c.stepR;
            }
            if (Jump) {
                jumpPhases[frames] = jumpPhase;
                jumpPhase += phaseStep;
                if (!insideCycle(jumpPhase)) jumpPhase = reducePhase(jumpPhase, cf);
            }
            phase += phaseStep;
            if (!Steady) phaseStep += c.phaseDelta;
            if (!insideCycle(phase)) phase = reducePhase(phase, cf);
            ++frames;
        };
        const uint32_t most = std::min(RUN_CHUNK, count - done);
        // Moving up, the position leaves through hi only; moving down,
        // through lo only; standing, not at all. Outside the range from
        // the start, it stops after one frame whichever way it moves.
        if (c.readStep > 0.0f) {
            // The frames that surely keep the position in range and the
            // phase in the cycle go without those checks.
            if (Steady && ahead && pos < hi && insideCycle(phase)) {
                const uint32_t sure =
                    std::min({most, stepsBelow(pos, posRate, hi), stepsBelow(phase, phaseRate, cf)});
                for (; frames < sure; ++frames) {
                    weights[frames] = pos;
                    phases[frames] = phase;
                    pos += c.readStep;
                    phase += phaseStep;
                }
            }
            if (frames < most) {
                do step();
                while (frames < most && pos < hi);
            }
        } else if (c.readStep < 0.0f) {
            do step();
            while (frames < most && pos >= lo);
        } else {
            const uint32_t standing = pos >= lo && pos < hi ? most : 1;
            while (frames < standing) step();
        }
        inRange = pos >= lo && pos < hi;
        crossfadeWeights(weights, frames, cs, cf, c);

        float *o = out + 2 * static_cast<size_t>(done);
        if (fused) {
            mixStereoInside<Steady>(g.data.frames, cs, cf, phases, weights, gainsL, gainsR, gainL, gainR, frames, o,
                                    outL, outR);
            t = weights[frames - 1];
            done += frames;
            return;
        }
        if (fusedMono) {
            mixMonoInside<Steady, false>(g.data.frames, cs, cf, phases, weights, gainsL, gainsR, gainL, gainR,
                                         OldGrains{}, frames, o, outL, outR);
            t = weights[frames - 1];
            done += frames;
            return;
        }
        // count is at most the frames the crossfade has left, so the
        // frames' numbers stay at or above 0, and below 2^31.
        if (Jump && !Stereo && Linear && inside && oldGrainsInside(c.jumpStart, cf, g.areaLen, jumpPhases, frames)) {
            const OldGrains old{jumpPhases, static_cast<float>(c.jumpStart), c.jumpFraction,
                                static_cast<int32_t>(jumpLeft)};
            mixMonoInside<Steady, true>(g.data.frames, cs, cf, phases, weights, gainsL, gainsR, gainL, gainR, old,
                                        frames, o, outL, outR);
            jumpLeft -= frames;
            t = weights[frames - 1];
            done += frames;
            return;
        }
        GrainPair p;
        readGrains<Stereo, Linear, Whole>(g, cs, cf, phases, frames, p);

        auto mixL = [&](uint32_t k) {
            const float w = weights[k];
            const float gl = Steady ? gainL : gainsL[k];
            return (1.0f - w) * (p.aL[k] * gl) + w * (p.bL[k] * gl);
        };
        auto mixR = [&](uint32_t k) {
            const float w = weights[k];
            const float a = Stereo ? p.aR[k] : p.aL[k], b = Stereo ? p.bR[k] : p.bL[k];
            const float gr = Steady ? gainR : gainsR[k];
            return (1.0f - w) * (a * gr) + w * (b * gr);
        };
        if (!Jump) {
            for (uint32_t k = 0; k < frames; ++k) {
                o[2 * static_cast<size_t>(k)] += mixL(k);
                o[2 * static_cast<size_t>(k) + 1] += mixR(k);
            }
            outL = mixL(frames - 1);
            outR = mixR(frames - 1);
        } else {
            // The old position's grains fade out over the new ones: read
            // as the new ones are, then mixed frame by frame.
            const float u = c.jumpFraction;
            GrainPair q;
            readOldGrains<Stereo, Linear, Whole>(g, c.jumpStart, cf, jumpPhases, frames, q);
            const int32_t left = static_cast<int32_t>(jumpLeft);
            auto mixOld = [&](uint32_t k, float newL, float newR, float &l, float &r) {
                const float x = static_cast<float>(left - 1 - static_cast<int32_t>(k)) * JUMP_CROSSFADE_STEP;
                const float gl = Steady ? gainL : gainsL[k], gr = Steady ? gainR : gainsR[k];
                const float oaR = Stereo ? q.aR[k] : q.aL[k], obR = Stereo ? q.bR[k] : q.bL[k];
                const float oldL = (1.0f - u) * (q.aL[k] * gl) + u * (q.bL[k] * gl);
                const float oldR = (1.0f - u) * (oaR * gr) + u * (obR * gr);
                l = x * oldL + (1.0f - x) * newL;
                r = x * oldR + (1.0f - x) * newR;
            };
            for (uint32_t k = 0; k < frames; ++k) {
                float l, r;
                mixOld(k, mixL(k), mixR(k), l, r);
                o[2 * static_cast<size_t>(k)] += l;
                o[2 * static_cast<size_t>(k) + 1] += r;
            }
            mixOld(frames - 1, mixL(frames - 1), mixR(frames - 1), outL, outR);
            jumpLeft -= frames;
        }
        t = weights[frames - 1];
        done += frames;
    };
    while (inRange && done < count) {
        if (steady)
            chunk(std::true_type());
        else
            chunk(std::false_type());
    }
    s = {pos, phase, phaseStep, gainL, gainR, outL, outR, t, jumpLeft, jumpPhase};
    return done;
}

// Whether the area can be read without the checks for missing frames,
// its grains (at most three cycles of cf past its start) in vector
// arithmetic.
bool isWhole(const GrainReader &g, float cf) {
    return g.areaLen >= 1 && g.areaLen <= LARGEST_WHOLE_AREA && g.data.available >= g.areaLen &&
           static_cast<double>(cf) <= static_cast<double>(g.areaLen);
}

using CycleRun = uint32_t (*)(float *, uint32_t, const GrainReader &, const SpanValues &, float, float, float,
                              GrainState &, CycleMemo &);

// renderCycleRun for each mode, indexed by cycleRunIndex.
template <size_t... I>
constexpr std::array<CycleRun, sizeof...(I)> cycleRunTable(std::index_sequence<I...>) {
    return {&renderCycleRun<(I & 8) != 0, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>...};
}
constexpr std::array<CycleRun, 16> CYCLE_RUNS = cycleRunTable(std::make_index_sequence<16>());

constexpr size_t cycleRunIndex(bool stereo, bool linear, bool whole, bool jump) {
    return (stereo ? 8 : 0) + (linear ? 4 : 0) + (whole ? 2 : 0) + (jump ? 1 : 0);
}

}  // namespace

float StSampleVoice::updateCycle() {
    const StSample &z = *sample;
    const PlayerLiveValues &p = *playerValues;
    const float a = z.timestretch + timestretch + p.timestretch;
    const float g = static_cast<float>(z.timestretchGranularity);
    const float k = z.timestretchGranularityAmount;
    cycleFrames = (g * k * (1.0f - std::fabs(a)) + g * (1.0f - k)) * (p.cycleLen * cycleLen);
    if (!(cycleFrames >= SMALLEST_CYCLE)) cycleFrames = SMALLEST_CYCLE;
    return a;
}

void StSampleVoice::startJumpCrossfade() {
    const float frames = cycleFrames >= SMALLEST_CYCLE ? cycleFrames : SMALLEST_CYCLE;
    jumpXfadeLeft = JUMP_CROSSFADE_FRAMES;
    const double cycles = std::trunc(static_cast<double>(playPos) / frames);
    jumpXfadeCycleStart = voicemath::truncToU32(cycles * frames);
    jumpXfadePhase = cyclePhase;
    jumpXfadeFraction = (playPos - static_cast<float>(jumpXfadeCycleStart)) / frames;
}

void StSampleVoice::renderStretched(float *out, uint32_t n, AreaData &data, float a, float f0, float f1,
                                    float gainL, float gainR, float stepL, float stepR) {
    const StSample &z = *sample;
    const float cf = cycleFrames;
    // Not even one cycle fits: the span stays silent and the position waits.
    if (n == 0 || !(static_cast<double>(cf) <= static_cast<double>(areaLen))) return;

    const StWaveform *w = z.waveform;
    const float base = w != nullptr ? w->baseFrequency.load() : StWaveform::DEFAULT_BASE_FREQUENCY;
    const float r = (w != nullptr ? w->sampleRate.load() : StWaveform::DEFAULT_SAMPLE_RATE) / mixRate;
    const float noteA = pitchFrom * (1.0f - f0) + pitchTo * f0;
    const float freqA = noteToFreq(noteA);

    float phaseStep, phaseDelta, readStep;
    if (z.enableStaticCyclelen != 0) {
        // The grains play at the note's pitch, as the resampling path would.
        phaseStep = freqA / base * r;
        // A pitch holding still gives the same note at the span's end.
        const float noteB = pitchFrom * (1.0f - f1) + pitchTo * f1;
        const float stepB = (sameBits(noteB, noteA) ? freqA : noteToFreq(noteB)) / base * r;
        phaseDelta = (stepB - phaseStep) / static_cast<float>(n);
        readStep = z.enableAbsoluteTimestretch != 0 ? a / framesPerBlock : phaseStep * a;
    } else {
        // One cycle per period of the note: the cycle is the pitch.
        readStep = r * a;
        phaseStep = freqA * cf / mixRate;
        phaseDelta = 0.0f;
    }
    if (!std::isfinite(phaseStep) || !std::isfinite(phaseDelta) || !std::isfinite(readStep)) {
        // No position could follow such a step.
        if (startBlock.startPending == 0) stopVoice();
        return;
    }

    float pos = playPos;
    if (!voicemath::wrapAbove(pos, areaLen) || !voicemath::wrapBelow(pos, areaLen)) return;

    GrainReader grains{data, areaLen, data, areaLen};
    // Whether grains.next names what follows the area: found when a cycle
    // first reads near the area's end, and again after each loop step.
    bool nextKnown = false;
    // Reading backwards, the area's start wraps to its end: the area
    // itself lies beyond its end. Where nothing follows, the grains go on
    // reading the area cyclically.
    auto findNext = [&]() {
        nextKnown = true;
        AreaData next;
        uint32_t nextLen;
        if (readStep >= 0.0f && followingArea(grains.data, next, nextLen) && nextLen > 0) {
            grains.next = next;
            grains.nextLen = nextLen;
        }
    };
    const bool stereo = w != nullptr && w->numChannels >= 2;
    const bool linear = z.interpolType == StSample::STSAMPLE_INTERPOL_LINEAR;
    const SpanValues c{cf,
                       readStep,
                       phaseDelta,
                       stepL,
                       stepR,
                       voicemath::clampTo(playerValues->mod + mod, 0.0f, 1.0f),
                       startBlock.velocity,
                       z.timestretchInterpolType,
                       static_cast<double>(jumpXfadeCycleStart),
                       jumpXfadeFraction};
    GrainState s{pos,   reducePhase(cyclePhase, cf), phaseStep, gainL, gainR, lastOutL, lastOutR, cycleWeight,
                 jumpXfadeLeft, jumpXfadePhase};
    float end = areaEnd(grains.areaLen);
    bool whole = isWhole(grains, cf);
    // What the frames rendered so far leave in the voice.
    auto keep = [&]() {
        lastOutL = s.lastL;
        lastOutR = s.lastR;
        cycleWeight = s.weight;
        jumpXfadeLeft = s.jumpLeft;
        jumpXfadePhase = s.jumpPhase;
    };

    // Reading backwards, or with every cycle of the span well before the
    // area's end, no grain reaches past it (until a loop step). The slack
    // covers the rounding of a block's float steps and of the sum.
    const float reach = pos + static_cast<float>(n) * readStep + 2.0f * cf;
    bool clear = readStep < 0.0f || (whole && reach + reach * (1.0f / 16384.0f) + 3.0f <= end);
    for (uint32_t k = 0; k < n;) {
        // The cycle that holds the position, and the range of positions it
        // holds: to its next start (its own when reading backwards) or the
        // area's end. A negative zero or an index too large for the edges
        // gets an empty range, so that each frame divides for itself.
        pos = s.pos;
        const float q = std::trunc(pos / cf);
        const float cs = q * cf;
        float lo = HUGE_VALF, hi = -HUGE_VALF;
        const bool inCycle = pos >= 0.0f && !std::signbit(pos) && q < LARGEST_CYCLE_INDEX;
        if (inCycle) {
            lo = readStep < 0.0f && q >= 1.0f ? cycleEdge(q, cf) : 0.0f;
            hi = std::min(memoEdge(cycleMemo, q + 1.0f, cf), end);
        }
        // The crossfade of a jump runs for the frames it has left.
        const bool jump = s.jumpLeft > 0;
        const uint32_t count = jump ? std::min(n - k, s.jumpLeft) : n - k;
        // Grains that may reach past the area's end read what follows it;
        // a Whole run reads only the area's own frames. The old grains of a
        // jump lie in the two cycles from the old cycle start.
        bool readsWhole = whole && inCycle;
        if (!clear || jump) {
            const bool nearEnd = !readsWhole || !grainsInside(cs, cf, static_cast<int32_t>(grains.areaLen));
            if (!nextKnown && (nearEnd || (jump && !(c.jumpStart + 2.0 * static_cast<double>(cf) + 2.0 <=
                                                      static_cast<double>(grains.areaLen)))))
                findNext();
            if (nearEnd && (grains.next.frames != grains.data.frames || grains.nextLen != grains.areaLen))
                readsWhole = false;
        }
        const CycleRun run = CYCLE_RUNS[cycleRunIndex(stereo, linear, readsWhole, jump)];
        k += run(out + 2 * static_cast<size_t>(k), count, grains, c, cs, lo, hi, s, cycleMemo);

        pos = s.pos;
        if (pos < 0.0f) {
            pos += static_cast<float>(grains.areaLen);
            if (pos < 0.0f && !voicemath::wrapAbove(pos, grains.areaLen)) return keep();
        }
        // The position is not negative here: its whole part reaches the
        // end of the area exactly when it does.
        if (static_cast<double>(pos) >= static_cast<double>(grains.areaLen)) {
            keep();
            if (!loopStep(pos, data)) return;
            grains = GrainReader{data, areaLen, data, areaLen};
            nextKnown = false;
            clear = false;
            end = areaEnd(grains.areaLen);
            whole = isWhole(grains, cf);
            // The step leaves the position inside the new area; should an
            // odd program not, the position is folded in rather than stepped
            // again.
            if (!voicemath::wrapBelow(pos, areaLen)) return;
        }
        s.pos = pos;
    }
    keep();
    playPos = s.pos;
    cyclePhase = s.phase;
}
