// StSample driven through its wrappers: table, defaults, setter rules,
// links, owned sub-objects, zone volumes and destruction.
#include <algorithm>
#include <cmath>
#include <limits>

#include "ModelTestSupport.h"

namespace {

// NaN compares unequal even to itself, so a stored NaN is checked with std::isnan and not with
// EXPECT_EQ.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Adds one shortcut to the shared fixture for giving a zone a configured range, used by the zone
// volume tests.
class StSampleTest : public ModelTest {
protected:
    // Calls the zone's creator method by name, for example "getOrCreateVelRange", and sets all
    // five values through the wrappers. The range returned belongs to the zone and must not be
    // destroyed by the test.
    VOK_Object *range(VOK_Object *zone, const char *creator, float lo, float hi, int filter = 0, float fadeIn = 0,
                      float fadeOut = 0) {
        VOK_Object *r = vokhost::call(zone, creator).o;
        vokhost::call(r, "setLo", {lo});
        vokhost::call(r, "setHi", {hi});
        vokhost::call(r, "setFadeInOff", {fadeIn});
        vokhost::call(r, "setFadeOutOff", {fadeOut});
        vokhost::call(r, "setEnableNoteOnFilter", {filter});
        return r;
    }
};

// Position matters as well as content: a method that is moved, renamed or given another parameter
// type fails the comparison.
TEST_F(StSampleTest, MethodTableListsEveryMethodInOrder) {
    VOK_Object *z = make("StSample");
    const std::vector<std::string> expected = {
        "operator(io)s",
        "getNext()o", "setNext(o)", "getName()o", "setName(o)", "getWaveform()o", "setWaveform(o)",
        "verifySampleAreas()i", "getMutexGroup()o", "setMutexGroup(o)", "getKeyRange()o", "getVelRange()o",
        "getModRange()o", "getOrCreateKeyRange()o", "getOrCreateVelRange()o", "getOrCreateModRange()o",
        "getVolADSR()o", "getPanADSR()o", "getFreqADSR()o", "getOrCreateVolADSR()o", "getOrCreatePanADSR()o",
        "getOrCreateFreqADSR()o", "getVolLFO()o", "getPanLFO()o", "getFreqLFO()o", "getOrCreateVolLFO()o",
        "getOrCreatePanLFO()o", "getOrCreateFreqLFO()o", "deleteVolLFO()", "deletePanLFO()", "deleteFreqLFO()",
        "allocSampleLoops()o", "getOrCreateSampleLoops()o", "getSampleLoops()o", "freeSampleLoops()",
        "setNoteOffLoopIndex(i)", "getNoteOffLoopIndex()i", "setEnableNoteOffLoopImmediately(i)",
        "getEnableNoteOffLoopImmediately()i", "setMaxVoices(i)", "getMaxVoices()i", "getVolume()f", "setVolume(f)",
        "getVolumeVelocityAmount()f", "setVolumeVelocityAmount(f)", "getSampleOffsetVelocityAmount()f",
        "setSampleOffsetVelocityAmount(f)", "getPan()f", "setPan(f)", "getTranspose()f", "setTranspose(f)",
        "getDelay()f", "setDelay(f)", "getOffset()i", "setOffset(i)", "getLen()i", "setLen(i)",
        "calcVelZoneVolume(f)f", "calcKeyModZoneVolume(ff)f", "setEnableTimestretch(i)", "getEnableTimestretch()i",
        "setTimestretch(f)", "getTimestretch()f", "setTimestretchGranularity(i)", "getTimestretchGranularity()i",
        "setTimestretchGranularityAmount(f)", "getTimestretchGranularityAmount()f", "setEnableStaticCyclelen(i)",
        "getEnableStaticCyclelen()i", "setEnableAbsoluteTimestretch(i)", "getEnableAbsoluteTimestretch()i",
        "setTimestretchInterpolType(i)", "getTimestretchInterpolType()i", "setEnableTimedLoop(i)",
        "getEnableTimedLoop()i", "setEnableTimedLoopFade(i)", "getEnableTimedLoopFade()i", "setTimedLoopBase(f)",
        "getTimedLoopBase()f", "setEnableOneShotLoopStep(i)", "getEnableOneShotLoopStep()i",
        "setVolumeRampSteps(i)", "getVolumeRampSteps()i", "setVolumeRampStepsMillisec(f)",
        "getVolumeRampStepsMillisec()f", "setEnableFreezeSampleOffWhenQuiet(i)",
        "getEnableFreezeSampleOffWhenQuiet()i", "setEnableModShiftOrig(i)", "getEnableModShiftOrig()i",
        "setEnableSampleOffNoteOn(i)", "getEnableSampleOffNoteOn()i", "setEnabled(i)", "getEnabled()i",
        "setInterpolType(i)", "getInterpolType()i",
    };
    // Checks this list by itself. If a method vanished from the class and from the list together,
    // the comparison below would still pass.
    EXPECT_EQ(expected.size(), 95u);
    EXPECT_EQ(signatures(z), expected);
    destroy(z);
}

// The constants are read from the class template, so the test needs no zone of its own. Names,
// types and values are three parallel arrays that share one index.
TEST_F(StSampleTest, PublishesItsConstantsInOrder) {
    VOK_Object *t = host->classTemplate(host->classIdOf("StSample"));
    // The operation mask has its top bit set and does not fit a positive int32_t, so it is
    // published as -268435456. Each operation code is a small number shifted left by 28: JNZ is 2
    // << 28.
    std::vector<std::pair<std::string, int32_t>> expected = {
        {"STSAMPLE_DEFAULT_MAXVOICES", 4},
        {"STSAMPLE_LOOP_OP_MASK", static_cast<int32_t>(0xF0000000u)},
        {"STSAMPLE_LOOP_OP_SHIFT", 28},
        {"STSAMPLE_LOOP_OP_JMP", 0x10000000},
        {"STSAMPLE_LOOP_OP_JNZ", 0x20000000},
        {"STSAMPLE_LOOP_OP_SET", 0x30000000},
        {"STSAMPLE_LOOP_OP_MOV", 0x40000000},
        {"STSAMPLE_LOOP_VAR_MASK", 0x0F000000},
        {"STSAMPLE_LOOP_VAR_SHIFT", 24},
        {"STSAMPLE_LOOP_VAL_MASK", 0xFFFF},
    };
    const char *const stretch[] = {
        "NONE",        "LINEAR",      "SMOOTHSTEP",  "CLIP25",      "CLIP50",      "CLIP75",      "CLIPMOD",
        "CLIPVEL",     "OFF25",       "OFF50",       "OFF75",       "OFFMOD",      "OFFVEL",      "PHASE25W00",
        "PHASE25W25",  "PHASE25W50",  "PHASE25W75",  "PHASE50W00",  "PHASE50W25",  "PHASE50W50",  "PHASE50W75",
        "PHASE75W00",  "PHASE75W25",  "PHASE75W50",  "PHASE75W75",  "PHASEMODW00", "PHASEMODW25", "PHASEMODW50",
        "PHASEMODW75", "PHASEMODVEL", "PHASEVELW00", "PHASEVELW25", "PHASEVELW50", "PHASEVELW75", "PHASEVELMOD",
        "ORDER2",      "ORDER3",      "ORDER4",      "ORDER5",      "ORDER6",      "ORDER7",
    };
    int32_t value = 0;
    // The values follow from the position in the list: NONE is 0, LINEAR is 1 and ORDER7, the last
    // of 41 names, is 40. A name inserted in the middle would renumber all those after it.
    for (const char *s : stretch) expected.push_back({std::string("STSAMPLE_TIMESTRETCH_INTERPOL_") + s, value++});
    expected.push_back({"STSAMPLE_INTERPOL_NONE", 0});
    expected.push_back({"STSAMPLE_INTERPOL_LINEAR", 1});
    // 10 constants, 41 stretch types and 2 interpolation types.
    ASSERT_EQ(expected.size(), 53u);

    // Must hold before the loop, which reads raw arrays that carry no length of their own.
    ASSERT_EQ(t->vokConstantGetNum(), 53u);
    const char *const *names = t->vokConstantGetNames();
    const uint32_t *types = t->vokConstantGetTypes();
    const int32_t *values = t->vokConstantGetValues().i32;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_STREQ(names[i], expected[i].first.c_str());
        EXPECT_EQ(types[i], static_cast<uint32_t>(VOK_TYPE_INT));
        EXPECT_EQ(values[i], expected[i].second);
    }
}

// Besides the values, this checks that the plain getters return null on a new zone; sub-objects
// come from the getOrCreate methods.
TEST_F(StSampleTest, NewZoneHasItsDefaultsAndNoSubObjects) {
    VOK_Object *z = make("StSample");
    const std::pair<const char *, int32_t> ints[] = {
        {"getMaxVoices", 4},
        {"getEnabled", 1},
        {"getOffset", 0},
        {"getLen", 0},
        {"getNoteOffLoopIndex", -1},
        {"getEnableNoteOffLoopImmediately", 0},
        {"getEnableFreezeSampleOffWhenQuiet", 0},
        {"getEnableModShiftOrig", 0},
        {"getEnableSampleOffNoteOn", 0},
        {"getEnableTimestretch", 0},
        {"getTimestretchGranularity", 8},
        {"getEnableStaticCyclelen", 0},
        {"getEnableAbsoluteTimestretch", 0},
        {"getTimestretchInterpolType", 1},
        {"getEnableTimedLoop", 0},
        {"getEnableTimedLoopFade", 1},
        {"getEnableOneShotLoopStep", 0},
        {"getVolumeRampSteps", 1},
        {"getInterpolType", 1},
    };
    for (const auto &c : ints) EXPECT_EQ(callI(z, c.first), c.second) << c.first;
    const std::pair<const char *, float> floats[] = {
        {"getDelay", 0.0f},       {"getVolume", 0.0f},
        {"getPan", 0.0f},         {"getTranspose", 0.0f},
        {"getVolumeVelocityAmount", 0.0f}, {"getSampleOffsetVelocityAmount", 0.0f},
        {"getTimestretch", 1.0f}, {"getTimestretchGranularityAmount", 0.0f},
        {"getTimedLoopBase", 1000.0f}, {"getVolumeRampStepsMillisec", 1.0f},
    };
    for (const auto &c : floats) EXPECT_EQ(callF(z, c.first), c.second) << c.first;
    for (const char *getter : {"getNext", "getName", "getWaveform", "getMutexGroup", "getKeyRange", "getVelRange",
                               "getModRange", "getVolADSR", "getPanADSR", "getFreqADSR", "getVolLFO", "getPanLFO",
                               "getFreqLFO", "getSampleLoops"})
        EXPECT_EQ(vokhost::call(z, getter).o, nullptr) << getter;
    destroy(z);
    // Back to the count from before the zone was made, so neither the zone nor a getter left an
    // object behind.
    EXPECT_EQ(moduleObjectCount(), startCount);
}

// These setters neither clamp nor normalise, so a value outside the sensible range reaches the
// code that reads the zone. The setters that do apply a rule are tested separately below.
TEST_F(StSampleTest, PlainSettersStoreTheirArgumentUnchanged) {
    VOK_Object *z = make("StSample");
    struct IntCase {
        const char *setter, *getter;
        int32_t value;
    };
    // Unsigned fields keep the int's bits; flags keep the whole integer.
    const IntCase ints[] = {
        {"setMaxVoices", "getMaxVoices", -3},
        {"setOffset", "getOffset", -16},
        {"setLen", "getLen", static_cast<int32_t>(0x80000000u)},
        {"setNoteOffLoopIndex", "getNoteOffLoopIndex", 7},
        {"setEnableNoteOffLoopImmediately", "getEnableNoteOffLoopImmediately", 5},
        {"setEnableTimestretch", "getEnableTimestretch", -2},
        {"setEnableStaticCyclelen", "getEnableStaticCyclelen", 3},
        {"setEnableAbsoluteTimestretch", "getEnableAbsoluteTimestretch", 9},
        {"setTimestretchInterpolType", "getTimestretchInterpolType", 1234},
        {"setEnableTimedLoop", "getEnableTimedLoop", 2},
        {"setEnableTimedLoopFade", "getEnableTimedLoopFade", 0},
        {"setEnableOneShotLoopStep", "getEnableOneShotLoopStep", 6},
        {"setEnableFreezeSampleOffWhenQuiet", "getEnableFreezeSampleOffWhenQuiet", 8},
        {"setEnableModShiftOrig", "getEnableModShiftOrig", -1},
        {"setEnableSampleOffNoteOn", "getEnableSampleOffNoteOn", 11},
        {"setEnabled", "getEnabled", 0},
    };
    // Examples: setLen with the bits 0x80000000 reads back as -2147483648, and
    // setEnableTimestretch(-2) stays -2 and is not reduced to 1. Code that tests a flag must
    // therefore compare with zero, not with one.
    for (const IntCase &c : ints) {
        vokhost::call(z, c.setter, {c.value});
        EXPECT_EQ(callI(z, c.getter), c.value) << c.setter;
    }
    struct FloatCase {
        const char *setter, *getter;
        float value;
    };
    // Negative, huge and infinite values are included on purpose. The comparison is exact, since a
    // stored float comes back bit for bit.
    const FloatCase floats[] = {
        {"setVolume", "getVolume", 2.5f},
        {"setVolumeVelocityAmount", "getVolumeVelocityAmount", -1.25f},
        {"setSampleOffsetVelocityAmount", "getSampleOffsetVelocityAmount", 1e30f},
        {"setPan", "getPan", -0.75f},
        {"setTranspose", "getTranspose", -12.5f},
        {"setDelay", "getDelay", -3.0f},
        {"setTimestretch", "getTimestretch", 0.0f},
        {"setTimestretchGranularityAmount", "getTimestretchGranularityAmount", -kInf},
    };
    for (const FloatCase &c : floats) {
        vokhost::call(z, c.setter, {c.value});
        EXPECT_EQ(callF(z, c.getter), c.value) << c.setter;
    }
    // Kept out of the table above, because EXPECT_EQ on two NaN values would fail even though the
    // value was stored.
    vokhost::call(z, "setVolume", {kNaN});
    EXPECT_TRUE(std::isnan(callF(z, "getVolume")));
    destroy(z);
}

// Each group covers both sides of its limit as well as negative input, where an unsigned
// comparison gives another result than a signed one.
TEST_F(StSampleTest, SettersWithRulesClampOrReplace) {
    VOK_Object *z = make("StSample");
    struct IntCase {
        int32_t in, stored;
    };
    // Compared unsigned: only 0 and 1 are raised; negatives are huge.
    for (const IntCase &c : {IntCase{0, 2}, {1, 2}, {2, 2}, {5, 5}, {-1, -1}}) {
        // -1 is 4294967295 when read as unsigned. That is above the minimum of 2, so it is stored
        // and reads back as -1.
        vokhost::call(z, "setTimestretchGranularity", {c.in});
        EXPECT_EQ(callI(z, "getTimestretchGranularity"), c.stored) << c.in;
    }
    // The limit is an upper one of 128. -1 counts as a huge unsigned number and is cut to 128 too,
    // while 0 is allowed and stays.
    for (const IntCase &c : {IntCase{500, 128}, {-1, 128}, {129, 128}, {128, 128}, {0, 0}, {3, 3}}) {
        vokhost::call(z, "setVolumeRampSteps", {c.in});
        EXPECT_EQ(callI(z, "getVolumeRampSteps"), c.stored) << c.in;
    }
    // 0 and 1 are the two published interpolation types. The other values tried, 7 and -1, become
    // 1, the linear type.
    for (const IntCase &c : {IntCase{7, 1}, {-1, 1}, {0, 0}, {1, 1}}) {
        vokhost::call(z, "setInterpolType", {c.in});
        EXPECT_EQ(callI(z, "getInterpolType"), c.stored) << c.in;
    }
    struct FloatCase {
        float in, stored;
    };
    // The base has to be greater than zero, or 1000 takes its place. NaN fails that comparison and
    // is replaced as well, while the tiny 1e-30 and plus infinity pass it and are kept.
    for (const FloatCase &c : {FloatCase{0.0f, 1000.0f}, {-3.0f, 1000.0f}, {kNaN, 1000.0f}, {-kInf, 1000.0f},
                               {250.0f, 250.0f}, {1e-30f, 1e-30f}, {kInf, kInf}}) {
        vokhost::call(z, "setTimedLoopBase", {c.in});
        EXPECT_EQ(callF(z, "getTimedLoopBase"), c.stored) << c.in;
    }
    destroy(z);
}

// The milliseconds are turned into a whole number of steps, and only that number counts
// afterwards. A value that is set may therefore read back slightly smaller.
TEST_F(StSampleTest, VolumeRampInMillisecondsRoundsThroughFloat) {
    VOK_Object *z = make("StSample");
    struct Case {
        float ms;
        int32_t steps;
    };
    // Truncation explains the odd rows: 3.0 comes out just below 3 and gives 2, 100.0 gives 99,
    // yet 10.0 hits 10 exactly. Computing in double or rounding to nearest could change these
    // results. Negative, infinite and NaN input ends at the limit of 128.
    const Case cases[] = {
        {3.0f, 2},   {100.0f, 99}, {10.0f, 10}, {128.0f, 128}, {1.0f, 1},   {0.0f, 0},  {0.5f, 0},
        {129.0f, 128}, {-1.0f, 128}, {-1e30f, 128}, {1e30f, 128}, {kInf, 128}, {kNaN, 128},
    };
    for (const Case &c : cases) {
        // Resets the steps before each case. The last rows all expect 128, and without the reset a
        // call that did nothing could pass on the value left by the row before.
        vokhost::call(z, "setVolumeRampSteps", {1});
        vokhost::call(z, "setVolumeRampStepsMillisec", {c.ms});
        EXPECT_EQ(callI(z, "getVolumeRampSteps"), c.steps) << c.ms;
        // The getter works from the stored steps, not from the argument: after setting 3.0 it
        // returns 2.0.
        EXPECT_EQ(callF(z, "getVolumeRampStepsMillisec"), static_cast<float>(c.steps)) << c.ms;
    }
    destroy(z);
}

// Each link goes through the right class, a wrong class, the right class again and null, and the
// getter is read after each outcome that matters.
TEST_F(StSampleTest, LinksAcceptOnlyTheirExactClass) {
    VOK_Object *z = make("StSample");
    VOK_Object *other = make("StSample");
    VOK_Object *wave = make("StWaveform");
    VOK_Object *group = make("StSampleMutexGroup");
    // Serves as the object of the wrong class for all three links.
    VOK_Object *r = make("StRange");
    struct Case {
        const char *setter, *getter;
        VOK_Object *right;
    };
    for (const Case &c : {Case{"setNext", "getNext", other}, {"setWaveform", "getWaveform", wave},
                          {"setMutexGroup", "getMutexGroup", group}}) {
        SCOPED_TRACE(c.setter);
        vokhost::call(z, c.setter, {c.right});
        EXPECT_EQ(vokhost::call(z, c.getter).o, c.right);
        // A wrong class replaces the link with null, silently.
        vokhost::call(z, c.setter, {r});
        EXPECT_EQ(vokhost::call(z, c.getter).o, nullptr);
        // Sets a valid link again, because the wrong class has just cleared it. Otherwise the null
        // expected after the next call would prove nothing.
        vokhost::call(z, c.setter, {c.right});
        vokhost::call(z, c.setter, {nullptr});
        EXPECT_EQ(vokhost::call(z, c.getter).o, nullptr);
        EXPECT_EQ(takeRaised(), "none");
    }
    // A zone may name itself as next; nothing follows that link here.
    vokhost::call(z, "setNext", {z});
    EXPECT_EQ(vokhost::call(z, "getNext").o, z);
    // Links are not owned: the linked objects outlive the zone.
    vokhost::call(z, "setWaveform", {wave});
    vokhost::call(z, "setMutexGroup", {group});
    vokhost::call(z, "setNext", {other});
    // At this point the zone holds all three links, so a destructor that deleted any of them would
    // be caught by the checks that follow.
    destroy(z);
    EXPECT_TRUE(host->isLive(other));
    EXPECT_TRUE(host->isLive(wave));
    EXPECT_TRUE(host->isLive(group));
    for (VOK_Object *o : {other, wave, group, r}) destroy(o);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

// The zone keeps its own String and copies text into it, so the caller remains the owner of the
// argument and may change or destroy it.
TEST_F(StSampleTest, SetNameCopiesIntoOneOwnedString) {
    VOK_Object *z = make("StSample");
    VOK_Object *a = text("lead");
    VOK_Object *b = text("pad");
    vokhost::call(z, "setName", {a});
    VOK_Object *name = vokhost::call(z, "getName").o;
    ASSERT_NE(name, nullptr);
    // A different object from the argument: the text was copied, the pointer was not taken over.
    EXPECT_NE(name, a);
    EXPECT_EQ(textOf(name), "lead");
    vokhost::call(z, "setName", {b});
    // The second setName writes into the same String. A pointer obtained earlier stays valid and
    // shows the new text.
    EXPECT_EQ(vokhost::call(z, "getName").o, name);
    EXPECT_EQ(textOf(name), "pad");
    EXPECT_EQ(textOf(b), "pad");  // only read
    destroy(z);
    // The String goes with the zone, so a pointer from getName must not be used after that.
    EXPECT_FALSE(host->isLive(name));
    EXPECT_TRUE(host->isLive(a));
    destroy(a);
    destroy(b);
}

// The first call creates, later calls return the same object, and the plain getter then finds it
// too. All ten objects belong to the zone and go with it.
TEST_F(StSampleTest, GetOrCreateMakesEachSubObjectOnce) {
    VOK_Object *z = make("StSample");
    struct Case {
        const char *creator, *getter, *className;
    };
    const Case cases[] = {
        {"getOrCreateKeyRange", "getKeyRange", "StRange"},   {"getOrCreateVelRange", "getVelRange", "StRange"},
        {"getOrCreateModRange", "getModRange", "StRange"},   {"getOrCreateVolADSR", "getVolADSR", "StADSR"},
        {"getOrCreatePanADSR", "getPanADSR", "StADSR"},      {"getOrCreateFreqADSR", "getFreqADSR", "StADSR"},
        {"getOrCreateVolLFO", "getVolLFO", "StLFO"},         {"getOrCreatePanLFO", "getPanLFO", "StLFO"},
        {"getOrCreateFreqLFO", "getFreqLFO", "StLFO"},       {"getOrCreateSampleLoops", "getSampleLoops", "IntArray"},
    };
    std::vector<VOK_Object *> made;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.creator);
        VOK_Object *o = vokhost::call(z, c.creator).o;
        // Fatal, because the next line reads the class through the pointer.
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(host->classNameOf(o->classId), c.className);
        EXPECT_EQ(vokhost::call(z, c.creator).o, o);
        EXPECT_EQ(vokhost::call(z, c.getter).o, o);
        made.push_back(o);
    }
    // Nine distinct sub-objects and the loop program.
    std::sort(made.begin(), made.end());
    // std::unique only sees equal neighbours, hence the sort. If two creators shared one field,
    // the same pointer would appear twice and the returned iterator would not be the end.
    EXPECT_EQ(std::unique(made.begin(), made.end()), made.end());
    // A loop program starts as an IntArray without elements; the array exists, but its length is
    // 0.
    EXPECT_EQ(static_cast<VOK_IntArray *>(vokhost::call(z, "getSampleLoops").o)->numElements, 0u);
    destroy(z);
    // None of these was destroyed by the test itself, so their end shows that the zone's
    // destructor did it.
    for (VOK_Object *o : made) EXPECT_FALSE(host->isLive(o));
    EXPECT_EQ(moduleObjectCount(), startCount);
}

// Deleting must also clear the zone's pointer. If it stayed, the creator would hand out the dead
// object and the destructor would delete it a second time.
TEST_F(StSampleTest, DeletingLfosAndLoopProgramsFreesThem) {
    VOK_Object *z = make("StSample");
    const std::pair<const char *, const char *> lfos[] = {
        {"getOrCreateVolLFO", "deleteVolLFO"}, {"getOrCreatePanLFO", "deletePanLFO"},
        {"getOrCreateFreqLFO", "deleteFreqLFO"}, {"getOrCreateSampleLoops", "freeSampleLoops"}};
    for (const auto &c : lfos) {
        SCOPED_TRACE(c.second);
        vokhost::call(z, c.second);  // nothing to delete yet
        VOK_Object *o = vokhost::call(z, c.first).o;
        vokhost::call(z, c.second);
        EXPECT_FALSE(host->isLive(o));
        VOK_Object *again = vokhost::call(z, c.first).o;
        ASSERT_NE(again, nullptr);
        // Asks whether the object is live and does not compare it with the old pointer, since new
        // memory may well get the old address.
        EXPECT_TRUE(host->isLive(again));
    }
    // The last round created a new loop program after freeing the first, and the zone still holds
    // it when it is destroyed.
    EXPECT_EQ(vokhost::call(z, "getSampleLoops").o != nullptr, true);
    destroy(z);
    EXPECT_EQ(moduleObjectCount(), startCount);
    EXPECT_EQ(host->takeConsole(), "");  // no delete of a dead object
}

// Unlike getOrCreateSampleLoops, this call does not keep an existing program: pointers to the old
// array are dead after it.
TEST_F(StSampleTest, AllocSampleLoopsReplacesAFilledProgramByAnEmptyOne) {
    VOK_Object *z = make("StSample");
    // Without a program it just makes one.
    VOK_Object *first = vokhost::call(z, "allocSampleLoops").o;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(vokhost::call(z, "getSampleLoops").o, first);
    // Gives the first array six elements, so that the length of 0 found later can only belong to a
    // new or emptied program.
    first->vokArrayAlloc(6, 0, 0, 0);
    // The new array may reuse the old one's memory: watch the deletion.
    std::vector<VOK_Object *> deleted;
    host->setDeleteListener([&](VOK_Object *o) { deleted.push_back(o); });
    VOK_Object *fresh = vokhost::call(z, "allocSampleLoops").o;
    // Removed before the next assertion, which may leave the function early, and so that the later
    // freeSampleLoops call does not add to the list.
    host->setDeleteListener(nullptr);
    ASSERT_NE(fresh, nullptr);
    // Exactly one deletion, that of the old array. An empty list would mean a leak or an array
    // that was reused.
    EXPECT_EQ(deleted, std::vector<VOK_Object *>{first});
    EXPECT_TRUE(host->isLive(fresh));
    EXPECT_EQ(vokhost::call(z, "getSampleLoops").o, fresh);
    EXPECT_EQ(host->classNameOf(fresh->classId), "IntArray");
    EXPECT_EQ(static_cast<VOK_IntArray *>(fresh)->numElements, 0u);
    vokhost::call(z, "freeSampleLoops");
    EXPECT_EQ(vokhost::call(z, "getSampleLoops").o, nullptr);
    EXPECT_FALSE(host->isLive(fresh));
    destroy(z);
}

// The expected values follow velocity × amount + (1 − amount), clamped to 0..1 and then multiplied
// by the volume of the velocity range, if the zone has one.
TEST_F(StSampleTest, VelocityZoneVolume) {
    struct Case {
        float amount;
        bool withRange;  // velocity range 0.5 .. 1.5, fade-in 0.5
        float velocity, volume;
    };
    // With amount 0.5 and velocity 0.5 this is 0.25 + 0.5 = 0.75. With the range, velocity 0.75
    // lies halfway through the fade-in: t = 0.25 / 0.5 = 0.5 and 3t² − 2t³ = 0.5. At amount 1 that
    // gives 0.75 × 0.5 = 0.375.
    const Case cases[] = {
        {0.0f, false, 0.5f, 1.0f},  // velocity plays no part
        {1.0f, false, 0.5f, 0.5f},  // the volume is the velocity
        {0.5f, false, 0.5f, 0.75f},
        {1.0f, false, 2.0f, 1.0f},  // clamped above
        {2.0f, false, 0.0f, 0.0f},  // 0·2 + (1 − 2) = −1, clamped below
        {0.0f, true, 0.75f, 0.5f},  // the range's smoothstep at t = 0.5
        {1.0f, true, 0.75f, 0.375f},
        {0.0f, true, 0.25f, 0.0f},  // outside the range
        {0.0f, true, 1.5f, 0.0f},   // at the range's exclusive upper end
        {1.0f, false, kNaN, 0.0f},  // an unordered value is silent
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "amount " << c.amount << " range " << c.withRange << " v " << c.velocity);
        // A new zone for each case, because the class has no method to remove a range once it has
        // been created.
        VOK_Object *z = make("StSample");
        vokhost::call(z, "setVolumeVelocityAmount", {c.amount});
        if (c.withRange) range(z, "getOrCreateVelRange", 0.5f, 1.5f, 0, 0.5f);
        EXPECT_EQ(callF(z, "calcVelZoneVolume", {c.velocity}), c.volume);
        destroy(z);
    }
}

// A missing range counts as 1, and the key and modulation volumes are multiplied. The zone is
// built up step by step, so each check relies on the ranges set before it.
TEST_F(StSampleTest, KeyAndModulationZoneVolume) {
    VOK_Object *z = make("StSample");
    for (float k : {-100.0f, 0.0f, 64.0f, 1e9f}) EXPECT_EQ(callF(z, "calcKeyModZoneVolume", {k, 0.3f}), 1.0f) << k;
    // A range right after creation (0 .. 0) lets nothing through.
    VOK_Object *keys = vokhost::call(z, "getOrCreateKeyRange").o;
    // The upper end is exclusive, so in 0 .. 0 even key 0 lies outside. Creating a range without
    // setting its limits silences the zone in this calculation.
    for (float k : {0.0f, 60.0f}) EXPECT_EQ(callF(z, "calcKeyModZoneVolume", {k, 0.0f}), 0.0f) << k;
    vokhost::call(keys, "setHi", {128.0f});
    vokhost::call(keys, "setFadeInOff", {4.0f});
    // Key 60 is past the fade-in of 4 keys. The modulation of 123 has no effect while there is no
    // modulation range.
    EXPECT_EQ(callF(z, "calcKeyModZoneVolume", {60.0f, 123.0f}), 1.0f);
    // Key 2 is halfway through the fade-in, t = 2 / 4, where the smoothstep gives 0.5.
    EXPECT_EQ(callF(z, "calcKeyModZoneVolume", {2.0f, 0.0f}), 0.5f);
    // With a fade-out of 0.5, the volume begins to fall at 0.5 and reaches zero at the upper end,
    // 1.0.
    range(z, "getOrCreateModRange", 0.0f, 1.0f, 0, 0.0f, 0.5f);
    struct Case {
        float key, mod, volume;
    };
    // Modulation 0.75 is halfway through the fade-out and gives 0.5. Together with key 2 that
    // makes 0.5 × 0.5 = 0.25. Modulation 1.0 or key 200 makes one factor zero, and with it the
    // product.
    for (const Case &c : {Case{60, 0.25f, 1.0f}, {60, 0.75f, 0.5f}, {2, 0.75f, 0.25f}, {2, 1.0f, 0.0f},
                          {200, 0.25f, 0.0f}}) {
        EXPECT_EQ(callF(z, "calcKeyModZoneVolume", {c.key, c.mod}), c.volume) << c.key << " " << c.mod;
    }
    destroy(z);
}

// The order is checked twice: by pointer through the delete listener and by class name through the
// call log. Linked objects must appear in neither.
TEST_F(StSampleTest, DestructorDeletesOwnedObjectsInItsOrder) {
    VOK_Object *z = make("StSample");
    VOK_Object *nameText = text("zone");
    vokhost::call(z, "setName", {nameText});
    // Created in an order different from the destruction order.
    std::vector<std::string> getters = {"getModRange", "getFreqLFO", "getVolADSR", "getKeyRange", "getSampleLoops",
                                        "getPanLFO",   "getVelRange", "getFreqADSR", "getVolLFO",  "getPanADSR"};
    // Drops "get" from the getter's name to build the creator's: "getModRange" becomes
    // "getOrCreateModRange".
    for (const std::string &g : getters) vokhost::call(z, "getOrCreate" + g.substr(3));
    VOK_Object *next = make("StSample");
    VOK_Object *wave = make("StWaveform");
    VOK_Object *group = make("StSampleMutexGroup");
    vokhost::call(z, "setNext", {next});
    vokhost::call(z, "setWaveform", {wave});
    vokhost::call(z, "setMutexGroup", {group});

    // The host reports the zone itself first, as it is about to delete it.
    std::vector<VOK_Object *> expected = {z, vokhost::call(z, "getName").o};
    // The pointers have to be collected now, in the order in which the destructor deletes, as the
    // getters cannot be called once the zone is gone.
    for (const char *g : {"getSampleLoops", "getVolADSR", "getPanADSR", "getFreqADSR", "getVolLFO", "getPanLFO",
                          "getFreqLFO", "getKeyRange", "getVelRange", "getModRange"})
        expected.push_back(vokhost::call(z, g).o);
    std::vector<VOK_Object *> deleted;
    host->setDeleteListener([&](VOK_Object *o) { deleted.push_back(o); });
    // Switched on around the destruction alone, so that the log holds none of the calls that built
    // the zone.
    host->setCallLogging(true);
    destroy(z);
    host->setCallLogging(false);
    host->setDeleteListener(nullptr);
    // This pointer list tells the volume, pan and frequency objects apart; in the call log the
    // three StADSR lines look the same.
    EXPECT_EQ(deleted, expected);
    EXPECT_EQ(host->takeCallLog(),
              (std::vector<std::string>{"hostDeleteObject StSample", "hostDeleteObject String",
                                        "hostDeleteObject IntArray", "hostDeleteObject StADSR",
                                        "hostDeleteObject StADSR", "hostDeleteObject StADSR",
                                        "hostDeleteObject StLFO", "hostDeleteObject StLFO", "hostDeleteObject StLFO",
                                        "hostDeleteObject StRange", "hostDeleteObject StRange",
                                        "hostDeleteObject StRange"}));
    // The three linked objects survive and are destroyed here, which brings the object count back
    // to its start.
    for (VOK_Object *o : {next, wave, group}) {
        EXPECT_TRUE(host->isLive(o));
        destroy(o);
    }
    destroy(nameText);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

// Walks the zone's own method table, so a method added to the class is covered without a change
// here. It catches a wrapper that returns with the mutex still held.
TEST_F(StSampleTest, ModelMutexIsFreeAfterEveryCall) {
    VOK_Object *z = make("StSample");
    VOK_Object *r = make("StRange");
    for (const vokhost::MethodRef &m : vokhost::methodsOf(z)) {
        if (std::string(m.name) == "operator") continue;
        std::vector<vokhost::Arg> args;
        for (uint32_t p = 0; p < m.numParameters; ++p) {
            // Arguments are picked by parameter type alone. The StRange is the wrong class for
            // setNext, setWaveform and setMutexGroup, which take it as null and raise nothing.
            if (m.parameterTypes[p] == VOK_TYPE_OBJECT)
                args.emplace_back(r);
            else if (m.parameterTypes[p] == VOK_TYPE_FLOAT)
                args.emplace_back(0.5f);
            else
                args.emplace_back(1);
        }
        // All calls go to the same zone in table order. The creators come before the matching
        // delete and free methods, so those have something to delete.
        vokhost::call(z, m.name, args);
        EXPECT_EQ(host->lockDepth(modelMutex()), 0) << m.name;
        EXPECT_EQ(takeRaised(), "none") << m.name;
    }
    destroy(z);
    destroy(r);
    // The sub-objects made along the way must all have gone with the zone.
    EXPECT_EQ(moduleObjectCount(), startCount);
}

}  // namespace
