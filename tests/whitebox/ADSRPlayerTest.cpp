// The envelope player: stage loading, transitions, blending, factors and
// the private curve, on curves whose values are exact in binary. With the
// set's timescale 0.25 one curve unit lasts four ticks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "voice/ADSRPlayer.h"

namespace {

// Plays envelope sets through an ADSRPlayer and compares the level of each tick with values worked
// out by hand. A test fills the stages of an StADSR with setStage, calls start, which loads the
// attack, then reads levels through ticks; noteOff moves the player on to the release. Factors are
// set after start, because a start with a true last argument puts four of them back to 1. Each
// tick returns the level at the current position and then advances, so the tick after a stage's
// last one is where the next stage shows.
class ADSRPlayerTest : public testing::Test {
protected:
    // Must stay the first member: its constructor sets vok::host and the mutexes, and members are
    // destroyed in reverse order, so the host outlives the set.
    FakeHost host;
    StADSR adsr;

    // Applies to the fixture's set alone; tests that build their own StADSR set the timescale
    // themselves where it matters.
    ADSRPlayerTest() { adsr.timescale = 0.25; }

    // Gives the stage a linear curve of (duration, level) pairs; an empty
    // list gives a curve without elements.
    static TestCurve *setStage(StEnvelope *&slot, std::initializer_list<float> points, float intensity = 1.0f) {
        if (slot == nullptr) slot = new StEnvelope();
        auto *data = new TestCurve();
        data->setPoints(points);
        data->interpolation = 1;
        // Lets a slot be filled twice: the old curve is deleted before the new one takes its
        // place. The returned pointer is for adjusting or inspecting the curve, and tests do not
        // delete it.
        if (slot->data != nullptr) delete slot->data;
        slot->data = data;
        slot->intensity = intensity;
        return data;
    }

    static std::vector<float> ticks(ADSRPlayer &p, int n) {
        std::vector<float> out;
        for (int i = 0; i < n; ++i) out.push_back(p.tick());
        return out;
    }
};

using Values = std::vector<float>;

TEST_F(ADSRPlayerTest, AttackOnlyRisesThenHoldsAndFinishesAtNoteOff) {
    setStage(adsr.envAttack, {0, 0, 1, 1});
    ADSRPlayer p;
    p.start(&adsr, 1.0f, true);
    EXPECT_EQ(p.stage, ADSRPlayer::ATTACK);
    // Each tick moves 0.25 along a curve of length 1, so the first four ticks read positions 0 to
    // 0.75 and the fifth reaches the end level 1, which then holds.
    EXPECT_EQ(ticks(p, 8), (Values{0, 0.25f, 0.5f, 0.75f, 1, 1, 1, 1}));
    EXPECT_EQ(p.stage, ADSRPlayer::SUSTAIN);
    EXPECT_FALSE(p.isFinished());
    p.noteOff();  // no release stage
    EXPECT_TRUE(p.isFinished());
    EXPECT_EQ(p.tick(), 0.0f);
}

TEST_F(ADSRPlayerTest, EmptyAttackStartsInSustainAtTheFirstTick) {
    struct Case {
        std::string name;
        std::function<void(StADSR &)> makeAttack;
    };
    const Case cases[] = {
        {"no attack stage", [](StADSR &) {}},
        {"attack without curve", [](StADSR &a) { a.envAttack = new StEnvelope(); }},
        {"curve without elements", [](StADSR &a) { setStage(a.envAttack, {}); }},
        {"durations summing to 0", [](StADSR &a) { setStage(a.envAttack, {0, 0.9f, 0, 0.7f}); }},
        {"negative length", [](StADSR &a) { setStage(a.envAttack, {-1, 0.9f, 0.5f, 0.7f}); }},
        {"length not a number", [](StADSR &a) { setStage(a.envAttack, {NAN, 0.9f, 1, 0.7f}); }},
    };
    // The attack levels 0.9 and 0.7 appear nowhere in the expected output, so an attack played by
    // mistake would show. The lengths are 0 + 0 = 0, -1 + 0.5 = -0.5 and not a number; a stage
    // needs a length above 0 to play.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StADSR set;
        set.timescale = 0.25;
        c.makeAttack(set);
        setStage(set.envSustain, {0, 0.5f, 1, 1});
        ADSRPlayer p;
        p.start(&set, 1.0f, true);
        // The stage has already moved on inside start, before any tick.
        EXPECT_EQ(p.stage, ADSRPlayer::SUSTAIN);
        // The sustain scales the start level; it repeats after four ticks.
        EXPECT_EQ(ticks(p, 6), (Values{0.5f, 0.625f, 0.75f, 0.875f, 0.5f, 0.625f}));
    }
}

TEST_F(ADSRPlayerTest, EmptySustainHoldsTheAttackEndThroughToTheRelease) {
    setStage(adsr.envAttack, {0, 0, 1, 0.5f});
    setStage(adsr.envSustain, {});
    setStage(adsr.envRelease, {0, 1, 1, 0});
    ADSRPlayer p;
    p.start(&adsr, 1.0f, true);
    EXPECT_EQ(ticks(p, 10), (Values{0, 0.125f, 0.25f, 0.375f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
    p.noteOff();
    EXPECT_FALSE(p.isFinished());
    EXPECT_EQ(p.stage, ADSRPlayer::RELEASE);
    // The release multiplies the held 0.5: its curve gives 1, 0.75, 0.5 and 0.25, hence 0.5,
    // 0.375, 0.25 and 0.125.
    EXPECT_EQ(ticks(p, 4), (Values{0.5f, 0.375f, 0.25f, 0.125f}));
    EXPECT_FALSE(p.isFinished());
    // The player finishes during the tick that finds the release over, not during the last one
    // that sounds, so a caller sees isFinished one tick later.
    EXPECT_EQ(p.tick(), 0.0f);  // the release is over
    EXPECT_TRUE(p.isFinished());
    p.noteOff();  // a finished player stays finished
    EXPECT_EQ(ticks(p, 3), (Values{0, 0, 0}));
}

TEST_F(ADSRPlayerTest, SustainRepeatsByStageTimeWhileItsCurveRunsFaster) {
    setStage(adsr.envSustain, {0, 0, 1, 1});
    ADSRPlayer p;
    p.start(&adsr, 1.0f, true);
    // The stage clock still steps by 0.25 while the curve steps by 0.25 * 2 = 0.5.
    p.sustainSpeedFactor = 2.0f;
    // The curve reaches its end after two ticks and holds; the stage ends
    // after four and moves the curve back.
    EXPECT_EQ(ticks(p, 9), (Values{0, 0.5f, 1, 1, 0, 0.5f, 1, 1, 0}));
}

TEST_F(ADSRPlayerTest, SustainAndReleaseBlendWithTheLevelBeforeThem) {
    struct Case {
        int32_t absolute;
        float sustainIntensity;
        float sustain, release;  // first tick of each
    };
    // The attack ends at 0.8; the sustain holds 0.5, the release 0.25.
    // Intensity c blends: g = c * v + (1 - c) * 1; multiplied: g * before;
    // absolute: g + (1 - c) * before.
    const Case cases[] = {
        {0, 1.0f, 0.4f, 0.4f * 0.25f},
        {1, 1.0f, 0.5f, 0.25f},
        {0, 0.5f, 0.75f * 0.8f, (0.125f + 0.5f) * (0.75f * 0.8f)},
        {1, 0.5f, 0.75f + 0.5f * 0.8f, (0.125f + 0.5f) + 0.5f * (0.75f + 0.5f * 0.8f)},
    };
    // Worked through for intensity 0.5: the sustain gives g = 0.5 * 0.5 + 0.5 = 0.75 and the
    // release g = 0.5 * 0.25 + 0.5 = 0.625. Multiplied, the levels are 0.75 * 0.8 = 0.6 and 0.625
    // * 0.6 = 0.375. Absolute, they are 0.75 + 0.4 = 1.15 and 0.625 + 0.575 = 1.2, so levels above
    // 1 are not clamped.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "absolute " << c.absolute << ", intensity " << c.sustainIntensity);
        StADSR set;
        set.timescale = 0.25;
        set.enableAbsoluteLevels = c.absolute;
        // A single point of duration 0.25 is a flat stage that lasts exactly one tick.
        setStage(set.envAttack, {0.25f, 0.8f});
        setStage(set.envSustain, {1, 0.5f}, c.sustainIntensity);
        setStage(set.envRelease, {1, 0.25f}, c.sustainIntensity);
        ADSRPlayer p;
        p.start(&set, 1.0f, true);
        // 0.8 has no exact binary form, hence the tolerant comparison in this test.
        EXPECT_FLOAT_EQ(p.tick(), 0.8f);
        p.tick();  // the attack ends; its intensity still applies
        EXPECT_FLOAT_EQ(p.tick(), c.sustain);
        p.noteOff();
        EXPECT_FLOAT_EQ(p.tick(), c.release);
    }
}

TEST_F(ADSRPlayerTest, TheTickThatEndsTheAttackBlendsWithTheAttackIntensity) {
    setStage(adsr.envAttack, {0.25f, 0.5f}, 0.5f);
    setStage(adsr.envSustain, {1, 0.5f}, 1.0f);
    ADSRPlayer p;
    p.start(&adsr, 1.0f, true);
    EXPECT_EQ(p.tick(), 0.75f);         // 0.5 * 0.5 + 0.5 * 1
    // The sustain curve is already playing, but the attack's intensity 0.5 is still in force for
    // this one tick, giving 0.5625.
    EXPECT_EQ(p.tick(), 0.75f * 0.75f);  // sustain g = 0.5 * 0.5 + 0.5 * 1
    // The factor is still 0.75, the level at which the attack ended, and not the 0.5625 of the
    // previous tick; the result is 0.375.
    EXPECT_EQ(p.tick(), 0.5f * 0.75f);   // sustain at its own intensity
}

TEST_F(ADSRPlayerTest, ReleaseDuringTheAttackStartsFromTheCurrentLevel) {
    setStage(adsr.envAttack, {0, 0, 1, 1});
    TestCurve *release = setStage(adsr.envRelease, {0, 1, 1, 0});
    release->position = 0.5;  // noteOff moves the release to its start
    ADSRPlayer p;
    p.start(&adsr, 1.0f, true);
    EXPECT_EQ(ticks(p, 3), (Values{0, 0.25f, 0.5f}));
    // Three ticks have moved the attack to position 0.75, but the release scales the last level
    // returned, 0.5, so the output does not jump.
    p.noteOff();
    // noteOff rewinds the release curve, whereas start leaves the attack curve where its stage has
    // it.
    EXPECT_EQ(p.curve->position, 0.0);
    EXPECT_EQ(ticks(p, 5), (Values{0.5f, 0.375f, 0.25f, 0.125f, 0}));
    EXPECT_TRUE(p.isFinished());
}

TEST_F(ADSRPlayerTest, NoteOffWithoutReleaseDataFinishesAtOnce) {
    struct Case {
        std::string name;
        std::function<void(StADSR &)> makeRelease;
    };
    const Case cases[] = {
        {"no release stage", [](StADSR &) {}},
        {"release without curve", [](StADSR &a) { a.envRelease = new StEnvelope(); }},
        {"curve without elements", [](StADSR &a) { setStage(a.envRelease, {}); }},
        {"durations summing to 0", [](StADSR &a) { setStage(a.envRelease, {0, 1}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StADSR set;
        // The attack is flat at 1, so the result does not depend on the set's default timescale.
        setStage(set.envAttack, {1, 1});
        c.makeRelease(set);
        ADSRPlayer p;
        p.start(&set, 1.0f, true);
        p.tick();
        p.noteOff();
        EXPECT_TRUE(p.isFinished());
        EXPECT_EQ(p.tick(), 0.0f);
        // Starting again clears the finished state on the same player.
        p.start(&set, 1.0f, true);  // a new note begins again
        EXPECT_FALSE(p.isFinished());
        EXPECT_EQ(p.tick(), 1.0f);
    }
}

TEST_F(ADSRPlayerTest, SetWithoutCurvesYieldsItsStartLevel) {
    struct Case {
        float start, levelFactor, level, expected;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 1.0f, 1.0f},  // volume
        {0.0f, 1.0f, 1.0f, 0.0f},  // pan, pitch
        {1.0f, 0.5f, 0.5f, 0.25f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << ", factor " << c.levelFactor);
        StADSR set;
        set.level = c.level;
        // The stages exist but have no curves, so they count as empty and the start level passes
        // through.
        set.envAttack = new StEnvelope();
        set.envSustain = new StEnvelope();
        ADSRPlayer p;
        p.start(&set, c.start, true);
        p.levelFactor = c.levelFactor;
        // The output is start * levelFactor * level, in the last case 1 * 0.5 * 0.5 = 0.25.
        EXPECT_EQ(ticks(p, 3), (Values{c.expected, c.expected, c.expected}));
        p.noteOff();
        EXPECT_TRUE(p.isFinished());
    }
}

TEST_F(ADSRPlayerTest, FactorsScaleOutputIntensityAndTime) {
    struct Case {
        std::string name;
        std::function<void(ADSRPlayer &, StADSR &)> set;
        Values expected;
    };
    // Attack 0 -> 1 over four ticks, then an empty sustain holds.
    const Case cases[] = {
        {"defaults", [](ADSRPlayer &, StADSR &) {}, {0, 0.25f, 0.5f, 0.75f, 1, 1}},
        {"level factor and set level",
         [](ADSRPlayer &p, StADSR &a) {
             p.levelFactor = 0.5f;
             a.level = 0.5f;
         },
         {0, 0.0625f, 0.125f, 0.1875f, 0.25f, 0.25f}},
        {"intensity factor blends with the start level",
         [](ADSRPlayer &p, StADSR &) { p.intensityFactor = 0.5f; },
         {0.5f, 0.625f, 0.75f, 0.875f, 1, 1}},
        {"speed factor moves stage and curve", [](ADSRPlayer &p, StADSR &) { p.speedFactor = 2.0f; },
         {0, 0.5f, 1, 1, 1, 1}},
        {"attack speed moves only the curve", [](ADSRPlayer &p, StADSR &) { p.attackSpeedFactor = 2.0f; },
         {0, 0.5f, 1, 1, 1, 1}},
        {"sustain speed leaves the attack alone", [](ADSRPlayer &p, StADSR &) { p.sustainSpeedFactor = 4.0f; },
         {0, 0.25f, 0.5f, 0.75f, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StADSR set;
        set.timescale = 0.25;
        setStage(set.envAttack, {0, 0, 1, 1});
        ADSRPlayer p;
        p.start(&set, 1.0f, true);
        // Must come after start, which would otherwise reset the player's factors.
        c.set(p, set);
        // With both levels at 0.5 the outputs shrink to a quarter, so 0.25 becomes 0.0625. With
        // intensity factor 0.5 each level v becomes 0.5 * v + 0.5 * 1, so the attack begins at 0.5
        // and still ends at 1.
        EXPECT_EQ(ticks(p, 6), c.expected);
    }

    // Attack speed 2 ends the curve early, not the stage: the stage still
    // ends after four ticks.
    StADSR set;
    set.timescale = 0.25;
    setStage(set.envAttack, {0, 0, 1, 1});
    ADSRPlayer p;
    p.start(&set, 1.0f, true);
    // In the table above, speedFactor 2 and attackSpeedFactor 2 give the same six levels, so the
    // stage has to be checked to tell them apart.
    p.attackSpeedFactor = 2.0f;
    ticks(p, 4);
    EXPECT_EQ(p.stage, ADSRPlayer::ATTACK);
    p.tick();
    EXPECT_EQ(p.stage, ADSRPlayer::SUSTAIN);
}

TEST_F(ADSRPlayerTest, StartResetsFourFactorsOnlyWhenAsked) {
    setStage(adsr.envAttack, {1, 1});
    ADSRPlayer p;
    auto setAll = [&p](float v) {
        p.speedFactor = p.levelFactor = p.intensityFactor = v;
        p.attackSpeedFactor = p.sustainSpeedFactor = p.releaseSpeedFactor = v;
    };
    setAll(3.0f);
    // With false, the factors set beforehand survive into the new note.
    p.start(&adsr, 1.0f, false);
    EXPECT_EQ(p.speedFactor, 3.0f);
    EXPECT_EQ(p.levelFactor, 3.0f);
    EXPECT_EQ(p.intensityFactor, 3.0f);
    EXPECT_EQ(p.attackSpeedFactor, 3.0f);
    p.start(&adsr, 1.0f, true);
    EXPECT_EQ(p.speedFactor, 1.0f);
    EXPECT_EQ(p.levelFactor, 1.0f);
    EXPECT_EQ(p.intensityFactor, 1.0f);
    EXPECT_EQ(p.attackSpeedFactor, 1.0f);
    // The sustain and release factors are kept even by a resetting start, so whoever reuses a
    // player must set them again.
    EXPECT_EQ(p.sustainSpeedFactor, 3.0f);
    EXPECT_EQ(p.releaseSpeedFactor, 3.0f);
}

TEST_F(ADSRPlayerTest, StageLoadSharesTheStorageAndScalesTheSpeed) {
    // Five elements make two pairs, (1, 0) and (2, 1), and a lone duration 0.5 at the end; the
    // stage length is 1 + 2 + 0.5 = 3.5.
    TestCurve *data = setStage(adsr.envAttack, {1, 0, 2, 1, 0.5f}, 0.75f);
    adsr.envAttack->timescale = 0.5f;
    // The cursor fields get unusual values so that each one can be recognised in the player's
    // copy.
    data->maxElements = 8;
    data->segmentIndex = 1;
    data->position = 1.5;
    data->segmentStart = 1.0;
    data->speed = 2.0;
    data->reserved = 7;
    ADSRPlayer p;
    p.start(&adsr, 1.0f, true);

    ASSERT_NE(p.curve, nullptr);
    EXPECT_NE(p.curve, data);
    // The copy points at the stage's own elements, so it must not own them; otherwise deleting the
    // player's curve would free storage the stage still uses.
    EXPECT_EQ(p.curve->ownsElements, 0u);
    EXPECT_EQ(p.curve->maxElements, 8u);
    EXPECT_EQ(p.curve->numElements, 5u);
    EXPECT_EQ(p.curve->elements, data->elements);
    EXPECT_EQ(p.curve->segmentIndex, 1u);
    EXPECT_EQ(p.curve->position, 1.5);  // starting does not move the curve
    EXPECT_EQ(p.curve->segmentStart, 1.0);
    EXPECT_EQ(p.curve->interpolation, 1u);
    EXPECT_EQ(p.curve->reserved, 7u);
    // The set's timescale times the stage's, 0.25 * 0.5. The curve's speed is this step times the
    // stage curve's own speed, 0.125 * 2 = 0.25.
    EXPECT_EQ(p.timeStep, 0.125);
    EXPECT_EQ(p.curve->speed, 0.25);
    EXPECT_EQ(p.stageLength, 3.5f);  // a trailing duration counts
    EXPECT_EQ(p.stageIntensity, 0.75f);

    p.tick();
    // The curve moved by its speed, 1.5 + 0.25, while the stage time below moved by the time step
    // 0.125.
    EXPECT_EQ(p.curve->position, 1.75);
    EXPECT_EQ(p.stageTime, 0.125);
    EXPECT_EQ(data->position, 1.5);  // the stage's own curve stays where it was
}

TEST_F(ADSRPlayerTest, OneCurvePerPlayerDeletedWithItAndNeverTheStorage) {
    TestCurve *data = setStage(adsr.envAttack, {1, 0.5f});
    setStage(adsr.envSustain, {1, 0.25f});
    setStage(adsr.envRelease, {1, 1});
    VOK_Envelope *made = nullptr;
    {
        ADSRPlayer p;
        EXPECT_EQ(p.curve, nullptr);
        // Six ticks take each note through the four ticks of attack into the sustain, and noteOff
        // loads the release, so every stage is loaded in every note, all into one curve.
        for (int note = 0; note < 3; ++note) {
            p.start(&adsr, 1.0f, true);
            ticks(p, 6);
            p.noteOff();
            ticks(p, 2);
        }
        EXPECT_EQ(host.curvesMade, 1);
        // Kept for comparing the address after the player is gone; it must not be dereferenced
        // then.
        made = p.curve;
        EXPECT_TRUE(host.deleted.empty());
    }
    ASSERT_EQ(host.deleted.size(), 1u);
    EXPECT_EQ(host.deleted[0], made);
    EXPECT_EQ(data->numElements, 2u);
    EXPECT_EQ(data->elements[1], 0.5f);  // still readable: storage untouched
}

TEST_F(ADSRPlayerTest, DetachedPlayerYieldsNothingAndLetsGoOfTheStage) {
    setStage(adsr.envAttack, {0, 0, 1, 1});
    ADSRPlayer p;
    p.start(nullptr, 1.0f, true);
    EXPECT_FALSE(p.isAttached());
    EXPECT_EQ(p.tick(), 0.0f);
    p.noteOff();
    // A player without a set never reports finished, so a caller waiting for the end must check
    // isAttached as well.
    EXPECT_FALSE(p.isFinished());
    EXPECT_EQ(host.curvesMade, 0);

    p.start(&adsr, 1.0f, true);
    EXPECT_EQ(ticks(p, 2), (Values{0, 0.25f}));
    p.detach();
    EXPECT_FALSE(p.isAttached());
    // Detaching drops the borrowed element pointer, so the set's storage can go without leaving
    // the player pointing at it; the curve object itself stays for the next start.
    EXPECT_EQ(p.curve->elements, nullptr);
    EXPECT_EQ(p.curve->numElements, 0u);
    EXPECT_EQ(ticks(p, 2), (Values{0, 0}));
    p.noteOff();
    EXPECT_FALSE(p.isFinished());

    p.start(&adsr, 1.0f, true);  // attaching again begins a new note
    EXPECT_EQ(ticks(p, 2), (Values{0, 0.25f}));
}

TEST_F(ADSRPlayerTest, HostWithoutCurvesPlaysEveryStageAsEmpty) {
    setStage(adsr.envAttack, {0, 0, 1, 1});
    setStage(adsr.envSustain, {1, 0.5f});
    setStage(adsr.envRelease, {1, 0});
    host.refuseCurves = true;
    ADSRPlayer p;
    p.start(&adsr, 1.0f, true);
    EXPECT_EQ(p.curve, nullptr);
    // Without a curve the attack and sustain are skipped like empty ones, and the start level 1
    // holds.
    EXPECT_EQ(ticks(p, 6), (Values{1, 1, 1, 1, 1, 1}));
    p.noteOff();
    EXPECT_TRUE(p.isFinished());

    host.refuseCurves = false;  // asked again on the next start
    // The same player is used again, which shows that one refusal is not remembered.
    p.start(&adsr, 1.0f, true);
    EXPECT_NE(p.curve, nullptr);
    EXPECT_EQ(ticks(p, 2), (Values{0, 0.25f}));
}

TEST_F(ADSRPlayerTest, OutlandishTimesNeverHang) {
    const double timescales[] = {INFINITY, NAN, 1e300, 1e-300, 0.0};
    const float factors[] = {INFINITY, -INFINITY, NAN, 1e30f, -1.0f, 0.0f};
    // Time stands still at a factor of 0 and runs backwards at -1, while 1e300 passes a stage of
    // length 1 so many times in one tick that stepping through the repeats one by one would not
    // end.
    for (double ts : timescales) {
        for (float f : factors) {
            SCOPED_TRACE(testing::Message() << "timescale " << ts << ", factor " << f);
            StADSR set;
            set.timescale = ts;
            setStage(set.envAttack, {0, 0, 1, 1});
            // A sustain of infinite length, whose end no finite step reaches.
            setStage(set.envSustain, {INFINITY, 0.5f});
            setStage(set.envRelease, {1, 0});
            ADSRPlayer p;
            p.start(&set, 1.0f, true);
            p.speedFactor = p.attackSpeedFactor = p.sustainSpeedFactor = p.releaseSpeedFactor = f;
            // The levels are not checked; the test passes when all 30 combinations return from
            // their ticks.
            ticks(p, 50);
            p.noteOff();
            ticks(p, 50);
        }
    }
}

}  // namespace
