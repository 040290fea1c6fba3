// Range-safe conversions and position wrapping used by the voice. Script
// values may be NaN, infinite or huge; every conversion here saturates.
#ifndef VELMORA_VOICE_VOICEMATH_H
#define VELMORA_VOICE_VOICEMATH_H

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace voicemath {

// trunc(x) limited to 0..UINT32_MAX; NaN gives 0.
inline uint32_t truncToU32(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(x);
}

// trunc(x) limited to INT32_MIN..INT32_MAX; NaN gives 0.
inline int32_t truncToI32(double x) {
    if (x != x) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// trunc(x) limited to +-2^62; NaN gives 0.
inline int64_t truncToI64(double x) {
    if (x != x) return 0;
    if (x >= 4611686018427387904.0) return INT64_C(4611686018427387904);
    if (x <= -4611686018427387904.0) return -INT64_C(4611686018427387904);
    return static_cast<int64_t>(x);
}

inline float clampTo(float v, float lo, float hi) {
    if (!(v >= lo)) return lo;  // NaN included
    return v > hi ? hi : v;
}

inline float atLeast(float v, float lo) { return v >= lo ? v : lo; }

// v within the finite floats: an overflow stays at the largest magnitude,
// NaN gives 0. Finite values pass unchanged.
inline float saturate(float v) {
    if (v > FLT_MAX) return FLT_MAX;
    if (v < -FLT_MAX) return -FLT_MAX;
    return v == v ? v : 0.0f;
}

// Brings a position at or past len back below len, as subtracting len
// until it is below would, in one step. False when the position is not a
// finite number. Positions below len are left alone.
inline bool wrapBelow(float &pos, uint32_t len) {
    if (!std::isfinite(pos)) return false;
    if (len == 0 || static_cast<double>(pos) < static_cast<double>(len)) return true;
    const double r = std::fmod(static_cast<double>(pos), static_cast<double>(len));
    pos = static_cast<float>(r);
    if (static_cast<double>(pos) >= static_cast<double>(len)) pos = 0.0f;
    return true;
}

// Brings a negative position up into 0..len. False when not finite.
inline bool wrapAbove(float &pos, uint32_t len) {
    if (!std::isfinite(pos)) return false;
    if (pos >= 0.0f) return true;
    if (len == 0) {
        pos = 0.0f;
        return true;
    }
    const double r = std::fmod(static_cast<double>(pos), static_cast<double>(len)) + static_cast<double>(len);
    pos = static_cast<float>(r);
    if (!(pos >= 0.0f) || static_cast<double>(pos) >= static_cast<double>(len)) pos = 0.0f;
    return true;
}

}  // namespace voicemath

#endif
