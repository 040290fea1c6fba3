// A minimal host for suites that drive voices directly (no player can
// apply a start from a script yet): it makes the module's classes and the
// host arrays, strings and envelope curves the voice and the instrument
// model create. Used by the white-box voice suites and the voice
// benchmarks, so it needs no test framework.
#ifndef VELMORA_TESTS_VOICEHOST_H
#define VELMORA_TESTS_VOICEHOST_H

#include <cstdlib>
#include <cstring>
#include <string>

#include "FakeHost.h"
#include "ScriptClassIds.h"
#include "model/StSampleBank.h"
#include "voice/StSampleVoice.h"

// A host array that owns its elements, as the host's arrays do.
template <typename Base, typename T, uint32_t ID>
struct OwningArray : Base {
    OwningArray() {
        this->classId = ID;
        this->unused = 0;
        this->maxElements = 0;
        this->numElements = 0;
        this->elements = nullptr;
    }
    ~OwningArray() override { std::free(this->elements); }
    uint32_t vokArrayAlloc(uint32_t n, uint32_t, uint32_t, uint32_t) override {
        T *fresh = n > 0 ? static_cast<T *>(std::calloc(n, sizeof(T))) : nullptr;
        if (n > 0 && fresh == nullptr) return 0;
        std::free(this->elements);
        this->elements = fresh;
        this->maxElements = this->numElements = n;
        return 1;
    }
    uint32_t vokArrayGetNumElements() override { return this->numElements; }
    void *vokArrayGetPointer() override { return this->elements; }
};
using TestFloatArray = OwningArray<VOK_FloatArray, float, VOK_CLASSID_FLOATARRAY>;
using TestIntArray = OwningArray<VOK_IntArray, int32_t, VOK_CLASSID_INTARRAY>;

class VoiceHost : public FakeHost {
public:
    VoiceHost() { setClassIds(70); }
    ~VoiceHost() override { setClassIds(0); }

    template <typename T>
    static T *make() {
        return makeScriptObject<T>();
    }

    VOK_Object *hostNewObjectByClassId(uint32_t id) override {
        if (id == vok::ScriptClass<StRange>::classId) return make<StRange>();
        if (id == vok::ScriptClass<StADSR>::classId) return make<StADSR>();
        if (id == vok::ScriptClass<StLFO>::classId) return make<StLFO>();
        if (id == vok::ScriptClass<StEnvelope>::classId) return make<StEnvelope>();
        if (id == vok::ScriptClass<StSample>::classId) return make<StSample>();
        if (id == vok::ScriptClass<StWaveform>::classId) return make<StWaveform>();
        if (id == vok::ScriptClass<StSampleVoice>::classId) return make<StSampleVoice>();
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
                             StSample, StSampleBank, StSampleMutexGroup, StWaveform, StSampleVoice>(first);
    }
};

#endif
