// StSampleVoice: the parts of timestretch that span preparation calls: the
// cycle length and the start of a position-jump crossfade. The grain
// renderer itself is not built yet; until it is, stretched spans are silent
// and leave the position where it is.
#include <cmath>

#include "voice/StSampleVoice.h"
#include "voice/VoiceMath.h"

namespace {

constexpr float SMALLEST_CYCLE = 2.0f;
constexpr uint32_t JUMP_CROSSFADE_FRAMES = 512;

}  // namespace

float StSampleVoice::updateCycle() {
    const StSample &z = *sample;
    float a;
    {
        vok::VoiceLock lock;
        const PlayerLiveValues &p = *playerValues;
        a = z.timestretch + timestretch + p.timestretch;
        const float g = static_cast<float>(z.timestretchGranularity);
        const float k = z.timestretchGranularityAmount;
        cycleFrames = (g * k * (1.0f - std::fabs(a)) + g * (1.0f - k)) * (p.cycleLen * cycleLen);
    }
    if (!(cycleFrames >= SMALLEST_CYCLE)) cycleFrames = SMALLEST_CYCLE;
    return a;
}

void StSampleVoice::startJumpCrossfade() {
    const float frames = cycleFrames >= SMALLEST_CYCLE ? cycleFrames : SMALLEST_CYCLE;
    jumpXfadeLeft = JUMP_CROSSFADE_FRAMES;
    const double cycles = std::trunc(static_cast<double>(playPos) / frames);
    jumpXfadeCycleStart = voicemath::truncToU32(cycles * frames);
    jumpXfadePhase = cyclePhase;
    jumpXfadeFraction = (playPos - static_cast<float>(jumpXfadeCycleStart)) / frames;
}

void StSampleVoice::renderStretched(float *, uint32_t, AreaData &, float, float, float, float, float, float) {}
