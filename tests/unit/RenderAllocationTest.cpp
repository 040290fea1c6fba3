// The player in a steady loop allocates nothing: notes start and stop, live
// values change and every buffer renders, while the allocation counter
// linked into this test binary counts each call to the heap (under the
// sanitizers, the C++ allocations only).
#include "AllocationCounter.h"
#include "PlayerTestSupport.h"
#include "vokhost/Envelope.h"

namespace {

// A script method resolved once and called with slots the caller packs:
// vokhost::call looks the name up and builds argument vectors, which
// allocate.
class Prepared {
public:
    Prepared(VOK_Object *o, const char *name) : object(o), method(*vokhost::findMethod(o, name)) {}
    int32_t operator()(std::initializer_list<VOK_Slot> args = {}) {
        VOK_Slot slots[9] = {};
        size_t i = 0;
        for (const VOK_Slot &s : args) slots[i++] = s;
        return vokhost::invoke(object, method, slots).i;
    }

private:
    VOK_Object *object;
    vokhost::MethodRef method;
};

VOK_Slot I(int32_t v) {
    VOK_Slot s{};
    s.i = v;
    return s;
}
VOK_Slot F(float v) {
    VOK_Slot s{};
    s.f = v;
    return s;
}
VOK_Slot O(VOK_Object *v) {
    VOK_Slot s{};
    s.o = v;
    return s;
}

class RenderAllocationTest : public PlayerTest {
protected:
    // A waveform of noise at 44.1 kHz.
    VOK_Object *noise(int32_t channels, int32_t frames) { return noiseWaveform(channels, frames, 44100.0f); }
    VOK_Object *loopingZone(VOK_Object *bank, VOK_Object *w, int32_t frames) {
        VOK_Object *z = zoneOf(w, frames);
        auto *loops = static_cast<VOK_IntArray *>(vokhost::call(z, "allocSampleLoops").o);
        loops->vokArrayAlloc(6, 0, 0, 0);
        const int32_t words[] = {0, frames / 2, 2, 0, frames, 0};
        for (int i = 0; i < 6; ++i) loops->elements[i] = words[i];
        vokhost::call(z, "setMaxVoices", {8});
        vokhost::call(z, "setVolumeRampSteps", {3});
        addTo(bank, z);
        return z;
    }
    static void curve(VOK_Object *adsr, const char *stage, const std::vector<double> &points) {
        auto *e = static_cast<vokhost::Envelope *>(vokhost::call(adsr, stage).o);
        e->setPoints(points);
        e->interpolation = 1;
    }
};

// A counter that missed the allocator would pass every test below.
TEST(AllocationCounterTest, CountsOnlyWhileTheThreadAsks) {
    auto allocateAndFree = [] {
        void *p = ::operator new(64);
        asm volatile("" : : "r"(p) : "memory");
        ::operator delete(p);
    };
    long before = allocation_counter::calls();
    allocateAndFree();
    EXPECT_EQ(allocation_counter::calls(), before);
    allocation_counter::start();
    allocateAndFree();
    allocation_counter::stop();
    EXPECT_EQ(allocation_counter::calls() - before, 2);  // the allocation and the free
}

TEST_F(RenderAllocationTest, SteadyPlayingAllocatesNothing) {
    VOK_Object *table = freqTable();
    VOK_Object *p = player(32, table);
    vokhost::call(p, "setDefaultMixRate", {44100.0f});
    VOK_Object *mono = noise(1, 20000), *stereo = noise(2, 20000);

    // Every kind of zone: envelopes and LFOs, stereo, timestretch, a mutex
    // group whose zones choke each other.
    VOK_Object *bank = make("StSampleBank");
    vokhost::call(bank, "setMaxVoices", {12});
    VOK_Object *pad = loopingZone(bank, mono, 20000);
    VOK_Object *volume = vokhost::call(pad, "getOrCreateVolADSR").o;
    vokhost::call(volume, "setTimescaleMillisec", {1.0f});
    curve(volume, "getOrCreateEnvAttackData", {0, 0, 20, 1});
    curve(volume, "getOrCreateEnvSustainData", {1, 0.7});
    curve(volume, "getOrCreateEnvReleaseData", {0, 1, 30, 0});
    VOK_Object *vibrato = vokhost::call(pad, "getOrCreateFreqLFO").o;
    vokhost::call(vibrato, "setFreq", {5.0f});
    vokhost::call(vibrato, "setFadedLevel", {0.3f});
    loopingZone(bank, stereo, 20000);
    VOK_Object *stretched = loopingZone(bank, mono, 20000);
    vokhost::call(stretched, "setEnableTimestretch", {1});
    vokhost::call(stretched, "setTimestretch", {0.7f});
    VOK_Object *group = make("StSampleMutexGroup");
    VOK_Object *hat = loopingZone(bank, stereo, 8000);
    vokhost::call(hat, "setMutexGroup", {group});

    Prepared start(p, "startSampleBank"), init(p, "initStartedVoicesByKey"), off(p, "noteOffByKey"),
        render(p, "render"), vol(p, "updateVol"), pan(p, "updatePanByKey"), offset(p, "updateSampleOff"),
        lfoSpeed(p, "updateLFOFreqSpd"), allOff(p, "allNotesOff");
    VOK_FloatArray *buffer = floatArray(512);
    int32_t keys[8] = {};
    // Notes start every other buffer and end eight buffers later; the pool
    // runs full and voices are stolen.
    auto play = [&](int buffers) {
        for (int i = 0; i < buffers; ++i) {
            if (i % 2 == 0) {
                int32_t &k = keys[(i / 2) % 8];
                if (k != 0) off({I(k), F(0.0f)});
                k = start({O(bank), O(nullptr), I(40 + (i * 5) % 48), F(0.5f + 0.05f * static_cast<float>(i % 10)), F(0.0f), F(1.0f),
                           F(0.0f), F(0.0f)});
                init({I(k)});
                pan({I(k), F(static_cast<float>(i % 5) * 0.4f - 0.8f)});
            }
            if (i % 7 == 0) vol({F(0.5f + 0.01f * static_cast<float>(i % 50))});
            if (i % 11 == 0) offset({F(static_cast<float>(i % 4) * 0.2f)});
            if (i % 13 == 0) lfoSpeed({F(1.0f + 0.1f * static_cast<float>(i % 5))});
            if (i % 97 == 96) allOff();
            for (uint32_t k = 0; k < 512; ++k) buffer->elements[k] = 0.0f;
            render({O(buffer)});
        }
    };
    // Warming up gives every voice the curves it keeps from then on.
    play(200);
    const long before = allocation_counter::calls();
    allocation_counter::start();
    play(400);
    allocation_counter::stop();
    EXPECT_EQ(allocation_counter::calls() - before, 0);
    EXPECT_GT(peak(std::vector<float>(buffer->elements, buffer->elements + 512)), 0.0f);

    destroy(buffer);
    destroy(p);
    destroy(bank);
    destroy(group);
    destroy(mono);
    destroy(stereo);
    destroy(table);
}

}  // namespace
