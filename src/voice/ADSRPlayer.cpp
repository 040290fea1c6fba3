/*
 * Steps an envelope through attack, sustain and release, one value per tick. start loads the
 * attack, tick goes on to the sustain by itself and repeats it, and noteOff alone enters the
 * release, whose end sets finished. loadStage points the curve at the stage's elements and sets
 * stageLength, timeStep and stageIntensity, from which tick finds the stage's end and weighs the
 * curve. Sustain and release build on the level reached before them, kept in attackLevel and
 * sustainLevel.
 */
#include "voice/ADSRPlayer.h"

#include "host/ModuleState.h"

ADSRPlayer::~ADSRPlayer() {
    if (curve == nullptr) return;
    // The copy never owns the stage's storage, so deleting it frees only itself.
    clearCurve();
    VOK_Envelope *gone = curve;
    curve = nullptr;
    if (vok::host != nullptr) vok::host->hostDeleteObject(gone);
}

// The curve object itself stays for the next start. A numElements of 0 is what curveHasElements
// tests, so the stage counts as empty from here on.
void ADSRPlayer::clearCurve() {
    if (curve == nullptr) return;
    curve->ownsElements = 0;
    curve->maxElements = 0;
    curve->numElements = 0;
    curve->elements = nullptr;
}

// Needs a non-null adsr. Afterwards a curve with elements implies a stageLength above 0; every
// other case ends in the empty state below.
void ADSRPlayer::loadStage(StEnvelope *e) {
    const VOK_Envelope *data = e != nullptr ? e->data : nullptr;
    // Without a curve of our own (the host made none) every stage plays as empty.
    if (data != nullptr && curve != nullptr && data->elements != nullptr && data->numElements != 0) {
        curve->ownsElements = 0;  // shares the stage's storage, never releases it
        curve->maxElements = data->maxElements;
        curve->numElements = data->numElements;
        curve->elements = data->elements;
        curve->segmentIndex = data->segmentIndex;
        curve->position = data->position;
        curve->segmentStart = data->segmentStart;
        curve->interpolation = data->interpolation;
        curve->reserved = data->reserved;
        stageIntensity = e->intensity;
        timeStep = static_cast<double>(e->timescale) * adsr->timescale;
        curve->speed = data->speed * timeStep;

        float length = 0.0f;
        // Even elements are summed as durations: 10, 1, 20, 0.5 gives 30.
        for (uint32_t i = 0; i < data->numElements; i += 2) length += data->elements[i];
        stageLength = length;
        if (stageLength > 0.0f) return;
    }
    clearCurve();
    stageLength = 0.0f;
    timeStep = 1.0;
    stageIntensity = 0.0f;
}

void ADSRPlayer::start(StADSR *set, float start, bool resetFactors) {
    adsr = set;
    if (adsr == nullptr) return;
    stageTime = 0.0;
    stage = ATTACK;
    finished = 0;
    startLevel = start;
    attackLevel = start;
    sustainLevel = start;
    if (resetFactors) {
        speedFactor = 1.0f;
        levelFactor = 1.0f;
        intensityFactor = 1.0f;
        attackSpeedFactor = 1.0f;
    }
    // Made once and reused for every note; a host that made none is asked
    // again on the next start.
    if (curve == nullptr) curve = static_cast<VOK_Envelope *>(vok::host->hostNewObjectByName(nullptr, "Envelope"));
    loadStage(adsr->envAttack);
    if (!curveHasElements()) {
        stage = SUSTAIN;
        loadStage(adsr->envSustain);
    }
}

void ADSRPlayer::noteOff() {
    if (finished != 0 || adsr == nullptr) return;
    stage = RELEASE;
    stageTime = 0.0;
    loadStage(adsr->envRelease);
    // loadStage copied the stage's own position, so the release is put back to its beginning.
    if (curve != nullptr) curve->envelopeSeek(0.0f);
    if (!curveHasElements()) finished = 1;
}

float ADSRPlayer::tick() {
    if (finished != 0 || adsr == nullptr) return 0.0f;
    // c weighs the curve against startLevel: with c 0.5, a curve value of 0.2 and startLevel 1 the
    // result is 0.6.
    const float c = stageIntensity * intensityFactor;

    if (stageTime >= stageLength) {
        // The excess carries over: time 10.5 in a stage of length 10 enters the next pass at 0.5.
        stageTime -= stageLength;
        if (stage == SUSTAIN) {
            if (curve != nullptr) curve->envelopeSeek(static_cast<float>(stageTime));  // the sustain repeats
        } else if (stage == ATTACK) {
            if (curveHasElements()) {
                // Reads the attack's very last point, which the ticks may have stepped past, as
                // the base for the sustain.
                curve->envelopeSeek(stageLength);
                attackLevel = c * curve->envelopeValue() + (1.0f - c) * startLevel;
            }
            loadStage(adsr->envSustain);
            stage = SUSTAIN;
            if (curve != nullptr) curve->envelopeSeek(static_cast<float>(stageTime));
        } else {
            finished = 1;
            return 0.0f;
        }
    }

    const bool absolute = adsr->enableAbsoluteLevels != 0;
    float out;
    if (stage == ATTACK) {
        if (curveHasElements()) {
            attackLevel = c * curve->envelopeValue() + (1.0f - c) * startLevel;
            curve->envelopeAdvance(attackSpeedFactor * speedFactor);
        } else {
            attackLevel = startLevel;
        }
        out = attackLevel;
        // Keeps the release's base current, so a note-off during the attack falls from the level
        // reached.
        sustainLevel = attackLevel;
    } else if (stage == SUSTAIN) {
        if (curveHasElements()) {
            const float g = c * curve->envelopeValue() + (1.0f - c) * startLevel;
            // With c 1, g 0.5 and attackLevel 0.8 this gives 0.5 in absolute mode and 0.4
            // otherwise.
            sustainLevel = absolute ? g + (1.0f - c) * attackLevel : g * attackLevel;
            curve->envelopeAdvance(sustainSpeedFactor * speedFactor);
        } else {
            sustainLevel = attackLevel;  // an empty sustain holds the attack's end
        }
        out = sustainLevel;
    } else {
        if (!curveHasElements()) {
            finished = 1;
            return 0.0f;
        }
        const float g = c * curve->envelopeValue() + (1.0f - c) * startLevel;
        out = absolute ? g + (1.0f - c) * sustainLevel : g * sustainLevel;
        curve->envelopeAdvance(releaseSpeedFactor * speedFactor);
    }

    stageTime += static_cast<double>(speedFactor) * timeStep;
    return levelFactor * out * adsr->level;
}
