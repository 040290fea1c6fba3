// The frames of the render's tight loops handed straight to the voice's
// filter (VoiceFilter::take) instead of being added to the output: the same
// frames the loops in StSampleVoiceRender.cpp make, made here so that those
// loops stay as they are. Only while VoiceFilter::taking().
#ifndef VELMORA_VOICE_VOICEFILTERRUNS_H
#define VELMORA_VOICE_VOICEFILTERRUNS_H

#include <cstddef>
#include <cstdint>

namespace filterruns {

// What moves from frame to frame of a steady run of the general loop.
struct Motion {
    float pos, step, gainL, gainR;
    float lastL, lastR;
};

// What a steady run keeps: the area's frames, the steps of the gains and
// of the step, the loop gain.
struct Course {
    const float *d;
    size_t stride;
    float stepL, stepR, stepDelta, g;
};

// n frames of a steady run at the dry position o, every position inside
// the data with the next frame to interpolate towards; the filter takes
// those of the common layouts (data that interpolates at a loop gain of 1;
// stereo data whose positions lie below 2^31 when indexFits). The frames it
// took, m moved past them.
uint32_t steady(const Course &c, bool stereo, bool linear, bool indexFits, float *o, uint32_t n, Motion &m);

// n frames of a mono run of data d that interpolates, at constant gains,
// from pos at the dry position o; the frames the filter took, pos moved
// past them and v the last one's value.
uint32_t monoRun(const float *d, float *o, float &pos, float step, uint32_t n, float gL, float gR, float &v);

}  // namespace filterruns

#endif
