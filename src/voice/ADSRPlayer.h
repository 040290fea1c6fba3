// ADSRPlayer: plays one StADSR for one voice (volume, pan or pitch). It
// keeps a private curve that shares the current stage's element storage and
// is ticked once per 1 ms block on the audio thread.
#ifndef VELMORA_VOICE_ADSRPLAYER_H
#define VELMORA_VOICE_ADSRPLAYER_H

#include "host/Relaxed.h"
#include "model/StADSR.h"
#include "vok/VOK_Envelope.h"

class ADSRPlayer {
public:
    enum Stage : int32_t { ATTACK = 0, SUSTAIN = 1, RELEASE = 2 };

    StADSR *adsr = nullptr;  // null: detached, yields nothing
    int32_t finished = 0;
    // Set under voiceMutex, read by tick without it.
    vok::Relaxed<float> speedFactor = 1.0f;
    vok::Relaxed<float> levelFactor = 1.0f;
    vok::Relaxed<float> intensityFactor = 1.0f;
    vok::Relaxed<float> attackSpeedFactor = 1.0f;
    vok::Relaxed<float> sustainSpeedFactor = 1.0f;
    vok::Relaxed<float> releaseSpeedFactor = 1.0f;
    double stageTime = 0.0;
    int32_t stage = ATTACK;
    float attackLevel = 0.0f;
    float sustainLevel = 0.0f;
    float startLevel = 0.0f;
    VOK_Envelope *curve = nullptr;  // owned; created on the first start
    float stageLength = 0.0f;
    double timeStep = 1.0;
    float stageIntensity = 0.0f;

    ADSRPlayer() = default;
    ~ADSRPlayer();
    ADSRPlayer(const ADSRPlayer &) = delete;
    ADSRPlayer &operator=(const ADSRPlayer &) = delete;

    // Begins the envelope (null adsr: detached). resetFactors sets speed,
    // level, intensity and attack-speed factors to 1.
    void start(StADSR *set, float start, bool resetFactors);
    // Also lets go of the shared stage storage, so a detached player holds
    // no reference into a stage that may be deleted.
    void detach() {
        adsr = nullptr;
        clearCurve();
    }
    void noteOff();
    // The value of this block; advances the envelope by one block.
    float tick();
    bool isFinished() const { return finished != 0; }
    bool isAttached() const { return adsr != nullptr; }

private:
    void loadStage(StEnvelope *e);
    void clearCurve();
    bool curveHasElements() const { return curve != nullptr && curve->numElements != 0; }
};

#endif
