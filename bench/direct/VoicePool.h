// A pool of directly driven voices on one zone of a noise waveform, each
// adding 256 frames per pass into one stereo buffer, as the player's render
// pass does. Suites configure `zone` and then call startVoices.
#ifndef VELMORA_BENCH_VOICEPOOL_H
#define VELMORA_BENCH_VOICEPOOL_H

#include <cmath>
#include <vector>

#include "VoiceHost.h"

constexpr uint32_t POOL_FRAMES = 256;
constexpr uint32_t POOL_WAVE_FRAMES = 44100;

class VoicePool {
public:
    explicit VoicePool(uint32_t channels) {
        table = new TestFloatArray(128);
        fillEqualTempered(table);

        wave = VoiceHost::make<StWaveform>();
        wave->alloc(static_cast<int32_t>(channels), POOL_WAVE_FRAMES);
        uint32_t seed = 1;
        for (uint32_t i = 0; i < POOL_WAVE_FRAMES * channels; ++i) {
            seed = seed * 1664525u + 1013904223u;
            wave->sampleData->elements[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        }

        zone = VoiceHost::make<StSample>();
        zone->setWaveform(wave);
        zone->volume = 1.0f;
        zone->len = POOL_WAVE_FRAMES;
        zone->volumeRampSteps = 0;
        buffer.vokArrayAlloc(2 * POOL_FRAMES, 0, 0, 0);
    }

    ~VoicePool() {
        for (StSampleVoice *v : voices) host.hostDeleteObject(v);
        host.hostDeleteObject(zone);
        host.hostDeleteObject(wave);
        host.hostDeleteObject(table);
    }

    // One endless loop over the whole waveform.
    void loopWholeWave() {
        VOK_IntArray *loops = zone->allocSampleLoops();
        loops->vokArrayAlloc(3, 0, 0, 0);
        loops->elements[0] = 0;
        loops->elements[1] = POOL_WAVE_FRAMES;
        loops->elements[2] = 0;  // endless
    }

    // A pitch envelope and a pitch LFO: gain and pitch move every block,
    // so the voices take the general path.
    void modulatePitch() {
        StADSR *pitch = zone->getOrCreateFreqADSR();
        static_cast<TestCurve *>(pitch->getOrCreateEnvAttackData())->setPoints({0.0f, 0.0f, 4.0f, 2.0f});
        static_cast<TestCurve *>(pitch->getOrCreateEnvSustainData())->setPoints({0.0f, 2.0f, 1.0f, -2.0f, 1.0f, 2.0f});
        StLFO *lfo = zone->getOrCreateFreqLFO();
        lfo->setFreq(5.0f);
        lfo->startLevel = lfo->fadedLevel = 0.3f;
    }

    // Timestretch at amount 0.75 over cycles of 64 frames. Pitch-synchronous
    // with a linear crossfade (two grain reads per frame), or static cycles
    // shortened by the granularity amount with a smoothstep crossfade.
    void stretch(bool staticCycles) {
        zone->enableTimestretch = 1;
        zone->timestretch = 0.75f;
        zone->timestretchGranularity = 64;
        if (staticCycles) {
            zone->enableStaticCyclelen = 1;
            zone->timestretchGranularityAmount = 0.5f;
            zone->timestretchInterpolType = StSample::STSAMPLE_TIMESTRETCH_INTERPOL_SMOOTHSTEP;
        }
    }

    // Sounding voices over two octaves, panned left, centre and right.
    void startVoices(uint32_t count) {
        for (uint32_t v = 0; v < count; ++v) {
            auto *voice = VoiceHost::make<StSampleVoice>();
            voice->voiceIndex = static_cast<int32_t>(v);
            voice->assignVoice(nullptr, zone, static_cast<int32_t>(v + 1));
            voice->startVoice(zone, table, 44100.0f, 48 + static_cast<int32_t>(v % 24), 1.0f, 0.0f, 1.0f,
                              static_cast<float>(v % 3) - 1.0f, 0.0f);
            voice->initStartedVoice();
            voices.push_back(voice);
        }
    }

    // Moves every voice's sample offset on by an eighth of the wave (back
    // to the start after the last eighth): a timestretch voice then runs
    // its position-jump crossfade, four grain reads a frame, through the
    // next 512 frames.
    void jump() {
        offset = offset >= 0.875f ? 0.0f : offset + 0.125f;
        for (StSampleVoice *v : voices) v->setSampleOff(offset);
    }

    void render() {
        const float amp = 1.0f / static_cast<float>(voices.size());
        for (StSampleVoice *v : voices) v->render(&buffer, amp);
    }

    float first() const { return buffer.elements[0]; }

    VoiceHost host;
    TestFloatArray *table = nullptr;
    StWaveform *wave = nullptr;
    StSample *zone = nullptr;
    std::vector<StSampleVoice *> voices;
    TestFloatArray buffer;
    float offset = 0.0f;
};

#endif
