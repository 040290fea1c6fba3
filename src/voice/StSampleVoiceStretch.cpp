// StSampleVoice: timestretch. The area is cut into cycles of cycleFrames
// frames on a fixed grid; each output frame mixes two grains read at the
// same phase, one in the cycle that holds the read position and one in the
// cycle after it, weighted by where the position lies in its cycle. The
// read position and the grain phase advance at independent rates, so
// playback speed and pitch are independent. A jump of the read position
// fades the old position's grains out over 512 frames.
#include <cmath>

#include "voice/GrainShape.h"
#include "voice/StSampleVoice.h"
#include "voice/VoiceMath.h"

namespace {

constexpr float SMALLEST_CYCLE = 2.0f;
constexpr uint32_t JUMP_CROSSFADE_FRAMES = 512;
constexpr float JUMP_CROSSFADE_STEP = 0.001953125f;  // 1/512

// What a zone without waveform plays from, as the resampling path.
constexpr float DEFAULT_BASE_FREQUENCY = 440.0f;
constexpr float DEFAULT_SAMPLE_RATE = 44100.0f;

struct Frame {
    float left, right;
};

// How the grains of one span read the waveform: copies of the area, so
// that the loop keeps them in registers; the loop step, which may change
// the area, refreshes them.
struct GrainReader {
    StSampleVoice::AreaData data;
    uint32_t areaLen;
    bool linear;
    bool stereo;
};

Frame frameAt(const StSampleVoice::AreaData &data, uint32_t d, bool stereo) {
    // Areas may reach past the waveform's data; those frames are silent.
    if (d >= data.available) return {0.0f, 0.0f};
    const float *f = data.frames + static_cast<size_t>(d) * data.stride;
    return {f[0], stereo ? f[1] : f[0]};
}

// One frame at fractional index x of the area. Grains are read cyclically:
// indices past the area's end continue at its start. Up to four calls per
// frame; left out of line, they cost almost half the renderer's time.
inline __attribute__((always_inline)) Frame fetchGrain(const GrainReader &g, float x) {
    const uint32_t len = g.areaLen;
    if (len == 0 || !(x >= 0.0f)) return {0.0f, 0.0f};
    const uint32_t i = voicemath::truncToU32(x);
    const float frac = x - static_cast<float>(i);
    uint32_t d = i;
    if (d >= len) {
        d -= len;
        if (d >= len) d %= len;
    }
    const Frame a = frameAt(g.data, d, g.stereo);
    if (!g.linear) return a;
    const Frame b = frameAt(g.data, d + 1 < len ? d + 1 : 0, g.stereo);
    const float left = (1.0f - frac) * a.left + frac * b.left;
    // Mono frames have both sides alike: one interpolation serves both.
    if (!g.stereo) return {left, left};
    return {left, (1.0f - frac) * a.right + frac * b.right};
}

// Brings a grain phase into 0..len. Phases move by at most a few cycles per
// frame; anything further, or no number at all, is folded in one step.
float reducePhase(float phase, float len) {
    for (int i = 0; i < 4 && phase >= len; ++i) phase -= len;
    // A negative phase step (a negative frequency) runs the grains backwards.
    if (phase < 0.0f) phase += len;
    if (phase >= 0.0f && phase < len) return phase;
    if (!std::isfinite(phase)) return 0.0f;
    double r = std::fmod(static_cast<double>(phase), static_cast<double>(len));
    if (r < 0.0) r += len;
    phase = static_cast<float>(r);
    return phase >= 0.0f && phase < len ? phase : 0.0f;
}

}  // namespace

float StSampleVoice::updateCycle() {
    const StSample &z = *sample;
    const PlayerLiveValues &p = *playerValues;
    const float a = z.timestretch + timestretch + p.timestretch;
    const float g = static_cast<float>(z.timestretchGranularity);
    const float k = z.timestretchGranularityAmount;
    cycleFrames = (g * k * (1.0f - std::fabs(a)) + g * (1.0f - k)) * (p.cycleLen * cycleLen);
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

void StSampleVoice::renderStretched(float *out, uint32_t n, AreaData &data, float f0, float f1, float gainL,
                                    float gainR, float stepL, float stepR) {
    const StSample &z = *sample;
    const float a = updateCycle();
    const float cf = cycleFrames;
    // Not even one cycle fits: the span stays silent and the position waits.
    if (n == 0 || !(static_cast<double>(cf) <= static_cast<double>(areaLen))) return;

    const StWaveform *w = z.waveform;
    const float base = w != nullptr ? w->baseFrequency.load() : DEFAULT_BASE_FREQUENCY;
    const float r = (w != nullptr ? w->sampleRate.load() : DEFAULT_SAMPLE_RATE) / mixRate;
    const float freqA = noteToFreq(pitchFrom * (1.0f - f0) + pitchTo * f0);

    float phaseStep, phaseDelta, readStep;
    if (z.enableStaticCyclelen != 0) {
        // The grains play at the note's pitch, as the resampling path would.
        phaseStep = freqA / base * r;
        const float stepB = noteToFreq(pitchFrom * (1.0f - f1) + pitchTo * f1) / base * r;
        phaseDelta = (stepB - phaseStep) / static_cast<float>(n);
        readStep = z.enableAbsoluteTimestretch != 0 ? a / framesPerBlock : phaseStep * a;
    } else {
        // One cycle per period of the note: the cycle is the pitch.
        readStep = r * a;
        phaseStep = freqA * cf / mixRate;
        phaseDelta = 0.0f;
    }
    if (!std::isfinite(phaseStep) || !std::isfinite(phaseDelta) || !std::isfinite(readStep)) {
        // No position could follow such a step.
        if (startBlock.startPending == 0) stopVoice();
        return;
    }

    float pos = playPos;
    if (!voicemath::wrapAbove(pos, areaLen) || !voicemath::wrapBelow(pos, areaLen)) return;
    float phase = reducePhase(cyclePhase, cf);

    GrainReader grains{data, areaLen, z.interpolType == StSample::STSAMPLE_INTERPOL_LINEAR,
                       w != nullptr && w->numChannels >= 2};
    const int32_t shape = z.timestretchInterpolType;
    const float m = voicemath::clampTo(playerValues->mod + mod, 0.0f, 1.0f);
    const float vel = startBlock.velocity;

    for (uint32_t k = 0; k < n; ++k) {
        const float cs = std::trunc(pos / cf) * cf;
        cycleWeight = grainshape::shapeWeight(shape, (pos - cs) / cf, m, vel);
        const float t = cycleWeight;

        const double at = static_cast<double>(cs) + static_cast<double>(phase);
        const Frame ga = fetchGrain(grains, static_cast<float>(at));
        const Frame gb = fetchGrain(grains, static_cast<float>(static_cast<double>(cf) + at));
        float outL = (1.0f - t) * (ga.left * gainL) + t * (gb.left * gainL);
        float outR = (1.0f - t) * (ga.right * gainR) + t * (gb.right * gainR);

        if (jumpXfadeLeft > 0) {
            jumpXfadeLeft -= 1;
            const float x = static_cast<float>(jumpXfadeLeft) * JUMP_CROSSFADE_STEP;
            const double oldAt = static_cast<double>(jumpXfadeCycleStart) + static_cast<double>(jumpXfadePhase);
            const Frame oa = fetchGrain(grains, static_cast<float>(oldAt));
            const Frame ob = fetchGrain(grains, static_cast<float>(static_cast<double>(cf) + oldAt));
            const float u = jumpXfadeFraction;
            const float oldL = (1.0f - u) * (oa.left * gainL) + u * (ob.left * gainL);
            const float oldR = (1.0f - u) * (oa.right * gainR) + u * (ob.right * gainR);
            outL = x * oldL + (1.0f - x) * outL;
            outR = x * oldR + (1.0f - x) * outR;
            jumpXfadePhase = reducePhase(jumpXfadePhase + phaseStep, cf);
        }

        out[2 * static_cast<size_t>(k)] += outL;
        out[2 * static_cast<size_t>(k) + 1] += outR;
        lastOutL = outL;
        lastOutR = outR;
        gainL += stepL;
        gainR += stepR;

        phase += phaseStep;
        phaseStep += phaseDelta;
        phase = reducePhase(phase, cf);

        pos += readStep;
        if (pos < 0.0f) {
            pos += static_cast<float>(grains.areaLen);
            if (pos < 0.0f && !voicemath::wrapAbove(pos, grains.areaLen)) return;
        }
        // The position is not negative here: its whole part reaches the
        // end of the area exactly when it does.
        if (static_cast<double>(pos) >= static_cast<double>(grains.areaLen)) {
            if (!loopStep(pos, data)) return;
            grains.data = data;
            grains.areaLen = areaLen;
            // The step leaves the position inside the new area; should an
            // odd program not, the position is folded in rather than stepped
            // again.
            if (!voicemath::wrapBelow(pos, areaLen)) return;
        }
    }
    playPos = pos;
    cyclePhase = phase;
}
