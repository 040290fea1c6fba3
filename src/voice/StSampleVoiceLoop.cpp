// StSampleVoice: the loop program. Each entry of the zone's loop array is
// three words: a loop area with a repeat count (or a duration in timed
// mode), or an instruction on sixteen per-voice variables that jumps.
#include <cstring>

#include "voice/StSampleVoice.h"
#include "voice/VoiceMath.h"

namespace {

enum : uint32_t { OP_LOOP = 0, OP_JMP = 1, OP_JNZ = 2, OP_SET = 3, OP_MOV = 4 };

uint32_t opOf(uint32_t w) { return w >> StSample::STSAMPLE_LOOP_OP_SHIFT; }
uint32_t varOf(uint32_t w) { return (w >> StSample::STSAMPLE_LOOP_VAR_SHIFT) & 0xFu; }
int32_t valueOf(uint32_t w) { return static_cast<int32_t>(w & StSample::STSAMPLE_LOOP_VAL_MASK); }

}  // namespace

const int32_t *StSampleVoice::loopEntry(int32_t i) const {
    const VOK_IntArray *loops = sample != nullptr ? sample->sampleLoops : nullptr;
    if (loops == nullptr || loops->elements == nullptr || i < 0) return nullptr;
    if (3 * static_cast<uint64_t>(i) + 3 > loops->numElements) return nullptr;
    return loops->elements + 3 * static_cast<size_t>(i);
}

bool StSampleVoice::endProgram(float &pos) {
    if (startBlock.startPending != 0) {
        // The voice sounds on until the start applies: keep it in its area.
        if (!(pos >= 0.0f) || !voicemath::wrapBelow(pos, areaLen)) pos = 0.0f;
        return false;
    }
    stopVoice();
    return false;
}

const int32_t *StSampleVoice::runInstructions(int32_t &index, int32_t *vars) const {
    if (index >= numLoops) return nullptr;
    // Instructions take no time. A program whose instructions never reach a
    // loop entry has ended once it ran more of them than it has entries.
    const int64_t mostInstructions = static_cast<int64_t>(numLoops) + 1;
    int64_t executed = 0;
    const int32_t *e = loopEntry(index);
    if (e == nullptr) return nullptr;
    uint32_t w = static_cast<uint32_t>(e[2]);
    while (opOf(w) != OP_LOOP) {
        if (++executed > mostInstructions) return nullptr;
        const int32_t x = static_cast<int32_t>(varOf(w));
        const int32_t v = valueOf(w);
        int32_t next = index + 1;
        switch (opOf(w)) {
            case OP_JNZ:
                if (vars[x] != 0) vars[x] -= 1;
                if (vars[x] != 0) next = v;
                break;
            case OP_SET:
                vars[x] = v;
                break;
            case OP_MOV:
                vars[x] = vars[v & 0xF];
                break;
            default:  // JMP, and every operation without a meaning of its own
                next = v;
                break;
        }
        if (static_cast<uint32_t>(next) >= static_cast<uint32_t>(numLoops)) return nullptr;
        index = next;
        e = loopEntry(index);
        if (e == nullptr) return nullptr;
        w = static_cast<uint32_t>(e[2]);
    }
    return e;
}

bool StSampleVoice::followingArea(const AreaData &current, AreaData &next, uint32_t &nextLen) {
    if (sample == nullptr || oneShotSilence != 0) return false;
    next = current;
    nextLen = areaLen;
    // Where the program ends, a pending start keeps the voice in its area.
    const bool pending = startBlock.startPending != 0;
    if (timedLoopActive != 0) {
        // A timed area repeats at its end (its time runs out elsewhere, at
        // any frame); a one-shot step's silence follows it.
        return sample->enableOneShotLoopStep == 0;
    }
    // The decisions of loopStep, on copies.
    int32_t index = loopIndex;
    bool advance = false, same = true;
    uint32_t offset = areaOffset, baseLen = areaBaseLen;
    if (loopRepeatsLeft != 0) {
        advance = loopRepeatsLeft == 1;
    } else {
        if (numLoops == 0) return pending;
        const int32_t *e = loopEntry(index);
        if (e != nullptr && opOf(static_cast<uint32_t>(e[2])) == OP_LOOP) {
            offset = static_cast<uint32_t>(e[0]);
            baseLen = static_cast<uint32_t>(e[1]);
            same = false;
        } else {
            advance = true;
        }
    }
    const int32_t jump = jumpToLoop;
    if (jump != -1 && static_cast<uint32_t>(jump) < static_cast<uint32_t>(numLoops)) {
        index = jump - 1;
        advance = true;
    }
    if (advance && numLoops > 0) {
        index += 1;
        int32_t vars[NUM_LOOP_VARS];
        std::memcpy(vars, loopVars, sizeof vars);
        const int32_t *e = runInstructions(index, vars);
        if (e == nullptr) return pending;
        offset = static_cast<uint32_t>(e[0]);
        baseLen = static_cast<uint32_t>(e[1]);
        same = false;
    }
    if (same) return true;
    const uint32_t len = effectiveAreaLen(baseLen);
    if (len == 0) return pending;
    next = areaData(offset, len, baseLen);
    nextLen = len;
    return true;
}

bool StSampleVoice::loopStep(float &pos, AreaData &data) {
    bool advance = false;
    if (timedLoopActive != 0) {
        advance = true;
    } else {
        if (areaLen != 0 && !voicemath::wrapBelow(pos, areaLen)) return endProgram(pos);
        if (loopRepeatsLeft != 0) {
            loopRepeatsLeft -= 1;
            advance = loopRepeatsLeft == 0;
        } else {
            if (numLoops == 0) return endProgram(pos);
            const int32_t *e = loopEntry(loopIndex);
            if (e != nullptr && opOf(static_cast<uint32_t>(e[2])) == OP_LOOP) {
                // Re-enter the current entry (an endless one, or the one a
                // note-off chose to come before its target).
                areaOffset = static_cast<uint32_t>(e[0]);
                areaBaseLen = static_cast<uint32_t>(e[1]);
                loopRepeatsLeft = e[2];
                updateAreaLen();
                if (!voicemath::wrapBelow(pos, areaLen)) return endProgram(pos);
                data = updateAreaPointer();
                oneShotSilence = 0;
            } else {
                // No loop area there (a note-off to entry 0, or one to the
                // entry after an instruction): go on into the next entry.
                advance = true;
            }
        }
    }

    if (jumpToLoop != -1) {
        if (static_cast<uint32_t>(jumpToLoop) < static_cast<uint32_t>(numLoops)) {
            loopIndex = jumpToLoop - 1;
            advance = true;
        }
        jumpToLoop = -1;
    }
    if (!advance || numLoops <= 0) return true;

    loopIndex += 1;
    const int32_t *e = runInstructions(loopIndex, loopVars);
    if (e == nullptr) return endProgram(pos);
    const uint32_t w = static_cast<uint32_t>(e[2]);

    loopRepeatsLeft = static_cast<int32_t>(w);
    areaOffset = static_cast<uint32_t>(e[0]);
    areaBaseLen = static_cast<uint32_t>(e[1]);
    updateAreaLen();
    if (areaLen == 0) return endProgram(pos);

    // A zone with an initial area enters timed mode with its first entry.
    if (timedLoopActive == 0 && timedLoopEnded == 0 && sample->enableTimedLoop != 0) timedLoopActive = 1;
    if (timedLoopActive != 0) {
        const int32_t fadeIn = sample->enableTimedLoopFade != 0 ? LOOP_FADE_FRAMES : -1;
        if (w != 0) {
            timedLoopFramesLeft =
                voicemath::truncToI32(static_cast<double>(mixRate) * static_cast<double>(w) / timedLoopBase);
            loopFadeInLeft = fadeIn;
            loopFadeOutLeft = -1;
            loopFadedOut = 0;
            pos = 0.0f;
        } else {
            // Duration 0: the program leaves timed mode and this entry
            // loops endlessly.
            timedLoopActive = 0;
            timedLoopEnded = 1;
            loopFadeInLeft = fadeIn;
            loopFadeOutLeft = -1;
            loopFadedOut = 0;
            if (!voicemath::wrapBelow(pos, areaLen)) return endProgram(pos);
        }
    } else if (!voicemath::wrapBelow(pos, areaLen)) {
        return endProgram(pos);
    }

    data = updateAreaPointer();
    oneShotSilence = 0;
    return true;
}
