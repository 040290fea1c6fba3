// A minimal host for white-box suites of the instrument model: it makes
// the model's sub-objects itself (under class IDs the fixture assigns),
// offers plain strings and integer arrays, and reports each outermost
// bracket of modelMutex to the test.
#ifndef VELMORA_TESTS_MODELHOST_H
#define VELMORA_TESTS_MODELHOST_H

#include <gtest/gtest.h>

#include <functional>

#include "FakeHost.h"
#include "model/StSampleBank.h"

struct PlainString : VOK_String {
    PlainString() {
        classId = VOK_CLASSID_STRING;
        size = 0;
        length = 0;
        key = KEY_NONE;
        chars = nullptr;
        reserved = 0;
    }
};

// Elements belong to the test, not to the array.
template <typename Base, uint32_t ID>
struct PlainArray : Base {
    PlainArray() {
        this->classId = ID;
        this->unused = 0;
        this->maxElements = 0;
        this->numElements = 0;
        this->elements = nullptr;
    }
};
using PlainIntArray = PlainArray<VOK_IntArray, VOK_CLASSID_INTARRAY>;
using PlainFloatArray = PlainArray<VOK_FloatArray, VOK_CLASSID_FLOATARRAY>;

class ModelHost : public FakeHost {
public:
    // Called when modelMutex is taken from unlocked, and right before it
    // is released for the last time.
    std::function<void()> onModelLock, onModelUnlock;
    int modelBrackets = 0;

    ModelHost() {
        setClassIds(70);
    }
    ~ModelHost() override { setClassIds(0); }

    VOK_Object *hostNewObjectByClassId(uint32_t id) override {
        if (VOK_Object *o = makeScriptObjectOf<StRange, StADSR, StLFO>(id)) return o;
        if (id == VOK_CLASSID_INTARRAY) return new PlainIntArray();
        if (id == VOK_CLASSID_STRING) return new PlainString();
        return nullptr;
    }

    void hostLockMutex(void *m) override {
        FakeHost::hostLockMutex(m);
        if (m == vok::modelMutex && model()->depth == 1) {
            ++modelBrackets;
            if (onModelLock) onModelLock();
        }
    }
    void hostUnlockMutex(void *m) override {
        if (m == vok::modelMutex && model()->depth == 1 && onModelUnlock) onModelUnlock();
        FakeHost::hostUnlockMutex(m);
    }

private:
    // Distinct IDs for the module classes the model tests create.
    static void setClassIds(uint32_t first) {
        assignScriptClassIds<StRange, StADSR, StLFO,
                             StSample, StSampleBank, StSampleMutexGroup, StWaveform>(first);
    }
};

// What one call does to the lock: how many brackets, and whether its effect
// was visible when the bracket opened and when it closed.
struct LockTrace {
    int brackets = 0;
    bool effectAtFirstLock = false;
    bool effectAtLastUnlock = false;
    bool effectAfter = false;
    int depthAfter = 0;
};

template <typename Call, typename Effect>
LockTrace traceLocks(ModelHost &host, Call call, Effect effect) {
    LockTrace t;
    bool first = true;
    host.modelBrackets = 0;
    host.onModelLock = [&] {
        if (first) t.effectAtFirstLock = effect();
        first = false;
    };
    host.onModelUnlock = [&] { t.effectAtLastUnlock = effect(); };
    call();
    host.onModelLock = nullptr;
    host.onModelUnlock = nullptr;
    t.brackets = host.modelBrackets;
    t.effectAfter = effect();
    t.depthAfter = FakeHost::model()->depth;
    return t;
}

// A call that takes the lock as it should: `brackets` outermost brackets,
// its effect unseen when the first opens and seen when the last closes,
// and seen after, the lock released.
inline void expectBracketed(const LockTrace &t, int brackets) {
    EXPECT_EQ(t.brackets, brackets);
    if (brackets > 0) {
        EXPECT_FALSE(t.effectAtFirstLock);
        EXPECT_TRUE(t.effectAtLastUnlock);
    }
    EXPECT_TRUE(t.effectAfter);
    EXPECT_EQ(t.depthAfter, 0);
}

#endif
