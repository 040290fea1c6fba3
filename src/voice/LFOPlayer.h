// LFOPlayer: plays one StLFO for one voice, one tick per 1 ms block.
#ifndef VELMORA_VOICE_LFOPLAYER_H
#define VELMORA_VOICE_LFOPLAYER_H

#include "host/Relaxed.h"
#include "model/StLFO.h"

class LFOPlayer {
public:
    float phase = 0.0f;  // cycles
    float level = 0.0f;  // current amplitude
    uint32_t delayLeft = 0;  // ticks before the oscillator runs
    float fadeStep = 0.0f;
    // Set under voiceMutex, read by tick without it.
    vok::Relaxed<float> speedFactor = 1.0f;
    vok::Relaxed<float> levelFactor = 1.0f;
    StLFO *lfo = nullptr;  // null: detached, yields 0

    // Begins the oscillation (null lfo: detached). resetFactors sets speed
    // and level factors to 1.
    void start(StLFO *settings, bool resetFactors);
    void detach() { lfo = nullptr; }
    // The value of this block; advances the oscillator by one block.
    float tick() { return lfo != nullptr ? run() : 0.0f; }
    bool isAttached() const { return lfo != nullptr; }

private:
    float run();
};

#endif
