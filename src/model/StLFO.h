// StLFO: the settings of a low-frequency oscillator: wave shape, frequency
// (kept in cycles per one-millisecond tick), start phase, pulse width, start
// delay (whole ticks), an amplitude fade and a constant offset.
#ifndef VELMORA_MODEL_STLFO_H
#define VELMORA_MODEL_STLFO_H

#include "host/Binding.h"
#include "host/Relaxed.h"

class StLFO : public VOK_Object {
    VOK_SCRIPT_CLASS(StLFO)

public:
    static constexpr int32_t STLFO_TYPE_SIN = 0;
    static constexpr int32_t STLFO_TYPE_SAWUP = 1;
    static constexpr int32_t STLFO_TYPE_SAWDN = 2;
    static constexpr int32_t STLFO_TYPE_TRI = 3;
    static constexpr int32_t STLFO_TYPE_PULSE = 4;
    static constexpr int32_t STLFO_TYPE_WAVE = 5;
    static constexpr int32_t STLFO_NUM_TYPES = 6;

    vok::Relaxed<int32_t> type = STLFO_TYPE_SIN;
    vok::Relaxed<float> phase = 0.0f;  // cycles
    vok::Relaxed<float> freq = 0.01f;  // cycles per tick
    vok::Relaxed<float> pulseWidth = 0.5f;
    vok::Relaxed<uint32_t> delay = 0;  // ticks
    vok::Relaxed<float> fadeInTime = 20.0f;  // milliseconds
    vok::Relaxed<float> startLevel = 0.0f;
    vok::Relaxed<float> fadedLevel = 1.0f;
    vok::Relaxed<float> dcOffset = 0.0f;
    VOK_FloatArray *waveform = nullptr;  // linked, never owned

    void setType(int32_t t) { type = static_cast<uint32_t>(t) < static_cast<uint32_t>(STLFO_NUM_TYPES) ? t : 0; }
    int32_t getType() { return type; }
    void setPhase(float v) { phase = v; }
    float getPhase() { return phase; }
    void setFreq(float hz);
    float getFreq();
    void setPulseWidth(float v) { pulseWidth = v; }
    float getPulseWidth() { return pulseWidth; }
    void setDelay(float ms);
    float getDelay();
    void setFadeInTime(float v) { fadeInTime = v; }
    float getFadeInTime() { return fadeInTime; }
    void setStartLevel(float v) { startLevel = v; }
    float getStartLevel() { return startLevel; }
    void setFadedLevel(float v) { fadedLevel = v; }
    float getFadedLevel() { return fadedLevel; }
    void setDcOffset(float v) { dcOffset = v; }
    float getDcOffset() { return dcOffset; }
    void setWaveform(VOK_Object *table);
    VOK_FloatArray *getWaveform() { return waveform; }

    ~StLFO() override;
    // A table a model object owns is about to be freed: no LFO links it
    // any more. The caller holds modelMutex.
    static void tableGoing(const VOK_FloatArray *table);

    // The amount the amplitude moves per tick while it fades from
    // startLevel to fadedLevel; never 0, so that a slow fade still moves.
    float fadeInStep() const;

private:
    // The LFOs that link a table, so that tableGoing finds them; changed
    // under modelMutex.
    static StLFO *firstLinked;
    StLFO *prevLinked = nullptr, *nextLinked = nullptr;
    bool linked = false;
    void link();
    void unlink();
};

#endif
