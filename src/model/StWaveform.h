// StWaveform: interleaved float sample data with its channel count, sample
// rate, base frequency, an optional name, a loop region kept for scripts and
// display values. Zones point at a waveform; voices read its data.
#ifndef VELMORA_MODEL_STWAVEFORM_H
#define VELMORA_MODEL_STWAVEFORM_H

#include "host/Binding.h"
#include "host/Relaxed.h"

class StWaveform : public VOK_Object {
    VOK_SCRIPT_CLASS(StWaveform)

public:
    // A new waveform's values, and what a voice plays from when its zone
    // has no waveform.
    static constexpr float DEFAULT_BASE_FREQUENCY = 440.0f;
    static constexpr float DEFAULT_SAMPLE_RATE = 44100.0f;

    VOK_FloatArray *sampleData = nullptr;  // owned
    uint32_t numChannels = 0;
    int32_t loopOffset = 0;  // frames; kept for scripts only
    int32_t loopLen = 0;
    vok::Relaxed<float> baseFrequency = DEFAULT_BASE_FREQUENCY;
    vok::Relaxed<float> sampleRate = DEFAULT_SAMPLE_RATE;
    VOK_String *name = nullptr;  // owned
    vok::Relaxed<float> uiLastPlayedOffset = -1.0f;  // written by the voice that plays this waveform
    float uiOffset = 0.0f;
    float uiZoom = 1.0f;
    // Live zones that play this waveform: one that none plays is deleted
    // without searching every zone.
    uint32_t zonesPlaying = 0;

    ~StWaveform() override;

    VOK_FloatArray *getSampleData() { return sampleData; }
    // Whole frames in the data; 0 without data or channels.
    int32_t getNumSamples() const;
    int32_t getNumChannels() { return static_cast<int32_t>(numChannels); }
    void setNumChannels(int32_t n);
    int32_t getLoopOffset() { return loopOffset; }
    void setLoopOffset(int32_t v) { loopOffset = v; }
    int32_t getLoopLen() { return loopLen; }
    void setLoopLen(int32_t v) { loopLen = v; }
    float getBaseFrequency() { return baseFrequency; }
    void setBaseFrequency(float v) { baseFrequency = v; }
    float getSampleRate() { return sampleRate; }
    void setSampleRate(float v) { sampleRate = v; }
    void free();
    int32_t alloc(int32_t numChannels, int32_t numFrames);
    VOK_String *getName() { return name; }
    void setName(VOK_Object *text);
    void sandeTukeyFFT(VOK_FloatArray *out, int32_t ignored, int32_t numBlocks, int32_t log2Size, int32_t frameStep,
                       int32_t centerFrame);
    float uiGetLastPlayedOffset() { return uiLastPlayedOffset; }
    void uiSetOffset(float v) { uiOffset = v; }
    float uiGetOffset() { return uiOffset; }
    void uiSetZoom(float v) { uiZoom = v; }
    float uiGetZoom() { return uiZoom; }

private:
    // The one place where the data and the name are let go.
    void release();
};

#endif
