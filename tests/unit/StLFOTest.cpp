// StLFO driven through its wrappers: defaults, constants and the setter
// rules of type, frequency, delay and wave table.
#include <cmath>
#include <limits>

#include "ExpectMethodTable.h"
#include "ModuleFixture.h"

namespace {

using StLFOTest = ModuleTest;

// Calls StLFO setters and reads the values back to pin down which are stored raw and which are
// corrected. Type, frequency and delay replace bad input with a fixed value, while the other
// numbers pass through untouched. The tests of those three first store a known value that no case
// expects, so a setter that ignored its input would be caught. The wave table is a link without
// ownership: the LFO never deletes it, and the link is cleared when the table goes with its
// waveform.
TEST_F(StLFOTest, MethodTableInScriptOrder) {
    expectMethodTable(*host, "StLFO",
                      {
                          {"setType", {1}, 0},        {"getType", {}, 1},        {"setPhase", {2}, 0},
                          {"getPhase", {}, 2},        {"setFreq", {2}, 0},       {"getFreq", {}, 2},
                          {"setPulseWidth", {2}, 0},  {"getPulseWidth", {}, 2},  {"setDelay", {2}, 0},
                          {"getDelay", {}, 2},        {"setFadeInTime", {2}, 0}, {"getFadeInTime", {}, 2},
                          {"setStartLevel", {2}, 0},  {"getStartLevel", {}, 2},  {"setFadedLevel", {2}, 0},
                          {"getFadedLevel", {}, 2},   {"setDcOffset", {2}, 0},   {"getDcOffset", {}, 2},
                          {"setWaveform", {3}, 0},    {"getWaveform", {}, 3},
                      });
}

TEST_F(StLFOTest, TypeConstantsInOrder) {
    VOK_Object *t = host->classTemplate(host->classIdOf("StLFO"));
    const char *const names[] = {"STLFO_TYPE_SIN",   "STLFO_TYPE_SAWUP", "STLFO_TYPE_SAWDN", "STLFO_TYPE_TRI",
                                 "STLFO_TYPE_PULSE", "STLFO_TYPE_WAVE",  "STLFO_NUM_TYPES"};
    // Stops the test on a wrong count, since the loop below indexes seven names and values.
    ASSERT_EQ(t->vokConstantGetNum(), 7u);
    const _vokmemptr values = t->vokConstantGetValues();
    for (uint32_t k = 0; k < 7; ++k) {
        EXPECT_STREQ(t->vokConstantGetNames()[k], names[k]);
        EXPECT_EQ(t->vokConstantGetTypes()[k], static_cast<uint32_t>(VOK_TYPE_INT));
        // Values follow table order from 0, so the last one, 6, is the number of types and not a
        // type.
        EXPECT_EQ(values.i32[k], static_cast<int32_t>(k));
    }
}

TEST_F(StLFOTest, NewLFODefaults) {
    VOK_Object *l = make("StLFO");
    // A new LFO is a sine at full depth once its fade-in is over: the level goes from 0 to 1 over
    // a fade time of 20.
    EXPECT_EQ(callI(l, "getType"), 0);
    EXPECT_EQ(callF(l, "getPhase"), 0.0f);
    EXPECT_EQ(callF(l, "getFreq"), 10.0f);
    EXPECT_EQ(callF(l, "getPulseWidth"), 0.5f);
    EXPECT_EQ(callF(l, "getDelay"), 0.0f);
    EXPECT_EQ(callF(l, "getFadeInTime"), 20.0f);
    EXPECT_EQ(callF(l, "getStartLevel"), 0.0f);
    EXPECT_EQ(callF(l, "getFadedLevel"), 1.0f);
    EXPECT_EQ(callF(l, "getDcOffset"), 0.0f);
    EXPECT_EQ(vokhost::call(l, "getWaveform").o, nullptr);
    destroy(l);
}

TEST_F(StLFOTest, PlainSettersStoreValuesUnchanged) {
    VOK_Object *l = make("StLFO");
    // Values outside any plausible range are chosen on purpose, such as a negative pulse width and
    // a phase above 1, to show that nothing is clamped or wrapped.
    const std::pair<const char *, float> fields[] = {
        {"Phase", 1.75f}, {"PulseWidth", -0.25f}, {"FadeInTime", -3.0f},
        {"StartLevel", 2.5f}, {"FadedLevel", -1.5f}, {"DcOffset", 1e30f},
    };
    for (const auto &f : fields) {
        // The script method names are put together from the field name, as in setPhase and
        // getPhase.
        vokhost::call(l, std::string("set") + f.first, {f.second});
        EXPECT_EQ(callF(l, std::string("get") + f.first), f.second) << f.first;
    }
    destroy(l);
}

TEST_F(StLFOTest, TypesOutsideTheTableBecomeSine) {
    // Valid types are 0 to 5. The first bad value is 6, the type count itself; it and all negative
    // input become 0 and do not keep the previous type.
    const std::pair<int, int> cases[] = {{5, 5}, {1, 1}, {0, 0}, {6, 0}, {-1, 0}, {100, 0},
                                         {std::numeric_limits<int>::min(), 0}};
    VOK_Object *l = make("StLFO");
    for (const auto &c : cases) {
        // 3 is a valid type that no case expects.
        vokhost::call(l, "setType", {3});
        vokhost::call(l, "setType", {c.first});
        EXPECT_EQ(callI(l, "getType"), c.second) << c.first;
    }
    destroy(l);
}

TEST_F(StLFOTest, FrequencyIsKeptPerTick) {
    // Zero is the lower bound, and NaN falls to it as well. Infinity is let through, as there is
    // no upper bound.
    const std::pair<float, float> cases[] = {
        {2.0f, 2.0f}, {0.5f, 0.5f}, {1000.0f, 1000.0f}, {0.0f, 0.0f}, {-3.0f, 0.0f}, {NAN, 0.0f}, {INFINITY, INFINITY},
    };
    VOK_Object *l = make("StLFO");
    for (const auto &c : cases) {
        vokhost::call(l, "setFreq", {7.0f});
        vokhost::call(l, "setFreq", {c.first});
        EXPECT_EQ(callF(l, "getFreq"), c.second) << c.first;
    }
    destroy(l);
}

TEST_F(StLFOTest, DelayIsKeptInWholeTicks) {
    // Fractions are cut off, not rounded: 2.7 becomes 2 and 0.999 becomes 0. Negative input and
    // NaN mean no delay.
    const std::pair<float, float> cases[] = {
        {2.7f, 2.0f},         {1.0f, 1.0f}, {0.999f, 0.0f}, {-1.0f, 0.0f}, {0.0f, 0.0f}, {NAN, 0.0f},
        {4294967040.0f, 4294967040.0f},  // the largest float below 2^32
        // Longer than 2^32 ticks: held at the longest delay the field counts.
        {4294967296.0f, 4294967296.0f},  {1e30f, 4294967296.0f}, {INFINITY, 4294967296.0f},
    };
    VOK_Object *l = make("StLFO");
    for (const auto &c : cases) {
        vokhost::call(l, "setDelay", {5.0f});
        vokhost::call(l, "setDelay", {c.first});
        EXPECT_EQ(callF(l, "getDelay"), c.second) << c.first;
    }
    destroy(l);
}

TEST_F(StLFOTest, WaveformLinksOnlyFloatArrays) {
    VOK_Object *l = make("StLFO");
    VOK_Object *table = make("FloatArray");
    VOK_Object *range = make("StRange");
    vokhost::call(l, "setWaveform", {table});
    EXPECT_EQ(vokhost::call(l, "getWaveform").o, table);
    vokhost::call(l, "setWaveform", {range});
    // An object of another class clears the link instead of leaving the earlier table in place.
    EXPECT_EQ(vokhost::call(l, "getWaveform").o, nullptr);
    vokhost::call(l, "setWaveform", {table});
    vokhost::call(l, "setWaveform", {nullptr});
    EXPECT_EQ(vokhost::call(l, "getWaveform").o, nullptr);
    vokhost::call(l, "setWaveform", {table});
    // The table is linked again just before, so the LFO is destroyed with a live link and the
    // table must survive it.
    destroy(l);
    EXPECT_TRUE(host->isLive(table));
    // A wrong class is accepted quietly as no table, without an exception.
    EXPECT_FALSE(host->takeException().has_value());
    destroy(range);
    destroy(table);
}

// A table the model owns (a waveform's data) goes by the waveform's free or
// destruction: the LFOs that link it let go, and those that link another
// table keep theirs, however the LFOs come and go in between.
TEST_F(StLFOTest, WaveformOfAWaveformsDataGoesWithIt) {
    struct Case {
        const char *how;
        bool destroyWaveform;
    };
    // Both ways of losing the data are run, as freeing keeps the waveform object alive and
    // destroying does not.
    for (const Case c : {Case{"free", false}, Case{"destroy", true}}) {
        VOK_Object *wave = make("StWaveform");
        vokhost::call(wave, "alloc", {1, 64});
        // The array belongs to the waveform, so the test never destroys it itself.
        VOK_Object *data = vokhost::call(wave, "getSampleData").o;
        VOK_Object *other = make("FloatArray");
        VOK_Object *a = make("StLFO"), *b = make("StLFO"), *c2 = make("StLFO"), *gone = make("StLFO");
        // Three LFOs share one table, so the waveform has to reach every LFO linked to it, not
        // just the latest.
        for (VOK_Object *l : {a, b, gone}) vokhost::call(l, "setWaveform", {data});
        vokhost::call(c2, "setWaveform", {other});
        // This LFO must take itself out of the links, or clearing them below would write to a
        // deleted object, and the two others must still be found.
        destroy(gone);  // linked, then deleted first
        if (c.destroyWaveform)
            destroy(wave);
        else
            vokhost::call(wave, "free");
        EXPECT_EQ(vokhost::call(a, "getWaveform").o, nullptr) << c.how;
        EXPECT_EQ(vokhost::call(b, "getWaveform").o, nullptr) << c.how;
        // Only links to the lost table are cleared; one to another array is left alone.
        EXPECT_EQ(vokhost::call(c2, "getWaveform").o, other) << c.how;
        // Linked again afterwards, to a table that then stays.
        vokhost::call(a, "setWaveform", {other});
        // Being cleared does not spoil the LFO for later use.
        EXPECT_EQ(vokhost::call(a, "getWaveform").o, other) << c.how;
        for (VOK_Object *l : {a, b, c2}) destroy(l);
        destroy(other);
        // After free the waveform itself still exists and has to be destroyed; in the other case
        // it is already gone.
        if (!c.destroyWaveform) destroy(wave);
    }
}

}  // namespace
