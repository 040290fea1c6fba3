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

#include "VoiceHost.h"

namespace {

constexpr uint32_t FRAMES = 256;
constexpr uint32_t WAVE_FRAMES = 44100;

enum class Mode { Synchronous, Static, Jumping };

class StretchPool {
public:
    StretchPool(uint32_t voices, Mode mode) : mode(mode) {
        table = new TestFloatArray();
        table->vokArrayAlloc(128, 0, 0, 0);
        for (uint32_t n = 0; n < 128; ++n)
            table->elements[n] = 440.0f * std::pow(2.0f, (static_cast<float>(n) - 69.0f) / 12.0f);

        const uint32_t channels = mode == Mode::Static ? 2 : 1;
        wave = VoiceHost::make<StWaveform>();
        wave->alloc(static_cast<int32_t>(channels), WAVE_FRAMES);
        uint32_t seed = 1;
        for (uint32_t i = 0; i < WAVE_FRAMES * channels; ++i) {
            seed = seed * 1664525u + 1013904223u;
            wave->sampleData->elements[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        }

        zone = VoiceHost::make<StSample>();
        zone->setWaveform(wave);
        zone->volume = 1.0f;
        zone->len = WAVE_FRAMES;
        zone->volumeRampSteps = 0;
        zone->enableTimestretch = 1;
        zone->timestretch = 0.75f;
        zone->timestretchGranularity = 64;
        if (mode == Mode::Static) {
            zone->enableStaticCyclelen = 1;
            zone->timestretchGranularityAmount = 0.5f;
            zone->timestretchInterpolType = StSample::STSAMPLE_TIMESTRETCH_INTERPOL_SMOOTHSTEP;
        }
        VOK_IntArray *loops = zone->allocSampleLoops();
        loops->vokArrayAlloc(3, 0, 0, 0);
        loops->elements[0] = 0;
        loops->elements[1] = WAVE_FRAMES;
        loops->elements[2] = 0;  // endless

        for (uint32_t v = 0; v < voices; ++v) {
            auto *voice = VoiceHost::make<StSampleVoice>();
            voice->voiceIndex = static_cast<int32_t>(v);
            voice->assignVoice(nullptr, zone, static_cast<int32_t>(v + 1));
            voice->startVoice(zone, table, 44100.0f, 48 + static_cast<int32_t>(v % 24), 1.0f, 0.0f, 1.0f,
                              static_cast<float>(v % 3) - 1.0f, 0.0f);
            voice->initStartedVoice();
            this->voices.push_back(voice);
        }
        buffer.vokArrayAlloc(2 * FRAMES, 0, 0, 0);
    }

    ~StretchPool() {
        for (StSampleVoice *v : voices) host.hostDeleteObject(v);
        host.hostDeleteObject(zone);
        host.hostDeleteObject(wave);
        host.hostDeleteObject(table);
    }

    void render() {
        if (mode == Mode::Jumping) {
            offset = offset >= 0.875f ? 0.0f : offset + 0.125f;
            for (StSampleVoice *v : voices) v->setSampleOff(offset);
        }
        const float amp = 1.0f / static_cast<float>(voices.size());
        for (StSampleVoice *v : voices) v->render(&buffer, amp);
    }

    float first() const { return buffer.elements[0]; }

    Mode mode;
    float offset = 0.0f;
    VoiceHost host;
    TestFloatArray *table = nullptr;
    StWaveform *wave = nullptr;
    StSample *zone = nullptr;
    std::vector<StSampleVoice *> voices;
    TestFloatArray buffer;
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
