#ifndef VELMORA_MODEL_STWAVEFORM_H
#define VELMORA_MODEL_STWAVEFORM_H

#include "host/Binding.h"

class StWaveform : public VOK_Object {
    VOK_SCRIPT_CLASS(StWaveform)

public:
    VOK_FloatArray *sampleData = nullptr;
    uint32_t numChannels = 0;
    int32_t loopOffset = 0;
    int32_t loopLen = 0;
    float baseFrequency = 440.0f;
    float sampleRate = 44100.0f;
    VOK_String *name = nullptr;
    float uiLastPlayedOffset = -1.0f;
    float uiOffset = 0.0f;
    float uiZoom = 1.0f;

    // Whole frames in the data; a trailing partial frame does not count.
    int32_t getNumSamples() {
        if (numChannels == 0 || sampleData == nullptr) return 0;
        return static_cast<int32_t>(sampleData->numElements / numChannels);
    }
};

#endif
