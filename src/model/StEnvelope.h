// StEnvelope: one stage (attack, sustain or release) of an envelope set: its
// curve in a host Envelope, a speed factor, a blend factor and script meta
// data.
#ifndef VELMORA_MODEL_STENVELOPE_H
#define VELMORA_MODEL_STENVELOPE_H

#include "host/Binding.h"
#include "host/Relaxed.h"
#include "model/LiveList.h"
#include "vok/VOK_Envelope.h"

class StEnvelope : public VOK_Object {
    VOK_SCRIPT_CLASS(StEnvelope)

public:
    static constexpr float MIN_TIMESCALE = 0.00001f;

    VOK_Envelope *data = nullptr;  // owned
    vok::Relaxed<float> intensity = 1.0f;
    vok::Relaxed<float> timescale = 1.0f;
    VOK_Object *metaData = nullptr;  // never read by the engine
    int32_t metaDataOwned = 0;

    LiveList<StEnvelope>::Links live;  // every live stage, for the ownership checks of zone and group links

    StEnvelope();
    ~StEnvelope() override;

    VOK_Envelope *getData() { return data; }
    VOK_Envelope *getOrCreateData();
    // A value box hands over its object (and its ownership); any other
    // object is only referenced.
    void setMetaData(VOK_Object *object);
    VOK_Object *getMetaData() { return metaData; }
    float getIntensity() { return intensity; }
    void setIntensity(float v) { intensity = v; }
    float getTimescale() { return timescale; }
    void setTimescale(float v);
    // Milliseconds per curve time unit.
    float getTimescaleMillisec();
    void setTimescaleMillisec(float ms);

private:
    // The one place where the curve and owned meta data are let go.
    void release();
};

#endif
