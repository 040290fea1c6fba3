// Voice rendering throughput: a pool of voices, each adding 256 frames per
// call into one stereo buffer, as the player's render pass does. Reported as
// voice-frames per second (items per second).
//
// Mono: a mono waveform at constant pitch and gain, the mono run's case.
// General: a stereo waveform with a pitch envelope and a pitch LFO, the
// general path with gain and pitch moving per frame. Filtered: the same
// through a 2-pole low-pass at 1.5 kHz with 10 dB of resonance, steady or
// moved by an LFO (new coefficients every 32 frames).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "PlainMix.h"
#include "VoicePool.h"

namespace {

constexpr uint32_t FRAMES = POOL_FRAMES;

enum class Filter { NONE, STEADY, MOVING };

class Pool : public VoicePool {
public:
    Pool(uint32_t count, bool general, Filter filter) : VoicePool(general ? 2 : 1) {
        loopWholeWave();
        if (general) modulatePitch();
        if (filter != Filter::NONE) {
            lowPass = VoiceHost::make<StFilter>();
            lowPass->setCutoff(1500.0f);
            lowPass->setResonance(10.0f);
            if (filter == Filter::MOVING) {
                StLFO *l = lowPass->getOrCreateLFO();
                l->setFreq(5.0f);
                l->startLevel = l->fadedLevel = 1.0f;
                lowPass->setLFODepth(600.0f);
            }
            lowPass->attachTo(zone);
        }
        startVoices(count);
    }
    ~Pool() {
        if (lowPass != nullptr) host.hostDeleteObject(lowPass);
    }
    StFilter *lowPass = nullptr;
};

void renderPool(benchmark::State &state, bool general, Filter filter = Filter::NONE) {
    const uint32_t voices = static_cast<uint32_t>(state.range(0));
    Pool pool(voices, general, filter);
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
void BM_VoiceGeneralStereoFiltered(benchmark::State &state) { renderPool(state, true, Filter::STEADY); }
void BM_VoiceGeneralStereoFilterMoving(benchmark::State &state) { renderPool(state, true, Filter::MOVING); }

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
BENCHMARK(BM_VoiceGeneralStereoFiltered)->Arg(64)->Arg(256);
BENCHMARK(BM_VoiceGeneralStereoFilterMoving)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
