// ModelHooks: the steps the model's delete paths run before they free or
// replace something a playing voice may still read. The model does not know
// who plays it; the player layer fills these in once. Each hook takes
// modelMutex itself (it is re-entrant), so a caller may or may not hold it.
#ifndef VELMORA_MODEL_MODELHOOKS_H
#define VELMORA_MODEL_MODELHOOKS_H

class StADSR;
class StLFO;
class StSample;
class StWaveform;
class VOK_FloatArray;

struct ModelHooks {
    // The zone is about to be destroyed.
    void (*zoneGoing)(StSample *zone) = nullptr;
    // The set, or one of its stages, is about to be deleted.
    void (*adsrGoing)(StADSR *adsr) = nullptr;
    void (*lfoGoing)(StLFO *lfo) = nullptr;
    // The waveform's data is about to be freed or reallocated, or the
    // waveform destroyed.
    void (*waveformGoing)(StWaveform *waveform) = nullptr;
    // A float array a model object owns is about to be freed: voices and
    // players may hold it as their frequency table.
    void (*floatArrayGoing)(const VOK_FloatArray *array) = nullptr;

    static ModelHooks installed;

    static void zoneGone(StSample *zone) {
        if (installed.zoneGoing != nullptr) installed.zoneGoing(zone);
    }
    static void adsrGone(StADSR *adsr) {
        if (installed.adsrGoing != nullptr) installed.adsrGoing(adsr);
    }
    static void lfoGone(StLFO *lfo) {
        if (installed.lfoGoing != nullptr) installed.lfoGoing(lfo);
    }
    static void waveformGone(StWaveform *waveform) {
        if (installed.waveformGoing != nullptr) installed.waveformGoing(waveform);
    }
    // Also unlinks the array from the LFOs that link it.
    static void floatArrayGone(const VOK_FloatArray *array);

    // For the owned sub-objects a zone deletes: only envelopes and LFOs are
    // read by voices (ranges, names and loop arrays are read through the
    // zone, never kept).
    static void beforeDelete(StADSR *adsr) { adsrGone(adsr); }
    static void beforeDelete(StLFO *lfo) { lfoGone(lfo); }
    static void beforeDelete(const void *) {}
};

#endif
