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

#include "VoicePool.h"

namespace {

constexpr uint32_t FRAMES = POOL_FRAMES;
constexpr uint32_t WAVE_FRAMES = POOL_WAVE_FRAMES;

class Pool : public VoicePool {
public:
    Pool(uint32_t voices, bool general) : VoicePool(general ? 2 : 1) {
        loopWholeWave();
        if (general) {
            StADSR *pitch = zone->getOrCreateFreqADSR();
            static_cast<TestCurve *>(pitch->getOrCreateEnvAttackData())->setPoints({0.0f, 0.0f, 4.0f, 2.0f});
            static_cast<TestCurve *>(pitch->getOrCreateEnvSustainData())
                ->setPoints({0.0f, 2.0f, 1.0f, -2.0f, 1.0f, 2.0f});
            StLFO *lfo = zone->getOrCreateFreqLFO();
            lfo->setFreq(5.0f);
            lfo->startLevel = lfo->fadedLevel = 0.3f;
        }
        startVoices(voices);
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

// The yardstick for the mono run: a plain linear-interpolation mixing loop
// over the same voices' steps, without blocks, areas or controls.
void BM_PlainInterpolatingMix(benchmark::State &state) {
    const uint32_t voices = static_cast<uint32_t>(state.range(0));
    std::vector<float> data(WAVE_FRAMES + 1);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i % 97) / 97.0f;
    std::vector<float> out(2 * FRAMES);
    std::vector<float> pos(voices), step(voices);
    for (uint32_t v = 0; v < voices; ++v) step[v] = std::pow(2.0f, (static_cast<float>(v % 24) - 21.0f) / 12.0f);
    for (auto _ : state) {
        for (uint32_t v = 0; v < voices; ++v) {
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
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * voices * FRAMES);
}

BENCHMARK(BM_PlainInterpolatingMix)->Arg(64)->Arg(256);
BENCHMARK(BM_VoiceMonoConstantPitch)->Arg(64)->Arg(256);
BENCHMARK(BM_VoiceGeneralStereoModulated)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
