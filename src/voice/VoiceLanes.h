// The vectors of the render's tight loops (the compilers' vector
// extension): a frame's two sides side by side, two frames side by side,
// their indices, loads from unaligned floats, and the mono reader that
// interpolates. Each lane goes through what the scalar loop does, in the
// same order, so the frames come out the same; the render loops and the
// frames they hand to a voice's filter share them.
#ifndef VELMORA_VOICE_VOICELANES_H
#define VELMORA_VOICE_VOICELANES_H

#include <cstdint>
#include <cstring>

namespace voicelanes {

// A frame's left and right: both go through the same operations at once,
// each exactly as alone.
typedef float Pair __attribute__((vector_size(8)));
typedef int32_t IndexPair __attribute__((vector_size(8)));

// Two frames side by side, [L R L' R'], and their indices.
typedef float Quad __attribute__((vector_size(16)));
typedef int32_t IndexQuad __attribute__((vector_size(16)));

inline Pair loadPair(const float *p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline Quad loadQuad(const float *p) {
    Quad v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Mono data d at a position, linear between a frame and the next.
struct LinearAt {
    const float *d;
    __attribute__((always_inline)) float operator()(float p) const {
        const uint32_t i = static_cast<uint32_t>(p);
        const float frac = p - static_cast<float>(i);
        const float *di = d + i;
        const float a = di[0];
        return a + frac * (di[1] - a);
    }
};

}  // namespace voicelanes

#endif
