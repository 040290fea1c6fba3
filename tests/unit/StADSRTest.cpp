// StADSR driven through its wrappers: stages on demand, their deletion and
// the set's timescale.
#include <cmath>

#include "ExpectMethodTable.h"
#include "ModuleFixture.h"
#include "vok/VOK_Envelope.h"
#include "vokhost/Envelope.h"

namespace {

// Drives StADSR by method name, as a script would, and checks its three stages, their curves and
// metadata, and the timescale. Stages and curves appear on the first getOrCreate call and belong
// to the set, so most tests destroy only the set. Ownership is observed from outside, through the
// host's call log, its live-object checks and the module's object counter. Tests that read the log
// switch it on after their setup, so that it holds only the deletions under test.
class StADSRTest : public ModuleTest {
protected:
    // Wraps an object with the second setObject argument at 1, the form used to hand it over:
    // metadata passed to a stage in such a box dies with the stage, while metadata passed bare
    // outlives it. The box remains the caller's to destroy.
    VOK_Object *box(VOK_Object *o) {
        VOK_Object *b = make("VOK_ValueObject");
        static_cast<VOK_ValueObject *>(b)->value.setObject(o, 1);
        return b;
    }

    // Reduces the host's log to the class names of deleted objects, in call order. The prefix
    // hostDeleteObject has 16 characters, so substr(17) also skips the one separator after it.
    // Taking the log empties it, so a second call reports only what was deleted since the first.
    std::vector<std::string> deletions() {
        std::vector<std::string> out;
        for (const std::string &e : host->takeCallLog())
            if (e.rfind("hostDeleteObject", 0) == 0) out.push_back(e.substr(17));
        return out;
    }
};

TEST_F(StADSRTest, MethodTableInScriptOrder) {
    expectMethodTable(*host, "StADSR",
                      {
                          {"getEnvAttack", {}, 3},
                          {"getEnvSustain", {}, 3},
                          {"getEnvRelease", {}, 3},
                          {"getOrCreateEnvAttack", {}, 3},
                          {"getOrCreateEnvSustain", {}, 3},
                          {"getOrCreateEnvRelease", {}, 3},
                          {"getEnvAttackMetaData", {}, 3},
                          {"getEnvSustainMetaData", {}, 3},
                          {"getEnvReleaseMetaData", {}, 3},
                          {"getOrCreateEnvAttackData", {}, 3},
                          {"getOrCreateEnvSustainData", {}, 3},
                          {"getOrCreateEnvReleaseData", {}, 3},
                          {"deleteEnvAttack", {}, 0},
                          {"deleteEnvSustain", {}, 0},
                          {"deleteEnvRelease", {}, 0},
                          {"getIntensity", {}, 2},
                          {"setIntensity", {2}, 0},
                          {"getLevel", {}, 2},
                          {"setLevel", {2}, 0},
                          {"getTimescale", {}, 2},
                          {"setTimescale", {2}, 0},
                          {"getTimescaleMillisec", {}, 2},
                          {"setTimescaleMillisec", {2}, 0},
                          {"getEnableAbsoluteLevels", {}, 1},
                          {"setEnableAbsoluteLevels", {1}, 0},
                      });
}

TEST_F(StADSRTest, NewSetDefaults) {
    VOK_Object *a = make("StADSR");
    for (const char *getter : {"getEnvAttack", "getEnvSustain", "getEnvRelease", "getEnvAttackMetaData",
                               "getEnvSustainMetaData", "getEnvReleaseMetaData"})
        EXPECT_EQ(vokhost::call(a, getter).o, nullptr) << getter;
    EXPECT_EQ(callF(a, "getIntensity"), 1.0f);
    EXPECT_EQ(callF(a, "getLevel"), 1.0f);
    // Timescale and milliseconds are reciprocals: 1 / 0.004 gives 250.
    EXPECT_EQ(callF(a, "getTimescale"), 0.004f);
    EXPECT_EQ(callF(a, "getTimescaleMillisec"), 250.0f);
    EXPECT_EQ(callI(a, "getEnableAbsoluteLevels"), 0);
    vokhost::call(a, "setIntensity", {0.25f});
    // The level keeps its sign and the flag below keeps the value 7; neither setter clamps or
    // reduces its input to 0 or 1.
    vokhost::call(a, "setLevel", {-3.0f});
    vokhost::call(a, "setEnableAbsoluteLevels", {7});
    EXPECT_EQ(callF(a, "getIntensity"), 0.25f);
    EXPECT_EQ(callF(a, "getLevel"), -3.0f);
    EXPECT_EQ(callI(a, "getEnableAbsoluteLevels"), 7);
    destroy(a);
}

TEST_F(StADSRTest, StageDataIsCreatedWithItsStageOnly) {
    VOK_Object *a = make("StADSR");
    // Asking for the curve first makes the stage as a side effect. The checks below show that the
    // curve hangs on that stage and that the other two stages stay null.
    VOK_Object *curve = vokhost::call(a, "getOrCreateEnvSustainData").o;
    ASSERT_NE(curve, nullptr);
    VOK_Object *sustain = vokhost::call(a, "getEnvSustain").o;
    ASSERT_NE(sustain, nullptr);
    EXPECT_EQ(host->classNameOf(sustain->classId), "StEnvelope");
    EXPECT_EQ(vokhost::call(sustain, "getData").o, curve);
    // A new curve starts with interpolation 1, which the point test further down relies on without
    // setting it.
    EXPECT_EQ(static_cast<VOK_Envelope *>(curve)->interpolation, 1u);
    EXPECT_EQ(vokhost::call(a, "getEnvAttack").o, nullptr);
    EXPECT_EQ(vokhost::call(a, "getEnvRelease").o, nullptr);
    EXPECT_EQ(vokhost::call(a, "getOrCreateEnvSustainData").o, curve);
    destroy(a);
}

TEST_F(StADSRTest, StagesAreMadeOnceAndReplacedAfterDeletion) {
    VOK_Object *a = make("StADSR");
    VOK_Object *attack = vokhost::call(a, "getOrCreateEnvAttack").o;
    ASSERT_NE(attack, nullptr);
    EXPECT_EQ(vokhost::call(a, "getOrCreateEnvAttack").o, attack);
    EXPECT_EQ(vokhost::call(a, "getEnvAttack").o, attack);
    // Gives the stage a non-default intensity and a curve, so that a stage wrongly kept after
    // deletion can be told from a new one.
    vokhost::call(attack, "setIntensity", {0.5f});
    vokhost::call(attack, "getOrCreateData");

    host->setCallLogging(true);
    vokhost::call(a, "deleteEnvAttack");
    // The stage is logged before its curve because the stage's deletion is requested first and its
    // curve goes as part of it.
    EXPECT_EQ(deletions(), (std::vector<std::string>{"StEnvelope", "Envelope"}));
    EXPECT_FALSE(host->isLive(attack));
    EXPECT_EQ(vokhost::call(a, "getEnvAttack").o, nullptr);
    // Deleting what is not there does nothing.
    vokhost::call(a, "deleteEnvRelease");
    vokhost::call(a, "deleteEnvAttack");
    EXPECT_TRUE(deletions().empty());
    host->setCallLogging(false);

    VOK_Object *fresh = vokhost::call(a, "getOrCreateEnvAttack").o;
    ASSERT_NE(fresh, nullptr);
    // The allocator may reuse the old address, so the new stage is recognised by its state:
    // default intensity and no curve.
    EXPECT_EQ(callF(fresh, "getIntensity"), 1.0f);
    EXPECT_EQ(vokhost::call(fresh, "getData").o, nullptr);
    destroy(a);
}

TEST_F(StADSRTest, MetaDataGettersReadTheStages) {
    VOK_Object *a = make("StADSR");
    VOK_Object *release = vokhost::call(a, "getOrCreateEnvRelease").o;
    VOK_Object *meta = make("StRange");
    // Passed without a box, the range is only referenced by the stage. It must survive the set,
    // and the test destroys it itself.
    vokhost::call(release, "setMetaData", {meta});
    EXPECT_EQ(vokhost::call(a, "getEnvReleaseMetaData").o, meta);
    EXPECT_EQ(vokhost::call(a, "getEnvAttackMetaData").o, nullptr);
    destroy(a);
    EXPECT_TRUE(host->isLive(meta));
    destroy(meta);
}

TEST_F(StADSRTest, TimescaleAndItsMillisecondForm) {
    struct Case {
        const char *setter;
        float in;
        float timescale, millisec;
    };
    // Results below 0.00001 are raised to it, so 200000 ms, which would give 0.000005, ends at the
    // floor. Zero, negative, NaN and infinite milliseconds end there too; NaN fails every ordered
    // comparison, so a plain "less than the floor" test would let it through. The odd digits come
    // from a numerator just above 1: the floor reads back as 100000.0078125, while 100000 ms
    // rounds to the next float above the floor and reads back as exactly 100000.
    const Case cases[] = {
        {"setTimescale", 0.0f, 0.00001f, 100000.0078125f},
        {"setTimescale", -1.0f, 0.00001f, 100000.0078125f},
        {"setTimescale", 0.5f, 0.5f, 2.0f},
        {"setTimescaleMillisec", 250.0f, 0.004f, 250.0f},
        {"setTimescaleMillisec", 1000.0f, 0.001f, 1000.0f},
        {"setTimescaleMillisec", 100000.0f, static_cast<float>(1.0000000474974513 / 100000.0), 100000.0f},
        {"setTimescaleMillisec", 0.0f, 0.00001f, 100000.0078125f},
        {"setTimescaleMillisec", -5.0f, 0.00001f, 100000.0078125f},
        {"setTimescaleMillisec", NAN, 0.00001f, 100000.0078125f},
        {"setTimescaleMillisec", 200000.0f, 0.00001f, 100000.0078125f},
        {"setTimescaleMillisec", INFINITY, 0.00001f, 100000.0078125f},
    };
    VOK_Object *a = make("StADSR");
    testing::internal::CaptureStdout();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.setter << "(" << c.in << ")");
        // Starts each case from 3, so a setter that ignored a bad input would leave 3 behind and
        // fail instead of passing on the previous case's floor value.
        vokhost::call(a, "setTimescale", {3.0f});
        vokhost::call(a, c.setter, {c.in});
        EXPECT_EQ(callF(a, "getTimescale"), c.timescale);
        EXPECT_EQ(callF(a, "getTimescaleMillisec"), c.millisec);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the set prints nothing
    EXPECT_EQ(host->takeConsole(), "");
    destroy(a);
}

TEST_F(StADSRTest, DestructionDeletesAttackSustainReleaseInOrder) {
    VOK_Object *a = make("StADSR");
    // A different metadata class for each stage makes the stages distinguishable in the log, where
    // all three are otherwise StEnvelope followed by Envelope.
    const char *const metaClasses[] = {"StRange", "StLFO", "FloatArray"};
    const char *const stages[] = {"getOrCreateEnvAttackData", "getOrCreateEnvSustainData", "getOrCreateEnvReleaseData"};
    const char *const getters[] = {"getEnvAttack", "getEnvSustain", "getEnvRelease"};
    std::vector<VOK_Object *> boxes;
    for (int i = 0; i < 3; ++i) {
        // Must come before the getter below, which returns null until the stage exists.
        vokhost::call(a, stages[i]);
        boxes.push_back(box(make(metaClasses[i])));
        vokhost::call(vokhost::call(a, getters[i]).o, "setMetaData", {boxes.back()});
    }
    host->setCallLogging(true);
    destroy(a);
    // The set comes first, then each stage followed by its curve and its metadata. The boxes are
    // absent because the set never owned them; the test destroys them afterwards.
    EXPECT_EQ(deletions(), (std::vector<std::string>{"StADSR", "StEnvelope", "Envelope", "StRange", "StEnvelope",
                                                     "Envelope", "StLFO", "StEnvelope", "Envelope", "FloatArray"}));
    for (VOK_Object *b : boxes) destroy(b);
}

// The curve the module made is the host's Envelope: a script fills it and
// reads its values.
TEST_F(StADSRTest, StageCurveTakesPointsFromTheHost) {
    VOK_Object *a = make("StADSR");
    auto *curve = static_cast<vokhost::Envelope *>(vokhost::call(a, "getOrCreateEnvAttackData").o);
    ASSERT_TRUE(curve->setPoints({0.0, 0.0, 1.0, 1.0}));
    // Halfway values show linear interpolation: between (0, 0) and (1, 1), position 0.25 gives
    // 0.25, where a stepped curve would give 0 or 1. The number is exact in binary, so EXPECT_EQ
    // is enough.
    EXPECT_EQ(curve->valueAt(0.25), 0.25f);
    destroy(a);
}

// A script that deletes everything it made leaves no module object behind.
TEST_F(StADSRTest, DeletingEverythingMadeLeavesNoObjects) {
    // Both counts are taken before anything is made and compared at the end, one kept by the
    // module and one by the host.
    const uint32_t moduleStart = moduleObjectCount();
    const size_t hostStart = host->liveObjectCount();

    VOK_Object *wave = make("StWaveform");
    callI(wave, "alloc", {2, 64});
    VOK_Object *name = make("String");
    vokhost::call(wave, "setName", {name});

    VOK_Object *adsr = make("StADSR");
    for (const char *m : {"getOrCreateEnvAttackData", "getOrCreateEnvSustainData", "getOrCreateEnvReleaseData"})
        vokhost::call(adsr, m);
    VOK_Object *meta = box(make("StRange"));
    vokhost::call(vokhost::call(adsr, "getEnvSustain").o, "setMetaData", {meta});

    VOK_Object *stage = make("StEnvelope");
    vokhost::call(stage, "getOrCreateData");
    VOK_Object *lfo = make("StLFO");
    vokhost::call(lfo, "setWaveform", {vokhost::call(wave, "getSampleData").o});
    // Shows that the module's counter moves at all; one stuck at its starting value would pass the
    // final check.
    EXPECT_GT(moduleObjectCount(), moduleStart + 5);

    // Destroys only what the test holds directly. The set's stages, the curves and the boxed range
    // go with their owners, so a forgotten one keeps a count above its start. The LFO goes before
    // the waveform whose sample data it was given.
    for (VOK_Object *o : {lfo, stage, meta, adsr, name, wave}) destroy(o);
    EXPECT_EQ(moduleObjectCount(), moduleStart);
    EXPECT_EQ(host->liveObjectCount(), hostStart);
}

}  // namespace
