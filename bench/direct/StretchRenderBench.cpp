// Timestretch throughput: a pool of voices on a timestretch zone, each
// adding 256 frames per call into one stereo buffer. Reported as
// voice-frames per second (items per second).
//
// Synchronous: mono, pitch-synchronous cycles, linear crossfade, amount
// 0.75: two grain reads per frame.
// Static: stereo, static cycle length shortened by the granularity amount,
// smoothstep crossfade.
// Jumping: as Synchronous, with the sample offset moving every call, so the
// position-jump crossfade always runs: four grain reads per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "VoicePool.h"

namespace {

constexpr uint32_t FRAMES = POOL_FRAMES;

enum class Mode { Synchronous, Static, Jumping };

class StretchPool : public VoicePool {
public:
    StretchPool(uint32_t count, Mode m) : VoicePool(m == Mode::Static ? 2 : 1), mode(m) {
        stretch(m == Mode::Static);
        loopWholeWave();
        startVoices(count);
    }

    void render() {
        if (mode == Mode::Jumping) jump();
        VoicePool::render();
    }

    Mode mode;
};

void renderStretchPool(benchmark::State &state, Mode mode) {
    const uint32_t voices = static_cast<uint32_t>(state.range(0));
    StretchPool pool(voices, mode);
    for (auto _ : state) {
        pool.render();
        benchmark::DoNotOptimize(pool.first());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * voices * FRAMES);
}

void BM_StretchSynchronousMono(benchmark::State &state) { renderStretchPool(state, Mode::Synchronous); }
void BM_StretchStaticStereo(benchmark::State &state) { renderStretchPool(state, Mode::Static); }
void BM_StretchJumpCrossfade(benchmark::State &state) { renderStretchPool(state, Mode::Jumping); }

BENCHMARK(BM_StretchSynchronousMono)->Arg(64)->Arg(256);
BENCHMARK(BM_StretchStaticStereo)->Arg(64)->Arg(256);
BENCHMARK(BM_StretchJumpCrossfade)->Arg(64)->Arg(256);

}  // namespace
