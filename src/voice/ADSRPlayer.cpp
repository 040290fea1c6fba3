// Placeholder bodies so that the voice builds; the envelope player proper
// replaces this file. The envelope yields nothing and ends at note-off.
#include "voice/ADSRPlayer.h"

#include "host/ModuleState.h"

// Present only while these placeholders are: suites that need real envelope
// and LFO values skip themselves.
extern "C" const int velmora_placeholder_players = 1;

ADSRPlayer::~ADSRPlayer() {
    if (curve != nullptr) vok::host->hostDeleteObject(curve);
}

void ADSRPlayer::start(StADSR *set, float level, bool resetFactors) {
    adsr = set;
    if (set == nullptr) return;
    stageTime = 0.0;
    stage = ATTACK;
    finished = 0;
    startLevel = attackLevel = sustainLevel = level;
    if (resetFactors) speedFactor = levelFactor = intensityFactor = attackSpeedFactor = 1.0f;
}

void ADSRPlayer::noteOff() {
    if (finished != 0 || adsr == nullptr) return;
    stage = RELEASE;
    finished = 1;
}

float ADSRPlayer::tick() { return 0.0f; }
