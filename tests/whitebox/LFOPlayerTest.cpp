// The LFO player: delay, fade, phase, wave shapes and factors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "voice/LFOPlayer.h"

namespace {

using Values = std::vector<float>;

Values ticks(LFOPlayer &p, int n) {
    Values out;
    for (int i = 0; i < n; ++i) out.push_back(p.tick());
    return out;
}

// A steady oscillator: no fade, amplitude 1.
struct SteadyLFO : StLFO {
    SteadyLFO(int32_t t, float f) {
        type = t;
        freq = f;
        startLevel = fadedLevel = 1.0f;
    }
};

TEST(LFOPlayer, DelayHoldsPhaseAndLevelThenStartsAtTheStartPhase) {
    FakeHost host;
    SteadyLFO lfo(StLFO::STLFO_TYPE_SAWUP, 0.25f);
    lfo.phase = 0.25f;
    lfo.delay = 3;
    lfo.dcOffset = 0.125f;  // not even the offset sounds during the delay
    LFOPlayer p;
    p.start(&lfo, true);
    EXPECT_EQ(ticks(p, 3), (Values{0, 0, 0}));
    EXPECT_EQ(p.phase, 0.25f);
    EXPECT_EQ(p.delayLeft, 0u);
    EXPECT_EQ(ticks(p, 3), (Values{-0.375f, 0.125f, 0.625f}));
}

TEST(LFOPlayer, FadeMovesTheAmplitudeTowardTheFadedLevelAndStops) {
    FakeHost host;
    // A pulse wider than the cycle is always high, so the value is the
    // amplitude itself.
    StLFO lfo;
    lfo.type = StLFO::STLFO_TYPE_PULSE;
    lfo.pulseWidth = 2.0f;
    LFOPlayer p;
    p.start(&lfo, true);  // defaults: 0 -> 1 over 20 ms
    EXPECT_EQ(p.fadeStep, 0.05f);
    Values v = ticks(p, 22);
    EXPECT_FLOAT_EQ(v[0], 0.05f);
    EXPECT_FLOAT_EQ(v[9], 0.5f);
    EXPECT_LT(v[18], 1.0f);
    EXPECT_EQ(v[19], 1.0f);
    EXPECT_EQ(v[21], 1.0f);
    for (size_t i = 1; i < v.size(); ++i) EXPECT_GE(v[i], v[i - 1]);

    // Falling at once: a fade time of 0 is one step of 1, and the delay
    // does not move the level.
    lfo.startLevel = 1.0f;
    lfo.fadedLevel = 0.0f;
    lfo.fadeInTime = 0.0f;
    lfo.delay = 1;
    lfo.dcOffset = 0.25f;
    p.start(&lfo, true);
    EXPECT_EQ(p.level, 1.0f);
    EXPECT_EQ(ticks(p, 3), (Values{0, 0.25f, 0.25f}));
    EXPECT_EQ(p.level, 0.0f);

    // A falling fade has a negative step; the level still moves toward the
    // faded level.
    lfo.fadeInTime = 4.0f;
    lfo.delay = 0;
    lfo.dcOffset = 0.0f;
    p.start(&lfo, true);
    EXPECT_EQ(p.fadeStep, -0.25f);
    EXPECT_EQ(ticks(p, 5), (Values{0.75f, 0.5f, 0.25f, 0, 0}));

    // A falling step larger than the distance stops at the faded level.
    lfo.fadeInTime = 0.0f;
    lfo.startLevel = 0.3f;
    lfo.fadedLevel = -0.5f;
    p.start(&lfo, true);
    EXPECT_EQ(ticks(p, 2), (Values{-0.5f, -0.5f}));
}

TEST(LFOPlayer, FadeFollowsLevelsChangedWhilePlaying) {
    FakeHost host;
    StLFO lfo;
    lfo.type = StLFO::STLFO_TYPE_PULSE;
    lfo.pulseWidth = 2.0f;
    lfo.fadeInTime = 4.0f;  // 0.25 per tick
    LFOPlayer p;
    p.start(&lfo, true);
    EXPECT_EQ(ticks(p, 2), (Values{0.25f, 0.5f}));
    lfo.fadedLevel = 0.625f;  // the cap moves down, the step stays
    EXPECT_EQ(ticks(p, 2), (Values{0.625f, 0.625f}));
    lfo.startLevel = 2.0f;  // now a falling fade toward 0.625: already there
    EXPECT_EQ(p.tick(), 0.625f);
    lfo.fadedLevel = 0.125f;
    EXPECT_EQ(ticks(p, 3), (Values{0.375f, 0.125f, 0.125f}));
    lfo.startLevel = lfo.fadedLevel = 3.0f;  // equal levels: no fade
    EXPECT_EQ(p.tick(), 0.125f);
}

TEST(LFOPlayer, PhaseAdvancesByFrequencyTimesSpeedAndWraps) {
    FakeHost host;
    struct Case {
        std::string name;
        float freq, speed, startPhase;
        Values phases;  // before each tick
    };
    const Case cases[] = {
        {"a quarter cycle per tick", 0.25f, 1.0f, 0.0f, {0, 0.25f, 0.5f, 0.75f, 0, 0.25f}},
        {"speed factor 2", 0.25f, 2.0f, 0.0f, {0, 0.5f, 0, 0.5f}},
        {"more than a cycle per tick", 1.25f, 1.0f, 0.5f, {0.5f, 0.75f, 0, 0.25f}},
        {"zero frequency", 0.0f, 1.0f, 0.375f, {0.375f, 0.375f, 0.375f}},
        {"negative speed runs backwards", 0.25f, -1.0f, 0.0f, {0, 0.75f, 0.5f, 0.25f, 0}},
        {"start phase beyond the cycle", 0.0f, 1.0f, 2.25f, {0.25f, 0.25f}},
        {"negative start phase", 0.0f, 1.0f, -0.25f, {0.75f}},
        {"start phase not a number", 0.25f, 1.0f, NAN, {0, 0.25f}},
        {"infinite frequency", INFINITY, 1.0f, 0.5f, {0.5f, 0, 0}},
        {"frequency no subtraction can wrap", 3e7f, 1.0f, 0.5f, {0.5f, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SteadyLFO lfo(StLFO::STLFO_TYPE_SAWUP, c.freq);
        lfo.phase = c.startPhase;
        LFOPlayer p;
        p.start(&lfo, true);
        p.speedFactor = c.speed;
        for (float expected : c.phases) {
            EXPECT_EQ(p.phase, expected);
            EXPECT_EQ(p.tick(), 2.0f * expected - 1.0f);
        }
    }
}

TEST(LFOPlayer, WaveShapes) {
    FakeHost host;
    struct Case {
        int32_t type;
        float phase, value;  // at amplitude 1, without offset
    };
    const Case cases[] = {
        {StLFO::STLFO_TYPE_SIN, 0.0f, 0.0f},
        {StLFO::STLFO_TYPE_SIN, 0.25f, 1.0f},
        {StLFO::STLFO_TYPE_SIN, 0.125f, static_cast<float>(std::sqrt(0.5))},
        {StLFO::STLFO_TYPE_SIN, 0.75f, -1.0f},
        {StLFO::STLFO_TYPE_SAWUP, 0.0f, -1.0f},
        {StLFO::STLFO_TYPE_SAWUP, 0.75f, 0.5f},
        {StLFO::STLFO_TYPE_SAWDN, 0.0f, 1.0f},
        {StLFO::STLFO_TYPE_SAWDN, 0.75f, -0.5f},
        {StLFO::STLFO_TYPE_TRI, 0.0f, -1.0f},
        {StLFO::STLFO_TYPE_TRI, 0.25f, 0.0f},
        {StLFO::STLFO_TYPE_TRI, 0.5f, 1.0f},
        {StLFO::STLFO_TYPE_TRI, 0.625f, 0.5f},
        {StLFO::STLFO_TYPE_TRI, 0.875f, -0.5f},
        {StLFO::STLFO_TYPE_PULSE, 0.0f, 1.0f},
        {StLFO::STLFO_TYPE_PULSE, 0.25f, 1.0f},
        {StLFO::STLFO_TYPE_PULSE, 0.375f, -1.0f},  // pulse width 0.375: low from there
        {StLFO::STLFO_TYPE_PULSE, 0.875f, -1.0f},
        {7, 0.25f, 1.0f},    // an unknown type plays the sine
        {-1, 0.75f, -1.0f},
    };
    const float amplitude = 0.5f, offset = 0.25f;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.phase);
        SteadyLFO lfo(c.type, 0.0f);
        lfo.phase = c.phase;
        lfo.pulseWidth = 0.375f;
        lfo.startLevel = lfo.fadedLevel = amplitude;
        lfo.dcOffset = offset;
        LFOPlayer p;
        p.start(&lfo, true);
        if (c.type == StLFO::STLFO_TYPE_SIN || c.type > StLFO::STLFO_TYPE_WAVE || c.type < 0)
            EXPECT_FLOAT_EQ(p.tick(), c.value * amplitude + offset);
        else
            EXPECT_EQ(p.tick(), c.value * amplitude + offset);
    }

    // The wave table type gives 0 whatever its amplitude and offset.
    SteadyLFO wave(StLFO::STLFO_TYPE_WAVE, 0.1f);
    wave.dcOffset = 0.5f;
    LFOPlayer p;
    p.start(&wave, true);
    EXPECT_EQ(ticks(p, 3), (Values{0, 0, 0}));
}

TEST(LFOPlayer, SettingsChangedWhilePlayingActAtTheNextTick) {
    FakeHost host;
    SteadyLFO lfo(StLFO::STLFO_TYPE_SAWUP, 0.25f);
    LFOPlayer p;
    p.start(&lfo, true);
    EXPECT_EQ(p.tick(), -1.0f);
    lfo.type = StLFO::STLFO_TYPE_SAWDN;
    lfo.freq = 0.125f;
    lfo.dcOffset = 1.0f;
    lfo.phase = 0.0f;  // acts only at start
    lfo.delay = 5;
    EXPECT_EQ(p.tick(), 1.5f);  // phase 0.25
    EXPECT_EQ(p.tick(), 1.25f);  // phase 0.375
}

TEST(LFOPlayer, FactorsScaleTheOutputAndAreResetOnlyWhenAsked) {
    FakeHost host;
    SteadyLFO lfo(StLFO::STLFO_TYPE_SAWUP, 0.25f);
    lfo.dcOffset = 0.5f;
    LFOPlayer p;
    p.speedFactor = 3.0f;
    p.levelFactor = 3.0f;
    p.start(&lfo, false);
    EXPECT_EQ(p.speedFactor, 3.0f);
    p.levelFactor = 0.5f;
    EXPECT_EQ(p.tick(), -0.25f);  // the offset is scaled with the wave
    p.start(&lfo, true);
    EXPECT_EQ(p.speedFactor, 1.0f);
    EXPECT_EQ(p.levelFactor, 1.0f);
    EXPECT_EQ(ticks(p, 2), (Values{-0.5f, 0.0f}));
}

TEST(LFOPlayer, DetachedPlayerYieldsZeroAndStandsStill) {
    FakeHost host;
    SteadyLFO lfo(StLFO::STLFO_TYPE_SAWUP, 0.25f);
    LFOPlayer p;
    EXPECT_EQ(p.tick(), 0.0f);  // never started
    p.start(nullptr, true);
    EXPECT_FALSE(p.isAttached());
    EXPECT_EQ(p.tick(), 0.0f);

    p.start(&lfo, true);
    p.tick();
    p.detach();
    EXPECT_FALSE(p.isAttached());
    EXPECT_EQ(ticks(p, 3), (Values{0, 0, 0}));
    EXPECT_EQ(p.phase, 0.25f);
    p.start(&lfo, true);  // starting again begins at the start phase
    EXPECT_EQ(p.tick(), -1.0f);
}

}  // namespace
