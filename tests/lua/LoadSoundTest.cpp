// velmora.loadSound against stand-ins for StWaveform: it must fill a new
// waveform through the script methods alone and clean up when it cannot.
#include "FakeClass.h"
#include "RuntimeFixture.h"
#include "vokhost/NumberArray.h"

namespace {

vokhost::Host *host() { return vokhost::Host::current(); }

// Waveform stand-in; allocates sampleData only when `allocates` is set.
template <bool allocates, bool hasSampleRate>
class Waveform : public FakeObject<Waveform<allocates, hasSampleRate>> {
public:
    // getSampleData lends the array without giving it up, so it is deleted here, together with its
    // waveform.
    ~Waveform() override {
        if (data != nullptr) host()->hostDeleteObject(data);
    }
    static const FakeTables &tables();

    VOK_Object *data = nullptr;  // owned FloatArray
    int32_t numChannels = 0;
    float sampleRate = 44100.0f;

    static Waveform *self(VOK_Object *o) { return static_cast<Waveform *>(o); }
    // The slots are channels, then frames: alloc(2, 3) asks for 6 samples. A repeated call reuses
    // the same array instead of making a second one.
    static int32_t alloc(VOK_Object *o, _vokmemptr a) {
        // Leaves `data` null, so getSampleData returns null afterwards.
        if (!allocates) return 0;
        Waveform *w = self(o);
        if (w->data == nullptr) w->data = host()->hostNewObjectByClassId(VOK_CLASSID_FLOATARRAY);
        w->numChannels = a.slots[0].i;
        return static_cast<int32_t>(w->data->vokArrayAlloc(static_cast<uint32_t>(a.slots[0].i * a.slots[1].i), 0, 0, 0));
    }
    static VOK_Object *getSampleData(VOK_Object *o, _vokmemptr) { return self(o)->data; }
    static void setNumChannels(VOK_Object *o, _vokmemptr a) { self(o)->numChannels = a.slots[0].i; }
    static int32_t getNumChannels(VOK_Object *o, _vokmemptr) { return self(o)->numChannels; }
    static void setSampleRate(VOK_Object *o, _vokmemptr a) { self(o)->sampleRate = a.slots[0].f; }
    static float getSampleRate(VOK_Object *o, _vokmemptr) { return self(o)->sampleRate; }
};

template <bool allocates, bool hasSampleRate>
const FakeTables &Waveform<allocates, hasSampleRate>::tables() {
    // Built on first use, once for each flag combination, so each has its own method list under
    // the same class name.
    static const FakeTables t = [] {
        std::vector<FakeMethod> methods = {
            {"alloc", {VOK_TYPE_INT, VOK_TYPE_INT}, VOK_TYPE_INT, methodAddress(&alloc)},
            {"getSampleData", {}, VOK_TYPE_OBJECT, methodAddress(&getSampleData)},
            {"setNumChannels", {VOK_TYPE_INT}, VOK_TYPE_VOID, methodAddress(&setNumChannels)},
            {"getNumChannels", {}, VOK_TYPE_INT, methodAddress(&getNumChannels)},
            {"getSampleRate", {}, VOK_TYPE_FLOAT, methodAddress(&getSampleRate)},
        };
        // Only the setter is dropped; getSampleRate stays listed.
        if (hasSampleRate) methods.push_back({"setSampleRate", {VOK_TYPE_FLOAT}, VOK_TYPE_VOID, methodAddress(&setSampleRate)});
        return FakeTables("StWaveform", methods);
    }();
    return t;
}

class LoadSoundTest : public RuntimeTest {
protected:
    template <class W>
    void startWith(W &tmpl) {
        ASSERT_EQ(host->hostRegisterClass(&tmpl, 1), 1u);
        start();
        // One file per test: the tests may run at the same time.
        const std::string path = std::string(LUA_TEST_SCRATCH) + "/" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".wav";
        ASSERT_EQ(eval("path = '" + path +
                       "' velmora.saveSound(path, FloatArray.from{0.5, -0.5, 0.25, -0.25, 0, 1}, 2, 22050) return 'ok'"),
                  "ok");
    }

    void TearDown() override {
        // The runtime has to go before the count, which could otherwise include objects it still
        // holds.
        runtime.reset();
        EXPECT_EQ(host->liveObjectCount(), 0u);
        RuntimeTest::TearDown();
    }
};

TEST_F(LoadSoundTest, FillsANewWaveformThroughItsMethods) {
    Waveform<true, true> tmpl;
    startWith(tmpl);
    EXPECT_EQ(eval("w = velmora.loadSound(path) return velmora.className(w)"), "StWaveform");
    EXPECT_EQ(eval("return w:getNumChannels() .. ' ' .. w:getSampleRate()"), "2 22050.0");
    EXPECT_EQ(eval("return table.concat(w:getSampleData():totable(), ' ')"), "0.5 -0.5 0.25 -0.25 0.0 1.0");
    EXPECT_EQ(eval("w:delete() return 'deleted'"), "deleted") << "the script owns the new waveform";
}

TEST_F(LoadSoundTest, MissingMethodIsAClearErrorBeforeAnythingIsMade) {
    Waveform<true, false> tmpl;
    startWith(tmpl);
    // Counted after startWith, so that only what loadSound leaves behind makes a difference.
    const size_t live = host->liveObjectCount();
    EXPECT_EQ(eval("local ok, e = pcall(velmora.loadSound, path) return e"),
              "velmora.loadSound: StWaveform has no method 'setSampleRate'");
    EXPECT_EQ(host->liveObjectCount(), live);
}

TEST_F(LoadSoundTest, WaveformWithoutDataIsDeletedAgain) {
    Waveform<false, true> tmpl;
    startWith(tmpl);
    const size_t live = host->liveObjectCount();
    // 6 samples over 2 channels give the 3 in alloc(2, 3). The unchanged count below shows that no
    // half-made waveform remains.
    EXPECT_EQ(eval("local ok, e = pcall(velmora.loadSound, path) return e"),
              "velmora.loadSound: StWaveform:alloc(2, 3) gave no FloatArray of 6 samples");
    EXPECT_EQ(host->liveObjectCount(), live);
}

}  // namespace
