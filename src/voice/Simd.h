// Four-float vectors for the render loops: SSE on x86, and elsewhere (or
// built with -DVELMORA_SIMD=OFF) a scalar stand-in that computes every lane
// with the same single-precision operations in the same order, so that both
// give the same bits. The fallback relies on the compiler not fusing a
// multiply and an add (the build turns contraction off for it).
#ifndef VELMORA_VOICE_SIMD_H
#define VELMORA_VOICE_SIMD_H

#if (defined(__SSE__) || defined(_M_X64)) && !defined(VELMORA_NO_SIMD)
#define VELMORA_SIMD_SSE 1
#include <xmmintrin.h>
#endif

namespace simd {

#ifdef VELMORA_SIMD_SSE

using F4 = __m128;

inline F4 set1(float x) { return _mm_set1_ps(x); }
inline F4 setr(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }
inline F4 zero() { return _mm_setzero_ps(); }
inline F4 loadu(const float *p) { return _mm_loadu_ps(p); }
inline void storeu(float *p, F4 v) { _mm_storeu_ps(p, v); }
inline F4 add(F4 a, F4 b) { return _mm_add_ps(a, b); }
inline F4 sub(F4 a, F4 b) { return _mm_sub_ps(a, b); }
inline F4 mul(F4 a, F4 b) { return _mm_mul_ps(a, b); }
inline F4 div(F4 a, F4 b) { return _mm_div_ps(a, b); }
// [a0 a1 b0 b1]
inline F4 movelh(F4 a, F4 b) { return _mm_movelh_ps(a, b); }
// [b2 b3 a2 a3]
inline F4 movehl(F4 a, F4 b) { return _mm_movehl_ps(a, b); }
// [a0 b0 a1 b1]
inline F4 unpacklo(F4 a, F4 b) { return _mm_unpacklo_ps(a, b); }
// [a2 b2 a3 b3]
inline F4 unpackhi(F4 a, F4 b) { return _mm_unpackhi_ps(a, b); }
// [p0 p1 a2 a3]
inline F4 loadl(F4 a, const float *p) { return _mm_loadl_pi(a, reinterpret_cast<const __m64 *>(p)); }
// p0 p1 = v0 v1
inline void storel(float *p, F4 v) { _mm_storel_pi(reinterpret_cast<__m64 *>(p), v); }
// [a2 a3 a0 a1]
inline F4 swapHalves(F4 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)); }
// [a0 a2 b0 b2]
inline F4 evens(F4 a, F4 b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); }
// [a1 a3 b1 b3]
inline F4 odds(F4 a, F4 b) { return _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); }
inline float lane0(F4 v) { return _mm_cvtss_f32(v); }
inline float lane1(F4 v) { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))); }

#else

struct F4 {
    float v[4];
};

inline F4 set1(float x) { return {{x, x, x, x}}; }
inline F4 setr(float a, float b, float c, float d) { return {{a, b, c, d}}; }
inline F4 zero() { return {{0.0f, 0.0f, 0.0f, 0.0f}}; }
inline F4 loadu(const float *p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void storeu(float *p, F4 v) {
    for (int i = 0; i < 4; ++i) p[i] = v.v[i];
}
inline F4 add(F4 a, F4 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
inline F4 sub(F4 a, F4 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
inline F4 mul(F4 a, F4 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
inline F4 div(F4 a, F4 b) { return {{a.v[0] / b.v[0], a.v[1] / b.v[1], a.v[2] / b.v[2], a.v[3] / b.v[3]}}; }
inline F4 movelh(F4 a, F4 b) { return {{a.v[0], a.v[1], b.v[0], b.v[1]}}; }
inline F4 movehl(F4 a, F4 b) { return {{b.v[2], b.v[3], a.v[2], a.v[3]}}; }
inline F4 unpacklo(F4 a, F4 b) { return {{a.v[0], b.v[0], a.v[1], b.v[1]}}; }
inline F4 unpackhi(F4 a, F4 b) { return {{a.v[2], b.v[2], a.v[3], b.v[3]}}; }
inline F4 loadl(F4 a, const float *p) { return {{p[0], p[1], a.v[2], a.v[3]}}; }
inline void storel(float *p, F4 v) {
    p[0] = v.v[0];
    p[1] = v.v[1];
}
inline F4 swapHalves(F4 a) { return {{a.v[2], a.v[3], a.v[0], a.v[1]}}; }
inline F4 evens(F4 a, F4 b) { return {{a.v[0], a.v[2], b.v[0], b.v[2]}}; }
inline F4 odds(F4 a, F4 b) { return {{a.v[1], a.v[3], b.v[1], b.v[3]}}; }
inline float lane0(F4 v) { return v.v[0]; }
inline float lane1(F4 v) { return v.v[1]; }

#endif

}  // namespace simd

#endif
