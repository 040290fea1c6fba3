// StRange: a one-dimensional window with smoothstep edges, used by zones as
// note-on filter and as crossfade amount.
#ifndef VELMORA_MODEL_STRANGE_H
#define VELMORA_MODEL_STRANGE_H

#include "host/Binding.h"
#include "host/Relaxed.h"

class StRange : public VOK_Object {
    VOK_SCRIPT_CLASS(StRange)

public:
    vok::Relaxed<float> lo = 0.0f;
    vok::Relaxed<float> hi = 0.0f;
    vok::Relaxed<float> fadeInOff = 0.0f;
    vok::Relaxed<float> fadeOutOff = 0.0f;
    vok::Relaxed<int32_t> enableNoteOnFilter = 0;

    float getLo() { return lo; }
    void setLo(float v) { lo = v; }
    float getHi() { return hi; }
    void setHi(float v) { hi = v; }
    float getFadeInOff() { return fadeInOff; }
    void setFadeInOff(float v) { fadeInOff = v; }
    float getFadeOutOff() { return fadeOutOff; }
    void setFadeOutOff(float v) { fadeOutOff = v; }
    void setEnableNoteOnFilter(int32_t v) { enableNoteOnFilter = v; }
    int32_t getEnableNoteOnFilter() { return enableNoteOnFilter; }
    int32_t isNoteOnFilterEnabled();
    float calcAmount(float x);

    // Note-on filter: the closed window [lo, hi] when enabled, else everything.
    bool passesNoteOnFilter(float x) const { return enableNoteOnFilter == 0 || (lo <= x && x <= hi); }
};

#endif
