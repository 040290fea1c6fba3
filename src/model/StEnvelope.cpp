#include "model/StEnvelope.h"

#include <cstdio>

#include "host/ObjectArgs.h"
#include "model/Ownership.h"

VOK_SCRIPT_CLASS_IMPL(StEnvelope)

const vok::ClassTables &StEnvelope::bindingTables() {
    static const vok::ClassTables tables{"StEnvelope",
                                         {
                                             VOK_METHOD(getData),
                                             VOK_METHOD(getOrCreateData),
                                             VOK_METHOD(setMetaData),
                                             VOK_METHOD(getMetaData),
                                             VOK_METHOD(getIntensity),
                                             VOK_METHOD(setIntensity),
                                             VOK_METHOD(getTimescale),
                                             VOK_METHOD(setTimescale),
                                             VOK_METHOD(getTimescaleMillisec),
                                             VOK_METHOD(setTimescaleMillisec),
                                         }};
    return tables;
}

StEnvelope::StEnvelope() { LiveList<StEnvelope>::add(this); }

StEnvelope::~StEnvelope() {
    LiveList<StEnvelope>::remove(this);
    release();
}

void StEnvelope::release() {
    if (data != nullptr) {
        VOK_Envelope *curve = data;
        data = nullptr;
        vok::host->hostDeleteObject(curve);
    }
    vok::HeldObject held{metaData, metaDataOwned != 0};
    metaData = nullptr;
    metaDataOwned = 0;
    held.release();
}

VOK_Envelope *StEnvelope::getOrCreateData() {
    if (data == nullptr) {
        // Voices load the curve on the audio thread, under modelMutex.
        vok::ModelLock lock;
        VOK_Envelope *made = static_cast<VOK_Envelope *>(vok::host->hostNewObjectByName(nullptr, "Envelope"));
        // Curves the module makes interpolate linearly.
        if (made != nullptr) made->interpolation = 1;
        data = made;
    }
    return data;
}

void StEnvelope::setMetaData(VOK_Object *object) {
    // Owning an owner of this stage (or the stage itself) would keep both
    // alive for ever, or free the stage inside this call.
    const VOK_Object *taken = vok::HeldObject::ownershipPassed(object);
    if (taken != nullptr && ownership::ownsOrIs(taken, this)) {
        vok::raiseInvalidPointer("_metaData is or owns this StEnvelope object", "StEnvelope.cpp", 59);
        return;
    }
    // A zone or group a bank deletes would leave the meta data dangling.
    if (taken != nullptr && ownership::ownsBankMember(taken)) {
        vok::raiseInvalidPointer("_metaData is or owns a zone or group of an StSampleBank object", "StEnvelope.cpp",
                                 60);
        return;
    }
    vok::HeldObject held{metaData, metaDataOwned != 0};
    held.assign(object);
    metaData = held.object;
    metaDataOwned = held.owned ? 1 : 0;
}

void StEnvelope::setTimescale(float v) { timescale = v < MIN_TIMESCALE ? MIN_TIMESCALE : v; }

float StEnvelope::getTimescaleMillisec() {
    if (!(timescale > 0.0f)) return 0.0f;
    return static_cast<float>((1000.0 / timescale) * static_cast<double>(0.001f));
}

void StEnvelope::setTimescaleMillisec(float ms) {
    if (!(ms > 0.0f)) {
        timescale = 1.0f;
    } else if (ms > 100000.01f) {
        timescale = MIN_TIMESCALE;
    } else {
        timescale = static_cast<float>(1.0 / ms);
        // A debug line for whoever watches the process, not the script console.
        std::printf("xxx StEnvelope: millisec=%f timescale=%f\n", static_cast<double>(ms), static_cast<double>(timescale));
        std::fflush(stdout);
    }
}
