// Helpers for the player suites: instruments built through the script
// methods (a DC waveform, zones, banks, a chromatic table) and rendering
// into host buffers.
#ifndef VELMORA_TESTS_PLAYERTESTSUPPORT_H
#define VELMORA_TESTS_PLAYERTESTSUPPORT_H

#include <cmath>
#include <vector>

#include "ModelTestSupport.h"
#include "vokhost/EqualTemperament.h"

class PlayerTest : public ModelTest {
protected:
    static constexpr int RATE = 48000;

    VOK_FloatArray *floatArray(uint32_t n, float value = 0.0f) {
        auto *a = static_cast<VOK_FloatArray *>(make("FloatArray"));
        a->vokArrayAlloc(n, 0, 0, 0);
        for (uint32_t i = 0; i < n; ++i) a->elements[i] = value;
        return a;
    }

    // Equal temperament, A4 = 440 Hz.
    VOK_FloatArray *freqTable(uint32_t n = 128) {
        VOK_FloatArray *t = floatArray(n);
        for (uint32_t i = 0; i < n; ++i) t->elements[i] = static_cast<float>(vokhost::keyFrequency(i));
        return t;
    }

    // A mono waveform of constant value at 48 kHz, based on 440 Hz, so
    // note 69 steps one frame per output frame.
    VOK_Object *dcWaveform(int32_t frames, float value = 1.0f) {
        VOK_Object *w = make("StWaveform");
        vokhost::call(w, "alloc", {1, frames});
        auto *data = static_cast<VOK_FloatArray *>(vokhost::call(w, "getSampleData").o);
        for (int32_t i = 0; i < frames; ++i) data->elements[i] = value;
        vokhost::call(w, "setSampleRate", {static_cast<float>(RATE)});
        vokhost::call(w, "setBaseFrequency", {440.0f});
        return w;
    }

    // A waveform of white noise in -1..1 (the same every time), based on
    // 440 Hz.
    VOK_Object *noiseWaveform(int32_t channels, int32_t frames, float rate = RATE) {
        VOK_Object *w = make("StWaveform");
        vokhost::call(w, "alloc", {channels, frames});
        auto *data = static_cast<VOK_FloatArray *>(vokhost::call(w, "getSampleData").o);
        uint32_t seed = 7;
        for (int32_t i = 0; i < frames * channels; ++i) {
            seed = seed * 1664525u + 1013904223u;
            data->elements[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        }
        vokhost::call(w, "setSampleRate", {rate});
        vokhost::call(w, "setBaseFrequency", {440.0f});
        return w;
    }

    // A zone that plays all of the waveform at full volume.
    VOK_Object *zoneOf(VOK_Object *waveform, int32_t frames) {
        VOK_Object *z = make("StSample");
        vokhost::call(z, "setWaveform", {waveform});
        vokhost::call(z, "setLen", {frames});
        vokhost::call(z, "setVolume", {1.0f});
        return z;
    }

    // Hands the zone to the bank, which then owns it.
    void addTo(VOK_Object *bank, VOK_Object *zone) {
        VOK_ValueObject *b = box(zone, true);
        vokhost::call(bank, "addSample", {b});
        destroy(b);
    }

    VOK_Object *player(int32_t voices, VOK_Object *table) {
        VOK_Object *p = make("StSamplePlayer");
        vokhost::call(p, "allocVoices", {voices});
        vokhost::call(p, "setDefaultFreqTable", {table});
        return p;
    }

    int32_t start(VOK_Object *p, VOK_Object *zone, int32_t note = 69, float vol = 1.0f) {
        return callI(p, "startSample", {zone, nullptr, note, 1.0f, 0.0f, vol, 0.0f, 0.0f});
    }
    int32_t startBank(VOK_Object *p, VOK_Object *bank, int32_t note = 69) {
        return callI(p, "startSampleBank", {bank, nullptr, note, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f});
    }
    int32_t play(VOK_Object *p, VOK_Object *zone, int32_t note = 69) {
        const int32_t k = start(p, zone, note);
        vokhost::call(p, "initStartedVoicesByKey", {k});
        return k;
    }

    // Renders frames into a fresh buffer and returns its elements.
    std::vector<float> render(VOK_Object *p, uint32_t frames) {
        VOK_FloatArray *buf = floatArray(2 * frames);
        vokhost::call(p, "render", {buf});
        std::vector<float> out(buf->elements, buf->elements + 2 * frames);
        destroy(buf);
        return out;
    }

    static bool allFinite(const std::vector<float> &v) {
        for (float x : v)
            if (!std::isfinite(x)) return false;
        return true;
    }
    static float peak(const std::vector<float> &v) {
        float m = 0.0f;
        for (float x : v) m = std::fmax(m, std::fabs(x));
        return m;
    }
};

#endif
