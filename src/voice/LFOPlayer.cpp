// Placeholder bodies so that the voice builds; the LFO player proper
// replaces this file. The oscillator yields nothing.
#include "voice/LFOPlayer.h"

void LFOPlayer::start(StLFO *settings, bool resetFactors) {
    lfo = settings;
    if (settings == nullptr) return;
    phase = settings->phase;
    level = settings->startLevel;
    delayLeft = settings->delay;
    fadeStep = settings->fadeInStep();
    if (resetFactors) speedFactor = levelFactor = 1.0f;
}

float LFOPlayer::tick() { return 0.0f; }
