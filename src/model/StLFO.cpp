/*
 * Converts between the units scripts use, Hz and milliseconds, and the per-tick units the
 * oscillator settings are stored in, with one tick per millisecond. It also tracks the LFOs that
 * use a wave table in a doubly linked list threaded through the objects themselves. setWaveform
 * and the destructor keep that list current under the model lock, and tableGoing walks it to clear
 * pointers to a table before the table is freed.
 */
#include "model/StLFO.h"

#include "host/ModuleState.h"
#include "host/ObjectArgs.h"

VOK_SCRIPT_CLASS_IMPL(StLFO)

const vok::ClassTables &StLFO::bindingTables() {
    static const vok::ClassTables tables{"StLFO",
                                         {
                                             VOK_METHOD(setType),
                                             VOK_METHOD(getType),
                                             VOK_METHOD(setPhase),
                                             VOK_METHOD(getPhase),
                                             VOK_METHOD(setFreq),
                                             VOK_METHOD(getFreq),
                                             VOK_METHOD(setPulseWidth),
                                             VOK_METHOD(getPulseWidth),
                                             VOK_METHOD(setDelay),
                                             VOK_METHOD(getDelay),
                                             VOK_METHOD(setFadeInTime),
                                             VOK_METHOD(getFadeInTime),
                                             VOK_METHOD(setStartLevel),
                                             VOK_METHOD(getStartLevel),
                                             VOK_METHOD(setFadedLevel),
                                             VOK_METHOD(getFadedLevel),
                                             VOK_METHOD(setDcOffset),
                                             VOK_METHOD(getDcOffset),
                                             VOK_METHOD(setWaveform),
                                             VOK_METHOD(getWaveform),
                                         },
                                         {
                                             VOK_CONSTANT(STLFO_TYPE_SIN),
                                             VOK_CONSTANT(STLFO_TYPE_SAWUP),
                                             VOK_CONSTANT(STLFO_TYPE_SAWDN),
                                             VOK_CONSTANT(STLFO_TYPE_TRI),
                                             VOK_CONSTANT(STLFO_TYPE_PULSE),
                                             VOK_CONSTANT(STLFO_TYPE_WAVE),
                                             VOK_CONSTANT(STLFO_NUM_TYPES),
                                         }};
    return tables;
}

void StLFO::setFreq(float hz) {
    // 5 Hz is stored as 0.005 cycles per tick. Zero, negative and NaN input all fail the
    // comparison and store 0.
    freq = hz > 0.0f ? static_cast<float>(hz * static_cast<double>(0.001f)) : 0.0f;
}

float StLFO::getFreq() { return static_cast<float>(freq * 1000.0); }

void StLFO::setDelay(float ms) {
    // Written as a negated comparison so that NaN also gives no delay.
    if (!(ms > 0.0f)) {
        delay = 0;
        return;
    }
    // The two factors cancel at one tick per millisecond. The fraction is cut off in the cast, so
    // 12.7 ms becomes 12 ticks; the range is tested first because casting a double too large for
    // the target type is undefined.
    const double ticks = ms * 1000.0 / 1000.0;
    // Longer delays than the field can count stay at its largest value.
    delay = ticks < 4294967296.0 ? static_cast<uint32_t>(ticks) : UINT32_MAX;
}

float StLFO::getDelay() { return static_cast<float>(delay * 1000.0 / 1000.0); }

StLFO *StLFO::firstLinked = nullptr;

// An LFO without a table is not in the list and skips the lock. One that is listed must leave it,
// or tableGoing would walk through freed memory.
StLFO::~StLFO() {
    if (!linked) return;
    vok::ModelLock lock;
    unlink();
}

// The pointer and the list membership change under one lock, so an LFO is listed exactly while it
// has a table. Swapping one table for another keeps its place in the list, since link returns
// early.
void StLFO::setWaveform(VOK_Object *table) {
    VOK_FloatArray *t = vok::asFloatArray(table);
    vok::ModelLock lock;
    waveform = t;
    if (t != nullptr)
        link();
    else
        unlink();
}

void StLFO::link() {
    // Inserting a listed LFO again would overwrite its neighbours and corrupt the list.
    if (linked) return;
    prevLinked = nullptr;
    nextLinked = firstLinked;
    if (firstLinked != nullptr) firstLinked->prevLinked = this;
    firstLinked = this;
    linked = true;
}

void StLFO::unlink() {
    if (!linked) return;
    // Without a predecessor this LFO is the head, so the head itself has to move on.
    if (prevLinked != nullptr)
        prevLinked->nextLinked = nextLinked;
    else
        firstLinked = nextLinked;
    if (nextLinked != nullptr) nextLinked->prevLinked = prevLinked;
    prevLinked = nextLinked = nullptr;
    linked = false;
}

void StLFO::tableGoing(const VOK_FloatArray *table) {
    for (StLFO *l = firstLinked; l != nullptr;) {
        // Read before unlink, which clears nextLinked. The walk goes on after a match because
        // several LFOs may share a table.
        StLFO *next = l->nextLinked;
        if (l->waveform == table) {
            l->waveform = nullptr;
            l->unlink();
        }
        l = next;
    }
}

// With the defaults, 20 ms from 0 to 1, this gives 1 / 20 = 0.05 per tick. A fade from 1 down to 0
// gives -0.05, so the sign carries the direction.
float StLFO::fadeInStep() const {
    // No usable fade time gives a step of 1, which covers the default span from 0 to 1 in a single
    // tick.
    if (!(fadeInTime > 0.0f)) return 1.0f;
    const float ticks = static_cast<float>(fadeInTime / 1000.0 * 1000.0);
    if (!(ticks > 0.0f)) return 1.0f;
    const float step = static_cast<float>((static_cast<double>(fadedLevel) - startLevel) / ticks);
    const float minStep = 0.000001f;
    if (step > minStep || step < -minStep) return step;
    return minStep;
}
