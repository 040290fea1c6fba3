// StSampleVoice: rendering. The block clock and the per-block update, span
// preparation, and the two resampling paths: a tight loop for mono data at
// constant pitch and gain, and the general path that handles everything
// else (stereo, gain and pitch ramps, loop fades, area ends).
#include <algorithm>
#include <cstring>

#include "host/ObjectArgs.h"
#include "model/StSampleBank.h"
#include "voice/StSampleVoice.h"
#include "voice/VoiceFilter.h"
#include "voice/VoiceFilterRuns.h"
#include "voice/VoiceLanes.h"
#include "voice/VoiceMath.h"

namespace {

constexpr float STOP_RAMP_STEP = 0.001953125f;  // 1/512
constexpr float LOOP_FADE_STEP = 0.00390625f;   // 1/256
constexpr float QUIET = 0.000001f;
constexpr float LARGEST_SAMPLE_OFF = 0.999f;
constexpr float LARGEST_SAMPLE_SHIFT = 0.99f;
constexpr uint32_t SMALLEST_AREA = 2;
constexpr float SMALLEST_PITCH = 0.00001f;
// Block updates in a row that render no frame before the voice gives up.
constexpr uint32_t MAX_EMPTY_BLOCKS = 4096;

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Adds n frames (n > 0) of at(pos) at constant gains to the stereo
// output, the position moving by step each frame; returns the last frame's
// value. Two frames at a time, so that the four output floats of a pair
// are one vector; pointers that move rather than indices the compiler must
// keep to 32 bits.
template <typename At>
inline float addMonoRun(float *&o, float &pos, float step, uint32_t n, float gL, float gR, At at) {
    float v = 0.0f;
    float *const pairsEnd = o + 2 * static_cast<size_t>(n & ~1u);
    for (; o != pairsEnd; o += 4) {
        const float v0 = at(pos);
        pos += step;
        v = at(pos);
        pos += step;
        o[0] += v0 * gL;
        o[1] += v0 * gR;
        o[2] += v * gL;
        o[3] += v * gR;
    }
    if (n & 1u) {
        v = at(pos);
        o[0] += v * gL;
        o[1] += v * gR;
        o += 2;
        pos += step;
    }
    return v;
}

// Adds n frames of mono data d from pos at constant gains, interpolated
// as the zone's type says; returns the last frame's value.
inline float addMono(int32_t interpolType, const float *d, float *&o, float &pos, float step, uint32_t n, float gL,
                     float gR) {
    if (interpolType == StSample::STSAMPLE_INTERPOL_LINEAR) {
        return addMonoRun(o, pos, step, n, gL, gR, voicelanes::LinearAt{d});
    }
    return addMonoRun(o, pos, step, n, gL, gR, [d](float p) { return d[static_cast<uint32_t>(p)]; });
}

// addMono, handing the frames to the voice's filter where it takes them.
inline float addMonoOut(int32_t interpolType, const float *d, float *&o, float &pos, float step, uint32_t n,
                        float gL, float gR) {
    if (VoiceFilter::taking() && interpolType == StSample::STSAMPLE_INTERPOL_LINEAR) {
        float v;
        const uint32_t t = filterruns::monoRun(d, o, pos, step, n, gL, gR, v);
        o += 2 * static_cast<size_t>(t);
        if (t == n) return v;
        n -= t;
    }
    return addMono(interpolType, d, o, pos, step, n, gL, gR);
}

// Whether the mono run may take n frames from pos at step (>= 0) before
// end, the first frame it must not read. False with toEnd set: the end is
// 2 to n + 2 frames away, and toEnd frames (at most n) lead up to it.
inline bool monoRunFits(float pos, float step, double end, uint32_t n, uint32_t &toEnd) {
    toEnd = n;
    if (!(pos >= 0.0f)) return false;
    const int64_t f = voicemath::truncToI64((end - pos) / step);
    if (f >= 2 && static_cast<uint64_t>(f - 2) <= n) {
        toEnd = static_cast<uint32_t>(std::min<int64_t>(f, n));
        return false;
    }
    // Float steps add up with a rounding error; leave room for it so the
    // run never reads past the end. The end is a whole frame, so the last
    // position compares with it as its floor would.
    const double slack = static_cast<double>(n) * end * (1.0 / 8388608.0);
    return n >= 2 && pos + static_cast<double>(n) * step + slack < end - 2.0;
}

// The block clock's step from a block of len frames to the next: its
// fraction and length.
inline void followingBlock(float framesPerBlock, float &fraction, uint32_t &len) {
    fraction = (framesPerBlock + fraction) - static_cast<float>(len);
    len = voicemath::truncToU32(fraction + framesPerBlock);
}

// A change spread over n frames (n > 0). Without change, the zero itself
// (of its sign), as the division would give: most spans move nothing.
inline float perFrame(float change, uint32_t n) { return change == 0.0f ? change : change / static_cast<float>(n); }

}  // namespace

void StSampleVoice::render(VOK_Object *buf, float amp) {
    // A voice rendered on its own holds the model lock as the player's
    // render pass does: the zone it plays stays as it is through the call.
    vok::ModelLock lock;
    renderInPass(buf, amp);
}

void StSampleVoice::renderInPass(VOK_Object *buf, float amp) {
    if (!vok::isFloatArray(buf)) {
        vok::raiseInvalidPointer("_buf is not a valid FloatArray", "StSampleVoice.cpp", 3191);
        return;
    }
    float *out = static_cast<float *>(buf->vokArrayGetPointer());
    if (out == nullptr) return;
    // The live values stay as they are through the whole call: one bracket
    // for all its blocks.
    vok::VoiceLock lock;
    renderLocked(out, buf->vokArrayGetNumElements() / 2, amp);
}

void StSampleVoice::renderLocked(float *out, uint32_t frames, float amp) {
    // A voice of a zone with a filter renders through it.
    if (VoiceFilter::mayFilter() && VoiceFilter::render(*this, out, frames, amp)) return;
    renderDry(out, frames, amp);
}

void StSampleVoice::renderDry(float *out, uint32_t frames, float amp) {
    // Every block holds a frame, but a voice whose blocks render none must
    // not hold the render.
    uint32_t emptyBlocks = 0;
    Repeat repeat;
    while (sounding != 0 && frames > 0) {
        if (delayFrames > 0) {
            repeat = Repeat{};
            const uint32_t k = std::min(static_cast<uint32_t>(delayFrames), frames);
            delayFrames -= static_cast<int32_t>(k);
            if (delayFrames > 0) {
                blockPos += k;
            } else {
                // The delay is over: the note begins with a fresh block.
                startBlock.startPending = 0;
                blockPos = 0;
                framesPerBlock = blockFrames(mixRate);
                blockFraction = 0.0f;
                blockLen = voicemath::truncToU32(framesPerBlock);
                nextBlock();
            }
            frames -= k;
            out += 2 * static_cast<size_t>(k);
            continue;
        }
        uint32_t k = std::min(nextBlock(&repeat), frames);
        // The block update may just have stopped the voice, or applied a
        // start that begins with a delay.
        if (k > 0 && sounding != 0 && delayFrames <= 0) {
            // The block and those after it that repeat the last span.
            const uint32_t t = repeat.span ? renderRepeat(out, k, frames, repeat) : 0;
            if (t > 0) {
                emptyBlocks = 0;
                frames -= t;
                out += 2 * static_cast<size_t>(t);
                continue;
            }
            // A whole block runs from 0 to 1, exactly what the divisions give.
            const bool whole = blockPos == 0 && k == blockLen;
            const float f0 = whole ? 0.0f : static_cast<float>(blockPos) / static_cast<float>(blockLen);
            const float f1 = whole ? 1.0f : f0 + static_cast<float>(k) / static_cast<float>(blockLen);
            k -= renderSpan(out, k, f0, f1, amp, &repeat);
        } else {
            k = 0;
        }
        if (k == 0 && ++emptyBlocks > MAX_EMPTY_BLOCKS) {
            freeSilently();
            return;
        }
        if (k > 0) emptyBlocks = 0;
        blockPos += k;
        frames -= k;
        out += 2 * static_cast<size_t>(k);
    }

    // The stop ramp repeats the last output frame with a falling gain. The
    // block clock keeps running through it to the end of the buffer.
    if (sounding == 0 && declickLeft > 0 && frames > 0) {
        while (frames > 0) {
            const uint32_t k = std::min(nextBlock(), frames);
            if (k == 0 && ++emptyBlocks > MAX_EMPTY_BLOCKS) {
                freeSilently();
                return;
            }
            if (k > 0) emptyBlocks = 0;
            const uint32_t m = std::min(k, declickLeft);
            for (uint32_t i = 0; i < m; ++i) {
                const float g = static_cast<float>(declickLeft) * STOP_RAMP_STEP;
                out[2 * i] += lastOutL * g;
                out[2 * i + 1] += lastOutR * g;
                --declickLeft;
            }
            // A voice that was given a new note while it faded keeps it.
            if (m > 0 && declickLeft == 0 && startBlock.startPending == 0) voiceKey = 0;
            blockPos += k;
            frames -= k;
            out += 2 * static_cast<size_t>(k);
        }
    }
}

uint32_t StSampleVoice::nextBlock(Repeat *repeat) {
    if (blockPos < blockLen) return blockLen - blockPos;
    followingBlock(framesPerBlock, blockFraction, blockLen);
    blockPos = 0;
    if (repeat != nullptr && repeatsBlock(*repeat)) {
        // Without ramp, envelope or LFO the block ends at the values of the
        // last update.
        volumeFrom = volumeTo;
        panFrom = panTo;
        pitchFrom = pitchTo;
    } else {
        updateBlock(repeat);
    }
    age += 1;
    return blockLen;
}

bool StSampleVoice::repeatsBlock(const Repeat &r) const {
    if (!r.block || rampOutLeft >= 0 || rampInLeft >= 0) return false;
    const StSample *z = sample;
    const float bankTranspose = z->parentBank != nullptr ? z->parentBank->transpose.load() : 0.0f;
    return bankTranspose == r.bankTranspose && z->enabled == r.enabled;
}

void StSampleVoice::updateBlock(Repeat *repeat) {
    volumeFrom = volumeTo;
    panFrom = panTo;
    pitchFrom = pitchTo;
    if (repeat != nullptr) repeat->block = false;

    const uint32_t steps = sample != nullptr ? sample->volumeRampSteps : 0;
    if (rampOutLeft >= 0) {
        // The ramp may stop the voice or apply a start: nothing repeats.
        if (repeat != nullptr) *repeat = Repeat{};
        rampOutLeft -= 1;
        if (rampOutLeft == -1) {
            if (startBlock.startPending != 0) {
                rampLevel = 0.0f;
                startBlock.startPending = 0;
                applyStart(false);
                return;
            }
            stopVoice();
        } else {
            rampLevel = steps != 0 ? std::min(1.0f, static_cast<float>(rampOutLeft) / static_cast<float>(steps)) : 0.0f;
        }
    } else if (rampInLeft >= 0) {
        rampLevel = steps != 0 ? 1.0f - static_cast<float>(rampInLeft) / static_cast<float>(steps) : 1.0f;
        rampInLeft -= 1;
    }

    StSample *z = sample;
    if (z == nullptr) return;
    const PlayerLiveValues &p = *playerValues;
    pitchTo = static_cast<float>(note) + z->transpose + freq + p.freq;
    const float bankTranspose = z->parentBank != nullptr ? z->parentBank->transpose.load() : 0.0f;
    if (z->parentBank != nullptr) pitchTo += bankTranspose;
    const int32_t enabled = z->enabled;
    const float m = voicemath::clampTo(p.mod + mod, 0.0f, 1.0f);
    // Without key and mod ranges the zone's factor is 1.
    const float keyMod =
        z->keyRange == nullptr && z->modRange == nullptr ? 1.0f : z->calcKeyModZoneVolume(pitchTo, m);
    volumeTo = z->volume * velocityZoneVolume * vol * p.vol * altVolume * p.altVolume * keyMod;
    panTo = z->pan + pan + p.pan;

    if (volADSRPlayer.isAttached()) {
        const float a = volADSRPlayer.adsr->intensity;
        const float l = voicemath::clampTo(volADSRPlayer.tick(), 0.0f, 1.0f);
        volumeTo = a * volumeTo * l + (1.0f - a) * volumeTo;
        if (volADSRPlayer.isFinished() && startBlock.startPending == 0) stopVoice();
    }
    if (panADSRPlayer.isAttached()) {
        const float a = panADSRPlayer.adsr->intensity;
        panTo += panADSRPlayer.tick() * a;
    }
    if (freqADSRPlayer.isAttached()) {
        const float a = freqADSRPlayer.adsr->intensity;
        pitchTo += freqADSRPlayer.tick() * a;
    }
    volumeTo += volLFOPlayer.tick() * volumeTo;
    panTo += panLFOPlayer.tick();
    pitchTo += freqLFOPlayer.tick();

    volumeTo *= rampLevel;
    if (enabled == 0 || !(volumeTo >= 0.0f)) volumeTo = 0.0f;
    if (volumeTo > FLT_MAX) volumeTo = FLT_MAX;
    if (!(pitchTo >= SMALLEST_PITCH)) pitchTo = SMALLEST_PITCH;
    if (panTo != panTo) panTo = 0.0f;
    panTo = voicemath::clampTo(panTo, -1.0f, 1.0f);
    if (repeat != nullptr) {
        // Envelopes and LFOs move, and a range's bounds are read without lock.
        repeat->block = !volADSRPlayer.isAttached() && !panADSRPlayer.isAttached() && !freqADSRPlayer.isAttached() &&
                        !volLFOPlayer.isAttached() && !panLFOPlayer.isAttached() && !freqLFOPlayer.isAttached() &&
                        z->keyRange == nullptr && z->modRange == nullptr;
        repeat->bankTranspose = bankTranspose;
        repeat->enabled = enabled;
    }
}

uint32_t StSampleVoice::renderSpan(float *out, uint32_t n, float f0, float f1, float amp, Repeat *keep) {
    if (keep != nullptr) keep->span = false;
    StSample *z = sample;
    if (n == 0 || z == nullptr) return 0;
    // Huge factors saturate instead of overflowing into inf and NaN.
    const float startVol = voicemath::saturate(volumeFrom * amp);
    const float endVol = voicemath::saturate(volumeTo * amp);
    if (z->enableFreezeSampleOffWhenQuiet != 0 && startVol >= -QUIET && startVol <= QUIET && endVol >= -QUIET &&
        endVol <= QUIET)
        return 0;

    // Linear pan law; equal ends give exactly constant gains.
    const float volA = lerp(startVol, endVol, f0);
    const float volB = lerp(startVol, endVol, f1);
    const float panA = lerp(panFrom, panTo, f0);
    const float panB = lerp(panFrom, panTo, f1);
    const float lA = 0.5f * (1.0f - panA);
    const float lB = 0.5f * (1.0f - panB);
    const float gainL = volA * lA;
    const float gainR = volA * (1.0f - lA);
    const float endL = volB * lB;
    const float endR = volB * (1.0f - lB);
    const float stepL = perFrame(endL - gainL, n);
    const float stepR = perFrame(endR - gainR, n);

    updateAreaLen();
    // What follows up to the grain renderer leaves the cycle's inputs as they are.
    const float stretch = z->enableTimestretch != 0 ? updateCycle() : 0.0f;
    applySampleOffset();
    if (!std::isfinite(playPos)) {
        // A position that is no number has nowhere to play from.
        if (startBlock.startPending == 0) {
            stopVoice();
            return n;
        }
        playPos = 0.0f;
    }
    AreaData data = oneShotSilence != 0 ? silenceData() : updateAreaPointer();
    if (z->enableTimestretch != 0) {
        renderStretched(out, n, data, stretch, f0, f1, gainL, gainR, stepL, stepR);
        return 0;
    }
    return renderResampled(out, n, data, f0, f1, gainL, gainR, stepL, stepR, keep);
}

bool StSampleVoice::repeatsSpan(const Repeat &r) {
    // The block begins with the values the span was set up for (what gives
    // other values drops the set-up); equal ends give gains and a step that
    // do not depend on where the span lies in its block.
    if (!(volumeFrom == volumeTo && panFrom == panTo && pitchFrom == pitchTo)) return false;
    // The step's inputs besides the pitch: the table's frequency (its
    // entries are read without lock) and the waveform's rates.
    const StWaveform *w = sample->waveform;
    return noteToFreq(pitchTo) == r.freq && w->baseFrequency.load() == r.base && w->sampleRate.load() == r.rate;
}

uint32_t StSampleVoice::renderRepeat(float *out, uint32_t k, uint32_t frames, const Repeat &r) {
    const double end = monoRunEnd(r.data);
    uint32_t toEnd;
    if (!repeatsSpan(r) || !monoRunFits(playPos, r.step, end, k, toEnd)) return 0;
    blockPos += k;
    // The whole blocks after this one that repeat it go into the same run,
    // as long as the run has room: their block updates and spans would
    // find what this block found.
    uint32_t total = k, lastBlock = 0;
    while (total < frames && blockPos >= blockLen && repeatsBlock(r)) {
        float fraction = blockFraction;
        uint32_t len = blockLen;
        followingBlock(framesPerBlock, fraction, len);
        const uint32_t m = std::min(len, frames - total);
        if (!monoRunFits(playPos, r.step, end, total + m, toEnd)) break;
        blockFraction = fraction;
        blockLen = len;
        blockPos = 0;
        volumeFrom = volumeTo;
        panFrom = panTo;
        pitchFrom = pitchTo;
        age += 1;
        if (!repeatsSpan(r)) break;
        blockPos = m;
        lastBlock = total;
        total += m;
    }

    // Every frame of the run lies inside the data. The waveform shows the
    // position where the last block's span began.
    float pos = playPos;
    float *o = out;
    StWaveform *w = sample->waveform;
    const int32_t interpolType = sample->interpolType;
    if (lastBlock > 0) addMonoOut(interpolType, r.data.frames, o, pos, r.step, lastBlock, r.gainL, r.gainR);
    w->uiLastPlayedOffset = pos + r.start;
    const float v = addMonoOut(interpolType, r.data.frames, o, pos, r.step, total - lastBlock, r.gainL, r.gainR);
    lastOutL = v * r.gainL;
    lastOutR = v * r.gainR;
    playPos = pos;
    inner += total;
    return total;
}

void StSampleVoice::updateAreaLen() {
    if (oneShotSilence != 0 || sample == nullptr) return;
    areaLen = effectiveAreaLen(areaBaseLen);
}

uint32_t StSampleVoice::effectiveAreaLen(uint32_t baseLen) const {
    if (sample->enableTimestretch != 0) return baseLen;
    const double scaled = static_cast<double>(baseLen) * cycleLen * playerValues->cycleLen;
    return std::max(voicemath::truncToU32(scaled), SMALLEST_AREA);
}

void StSampleVoice::applySampleOffset() {
    StSample *z = sample;
    if (z == nullptr) return;
    float o = z->sampleOffsetVelocityAmount * startBlock.velocity + sampleOff + playerValues->sampleOff;
    if (o > LARGEST_SAMPLE_OFF) o = LARGEST_SAMPLE_OFF;
    if (o >= appliedSampleOff - QUIET && o <= appliedSampleOff + QUIET) return;
    if (appliedSampleOff >= 0.0f && z->enableTimestretch != 0) startJumpCrossfade();
    appliedSampleOff = o;
    playPos = o * static_cast<float>(areaLen);
}

StSampleVoice::AreaData StSampleVoice::updateAreaPointer() {
    StWaveform *w = sample != nullptr ? sample->waveform : nullptr;
    if (w == nullptr) return AreaData{};
    int64_t start;
    const AreaData d = areaData(*w, areaOffset, areaLen, areaBaseLen, start);
    w->uiLastPlayedOffset = playPos + static_cast<float>(start);
    return d;
}

StSampleVoice::AreaData StSampleVoice::areaData(uint32_t offset, uint32_t len, uint32_t baseLen) {
    const StWaveform *w = sample != nullptr ? sample->waveform : nullptr;
    if (w == nullptr) return AreaData{};
    int64_t start;
    return areaData(*w, offset, len, baseLen, start);
}

inline StSampleVoice::AreaData StSampleVoice::areaData(const StWaveform &w, uint32_t offset, uint32_t len,
                                                       uint32_t baseLen, int64_t &start) {
    AreaData d;
    const int64_t frames = waveformFrames(w);
    const int64_t shifted = sample->enableModShiftOrig != 0 ? baseLen : len;
    const int64_t free = frames - shifted - static_cast<int64_t>(offset);
    start = offset;
    if (free > 1) {
        float s = playerValues->sampleShift + sampleShift;
        if (s > LARGEST_SAMPLE_SHIFT) s = LARGEST_SAMPLE_SHIFT;
        start += voicemath::truncToI64(static_cast<double>(free) * s);
        if (start < 0) start = 0;
    }
    const float *data = w.sampleData != nullptr ? w.sampleData->elements : nullptr;
    d.stride = w.numChannels > 0 ? w.numChannels : 1;
    if (data != nullptr && start < frames) {
        d.frames = data + static_cast<size_t>(start) * d.stride;
        d.available = static_cast<uint32_t>(frames - start);
    } else {
        d.frames = data;
        d.available = 0;
    }
    return d;
}

int32_t StSampleVoice::waveformFrames(const StWaveform &w) {
    const uint32_t floats = w.sampleData != nullptr ? w.sampleData->numElements : 0;
    if (floats != framesOf.floats || w.numChannels != framesOf.channels) {
        framesOf.floats = floats;
        framesOf.channels = w.numChannels;
        framesOf.frames = w.getNumSamples();
    }
    return framesOf.frames;
}

StSampleVoice::AreaData StSampleVoice::silenceData() const {
    AreaData d;
    const StWaveform *w = sample != nullptr ? sample->waveform : nullptr;
    d.stride = w != nullptr && w->numChannels > 0 ? w->numChannels : 1;
    d.frames = silence;
    d.available = SILENCE_FLOATS / d.stride;
    return d;
}

uint32_t StSampleVoice::renderResampled(float *out, uint32_t n, AreaData &data, float f0, float f1, float gainL,
                                        float gainR, float stepL, float stepR, Repeat *keep) {
    const StSample &z = *sample;
    const StWaveform *w = z.waveform;
    const float base = w != nullptr ? w->baseFrequency.load() : StWaveform::DEFAULT_BASE_FREQUENCY;
    const float rate = w != nullptr ? w->sampleRate.load() : StWaveform::DEFAULT_SAMPLE_RATE;
    const float ratio = rate / mixRate;
    // At a steady pitch both ends look up the same note (+0 and -0 give
    // the same frequency).
    const float pitchA = lerp(pitchFrom, pitchTo, f0);
    const float pitchB = lerp(pitchFrom, pitchTo, f1);
    const float freqA = noteToFreq(pitchA);
    const float stepA = freqA / base * ratio;
    const float stepB = pitchB == pitchA ? stepA : noteToFreq(pitchB) / base * ratio;
    const float stepDelta = perFrame(stepB - stepA, n);
    if (!std::isfinite(stepA) || !std::isfinite(stepB) || !std::isfinite(stepDelta)) {
        // No position could follow such a step.
        if (startBlock.startPending == 0) {
            stopVoice();
            return n;
        }
        return 0;
    }

    Span s{out, stepA, stepDelta, gainL, gainR, stepL, stepR, &data};
    const bool mono = z.enableTimedLoop == 0 && stepA >= 0.0f && stepDelta == 0.0f && stepL == 0.0f &&
                      stepR == 0.0f && w != nullptr && w->numChannels == 1;
    uint32_t left = n;
    if (mono && keep != nullptr && volumeFrom == volumeTo && panFrom == panTo && pitchFrom == pitchTo &&
        oneShotSilence == 0) {
        uint32_t count;
        if (renderMonoRun(s, n, count) == n) {
            // The set-up as the following blocks would find it again.
            keep->span = true;
            keep->freq = freqA;
            keep->base = base;
            keep->rate = rate;
            keep->step = stepA;
            keep->gainL = gainL;
            keep->gainR = gainR;
            keep->data = data;
            keep->start = static_cast<float>(static_cast<int64_t>(data.frames - w->sampleData->elements) / data.stride);
            return 0;
        }
    }
    while (left > 0) {
        uint32_t count = left;
        if (mono) {
            const uint32_t r = renderMonoRun(s, left, count);
            if (r > 0) {
                left -= r;
                continue;
            }
        }
        bool ended = false;
        const uint32_t r = renderGeneral(s, count, ended);
        left -= r;
        if (ended) return left;
    }
    return 0;
}

double StSampleVoice::monoRunEnd(const AreaData &data) const {
    double end = std::min(areaLen, data.available);
    // A zone that fades its end leaves the last frames to the general path,
    // which applies the fade.
    if (numLoops == 0 && sample->enableTimedLoopFade != 0)
        end = std::min(end, static_cast<double>(areaLen) - LOOP_FADE_FRAMES);
    return end;
}

uint32_t StSampleVoice::renderMonoRun(Span &s, uint32_t left, uint32_t &generalCount) {
    float pos = playPos;
    if (!monoRunFits(pos, s.step, monoRunEnd(*s.data), left, generalCount)) return 0;
    float *o = s.out;
    // Every frame of the run lies inside the data.
    const float v = addMonoOut(sample->interpolType, s.data->frames, o, pos, s.step, left, s.gainL, s.gainR);
    lastOutL = v * s.gainL;
    lastOutR = v * s.gainR;
    s.out = o;
    playPos = pos;
    inner += left;
    return left;
}

namespace {

// The frame at position pos of the area: linear between the frame and the
// next one, or the frame alone; frames beyond the waveform's data read as
// silence. After the area's last frame comes the frame seam(Lj, Rj) gives,
// or where it gives none the last frame again.
template <typename Seam>
inline void readFrame(const StSampleVoice::AreaData &data, double available, uint32_t areaLen, bool linear,
                      bool stereo, float pos, float &L, float &R, Seam seam) {
    L = 0.0f;
    R = 0.0f;
    if (!(pos >= 0.0f && static_cast<double>(pos) < available)) return;
    const uint32_t i = static_cast<uint32_t>(pos);
    const float *fi = data.frames + static_cast<size_t>(i) * data.stride;
    L = fi[0];
    R = stereo ? fi[1] : L;
    if (!linear) return;
    float Lj = 0.0f, Rj = 0.0f;
    if (i + 1 != areaLen || !seam(Lj, Rj)) {
        const uint32_t j = i + 1 < areaLen ? i + 1 : i;
        if (j < data.available) {
            const float *fj = data.frames + static_cast<size_t>(j) * data.stride;
            Lj = fj[0];
            Rj = stereo ? fj[1] : Lj;
        }
    }
    const float frac = pos - static_cast<float>(i);
    L = L + frac * (Lj - L);
    R = R + frac * (Rj - R);
}

// Whether pos and the n positions that n frames of step (growing by delta
// each frame) lead to all lie in 0..bound. Conservative: it allows for the
// rounding of every float addition.
inline bool surelyInside(float pos, float step, float delta, uint32_t n, double bound) {
    if (!(pos >= 0.0f) || !(bound > 0.0)) return false;
    const double frames = n;
    const double last = static_cast<double>(step) + frames * delta;
    const double slackStep = frames * (std::fabs(static_cast<double>(step)) + frames * std::fabs(delta)) / 1048576.0;
    // Steps that never go below 0 never move the position back.
    if (!(std::min(static_cast<double>(step), last) - slackStep >= 0.0)) return false;
    const double most = std::max(static_cast<double>(step), last) + slackStep;
    return static_cast<double>(pos) + frames * most + frames * bound / 1048576.0 + 1.0 < bound;
}

// What moves from frame to frame of a steady run, and what it keeps.
using filterruns::Course;
using filterruns::Motion;

// Adds n frames (n > 0) from c.d, whose positions all lie inside the data
// with the next frame to interpolate towards, to o; returns the output
// past them. The gains and the step move after every frame, the position
// by the step. A loop gain of 1 leaves the products as they are (x * 1 is
// x), so the common case does without it.
template <bool Stereo, bool Linear, bool Unity>
float *addFrames(const Course &c, float *o, uint32_t n, Motion &m) {
    const float *const d = c.d;
    const size_t stride = c.stride;
    const float stepL = c.stepL, stepR = c.stepR, stepDelta = c.stepDelta, g = c.g;
    float pos = m.pos, step = m.step, gainL = m.gainL, gainR = m.gainR;
    float lastL = m.lastL, lastR = m.lastR;
    float *const end = o + 2 * static_cast<size_t>(n);
    for (; o != end; o += 2) {
        const uint32_t i = static_cast<uint32_t>(pos);
        const float *fi = d + i * stride;
        float L = fi[0];
        float R = Stereo ? fi[1] : L;
        if (Linear) {
            const float Lj = fi[stride];
            const float Rj = Stereo ? fi[stride + 1] : Lj;
            const float frac = pos - static_cast<float>(i);
            L = L + frac * (Lj - L);
            R = R + frac * (Rj - R);
        }
        lastL = Unity ? gainL * L : g * gainL * L;
        lastR = Unity ? gainR * R : gainR * R * g;
        o[0] += lastL;
        o[1] += lastR;
        gainL += stepL;
        gainR += stepR;
        pos += step;
        step += stepDelta;
    }
    m = Motion{pos, step, gainL, gainR, lastL, lastR};
    return o;
}

using voicelanes::IndexPair;
using voicelanes::IndexQuad;
using voicelanes::loadPair;
using voicelanes::loadQuad;
using voicelanes::Pair;
using voicelanes::Quad;

// addFrames for two-channel data that interpolates, positions below 2^31:
// a frame and the next lie in four floats one after the other. The
// position and its step move in both lanes, so that the fraction comes as
// a pair. Two frames a turn: position, step and gains move frame by frame
// as pairs, and the two frames' reads, interpolations and mixes then run
// side by side in four lanes, each lane with the operations one frame's
// side gets alone.
float *addStereoPairs(const Course &c, float *o, uint32_t n, Motion &m) {
    const float *const d = c.d;
    Pair pos = {m.pos, m.pos}, step = {m.step, m.step};
    const Pair delta = {c.stepDelta, c.stepDelta};
    Pair gain = {m.gainL, m.gainR};
    const Pair gainStep = {c.stepL, c.stepR};
    Pair last = {m.lastL, m.lastR};
    const auto frame = [&](float *q) {
        const IndexPair i = __builtin_convertvector(pos, IndexPair);
        const float *fi = d + 2 * static_cast<size_t>(static_cast<uint32_t>(i[0]));
        const Pair a = loadPair(fi);
        const Pair b = loadPair(fi + 2);
        const Pair frac = pos - __builtin_convertvector(i, Pair);
        last = gain * (a + frac * (b - a));
        const Pair sum = loadPair(q) + last;
        std::memcpy(q, &sum, sizeof sum);
        gain += gainStep;
        pos += step;
        step += delta;
    };
    float *const pairsEnd = o + 2 * static_cast<size_t>(n & ~1u);
    if (o != pairsEnd) {
        Quad l;
        for (; o != pairsEnd; o += 4) {
            const Pair p0 = pos, g0 = gain;
            gain += gainStep;
            pos += step;
            step += delta;
            const Pair p1 = pos, g1 = gain;
            gain += gainStep;
            pos += step;
            step += delta;
            const Quad p = __builtin_shufflevector(p0, p1, 0, 1, 2, 3);
            const IndexQuad i = __builtin_convertvector(p, IndexQuad);
            const Quad frac = p - __builtin_convertvector(i, Quad);
            const Quad x0 = loadQuad(d + 2 * static_cast<size_t>(static_cast<uint32_t>(i[0])));
            const Quad x1 = loadQuad(d + 2 * static_cast<size_t>(static_cast<uint32_t>(i[2])));
            const Quad a = __builtin_shufflevector(x0, x1, 0, 1, 4, 5);
            const Quad b = __builtin_shufflevector(x0, x1, 2, 3, 6, 7);
            l = __builtin_shufflevector(g0, g1, 0, 1, 2, 3) * (a + frac * (b - a));
            const Quad sum = loadQuad(o) + l;
            std::memcpy(o, &sum, sizeof sum);
        }
        last = Pair{l[2], l[3]};
    }
    if (n & 1u) {
        frame(o);
        o += 2;
    }
    m = Motion{pos[0], step[0], gain[0], gain[1], last[0], last[1]};
    return o;
}

// addFrames for one-channel data that interpolates, positions below 2^31:
// as addStereoPairs, two frames a turn in four lanes, [L R L' R'], each
// side of a frame interpolating the same two floats (as the one
// interpolation both sides share alone) and taking its own gain.
float *addMonoPairs(const Course &c, float *o, uint32_t n, Motion &m) {
    const float *const d = c.d;
    Pair pos = {m.pos, m.pos}, step = {m.step, m.step};
    const Pair delta = {c.stepDelta, c.stepDelta};
    Pair gain = {m.gainL, m.gainR};
    const Pair gainStep = {c.stepL, c.stepR};
    Pair last = {m.lastL, m.lastR};
    float *const pairsEnd = o + 2 * static_cast<size_t>(n & ~1u);
    if (o != pairsEnd) {
        Quad l;
        for (; o != pairsEnd; o += 4) {
            const Pair p0 = pos, g0 = gain;
            gain += gainStep;
            pos += step;
            step += delta;
            const Pair p1 = pos, g1 = gain;
            gain += gainStep;
            pos += step;
            step += delta;
            const Quad p = __builtin_shufflevector(p0, p1, 0, 1, 2, 3);
            const IndexQuad i = __builtin_convertvector(p, IndexQuad);
            const Quad frac = p - __builtin_convertvector(i, Quad);
            // [a b a' b']: each frame and the one after it.
            const Quad x = __builtin_shufflevector(loadPair(d + static_cast<uint32_t>(i[0])),
                                                   loadPair(d + static_cast<uint32_t>(i[2])), 0, 1, 2, 3);
            const Quad a = __builtin_shufflevector(x, x, 0, 0, 2, 2);
            const Quad b = __builtin_shufflevector(x, x, 1, 1, 3, 3);
            l = __builtin_shufflevector(g0, g1, 0, 1, 2, 3) * (a + frac * (b - a));
            const Quad sum = loadQuad(o) + l;
            std::memcpy(o, &sum, sizeof sum);
        }
        last = Pair{l[2], l[3]};
    }
    m = Motion{pos[0], step[0], gain[0], gain[1], last[0], last[1]};
    if (n & 1u) {
        const Course rest{c.d, 1, c.stepL, c.stepR, c.stepDelta, 1.0f};
        o = addFrames<false, true, true>(rest, o, 1, m);
    }
    return o;
}

// The loop for the data's layout and the loop gain; indexFits: every
// position lies below 2^31.
template <bool Stereo, bool Linear>
float *addFramesOf(const Course &c, bool indexFits, float *o, uint32_t n, Motion &m) {
    const bool unity = c.g == 1.0f;
    if (Stereo && Linear && unity && c.stride == 2 && indexFits) return addStereoPairs(c, o, n, m);
    if (!Stereo && Linear && unity && c.stride == 1 && indexFits) return addMonoPairs(c, o, n, m);
    return unity ? addFrames<Stereo, Linear, true>(c, o, n, m) : addFrames<Stereo, Linear, false>(c, o, n, m);
}

}  // namespace

uint32_t StSampleVoice::renderGeneral(Span &s, uint32_t count, bool &ended) {
    ended = false;
    uint32_t written = 0;
    while (written < count && !ended) {
        // Between fades and outside timed loops every frame is the same
        // work until the position reaches an end.
        if (timedLoopActive == 0 && loopFadeInLeft <= 0 && loopFadeOutLeft <= 0)
            written += renderSteady(s, count - written, ended);
        else
            written += renderFrame(s, ended);
    }
    generic += written;
    return written;
}

uint32_t StSampleVoice::renderSteady(Span &s, uint32_t count, bool &ended) {
    const StSample &z = *sample;
    const bool linear = z.interpolType == StSample::STSAMPLE_INTERPOL_LINEAR;
    const StWaveform *w = z.waveform;
    const bool stereo = w != nullptr && w->numChannels >= 2;
    const float g = loopFadedOut != 0 ? 0.0f : 1.0f;
    // Positions at which a frame's checks have nothing to do: from 0 to the
    // start of the end fade, or to the end of the area.
    const double len = areaLen;
    const bool endFade = z.enableTimedLoopFade != 0 && numLoops == 0 && loopFadedOut == 0;
    const double limit = endFade ? len - LOOP_FADE_FRAMES : len;
    const AreaData data = *s.data;
    const double available = data.available;
    const uint32_t area = areaLen;
    const float stepL = s.stepL, stepR = s.stepR, stepDelta = s.stepDelta;

    float pos = playPos;
    float step = s.step;
    float gainL = s.gainL, gainR = s.gainR;
    float lastL = lastOutL, lastR = lastOutR;
    float *o = s.out;
    uint32_t k = 0;
    bool inside = true;
    // When every position of the run surely stays inside the data, before
    // the end and one frame short of the area's last, the frames are read
    // without a test.
    const double readable = std::min(static_cast<double>(area), available) - 1.0;
    if (count > 0 && surelyInside(pos, step, stepDelta, count, std::min(limit, readable))) {
        Motion m{pos, step, gainL, gainR, lastL, lastR};
        const Course c{data.frames, data.stride, stepL, stepR, stepDelta, g};
        // Positions lie below the data's end.
        const bool indexFits = data.available <= static_cast<uint32_t>(INT32_MAX);
        // A voice with a filter hands it the frames as they are made.
        const uint32_t taken = VoiceFilter::taking() ? filterruns::steady(c, stereo, linear, indexFits, o, count, m) : 0;
        o += 2 * static_cast<size_t>(taken);
        const uint32_t rest = count - taken;
        if (rest > 0 && stereo)
            o = linear ? addFramesOf<true, true>(c, indexFits, o, rest, m)
                       : addFramesOf<true, false>(c, indexFits, o, rest, m);
        else if (rest > 0)
            o = linear ? addFramesOf<false, true>(c, indexFits, o, rest, m)
                       : addFramesOf<false, false>(c, indexFits, o, rest, m);
        k = count;
        pos = m.pos;
        step = m.step;
        gainL = m.gainL;
        gainR = m.gainR;
        lastL = m.lastL;
        lastR = m.lastR;
    }
    // Which way the position moves decides what lies beyond the last frame.
    const auto seam = [&](float &Lj, float &Rj) {
        s.step = step;
        return seamFrame(s, stereo, Lj, Rj);
    };
    while (k < count && inside) {
        float L, R;
        readFrame(data, available, area, linear, stereo, pos, L, R, seam);
        lastL = g * gainL * L;
        lastR = gainR * R * g;
        o[0] += lastL;
        o[1] += lastR;
        o += 2;
        ++k;
        gainL += stepL;
        gainR += stepR;
        pos += step;
        step += stepDelta;
        inside = pos >= 0.0f && static_cast<double>(pos) < limit;
    }
    lastOutL = lastL;
    lastOutR = lastR;
    s.out = o;
    s.step = step;
    s.gainL = gainL;
    s.gainR = gainR;
    // The last frame left the run: its checks apply.
    float end = pos;
    if (!inside && !frameEnd(s, end)) ended = true;
    playPos = end;
    return k;
}

uint32_t StSampleVoice::renderFrame(Span &s, bool &ended) {
    const StSample &z = *sample;
    const StWaveform *w = z.waveform;
    float g;
    if (loopFadeInLeft > 0) {
        --loopFadeInLeft;
        g = static_cast<float>(LOOP_FADE_FRAMES - loopFadeInLeft) * LOOP_FADE_STEP;
    } else if (loopFadeOutLeft > 0) {
        --loopFadeOutLeft;
        g = static_cast<float>(loopFadeOutLeft) * LOOP_FADE_STEP;
    } else {
        g = loopFadedOut != 0 ? 0.0f : 1.0f;
    }

    float pos = playPos;
    float L, R;
    const bool stereo = w != nullptr && w->numChannels >= 2;
    readFrame(*s.data, s.data->available, areaLen, z.interpolType == StSample::STSAMPLE_INTERPOL_LINEAR, stereo,
              pos, L, R, [&](float &Lj, float &Rj) { return seamFrame(s, stereo, Lj, Rj); });
    lastOutL = g * s.gainL * L;
    lastOutR = s.gainR * R * g;
    s.out[0] += lastOutL;
    s.out[1] += lastOutR;
    s.out += 2;
    s.gainL += s.stepL;
    s.gainR += s.stepR;

    pos += s.step;
    s.step += s.stepDelta;
    if (!frameEnd(s, pos)) ended = true;
    playPos = pos;
    return 1;
}

bool StSampleVoice::seamFrame(Span &s, bool stereo, float &L, float &R) {
    if (s.step < 0.0f) {
        // Reading backwards, the area's start wraps to its end: its first
        // frame lies beyond its last.
        const AreaData &d = *s.data;
        if (d.available > 0) {
            L = d.frames[0];
            R = stereo ? d.frames[1] : L;
        }
        return true;
    }
    if (s.seam == SEAM_UNKNOWN) {
        AreaData next;
        uint32_t len;
        s.seam = SEAM_HOLD;
        s.seamL = 0.0f;
        s.seamR = 0.0f;
        if (followingArea(*s.data, next, len)) {
            s.seam = SEAM_FOLLOWS;
            if (next.available > 0) {
                s.seamL = next.frames[0];
                s.seamR = stereo ? next.frames[1] : s.seamL;
            }
        }
    }
    L = s.seamL;
    R = s.seamR;
    return s.seam == SEAM_FOLLOWS;
}

bool StSampleVoice::frameEnd(Span &s, float &pos) {
    const StSample &z = *sample;
    const double len = areaLen;
    if (pos < 0.0f) {
        pos += static_cast<float>(areaLen);
        if (pos < 0.0f && !voicemath::wrapAbove(pos, areaLen)) {
            endProgram(pos);
            return false;
        }
    } else if (timedLoopActive != 0) {
        timedLoopFramesLeft -= 1;
        if (timedLoopFramesLeft <= 0) {
            s.seam = SEAM_UNKNOWN;
            if (!loopStep(pos, *s.data)) return false;
        } else if (timedLoopFramesLeft == LOOP_FADE_FRAMES) {
            if (z.enableTimedLoopFade != 0 && loopFadedOut == 0) startLoopFadeOut(LOOP_FADE_FRAMES);
        } else if (z.enableOneShotLoopStep != 0 && oneShotSilence == 0 && loopFadedOut == 0) {
            // Fade out over the frames left before the area's end.
            const double toEnd = static_cast<double>(areaLen) - std::floor(static_cast<double>(pos));
            const uint32_t q = voicemath::truncToU32(toEnd / s.step);
            if (q <= static_cast<uint32_t>(LOOP_FADE_FRAMES)) startLoopFadeOut(static_cast<int32_t>(q));
        }
        if (!(static_cast<double>(pos) < static_cast<double>(areaLen))) {
            if (z.enableOneShotLoopStep != 0) {
                // The area has played once: silence for the rest of the loop.
                oneShotSilence = 1;
                s.seam = SEAM_UNKNOWN;
                *s.data = silenceData();
                pos = 0.0f;
                areaLen = LOOP_FADE_FRAMES;
            } else if (!voicemath::wrapBelow(pos, areaLen)) {
                endProgram(pos);
                return false;
            }
        }
    } else {
        if (z.enableTimedLoopFade != 0 && numLoops == 0 && loopFadedOut == 0 &&
            static_cast<double>(pos) >= len - LOOP_FADE_FRAMES)
            startLoopFadeOut(LOOP_FADE_FRAMES);
        if (!(static_cast<double>(pos) < len)) {
            s.seam = SEAM_UNKNOWN;
            if (!loopStep(pos, *s.data)) return false;
        }
    }
    return true;
}
