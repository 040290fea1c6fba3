// Native operations and field values of the modulation settings that no
// script method shows exactly.
#include <gtest/gtest.h>

#include <cmath>

#include "FakeHost.h"
#include "model/StADSR.h"
#include "model/StLFO.h"

namespace {

// Pins the exact numbers that the LFO and envelope setters store or derive. Values go in through
// the setters and the resulting field or step is compared without tolerance, so a change in
// rounding or precision fails here. The fade step is (faded - start) / time, for example (0 - 1) /
// 100 = -0.01, with fixed results for times that are not positive and for steps too small to use.
TEST(StLFOFadeInStep, StepPerTickTowardsTheFadedLevel) {
    FakeHost host;
    struct Case {
        float fadeInTime, startLevel, fadedLevel, step;
    };
    const Case cases[] = {
        {20.0f, 0.0f, 1.0f, 0.05f},      // defaults
        {100.0f, 1.0f, 0.0f, -0.01f},
        {4.0f, -1.0f, 3.0f, 1.0f},
        {0.0f, 0.0f, 1.0f, 1.0f},        // no fade time: one step of 1
        {-5.0f, 0.0f, 1.0f, 1.0f},
        {NAN, 0.0f, 1.0f, 1.0f},
        {100.0f, 0.5f, 0.5f, 0.000001f},  // equal levels
        {100.0f, 0.0f, 0.00001f, 0.000001f},  // too slow to move: the smallest step
        {100.0f, 0.00001f, 0.0f, 0.000001f},  // also when falling
        {100.0f, 0.0f, 0.0001f, 0.000001f},   // exactly the bound is not above it
        {100.0f, 0.0f, 0.00011f, static_cast<float>(0.00011f / 100.0)},
        {INFINITY, 0.0f, 1.0f, 0.000001f},
        {100.0f, NAN, 1.0f, 0.000001f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fadeInTime << " ms from " << c.startLevel << " to " << c.fadedLevel);
        StLFO lfo;
        lfo.setFadeInTime(c.fadeInTime);
        lfo.setStartLevel(c.startLevel);
        lfo.setFadedLevel(c.fadedLevel);
        EXPECT_EQ(lfo.fadeInStep(), c.step);
    }
}

TEST(StLFOFields, FrequencyAndDelayInTicks) {
    FakeHost host;
    StLFO lfo;
    EXPECT_EQ(lfo.freq, 0.01f);
    lfo.setFreq(2.0f);
    // The setter divides by 1000, giving the cycle fraction that LFOPlayer adds per tick.
    EXPECT_EQ(lfo.freq, 0.002f);
    lfo.setDelay(2.7f);
    // The fraction is dropped, not rounded.
    EXPECT_EQ(lfo.delay, 2u);
    lfo.setDelay(1e20f);
    // Converting an out-of-range float to an integer is undefined in C++, so the setter has to
    // saturate first.
    EXPECT_EQ(lfo.delay, UINT32_MAX);
}

TEST(StADSRTimescale, KeptInSixtyFourBits) {
    FakeHost host;
    struct Case {
        float ms;
        double timescale;
    };
    // The result is 1.0000000474974513 / ms, so 250 gives 0.00400000019. At 0 and 200000 the floor
    // of about 1e-05 applies. The last row's quotient, about 9.99999969e-06, lies a hair under
    // that floor and is still kept.
    const Case cases[] = {
        {250.0f, 0.004000000189989805},  // gives back the default exactly
        {1000.0f, 0.0010000000474974513},
        {3.0f, 1.0000000474974513 / 3.0},
        {0.0f, 9.999999747378752e-06},
        {200000.0f, 9.999999747378752e-06},
        {100000.0078125f, 1.0000000474974513 / 100000.0078125},
    };
    StADSR adsr;
    EXPECT_EQ(adsr.timescale, 0.004000000189989805);
    for (const Case &c : cases) {
        adsr.setTimescaleMillisec(c.ms);
        EXPECT_EQ(adsr.timescale, c.timescale) << c.ms;
    }
    adsr.setTimescale(0.0f);
    EXPECT_EQ(adsr.timescale, 9.999999747378752e-06);
    adsr.setTimescale(0.3f);
    // The float is widened, not re-read as the double 0.3.
    EXPECT_EQ(adsr.timescale, static_cast<double>(0.3f));
    adsr.setTimescale(NAN);
    // NaN gets past the floor; isnan is needed because NaN never equals itself.
    EXPECT_TRUE(std::isnan(adsr.timescale));
}

}  // namespace
