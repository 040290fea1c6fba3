// StEnvelope driven through its wrappers: curve, meta data ownership and the
// timescale conversions.
#include <cmath>

#include "ExpectMethodTable.h"
#include "ModuleFixture.h"
#include "vok/VOK_Envelope.h"

namespace {

// Drives StEnvelope objects by script-style calls and checks what comes back, which objects are
// still live, the host's delete log and captured standard output. The curve is made on demand by
// the stage and dies with it. Meta data comes in either as a bare pointer, which the stage only
// references, or inside a value box whose delete flag moves to the stage. Tests that count
// deletions switch call logging on just before the last destroy, so earlier calls leave nothing in
// the log.
class StEnvelopeTest : public ModuleTest {
protected:
    // A value box holding o, owning it when owned is set.
    VOK_Object *box(VOK_Object *o, uint32_t owned) {
        // The box is a host object of its own, so the test must destroy it separately from o.
        VOK_Object *b = make("VOK_ValueObject");
        static_cast<VOK_ValueObject *>(b)->value.setObject(o, owned);
        return b;
    }
    static uint32_t boxFlag(VOK_Object *b) { return static_cast<VOK_ValueObject *>(b)->value.deleteMe; }
};

TEST_F(StEnvelopeTest, MethodTableInScriptOrder) {
    // Each row is a method name, its argument types and its return type. Rows returning 3 are read
    // below through .o, and rows returning 2 through callF.
    expectMethodTable(*host, "StEnvelope",
                      {
                          {"getData", {}, 3},
                          {"getOrCreateData", {}, 3},
                          {"setMetaData", {3}, 0},
                          {"getMetaData", {}, 3},
                          {"getIntensity", {}, 2},
                          {"setIntensity", {2}, 0},
                          {"getTimescale", {}, 2},
                          {"setTimescale", {2}, 0},
                          {"getTimescaleMillisec", {}, 2},
                          {"setTimescaleMillisec", {2}, 0},
                      });
}

TEST_F(StEnvelopeTest, NewStageDefaults) {
    VOK_Object *e = make("StEnvelope");
    EXPECT_EQ(vokhost::call(e, "getData").o, nullptr);
    EXPECT_EQ(vokhost::call(e, "getMetaData").o, nullptr);
    EXPECT_EQ(callF(e, "getIntensity"), 1.0f);
    EXPECT_EQ(callF(e, "getTimescale"), 1.0f);
    // This getter gives the reciprocal of the timescale, so a timescale of 1 reads as 1 here too.
    EXPECT_EQ(callF(e, "getTimescaleMillisec"), 1.0f);
    // Intensity has no lower bound, unlike the timescale: a negative value is stored as it is.
    vokhost::call(e, "setIntensity", {-0.5f});
    EXPECT_EQ(callF(e, "getIntensity"), -0.5f);
    destroy(e);
}

TEST_F(StEnvelopeTest, GetOrCreateDataMakesOneLinearCurve) {
    VOK_Object *e = make("StEnvelope");
    VOK_Object *curve = vokhost::call(e, "getOrCreateData").o;
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(host->classNameOf(curve->classId), "Envelope");
    EXPECT_EQ(static_cast<VOK_Envelope *>(curve)->interpolation, 1u);
    // A second call must return the same curve, not replace it, or pointers already handed out
    // would go stale.
    EXPECT_EQ(vokhost::call(e, "getOrCreateData").o, curve);
    EXPECT_EQ(vokhost::call(e, "getData").o, curve);
    host->setCallLogging(true);
    destroy(e);
    // The stage's own entry comes first and the curve it owned follows.
    EXPECT_EQ(host->takeCallLog(),
              (std::vector<std::string>{"hostDeleteObject StEnvelope", "hostDeleteObject Envelope"}));
    EXPECT_FALSE(host->isLive(curve));
}

TEST_F(StEnvelopeTest, TimescaleHasALowerBound) {
    struct Case {
        float in, stored;
    };
    // Values under 0.00001 are raised to it, even 0.0000099 just below. There is no upper bound,
    // so infinity is stored unchanged.
    const Case cases[] = {
        {0.0f, 0.00001f}, {-2.0f, 0.00001f}, {2.0f, 2.0f}, {0.00001f, 0.00001f}, {0.0000099f, 0.00001f},
        {INFINITY, INFINITY},
    };
    VOK_Object *e = make("StEnvelope");
    for (const Case &c : cases) {
        vokhost::call(e, "setTimescale", {c.in});
        EXPECT_EQ(callF(e, "getTimescale"), c.stored) << c.in;
    }
    vokhost::call(e, "setTimescale", {0.004f});
    // 1 / 0.004 = 250.
    EXPECT_EQ(callF(e, "getTimescaleMillisec"), 250.0f);
    vokhost::call(e, "setTimescale", {INFINITY});
    // The reciprocal of infinity is 0, so an infinite timescale reads as no time at all.
    EXPECT_EQ(callF(e, "getTimescaleMillisec"), 0.0f);
    destroy(e);
}

TEST_F(StEnvelopeTest, MillisecondsSetTheTimescaleAndPrintADebugLine) {
    struct Case {
        float ms, timescale;
        const char *printed;  // on standard output; null: nothing
    };
    // The timescale becomes 1 / ms, so 250 gives 0.004. The two floats just above 100000 fall on
    // either side of the limit: 100000.0078125 still stores its reciprocal and prints, while
    // 100000.015625 is held at 0.00001 and prints nothing. Zero, negative and NaN input store 1
    // silently.
    const Case cases[] = {
        {250.0f, 0.004f, "xxx StEnvelope: millisec=250.000000 timescale=0.004000\n"},
        {100000.0f, 0.00001f, "xxx StEnvelope: millisec=100000.000000 timescale=0.000010\n"},
        {100000.0078125f, static_cast<float>(1.0 / 100000.0078125),
         "xxx StEnvelope: millisec=100000.007812 timescale=0.000010\n"},
        {0.5f, 2.0f, "xxx StEnvelope: millisec=0.500000 timescale=2.000000\n"},
        {0.0f, 1.0f, nullptr},
        {-5.0f, 1.0f, nullptr},
        {NAN, 1.0f, nullptr},
        {200000.0f, 0.00001f, nullptr},
        {100000.015625f, 0.00001f, nullptr},
        {INFINITY, 0.00001f, nullptr},
    };
    VOK_Object *e = make("StEnvelope");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ms);
        // No case expects 3, so a call that left the timescale untouched would fail the check
        // below.
        vokhost::call(e, "setTimescale", {3.0f});
        // The line goes straight to standard output, so capture must start before the call and end
        // right after it.
        testing::internal::CaptureStdout();
        vokhost::call(e, "setTimescaleMillisec", {c.ms});
        // A null entry is turned into an empty string first, since a std::string must not be
        // compared with a null pointer.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed != nullptr ? c.printed : "");
        EXPECT_EQ(callF(e, "getTimescale"), c.timescale);
    }
    EXPECT_EQ(host->takeConsole(), "");  // never through the host
    vokhost::call(e, "setTimescaleMillisec", {250.0f});
    EXPECT_EQ(callF(e, "getTimescaleMillisec"), 250.0f);
    destroy(e);
}

TEST_F(StEnvelopeTest, PlainMetaDataIsOnlyReferenced) {
    VOK_Object *e = make("StEnvelope");
    VOK_Object *meta = make("StRange");
    vokhost::call(e, "setMetaData", {meta});
    EXPECT_EQ(vokhost::call(e, "getMetaData").o, meta);
    // Passing null drops the link but leaves the object alive, because the stage never owned it.
    vokhost::call(e, "setMetaData", {nullptr});
    EXPECT_EQ(vokhost::call(e, "getMetaData").o, nullptr);
    EXPECT_TRUE(host->isLive(meta));
    // Linked again so that the stage is destroyed while it still refers to the object.
    vokhost::call(e, "setMetaData", {meta});
    destroy(e);
    EXPECT_TRUE(host->isLive(meta));
    destroy(meta);
}

TEST_F(StEnvelopeTest, BoxedMetaDataPassesOwnershipToTheStage) {
    VOK_Object *e = make("StEnvelope");
    VOK_Object *first = make("StRange");
    VOK_Object *b = box(first, 1);
    vokhost::call(e, "setMetaData", {b});
    // The stage took the flag over, which leaves exactly one owner.
    EXPECT_EQ(boxFlag(b), 0u);
    EXPECT_EQ(vokhost::call(e, "getMetaData").o, first);
    destroy(b);  // the box no longer owns it
    EXPECT_TRUE(host->isLive(first));

    // Replacing owned meta data deletes it.
    VOK_Object *second = make("StLFO");
    VOK_Object *b2 = box(second, 1);
    // The box is unwrapped: the stage links second itself, not b2, and first goes because the
    // stage owned it.
    vokhost::call(e, "setMetaData", {b2});
    EXPECT_FALSE(host->isLive(first));
    // Handing the stage its own meta data again keeps it alive and owned.
    vokhost::call(e, "setMetaData", {second});
    // The same pointer arrives bare this time. Deleting the old meta data without comparing it
    // with the new would leave the stage holding a dead object.
    EXPECT_TRUE(host->isLive(second));
    EXPECT_EQ(vokhost::call(e, "getMetaData").o, second);

    // Destruction deletes owned meta data after the curve.
    vokhost::call(e, "getOrCreateData");
    host->setCallLogging(true);
    destroy(e);
    EXPECT_EQ(host->takeCallLog(), (std::vector<std::string>{"hostDeleteObject StEnvelope", "hostDeleteObject Envelope",
                                                             "hostDeleteObject StLFO"}));
    EXPECT_FALSE(host->isLive(second));
    // The stage has already deleted second. Destroying b2 is fine because its flag was cleared
    // when ownership passed.
    destroy(b2);
}

TEST_F(StEnvelopeTest, BoxesThatOwnNothingGiveNoOwnership) {
    VOK_Object *e = make("StEnvelope");
    VOK_Object *owned = make("StRange");
    VOK_Object *b = box(owned, 1);
    vokhost::call(e, "setMetaData", {b});

    // A box without the delete flag: referenced, not owned; the owned one goes.
    VOK_Object *lent = make("StRange");
    VOK_Object *lending = box(lent, 0);
    vokhost::call(e, "setMetaData", {lending});
    // Ownership is tracked per link: the old object is deleted because it was owned, whatever the
    // new one's flag says.
    EXPECT_FALSE(host->isLive(owned));
    EXPECT_EQ(vokhost::call(e, "getMetaData").o, lent);

    // A box holding a number gives no meta data.
    VOK_Object *number = make("VOK_ValueObject");
    static_cast<VOK_ValueObject *>(number)->value.setInt(5);
    // The number replaces lent, which stays alive since it was only referenced.
    vokhost::call(e, "setMetaData", {number});
    EXPECT_EQ(vokhost::call(e, "getMetaData").o, nullptr);
    destroy(e);
    EXPECT_TRUE(host->isLive(lent));
    // A box without an object counts as null and raises nothing.
    EXPECT_FALSE(host->takeException().has_value());
    destroy(number);
    destroy(lending);
    destroy(lent);
    destroy(b);
}

TEST_F(StEnvelopeTest, NullMetaDataReleasesOwnedMetaData) {
    VOK_Object *e = make("StEnvelope");
    VOK_Object *meta = make("StRange");
    VOK_Object *b = box(meta, 1);
    vokhost::call(e, "setMetaData", {b});
    vokhost::call(e, "setMetaData", {nullptr});
    // Here null deletes the old object, where the same call on a plain reference leaves it alive.
    EXPECT_FALSE(host->isLive(meta));
    EXPECT_EQ(vokhost::call(e, "getMetaData").o, nullptr);
    destroy(e);
    destroy(b);
}

}  // namespace
