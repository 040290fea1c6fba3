// StADSR: an envelope of three stages (attack, sustain, release) with the
// depth, level and speed that apply to the whole envelope.
#ifndef VELMORA_MODEL_STADSR_H
#define VELMORA_MODEL_STADSR_H

#include "host/Binding.h"
#include "host/Relaxed.h"
#include "model/StEnvelope.h"

// Holds its stages by pointer, and a stage stays null until something makes it. The plain getters
// hand out that pointer as it is, so callers have to cope with null. The accessors come in threes,
// one per stage, and pass the matching member to a shared private helper, so a change to how
// stages are made, reached or deleted belongs in the helper.
class StADSR : public VOK_Object {
    VOK_SCRIPT_CLASS(StADSR)

public:
    // Widened from the float constant rather than written as a double, because 0.00001f and
    // 0.00001 differ slightly once both are doubles. This way the limit equals what a float
    // argument of 0.00001f becomes.
    static constexpr double MIN_TIMESCALE = static_cast<double>(0.00001f);

    StEnvelope *envAttack = nullptr;  // owned
    StEnvelope *envSustain = nullptr;
    StEnvelope *envRelease = nullptr;
    vok::Relaxed<float> intensity = 1.0f;
    vok::Relaxed<float> level = 1.0f;
    vok::Relaxed<double> timescale = static_cast<double>(0.004f);
    vok::Relaxed<int32_t> enableAbsoluteLevels = 0;

    ~StADSR() override;

    StEnvelope *getEnvAttack() { return envAttack; }
    StEnvelope *getEnvSustain() { return envSustain; }
    StEnvelope *getEnvRelease() { return envRelease; }
    StEnvelope *getOrCreateEnvAttack() { return getOrCreateStage(envAttack); }
    StEnvelope *getOrCreateEnvSustain() { return getOrCreateStage(envSustain); }
    StEnvelope *getOrCreateEnvRelease() { return getOrCreateStage(envRelease); }
    // Null can mean two things here: there is no stage, or the stage has no meta data. Asking does
    // not create a stage.
    VOK_Object *getEnvAttackMetaData() { return metaDataOf(envAttack); }
    VOK_Object *getEnvSustainMetaData() { return metaDataOf(envSustain); }
    VOK_Object *getEnvReleaseMetaData() { return metaDataOf(envRelease); }
    VOK_Envelope *getOrCreateEnvAttackData() { return getOrCreateStageData(envAttack); }
    VOK_Envelope *getOrCreateEnvSustainData() { return getOrCreateStageData(envSustain); }
    VOK_Envelope *getOrCreateEnvReleaseData() { return getOrCreateStageData(envRelease); }
    void deleteEnvAttack() { deleteStage(envAttack); }
    void deleteEnvSustain() { deleteStage(envSustain); }
    void deleteEnvRelease() { deleteStage(envRelease); }
    float getIntensity() { return intensity; }
    void setIntensity(float v) { intensity = v; }
    float getLevel() { return level; }
    void setLevel(float v) { level = v; }
    // The field is a double, so digits beyond float precision are lost on the way out.
    float getTimescale() { return static_cast<float>(timescale); }
    void setTimescale(float v);
    // Milliseconds per curve time unit.
    float getTimescaleMillisec();
    void setTimescaleMillisec(float ms);
    int32_t getEnableAbsoluteLevels() { return enableAbsoluteLevels; }
    void setEnableAbsoluteLevels(int32_t v) { enableAbsoluteLevels = v; }

private:
    // Takes the member pointer by reference, so that a stage made here can be stored in whichever
    // of the three members was passed.
    static StEnvelope *getOrCreateStage(StEnvelope *&stage);
    static VOK_Envelope *getOrCreateStageData(StEnvelope *&stage);
    static VOK_Object *metaDataOf(const StEnvelope *stage) { return stage != nullptr ? stage->metaData : nullptr; }
    // The one place where a stage is deleted.
    void deleteStage(StEnvelope *&stage);
};

#endif
