// The host's Envelope curve: layout, the three curve operations at their
// places, values along the curve, and storage shared by a copy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "vok/VOK_Envelope.h"
#include "vokhost/Envelope.h"
#include "vokhost/Host.h"
#include "VtableIndex.h"

namespace {

TEST(EnvelopeInterface, CurveOperationsSitAtTheirPlaces) {
    EXPECT_EQ(vtableIndex(&VOK_Envelope::envelopeValue), 201u + 1);
    EXPECT_EQ(vtableIndex(&VOK_Envelope::envelopeAdvance), 205u + 1);
    EXPECT_EQ(vtableIndex(&VOK_Envelope::envelopeSeek), 209u + 1);
    EXPECT_EQ(vtableIndex(&VOK_Object::vokGetSignalStringList), 200u + 1);
}

class EnvelopeTest : public ::testing::Test {
protected:
    void SetUp() override { host.setConsoleEcho(false); }

    // Made by class name, as a module makes it.
    std::unique_ptr<vokhost::Envelope> make(std::vector<double> points, uint32_t interpolation) {
        VOK_Object *o = host.newObject("Envelope");
        EXPECT_NE(o, nullptr);
        auto *e = static_cast<vokhost::Envelope *>(o);
        EXPECT_TRUE(e->setPoints(points));
        e->interpolation = interpolation;
        return std::unique_ptr<vokhost::Envelope>(e);
    }

    vokhost::Host host;
};

TEST_F(EnvelopeTest, NewEnvelopeIsEmpty) {
    VOK_Object *o = host.newObject("Envelope");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->classId, static_cast<uint32_t>(vokhost::Host::CLASSID_ENVELOPE));
    EXPECT_STREQ(o->vokClassName(), "Envelope");
    auto *e = static_cast<VOK_Envelope *>(o);
    EXPECT_EQ(e->ownsElements, 0u);
    EXPECT_EQ(e->numElements, 0u);
    EXPECT_EQ(e->elements, nullptr);
    EXPECT_EQ(e->position, 0.0);
    EXPECT_EQ(e->speed, 1.0);
    EXPECT_EQ(e->interpolation, 0u);
    EXPECT_EQ(e->envelopeValue(), 0.0f);
    host.hostDeleteObject(o);
}

// Points (1, 0.25), (2, 1.25), (1, 0.75): 0.25 for one unit, up to 1.25 over
// two, down to 0.75 over one.
const std::vector<double> kCurve = {1, 0.25, 2, 1.25, 1, 0.75};

TEST_F(EnvelopeTest, LinearCurveRisesAndFallsBetweenPoints) {
    auto e = make(kCurve, 1);
    const std::pair<double, float> cases[] = {
        {-1, 0.25f}, {0, 0.25f}, {0.5, 0.25f}, {1, 0.25f}, {2, 0.75f},   {2.5, 1.0f},
        {3, 1.25f},  {3.5, 1.0f}, {4, 0.75f},  {100, 0.75f}, {INFINITY, 0.75f}, {-INFINITY, 0.25f},
    };
    for (const auto &c : cases) EXPECT_EQ(e->valueAt(c.first), c.second) << c.first;
}

TEST_F(EnvelopeTest, HoldCurveKeepsEachLevelUntilTheNextPoint) {
    auto e = make(kCurve, 0);
    const std::pair<double, float> cases[] = {
        {-1, 0.25f}, {0, 0.25f}, {2, 0.25f}, {2.999, 0.25f}, {3, 1.25f}, {3.5, 1.25f}, {4, 0.75f}, {9, 0.75f},
    };
    for (const auto &c : cases) EXPECT_EQ(e->valueAt(c.first), c.second) << c.first;
}

TEST_F(EnvelopeTest, DegenerateCurves) {
    struct Case {
        std::vector<double> points;
        double at;
        float value;
    };
    const Case cases[] = {
        {{}, 1, 0.0f},
        {{5}, 1, 0.0f},                       // a duration without a level
        {{0, 1, 1, 0}, 0, 1.0f},              // starts at the first level
        {{0, 1, 1, 0}, 0.25, 0.75f},
        {{1, 0, 0, 1, 1, 0.5}, 0.999, 0.0f},  // a zero duration jumps
        {{1, 0, 0, 1, 1, 0.5}, 1, 1.0f},
        {{1, 0, 0, 1, 1, 0.5}, 1.5, 0.75f},
        {{1, 0, -4, 1, 1, 0.5}, 1, 1.0f},     // negative durations take no time
        {{1, 0, NAN, 1, 1, 0.5}, 1, 1.0f},
        {{1, 0, 1, 1, 2}, 1.5, 0.5f},         // a trailing duration holds the last level
        {{1, 0, 1, 1, 2}, 3, 1.0f},
        {{1, 0, INFINITY, 1}, 1e30, 0.0f},    // an endless segment never moves on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.points.size() << " elements at " << c.at);
        auto e = make(c.points, 1);
        EXPECT_EQ(e->valueAt(c.at), c.value);
        e->envelopeSeek(static_cast<float>(c.at));
        EXPECT_EQ(e->envelopeValue(), c.value);
    }
}

TEST_F(EnvelopeTest, AdvanceMovesBySpeedAndSeekSetsThePosition) {
    auto e = make(kCurve, 1);
    VOK_Envelope *curve = e.get();  // called through the contract's interface
    curve->envelopeSeek(2.0f);
    EXPECT_EQ(curve->envelopeValue(), 0.75f);
    curve->envelopeAdvance(0.5f);
    EXPECT_EQ(curve->position, 2.5);
    EXPECT_EQ(curve->envelopeValue(), 1.0f);
    curve->speed = 2.0;
    curve->envelopeAdvance(0.25f);
    EXPECT_EQ(curve->envelopeValue(), 1.25f);
    curve->envelopeAdvance(10.0f);
    EXPECT_EQ(curve->envelopeValue(), 0.75f);
    // Back to the start after running past the end.
    curve->envelopeSeek(0.5f);
    EXPECT_EQ(curve->envelopeValue(), 0.25f);
    curve->speed = -1.0;
    curve->envelopeAdvance(1.0f);
    EXPECT_EQ(curve->position, -0.5);
    EXPECT_EQ(curve->envelopeValue(), 0.25f);
}

TEST_F(EnvelopeTest, StepsThatAreNotNumbersLeaveThePosition) {
    auto e = make(kCurve, 1);
    e->envelopeSeek(2.5f);
    e->envelopeAdvance(NAN);
    EXPECT_EQ(e->position, 2.5);
    e->envelopeAdvance(INFINITY);
    EXPECT_EQ(e->envelopeValue(), 0.75f);
    e->envelopeAdvance(-INFINITY);  // inf - inf
    EXPECT_EQ(e->position, INFINITY);
    e->envelopeSeek(NAN);
    EXPECT_EQ(e->position, 0.0);
    EXPECT_EQ(e->envelopeValue(), 0.25f);
}

// Walking tick by tick gives what a fresh look-up gives, whatever the
// direction.
TEST_F(EnvelopeTest, WalkingMatchesLookUp) {
    auto e = make({0.5, 0, 1.5, 1, 0, 0.25, 2, -1, 1, 0}, 1);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(e->envelopeValue(), e->valueAt(e->position)) << e->position;
        e->envelopeAdvance(0.25f);
    }
    for (float to : {3.1f, 0.2f, 4.9f, 1.75f, 2.0f, -0.1f, 5.0f}) {
        e->envelopeSeek(to);
        EXPECT_EQ(e->envelopeValue(), e->valueAt(to)) << to;
    }
}

TEST_F(EnvelopeTest, SetPointsReplacesTheCurveAndKeepsTheRest) {
    auto e = make(kCurve, 1);
    e->speed = 3.0;
    e->envelopeSeek(2.0f);
    ASSERT_TRUE(e->setPoints({1, 0.1, 1, 0.2}));
    EXPECT_EQ(e->points(), (std::vector<double>{1, 0.1f, 1, 0.2f}));  // elements are floats
    EXPECT_EQ(e->ownsElements, 1u);
    EXPECT_EQ(e->numElements, 4u);
    EXPECT_EQ(e->speed, 3.0);
    EXPECT_EQ(e->position, 2.0);
    EXPECT_EQ(e->envelopeValue(), 0.2f);
    ASSERT_TRUE(e->setPoints({}));
    EXPECT_TRUE(e->points().empty());
    EXPECT_EQ(e->envelopeValue(), 0.0f);
}

// A module's private copy shares the storage; setPoints must leave storage
// it may still read alone, also when the list grows.
TEST_F(EnvelopeTest, SetPointsKeepsStorageThatACopyMayShare) {
    auto e = make(kCurve, 1);
    const float *shared = e->elements;
    const uint32_t count = e->numElements;
    const std::vector<float> before(shared, shared + count);
    std::vector<double> longer(4 * count, 0.5);
    ASSERT_TRUE(e->setPoints(longer));
    EXPECT_NE(e->elements, shared);
    EXPECT_EQ(std::vector<float>(shared, shared + count), before);  // still there, unchanged
    EXPECT_GE(e->maxElements, 4 * count);

    // A list that fits is written in place.
    const float *grown = e->elements;
    ASSERT_TRUE(e->setPoints({1, 0.25}));
    EXPECT_EQ(e->elements, grown);
    EXPECT_EQ(e->numElements, 2u);
    EXPECT_EQ(e->points(), (std::vector<double>{1, 0.25}));
}

// A copy with word 1 cleared shares the storage and never releases it.
TEST_F(EnvelopeTest, CopyWithoutOwnershipSharesTheElements) {
    auto original = make(kCurve, 1);
    original->envelopeSeek(2.5f);
    auto *copy = static_cast<vokhost::Envelope *>(host.newObject("Envelope"));
    const size_t words = sizeof(VOK_Envelope) - sizeof(VOK_Object);
    std::memcpy(reinterpret_cast<char *>(static_cast<VOK_Envelope *>(copy)) + sizeof(VOK_Object),
                reinterpret_cast<const char *>(static_cast<VOK_Envelope *>(original.get())) + sizeof(VOK_Object), words);
    copy->ownsElements = 0;
    EXPECT_EQ(copy->envelopeValue(), 1.0f);
    copy->envelopeAdvance(0.5f);
    EXPECT_EQ(copy->envelopeValue(), 1.25f);
    EXPECT_EQ(original->position, 2.5);
    host.hostDeleteObject(copy);
    EXPECT_EQ(original->valueAt(3.5), 1.0f);  // still readable
}

}  // namespace
