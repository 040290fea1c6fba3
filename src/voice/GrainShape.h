// GrainShape: the crossfade weight curves of the grain renderer. A weight
// of 0 plays the grain of the current cycle only, 1 the grain of the next
// cycle only; t is the read position's place inside its cycle (0..1).
#ifndef VELMORA_VOICE_GRAINSHAPE_H
#define VELMORA_VOICE_GRAINSHAPE_H

#include <cstdint>

namespace grainshape {

// The weight of curve type (an STSAMPLE_TIMESTRETCH_INTERPOL_* value) at
// t, with m the modulation value (0..1) and vel the note's velocity. Types
// without a curve give 0.
float shapeWeight(int32_t type, float t, float m, float vel);

// Rises from 0 to level over the first width of the cycle, holds level,
// and rises from level to 1 over the last width; the second ramp decides
// where the two overlap.
float clip(float t, float level, float width);

}  // namespace grainshape

#endif
