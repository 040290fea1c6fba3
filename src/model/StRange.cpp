/*
 * Computes how strongly a value counts within a window: 0 outside, 1 in the middle, with a smooth
 * ramp at either edge. calcAmount picks the part of the window the value falls in and smoothstep
 * shapes the ramps.
 */
#include "model/StRange.h"

VOK_SCRIPT_CLASS_IMPL(StRange)

const vok::ClassTables &StRange::bindingTables() {
    static const vok::ClassTables tables{"StRange",
                                         {
                                             VOK_METHOD(getLo),
                                             VOK_METHOD(setLo),
                                             VOK_METHOD(getHi),
                                             VOK_METHOD(setHi),
                                             VOK_METHOD(getFadeInOff),
                                             VOK_METHOD(setFadeInOff),
                                             VOK_METHOD(getFadeOutOff),
                                             VOK_METHOD(setFadeOutOff),
                                             VOK_METHOD(setEnableNoteOnFilter),
                                             VOK_METHOD(getEnableNoteOnFilter),
                                             VOK_METHOD(isNoteOnFilterEnabled),
                                             VOK_METHOD(calcAmount),
                                         }};
    return tables;
}

int32_t StRange::isNoteOnFilterEnabled() {
    // The notice is printed on each call, but the stored flag is still returned, so older scripts
    // keep working.
    vok::host->printf("[---] StRange::_isNoteOnFilterEnabled: **DEPRECATED**\n");
    return enableNoteOnFilter;
}

namespace {

// Flat at both ends: 0 gives 0, 0.25 gives 0.15625, 0.5 gives 0.5 and 1 gives 1. It does not
// clamp, so callers pass positions from 0 to 1.
float smoothstep(double position) {
    const double t = static_cast<float>(position);
    return static_cast<float>(t * t * (3.0 - 2.0 * t));
}

}  // namespace

// Half-open window [lo, hi); where the two ramps overlap the fade-in decides.
float StRange::calcAmount(float value) {
    const double x = value;
    // A value that compares unordered is outside every window.
    if (x != x) return 0.0f;
    if (x < lo) return 0.0f;
    if (x >= hi) return 0.0f;
    // With lo 40 and fadeInOff 10, the value 45 is halfway and gives 0.5. A fadeInOff of 0 cannot
    // divide by zero, since values below lo have already returned.
    if (x < static_cast<double>(lo) + fadeInOff) return smoothstep((x - lo) / fadeInOff);
    const double fadeOutStart = static_cast<double>(hi) - fadeOutOff;
    // Runs the same curve backwards: with hi 80 and fadeOutOff 20 the ramp starts at 60, and 75
    // gives position 0.25. A fadeOutOff of 0 never gets here, as values from hi up have returned.
    if (x >= fadeOutStart) return smoothstep(1.0 - (x - fadeOutStart) / fadeOutOff);
    return 1.0f;
}
