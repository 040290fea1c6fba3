// The yardstick for the mono run: a plain linear-interpolation mixing loop
// over as many voices at the pool's steps, without blocks, areas or
// controls, adding 256 stereo frames per voice and pass.
#ifndef VELMORA_BENCH_PLAINMIX_H
#define VELMORA_BENCH_PLAINMIX_H

#include <cmath>
#include <cstdint>
#include <vector>

class PlainMix {
public:
    static constexpr uint32_t FRAMES = 256;
    static constexpr uint32_t WAVE_FRAMES = 44100;

    explicit PlainMix(uint32_t voices) : data(WAVE_FRAMES + 1), out(2 * FRAMES), pos(voices), step(voices) {
        for (uint32_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i % 97) / 97.0f;
        for (uint32_t v = 0; v < voices; ++v) step[v] = std::pow(2.0f, (static_cast<float>(v % 24) - 21.0f) / 12.0f);
    }

    void render() {
        for (size_t v = 0; v < pos.size(); ++v) {
            float p = pos[v];
            const float s = step[v], gL = 0.3f, gR = 0.2f;
            const float *d = data.data();
            float *o = out.data();
            for (uint32_t k = 0; k < FRAMES; ++k) {
                const uint32_t i = static_cast<uint32_t>(p);
                const float a = d[i];
                const float x = a + (p - static_cast<float>(i)) * (d[i + 1] - a);
                o[2 * k] += x * gL;
                o[2 * k + 1] += x * gR;
                p += s;
            }
            pos[v] = p >= 40000.0f ? 0.0f : p;
        }
    }

    float first() const { return out[0]; }

private:
    std::vector<float> data, out, pos, step;
};

#endif
