// A voice on one zone of one waveform, started the way the player starts
// it, rendering into host float arrays. By default the zone plays at full
// volume without ramps or end fade, the frequency table gives 440 Hz for
// every note and the waveform is 440 Hz at 44100 Hz, so a start at 44100 Hz
// reads one source frame per output frame.
#ifndef VELMORA_TESTS_VOICEFIXTURE_H
#define VELMORA_TESTS_VOICEFIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "VoiceHost.h"

class VoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        wave = VoiceHost::make<StWaveform>();
        zone = VoiceHost::make<StSample>();
        zone->setWaveform(wave);
        zone->volume = 1.0f;
        zone->volumeRampSteps = 0;
        zone->enableTimedLoopFade = 0;
        voice = VoiceHost::make<StSampleVoice>();
        table = flatTable(440.0f);
    }

    void TearDown() override {
        host.hostDeleteObject(voice);
        host.hostDeleteObject(zone);
        host.hostDeleteObject(wave);
        host.hostDeleteObject(table);
    }

    TestFloatArray *flatTable(float hz, uint32_t n = 128) {
        auto *t = new TestFloatArray();
        t->vokArrayAlloc(n, 0, 0, 0);
        for (uint32_t i = 0; i < n; ++i) t->elements[i] = hz;
        return t;
    }

    // frames x channels values, value(frame, channel).
    void fill(uint32_t frames, uint32_t channels, const std::function<float(uint32_t, uint32_t)> &value) {
        wave->alloc(static_cast<int32_t>(channels), static_cast<int32_t>(frames));
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels; ++c) wave->sampleData->elements[i * channels + c] = value(i, c);
        zone->offset = 0;
        zone->len = frames;
    }
    void fillDC(uint32_t frames, float v = 1.0f) {
        fill(frames, 1, [v](uint32_t, uint32_t) { return v; });
    }
    // Sample value = frame index: positions show in the output.
    void fillRamp(uint32_t frames) {
        fill(frames, 1, [](uint32_t i, uint32_t) { return static_cast<float>(i); });
    }

    // The loop program, three words per entry.
    void loops(std::initializer_list<int32_t> words) {
        VOK_IntArray *a = zone->allocSampleLoops();
        a->vokArrayAlloc(static_cast<uint32_t>(words.size()), 0, 0, 0);
        uint32_t i = 0;
        for (int32_t w : words) a->elements[i++] = w;
    }
    static int32_t op(int32_t operation, int32_t var, int32_t value) { return operation | (var << 24) | value; }

    // assignVoice, startVoice and initStartedVoice, as the player does.
    void start(float rate = 44100.0f, int32_t note = 60, float velocity = 1.0f, float vol = 1.0f, float pan = 0.0f) {
        arm(rate, note, velocity, vol, pan);
        voice->initStartedVoice();
    }
    void arm(float rate = 44100.0f, int32_t note = 60, float velocity = 1.0f, float vol = 1.0f, float pan = 0.0f) {
        voice->assignVoice(nullptr, zone, ++key);
        voice->startVoice(zone, table, rate, note, velocity, 0.0f, vol, pan, 0.0f);
    }

    // Renders frames stereo frames into a fresh buffer of zeros.
    std::vector<float> render(uint32_t frames, float amp = 1.0f) {
        TestFloatArray buf;
        buf.vokArrayAlloc(2 * frames, 0, 0, 0);
        voice->render(&buf, amp);
        return std::vector<float>(buf.elements, buf.elements + 2 * frames);
    }
    static std::vector<float> left(const std::vector<float> &v) { return channel(v, 0); }
    static std::vector<float> right(const std::vector<float> &v) { return channel(v, 1); }
    static std::vector<float> channel(const std::vector<float> &v, size_t c) {
        std::vector<float> out;
        for (size_t i = c; i < v.size(); i += 2) out.push_back(v[i]);
        return out;
    }
    static std::vector<float> concat(std::vector<float> a, const std::vector<float> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    VoiceHost host;
    StWaveform *wave = nullptr;
    StSample *zone = nullptr;
    StSampleVoice *voice = nullptr;
    TestFloatArray *table = nullptr;
    int32_t key = 0;
};

#endif
