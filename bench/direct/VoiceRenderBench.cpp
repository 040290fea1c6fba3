// Voice rendering throughput: a pool of voices, each adding 256 frames per
// call into one stereo buffer, as the player's render pass does. Reported as
// voice-frames per second (items per second).
//
// Mono: a mono waveform at constant pitch and gain, the mono run's case.
// General: a stereo waveform with a pitch envelope and a pitch LFO, the
// general path with gain and pitch moving per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "PlainMix.h"
#include "VoicePool.h"

namespace {

constexpr uint32_t FRAMES = POOL_FRAMES;

class Pool : public VoicePool {
public:
    Pool(uint32_t count, bool general) : VoicePool(general ? 2 : 1) {
        loopWholeWave();
        if (general) modulatePitch();
        startVoices(count);
    }
};

void renderPool(benchmark::State &state, bool general) {
    const uint32_t voices = static_cast<uint32_t>(state.range(0));
    Pool pool(voices, general);
    // Which path rendered one pass (the counters would wrap over a run).
    const uint32_t inner = StSampleVoice::inner, generic = StSampleVoice::generic;
    pool.render();
    const double pass = static_cast<double>(voices) * FRAMES;
    state.counters["mono_share"] = static_cast<double>(StSampleVoice::inner - inner) / pass;
    state.counters["general_share"] = static_cast<double>(StSampleVoice::generic - generic) / pass;
    for (auto _ : state) {
        pool.render();
        benchmark::DoNotOptimize(pool.first());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * voices * FRAMES);
}

void BM_VoiceMonoConstantPitch(benchmark::State &state) { renderPool(state, false); }
void BM_VoiceGeneralStereoModulated(benchmark::State &state) { renderPool(state, true); }

// The yardstick for the mono run.
void BM_PlainInterpolatingMix(benchmark::State &state) {
    const uint32_t voices = static_cast<uint32_t>(state.range(0));
    PlainMix mix(voices);
    for (auto _ : state) {
        mix.render();
        benchmark::DoNotOptimize(mix.first());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * voices * PlainMix::FRAMES);
}

BENCHMARK(BM_PlainInterpolatingMix)->Arg(64)->Arg(256);
BENCHMARK(BM_VoiceMonoConstantPitch)->Arg(64)->Arg(256);
BENCHMARK(BM_VoiceGeneralStereoModulated)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
