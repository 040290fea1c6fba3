// The grain renderer on a ramp waveform (sample value = frame index), so
// that read positions show in the output: read rates of both cycle modes,
// the cycle length, the crossfade curves at work, cyclic grain reads, the
// position-jump crossfade, the loop step and hostile values.
#include <cmath>
#include <limits>

#include "VoiceFixture.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class StretchTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        zone->enableTimestretch = 1;
    }
    // Every note plays at hz. At 0 Hz the grain phase stands still, so each
    // grain reads its cycle's first frame.
    void tableHz(float hz) {
        for (uint32_t i = 0; i < table->numElements; ++i) table->elements[i] = hz;
    }
};

// Pan 0 gives each channel half the volume.
constexpr float HALF = 0.5f;

TEST_F(StretchTest, PitchSynchronousAmountOneReadsAtTheSampleRateWhateverTheNote) {
    fillRamp(10000);
    wave->sampleRate = 44100.0f;
    for (uint32_t i = 0; i < 128; ++i) table->elements[i] = 20.0f * static_cast<float>(i + 1);
    float phases[2];
    int i = 0;
    for (int32_t note : {40, 80}) {
        SCOPED_TRACE(note);
        start(22050.0f, note);
        render(100);
        EXPECT_EQ(voice->playPos, 200.0f);
        phases[i++] = voice->cyclePhase;
    }
    // The note sets the grains' rate instead: one cycle per period.
    EXPECT_NE(phases[0], phases[1]);
    EXPECT_NEAR(phases[0], std::fmod(820.0f * 8.0f / 22050.0f * 100.0f, 8.0f), 1e-3);
}

TEST_F(StretchTest, AmountZeroFreezesThePositionWhileTheGrainsSound) {
    fillRamp(10000);
    zone->timestretch = 0.0f;
    tableHz(750.0f);  // 750 Hz x 8 frames / 48000 Hz: an eighth of a frame per output frame
    start(48000.0f);
    const std::vector<float> out = left(render(200));
    EXPECT_EQ(voice->playPos, 0.0f);
    for (size_t k = 0; k < out.size(); ++k)
        ASSERT_FLOAT_EQ(out[k], HALF * std::fmod(0.125f * static_cast<float>(k), 8.0f)) << k;
}

TEST_F(StretchTest, AmountMinusOneReadsBackwardsAndWrapsBelowTheStart) {
    fillRamp(1000);
    zone->timestretch = -1.0f;
    zone->timestretchInterpolType = StSample::STSAMPLE_TIMESTRETCH_INTERPOL_NONE;
    tableHz(0.0f);
    start();
    const std::vector<float> out = left(render(20));
    EXPECT_EQ(voice->playPos, 980.0f);
    // Grain A alone: the first frame of the cycle holding the position.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], HALF * 992.0f);  // position 999
    EXPECT_EQ(out[8], HALF * 992.0f);  // 992
    EXPECT_EQ(out[9], HALF * 984.0f);  // 991
    EXPECT_EQ(voice->sounding, 1);
}

TEST_F(StretchTest, ReadRateOfEachCycleModeWithAndWithoutAbsoluteAmount) {
    struct Case {
        int32_t staticCycle, absolute;
        float pos;  // after ten 1 ms blocks at 48000 Hz with amount 2
    };
    const Case cases[] = {
        {1, 1, 20.0f},    // 2 source frames per block
        {1, 0, 1920.0f},  // the note's step (880 / 440) times 2
        {0, 1, 960.0f},   // sample rate / mix rate times 2; the flag does nothing
        {0, 0, 960.0f},
    };
    fillRamp(10000);
    wave->sampleRate = 48000.0f;
    zone->timestretch = 2.0f;
    tableHz(880.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "static " << c.staticCycle << ", absolute " << c.absolute);
        zone->enableStaticCyclelen = c.staticCycle;
        zone->enableAbsoluteTimestretch = c.absolute;
        start(48000.0f);
        render(480);
        EXPECT_NEAR(voice->playPos, c.pos, 1e-2);
    }
}

TEST_F(StretchTest, StaticCycleGrainsPlayAtTheNotesStep) {
    fillRamp(10000);
    zone->enableStaticCyclelen = 1;
    zone->timestretch = 0.0f;  // the read position stays at 0
    tableHz(220.0f);           // half the base frequency: half a frame per output frame
    start();
    const std::vector<float> out = left(render(40));
    for (size_t k = 0; k < out.size(); ++k)
        ASSERT_FLOAT_EQ(out[k], HALF * std::fmod(0.5f * static_cast<float>(k), 8.0f)) << k;
}

TEST_F(StretchTest, CycleLengthFromGranularityAmountAndCycleFactor) {
    struct Case {
        float k, a, cycleLen, frames;
    };
    const Case cases[] = {
        {1.0f, 0.5f, 1.0f, 4.0f},   // half the granularity
        {1.0f, -0.5f, 1.0f, 4.0f},  // the amount's size counts, not its sign
        {1.0f, 1.0f, 1.0f, 2.0f},   // 0 frames become 2
        {0.5f, 0.5f, 1.0f, 6.0f},   // 8 x 0.5 x 0.5 + 8 x 0.5
        {0.0f, 0.5f, 1.0f, 8.0f},
        {0.0f, 1.0f, 0.5f, 4.0f},   // the voice's cycle factor
        {0.0f, 1.0f, 0.1f, 2.0f},
    };
    fillRamp(10000);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << ", a " << c.a << ", cycleLen " << c.cycleLen);
        zone->timestretchGranularityAmount = c.k;
        zone->timestretch = c.a;
        start();
        voice->setCycleLen(c.cycleLen);
        render(10);
        EXPECT_EQ(voice->cycleFrames, c.frames);
    }
}

TEST_F(StretchTest, CycleLongerThanTheAreaRendersSilenceAndKeepsThePosition) {
    fillRamp(6);
    start();
    voice->cyclePhase = 1.5f;
    const std::vector<float> out = render(100);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(voice->playPos, 0.0f);
    EXPECT_EQ(voice->cyclePhase, 1.5f);
    EXPECT_EQ(voice->sounding, 1);

    // Once the cycle fits, the voice plays on from where it was.
    zone->timestretchGranularity = 4;
    const std::vector<float> next = left(render(3));
    EXPECT_EQ(voice->playPos, 3.0f);
    EXPECT_NE(next[0], 0.0f);
}

TEST_F(StretchTest, CurvesShapeTheCrossfadeAcrossEachCycle) {
    // Position k at one frame per output frame, phase 0: grain A is the
    // cycle start cs, grain B is cs + 8, so the output shows the weight.
    struct Case {
        int32_t type;
        float (*expected)(float cs, float t);
    };
    const Case cases[] = {
        {StSample::STSAMPLE_TIMESTRETCH_INTERPOL_NONE, [](float cs, float) { return cs; }},
        {StSample::STSAMPLE_TIMESTRETCH_INTERPOL_LINEAR, [](float cs, float t) { return cs + 8.0f * t; }},
        {StSample::STSAMPLE_TIMESTRETCH_INTERPOL_CLIP50,
         [](float cs, float t) { return cs + (t < 0.5f ? 0.0f : 16.0f * (t - 0.5f)); }},
        {StSample::STSAMPLE_TIMESTRETCH_INTERPOL_PHASE50W00, [](float cs, float) { return cs + 4.0f; }},
        {StSample::STSAMPLE_TIMESTRETCH_INTERPOL_ORDER2, [](float cs, float t) { return cs + 8.0f * t * t; }},
    };
    fillRamp(1000);
    tableHz(0.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        zone->timestretchInterpolType = c.type;
        start();
        const std::vector<float> out = left(render(40));
        for (size_t k = 0; k < out.size(); ++k) {
            const float cs = 8.0f * std::floor(static_cast<float>(k) / 8.0f);
            ASSERT_FLOAT_EQ(out[k], HALF * c.expected(cs, (static_cast<float>(k) - cs) / 8.0f)) << k;
        }
    }
}

TEST_F(StretchTest, GrainsPastTheAreaEndContinueAtItsStart) {
    fillRamp(16);
    zone->timestretch = 0.0f;
    tableHz(0.0f);

    // Position 12: cycle 8..15 at weight 0.5; grain B at 16 is frame 0.
    zone->sampleOffsetVelocityAmount = 0.75f;
    start();
    EXPECT_EQ(left(render(1))[0], HALF * (0.5f * 8.0f + 0.5f * 0.0f));

    // Position 8 at phase 7.5: grain A at 15.5 interpolates toward frame 0.
    zone->sampleOffsetVelocityAmount = 0.5f;
    start();
    voice->cyclePhase = 7.5f;
    EXPECT_EQ(left(render(1))[0], HALF * (0.5f * 15.0f + 0.5f * 0.0f));

    // Without interpolation grain A is frame 15 itself.
    zone->interpolType = StSample::STSAMPLE_INTERPOL_NONE;
    start();
    voice->cyclePhase = 7.5f;
    EXPECT_EQ(left(render(1))[0], HALF * 15.0f);

    // A cycle longer than half the area: grain B at 8 + 7 + 8 = 23 wraps
    // more than once, to frame 3.
    fillRamp(10);
    zone->interpolType = StSample::STSAMPLE_INTERPOL_LINEAR;
    zone->sampleOffsetVelocityAmount = 0.9f;
    start();
    voice->cyclePhase = 7.0f;
    EXPECT_FLOAT_EQ(left(render(1))[0], HALF * (0.875f * 5.0f + 0.125f * 3.0f));
}

TEST_F(StretchTest, GrainsPastTheAreaEndReadTheAreaThatFollows) {
    fillRamp(200);
    zone->len = 16;
    loops({100, 16, 0});
    zone->timestretch = 0.0f;
    tableHz(0.0f);

    // Position 12: cycle 8..15 at weight 0.5; grain B at 16 is the loop's
    // first frame, 100.
    zone->sampleOffsetVelocityAmount = 0.75f;
    start();
    EXPECT_EQ(left(render(1))[0], HALF * (0.5f * 8.0f + 0.5f * 100.0f));

    // Position 8 at phase 7.5: grain A at 15.5 interpolates toward it.
    zone->sampleOffsetVelocityAmount = 0.5f;
    start();
    voice->cyclePhase = 7.5f;
    EXPECT_EQ(left(render(1))[0], HALF * (0.5f * 15.0f + 0.5f * 100.0f));
}

TEST_F(StretchTest, StereoGrainsKeepTheirChannels) {
    fill(1000, 2, [](uint32_t i, uint32_t c) { return c == 0 ? static_cast<float>(i) : -static_cast<float>(i); });
    tableHz(0.0f);
    start(44100.0f, 60, 1.0f, 1.0f, -0.5f);  // 0.75 of the volume left, 0.25 right
    const std::vector<float> out = render(20);
    for (size_t k = 0; k < 20; ++k) {
        ASSERT_FLOAT_EQ(out[2 * k], 0.75f * static_cast<float>(k)) << k;
        ASSERT_FLOAT_EQ(out[2 * k + 1], -0.25f * static_cast<float>(k)) << k;
    }
}

TEST_F(StretchTest, SampleOffsetChangeCrossfadesFromTheOldGrainsOver512Frames) {
    fillRamp(10000);
    zone->timestretch = 0.0f;
    tableHz(0.0f);
    start();
    for (float v : left(render(100))) ASSERT_EQ(v, 0.0f);

    voice->setSampleOff(0.5f);
    const std::vector<float> out = left(render(600));
    EXPECT_EQ(voice->playPos, 5000.0f);
    // The old grains (frame 0) fade out, the new ones (frame 5000) in.
    for (size_t k = 0; k < 512; ++k) {
        const float x = static_cast<float>(511 - k) / 512.0f;
        ASSERT_FLOAT_EQ(out[k], HALF * 5000.0f * (1.0f - x)) << k;
    }
    for (size_t k = 512; k < out.size(); ++k) ASSERT_EQ(out[k], HALF * 5000.0f) << k;

    // A change below the threshold starts nothing.
    voice->setSampleOff(0.5000001f);
    for (float v : left(render(10))) ASSERT_EQ(v, HALF * 5000.0f);

    // A change during a running crossfade starts it again from the position
    // reached, here the new grains of the first jump.
    voice->setSampleOff(0.75f);
    render(100);
    voice->setSampleOff(0.25f);
    const std::vector<float> again = left(render(2));
    EXPECT_EQ(voice->jumpXfadeLeft, 510u);
    EXPECT_FLOAT_EQ(again[1], HALF * (510.0f / 512.0f * 7500.0f + 2.0f / 512.0f * 2500.0f));
}

TEST_F(StretchTest, OldGrainsKeepTheirPlaceAndAdvanceTheirPhase) {
    fillRamp(1024);
    zone->timestretch = 0.0f;
    tableHz(750.0f);  // phase step 1/8 at 48000 Hz
    start(48000.0f);
    voice->setSampleOff(102.0f / 1024.0f);  // position 102: cycle 96, weight 0.75
    render(48);
    // Now at phase 6. Jump to 512 (a cycle start, weight 0).
    voice->setSampleOff(0.5f);
    const std::vector<float> out = left(render(8));
    for (size_t k = 0; k < out.size(); ++k) {
        const float phase = 6.0f + 0.125f * static_cast<float>(k);
        const float oldMix = 0.25f * (96.0f + phase) + 0.75f * (104.0f + phase);
        const float x = static_cast<float>(511 - k) / 512.0f;
        ASSERT_FLOAT_EQ(out[k], HALF * (x * oldMix + (1.0f - x) * (512.0f + phase))) << k;
    }
}

TEST_F(StretchTest, TheLoopStepCarriesThePositionIntoTheNextArea) {
    fillRamp(100);
    loops({50, 50, 0});  // then frames 50..99 endlessly
    tableHz(0.0f);
    start();
    const std::vector<float> out = left(render(120));
    EXPECT_EQ(voice->playPos, 20.0f);
    EXPECT_EQ(voice->sounding, 1);
    // Position 10 of the loop area (frame 60): cycle 8..15 at weight 0.25.
    EXPECT_FLOAT_EQ(out[110], HALF * (0.75f * 58.0f + 0.25f * 66.0f));
}

TEST_F(StretchTest, EndOfTheProgramSilencesTheSpanThenTheStopRampFollows) {
    fillRamp(100);
    wave->sampleRate = 48000.0f;
    tableHz(0.0f);
    start(48000.0f);
    const std::vector<float> out = left(render(200));
    EXPECT_EQ(voice->sounding, 0);
    // The last frame: position 99 in cycle 96, grain B wraps to frame 4.
    const float last = HALF * (0.625f * 96.0f + 0.375f * 4.0f);
    EXPECT_FLOAT_EQ(out[99], last);
    // The rest of the block that held the end (frames 96..143) is silent.
    for (size_t k = 100; k < 144; ++k) ASSERT_EQ(out[k], 0.0f) << k;
    EXPECT_FLOAT_EQ(out[144], last);
    EXPECT_FLOAT_EQ(out[145], last * 511.0f / 512.0f);
}

TEST_F(StretchTest, HostileSettingsNeitherHangNorReadOutsideTheData) {
    struct Case {
        const char *what;
        std::function<void()> set;
        bool sounds;  // still sounding afterwards
    };
    const Case cases[] = {
        {"infinite amount", [this]() { zone->timestretch = kInf; }, false},
        {"NaN amount", [this]() { zone->timestretch = kNaN; }, false},
        {"huge amount", [this]() { zone->timestretch = 1e30f; }, true},
        {"huge negative amount", [this]() { zone->timestretch = -1e30f; }, true},
        {"static cycle, base frequency 0",
         [this]() {
             zone->enableStaticCyclelen = 1;
             wave->baseFrequency = 0.0f;
         },
         false},
        {"negative frequencies", [this]() { tableHz(-30000.0f); }, true},
        {"huge frequencies", [this]() { tableHz(1e36f); }, true},
        {"granularity read as unsigned",
         [this]() { zone->timestretchGranularity = static_cast<uint32_t>(-5); }, true},
        {"loop area past the data",
         [this]() {
             zone->len = 0;
             loops({900, 5000, 0});
         },
         true},
        {"absolute amount over a tiny block",
         [this]() {
             zone->enableStaticCyclelen = 1;
             zone->enableAbsoluteTimestretch = 1;
             zone->timestretch = 3e38f;
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        fill(1000, 2, [](uint32_t i, uint32_t) { return static_cast<float>(i); });
        loops({0, 1000, 0});
        c.set();
        start(44100.0f, 60, 1.0f, 1.0f, 0.0f);
        const std::vector<float> out = render(3000);
        EXPECT_EQ(voice->sounding != 0, c.sounds);
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
        if (voice->sounding != 0) {
            EXPECT_GE(voice->playPos, 0.0f);
            EXPECT_LT(voice->playPos, static_cast<float>(voice->areaLen));
        }
    }
}

}  // namespace
