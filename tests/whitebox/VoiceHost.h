// A minimal host for suites that drive voices directly (no player can
// apply a start from a script yet): it makes the module's classes and the
// host arrays, strings and envelope curves the voice and the instrument
// model create. Used by the white-box voice suites and the voice
// benchmarks, so it needs no test framework.
#ifndef VELMORA_TESTS_VOICEHOST_H
#define VELMORA_TESTS_VOICEHOST_H

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FakeHost.h"
#include "model/StFilter.h"
#include "model/StSampleBank.h"
#include "voice/StSampleVoice.h"

// Equal temperament, A4 = 440 Hz, worked out in float: steps that are no
// whole number of frames.
inline void fillEqualTempered(VOK_FloatArray *table) {
    for (uint32_t n = 0; n < table->numElements; ++n)
        table->elements[n] = 440.0f * std::pow(2.0f, (static_cast<float>(n) - 69.0f) / 12.0f);
}

class VoiceHost : public FakeHost {
public:
    VoiceHost() { setClassIds(70); }
    ~VoiceHost() override { setClassIds(0); }

    VOK_Object *hostNewObjectByClassId(uint32_t id) override {
        if (VOK_Object *o =
                makeScriptObjectOf<StRange, StADSR, StLFO, StEnvelope, StSample, StWaveform, StSampleVoice, StFilter>(id))
            return o;
        if (id == VOK_CLASSID_INTARRAY) return new TestIntArray();
        if (id == VOK_CLASSID_FLOATARRAY) return new TestFloatArray();
        return nullptr;
    }

    VOK_Object *hostNewObjectByName(void *, const char *name) override {
        if (name == nullptr) return nullptr;
        if (std::strcmp(name, "Envelope") == 0) return new TestCurve();
        if (std::strcmp(name, "StEnvelope") == 0) return make<StEnvelope>();
        return nullptr;
    }

private:
    static void setClassIds(uint32_t first) {
        assignScriptClassIds<StRange, StADSR, StLFO, StEnvelope,
                             StSample, StSampleBank, StSampleMutexGroup, StWaveform, StSampleVoice, StFilter>(first);
    }
};

#endif
