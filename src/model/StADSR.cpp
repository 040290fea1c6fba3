/*
 * Manages the three stages of an envelope set and its time scale, and lists the methods bound for
 * scripts. Stages are made through the host on first request, and getOrCreateStageData builds on
 * that to reach a stage's curve. Deletion and the destructor share deleteStage, which has players
 * let go of the set before a stage is freed. The time scale is stored as a rate, and the
 * millisecond accessors convert to and from its reciprocal.
 */
#include "model/StADSR.h"

#include "model/ModelHooks.h"

VOK_SCRIPT_CLASS_IMPL(StADSR)

const vok::ClassTables &StADSR::bindingTables() {
    static const vok::ClassTables tables{"StADSR",
                                         {
                                             VOK_METHOD(getEnvAttack),
                                             VOK_METHOD(getEnvSustain),
                                             VOK_METHOD(getEnvRelease),
                                             VOK_METHOD(getOrCreateEnvAttack),
                                             VOK_METHOD(getOrCreateEnvSustain),
                                             VOK_METHOD(getOrCreateEnvRelease),
                                             VOK_METHOD(getEnvAttackMetaData),
                                             VOK_METHOD(getEnvSustainMetaData),
                                             VOK_METHOD(getEnvReleaseMetaData),
                                             VOK_METHOD(getOrCreateEnvAttackData),
                                             VOK_METHOD(getOrCreateEnvSustainData),
                                             VOK_METHOD(getOrCreateEnvReleaseData),
                                             VOK_METHOD(deleteEnvAttack),
                                             VOK_METHOD(deleteEnvSustain),
                                             VOK_METHOD(deleteEnvRelease),
                                             VOK_METHOD(getIntensity),
                                             VOK_METHOD(setIntensity),
                                             VOK_METHOD(getLevel),
                                             VOK_METHOD(setLevel),
                                             VOK_METHOD(getTimescale),
                                             VOK_METHOD(setTimescale),
                                             VOK_METHOD(getTimescaleMillisec),
                                             VOK_METHOD(setTimescaleMillisec),
                                             VOK_METHOD(getEnableAbsoluteLevels),
                                             VOK_METHOD(setEnableAbsoluteLevels),
                                         }};
    return tables;
}

StADSR::~StADSR() {
    // Each stage that exists announces the set again, so the hook may run up to three times here.
    deleteStage(envAttack);
    deleteStage(envSustain);
    deleteStage(envRelease);
}

// Returns null when the host yields no StEnvelope; the member then stays null, and the next call
// tries again.
StEnvelope *StADSR::getOrCreateStage(StEnvelope *&stage) {
    if (stage == nullptr) {
        // Voices load the next stage on the audio thread, under modelMutex.
        vok::ModelLock lock;
        VOK_Object *made = vok::host->hostNewObjectByName(nullptr, "StEnvelope");
        stage = vok::asInstance<StEnvelope>(made);
        // Whatever else the host handed back is not ours to keep.
        if (stage == nullptr) vok::host->hostDeleteObject(made);
    }
    return stage;
}

VOK_Envelope *StADSR::getOrCreateStageData(StEnvelope *&stage) {
    StEnvelope *s = getOrCreateStage(stage);
    return s != nullptr ? s->getOrCreateData() : nullptr;
}

void StADSR::deleteStage(StEnvelope *&stage) {
    if (stage == nullptr) return;
    // Envelope players share the stage's curve storage: they let go first,
    // and none may load the stage again before it is gone.
    vok::ModelLock lock;
    ModelHooks::adsrGone(this);
    StEnvelope *gone = stage;
    // Cleared before the delete, so the set never points at a stage that is being destroyed.
    stage = nullptr;
    vok::host->hostDeleteObject(gone);
}

// Values below 0.00001, zero and negatives included, become MIN_TIMESCALE, which keeps the divisor
// in getTimescaleMillisec away from them.
void StADSR::setTimescale(float v) { timescale = v < 0.00001f ? MIN_TIMESCALE : static_cast<double>(v); }

float StADSR::getTimescaleMillisec() {
    // The negated test also sends a NaN to 0, besides zero and negatives.
    if (!(timescale > 0.0)) return 0.0f;
    // Works out to about 1 / timescale: a timescale of 2 gives about 0.5.
    return static_cast<float>((1000.0 / timescale) * static_cast<double>(0.001f));
}

void StADSR::setTimescaleMillisec(float ms) {
    // The upper bound mirrors the lower limit in setTimescale, as 1 / 100000 is 0.00001. An ms of
    // 250 stores about 0.004; zero, negative, NaN and larger values take the minimum.
    if (ms > 0.0f && !(ms > 100000.01f))
        timescale = 1.0000000474974513 / ms;  // 1000 x the float 0.001
    else
        timescale = MIN_TIMESCALE;
}
