// The loop program seen in the output: a ramp waveform (value = frame
// index) at one source frame per output frame makes every played position
// visible, at half gain.
#include "VoiceFixture.h"

namespace {

const int32_t JMP = StSample::STSAMPLE_LOOP_OP_JMP;
const int32_t JNZ = StSample::STSAMPLE_LOOP_OP_JNZ;
const int32_t SET = StSample::STSAMPLE_LOOP_OP_SET;
const int32_t MOV = StSample::STSAMPLE_LOOP_OP_MOV;

class VoiceLoopTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        fillRamp(20000);
    }
    // The positions played in the next n frames; -1 once the voice has
    // stopped (its stop ramp repeats the last frame).
    std::vector<float> positions(uint32_t n) {
        std::vector<float> out;
        for (uint32_t i = 0; i < n; ++i) {
            const bool playing = voice->sounding != 0;
            const float l = left(render(1))[0];
            out.push_back(playing ? 2.0f * l : -1.0f);
        }
        return out;
    }
    // a..b-1, then c..d-1 and so on.
    static std::vector<float> runs(std::initializer_list<std::pair<int, int>> list) {
        std::vector<float> out;
        for (const auto &r : list)
            for (int p = r.first; p < r.second; ++p) out.push_back(p < 0 ? -1.0f : static_cast<float>(p));
        return out;
    }
    static std::pair<int, int> stopped(int frames) { return {-frames - 1, -1}; }
};

TEST_F(VoiceLoopTest, InitialAreaThenAnEndlessEntry) {
    zone->len = 2000;
    loops({1000, 500, 0});
    start();
    EXPECT_EQ(positions(3000), runs({{0, 2000}, {1000, 1500}, {1000, 1500}}));
    EXPECT_EQ(voice->sounding, 1);
}

TEST_F(VoiceLoopTest, CountedEntryPlaysItsCountThenEnds) {
    zone->len = 2000;
    loops({1000, 500, 3});
    start();
    EXPECT_EQ(positions(3600), runs({{0, 2000}, {1000, 1500}, {1000, 1500}, {1000, 1500}, stopped(100)}));
}

TEST_F(VoiceLoopTest, PositionCarriesIntoTheNextArea) {
    host.hostDeleteObject(table);
    table = flatTable(3.0f * 440.0f);  // three frames per step
    zone->len = 100;
    loops({1000, 50, 0});
    start();
    const std::vector<float> p = positions(36);
    EXPECT_EQ(p[33], 99.0f);
    EXPECT_EQ(p[34], 1002.0f);  // 102 passed the end by 2
}

TEST_F(VoiceLoopTest, SetAndJnzRepeatAGroup) {
    zone->len = 0;  // straight into entry 0
    loops({100, 10, 1,  // 0: A
           0, 0, op(SET, 0, 2),
           200, 10, 1,  // 2: B
           0, 0, op(JNZ, 0, 2)});
    start();
    EXPECT_EQ(positions(40), runs({{100, 110}, {200, 210}, {200, 210}, stopped(10)}));
}

TEST_F(VoiceLoopTest, JnzOnZeroFallsThrough) {
    zone->len = 0;
    loops({100, 10, 1, 0, 0, op(JNZ, 5, 0), 200, 10, 1});
    start();
    EXPECT_EQ(positions(25), runs({{100, 110}, {200, 210}, stopped(5)}));
}

TEST_F(VoiceLoopTest, MovCopiesByTheLowFourBits) {
    zone->len = 0;
    loops({0, 0, op(SET, 2, 2),
           0, 0, op(MOV, 1, 0x0012),  // loopVars[1] = loopVars[2]
           100, 10, 1,
           0, 0, op(JNZ, 1, 2)});
    start();
    EXPECT_EQ(positions(25), runs({{100, 110}, {100, 110}, stopped(5)}));
}

TEST_F(VoiceLoopTest, OperationSevenJumps) {
    zone->len = 0;
    loops({0, 0, static_cast<int32_t>(0x70000000u | 2u), 100, 10, 1, 200, 10, 1});
    start();
    EXPECT_EQ(positions(15), runs({{200, 210}, stopped(5)}));
}

TEST_F(VoiceLoopTest, JumpOutOfRangeEndsTheVoice) {
    zone->len = 10;
    loops({0, 0, op(JMP, 0, 7), 100, 10, 1});
    start();
    EXPECT_EQ(positions(15), runs({{0, 10}, stopped(5)}));
}

TEST_F(VoiceLoopTest, JumpCyclesEndTheVoice) {
    for (const std::vector<int32_t> &program :
         {std::vector<int32_t>{0, 0, op(JMP, 0, 0)}, std::vector<int32_t>{0, 0, op(JMP, 0, 1), 0, 0, op(JMP, 0, 0)},
          std::vector<int32_t>{0, 0, op(SET, 3, 1), 0, 0, op(JMP, 0, 0)}}) {
        SCOPED_TRACE(program.size());
        zone->len = 10;
        VOK_IntArray *a = zone->allocSampleLoops();
        a->vokArrayAlloc(static_cast<uint32_t>(program.size()), 0, 0, 0);
        for (size_t i = 0; i < program.size(); ++i) a->elements[i] = program[i];
        start();
        EXPECT_EQ(positions(15), runs({{0, 10}, stopped(5)}));
        // With no initial area the start itself finds nothing to play.
        zone->len = 0;
        start();
        EXPECT_EQ(voice->voiceKey, 0);
        EXPECT_EQ(voice->sounding, 0);
    }
}

TEST_F(VoiceLoopTest, LoopArraysOfTwoAndFourWords) {
    zone->len = 10;
    loops({100, 10});  // no entry: the initial area plays twice
    start();
    EXPECT_EQ(positions(25), runs({{0, 10}, {0, 10}, stopped(5)}));
    loops({100, 10, 2, 999});  // one entry
    start();
    EXPECT_EQ(positions(35), runs({{0, 10}, {100, 110}, {100, 110}, stopped(5)}));
}

TEST_F(VoiceLoopTest, JumpRequests) {
    zone->len = 0;
    loops({100, 10, 0, 200, 10, 0, 300, 10, 0});
    start();
    EXPECT_EQ(positions(15), runs({{100, 110}, {100, 105}}));
    voice->setJumpToLoop(5);  // not an entry: discarded at the next step
    EXPECT_EQ(positions(15), runs({{105, 110}, {100, 110}}));
    EXPECT_EQ(voice->jumpToLoop, -1);
    voice->setJumpToLoop(1);
    EXPECT_EQ(positions(15), runs({{100, 110}, {200, 205}}));
    voice->setJumpToLoop(-7);
    EXPECT_EQ(positions(15), runs({{205, 210}, {200, 210}}));
}

TEST_F(VoiceLoopTest, JumpRequestOfThePendingStart) {
    zone->len = 0;
    loops({100, 10, 0, 200, 10, 0});
    arm();
    voice->setJumpToLoop(1);  // the start block's: taken by the first step
    voice->initStartedVoice();
    EXPECT_EQ(positions(5), runs({{200, 205}}));
}

TEST_F(VoiceLoopTest, ProgramChangedWhilePlayingIsReadSafely) {
    zone->len = 0;
    loops({100, 10, 1, 200, 10, 1, 300, 10, 1});
    start();
    positions(5);
    // The script shrinks the array: entries that are gone end the program.
    zone->getSampleLoops()->numElements = 3;
    EXPECT_EQ(positions(10), runs({{105, 110}, stopped(5)}));
}

TEST_F(VoiceLoopTest, ProgramEndingDuringARestartKeepsPlayingItsArea) {
    zone->len = 100;
    zone->volumeRampSteps = 5;
    start();
    render(80);
    arm();
    voice->initStartedVoice();  // fades out over 5 blocks, then starts anew
    for (int i = 0; i < 250; ++i) {
        render(1);
        ASSERT_EQ(voice->sounding, 1) << i;
        ASSERT_GE(voice->playPos, 0.0f) << i;
        ASSERT_LT(voice->playPos, 100.0f) << i;
    }
    EXPECT_EQ(voice->startBlock.startPending, 0);
    EXPECT_EQ(voice->rampOutLeft, -1);
}

// At half a frame a step, the frame halfway after an area's last shows
// what the interpolation reads next: the first frame of the area that
// plays next, or the last frame again where nothing follows. Every area
// here is 50 frames long, so the n-th of them ends at output frame
// 100 n - 1.
TEST_F(VoiceLoopTest, AnAreasLastFrameInterpolatesIntoTheFrameThatPlaysNext) {
    struct Case {
        const char *what;
        int32_t len;  // of the initial area, at frame 0
        std::vector<int32_t> program;
        int32_t jump;  // a jump request before the first step, or -1
        bool timed;
        std::vector<float> ends;  // the positions played at the areas' last frames
    };
    const auto half = [](float last, float next) { return 0.5f * (last + next); };
    const std::vector<Case> cases = {
        {"a one-shot's end is held", 50, {}, -1, false, {49.0f}},
        {"the initial area goes into the loop, the loop into itself", 50, {1000, 50, 0}, -1, false,
         {half(49, 1000), half(1049, 1000)}},
        {"a count repeats, then the next entry", 0, {1000, 50, 2, 3000, 50, 0}, -1, false,
         {half(1049, 1000), half(1049, 3000), half(3049, 3000)}},
        {"an instruction jumps; the program's end is held", 0, {1000, 50, 1, 0, 0, JMP | 3, 2000, 50, 0, 5000, 50, 1},
         -1, false, {half(1049, 5000), 5049.0f}},
        {"a jump request", 0, {1000, 50, 0, 2000, 50, 0}, 1, false, {half(1049, 2000), half(2049, 2000)}},
        {"an area beyond the data follows as silence", 0, {1000, 50, 1, 30000, 50, 0}, -1, false, {half(1049, 0)}},
        {"a timed area repeats", 0, {1000, 50, 100}, -1, true, {half(1049, 1000), half(1049, 1000)}},
    };
    host.hostDeleteObject(table);
    table = flatTable(220.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zone->len = c.len;
        zone->enableTimedLoop = c.timed ? 1 : 0;
        zone->freeSampleLoops();
        if (!c.program.empty()) {
            VOK_IntArray *a = zone->allocSampleLoops();
            a->vokArrayAlloc(static_cast<uint32_t>(c.program.size()), 0, 0, 0);
            for (size_t i = 0; i < c.program.size(); ++i) a->elements[i] = c.program[i];
        }
        start();
        if (c.jump >= 0) voice->setJumpToLoop(c.jump);
        const std::vector<float> p = positions(static_cast<uint32_t>(100 * c.ends.size()));
        for (size_t n = 0; n < c.ends.size(); ++n) EXPECT_EQ(p[100 * n + 99], c.ends[n]) << "area " << n;
    }
}

// --- timed mode ---

class VoiceTimedLoopTest : public VoiceLoopTest {
protected:
    void SetUp() override {
        VoiceLoopTest::SetUp();
        wave->sampleRate = 48000.0f;
        zone->len = 0;
        zone->enableTimedLoop = 1;
        zone->enableTimedLoopFade = 0;
    }
    // Frames of the output until the area first starts at `first`.
    int framesUntil(float first, int limit) {
        for (int i = 0; i < limit; ++i)
            if (2.0f * left(render(1))[0] == first) return i;
        return -1;
    }
};

TEST_F(VoiceTimedLoopTest, DurationIsInUnitsOfTheBase) {
    loops({0, 100, 250, 1000, 100, 250});
    start(48000.0f);
    EXPECT_EQ(voice->timedLoopActive, 1);
    const std::vector<float> p = positions(12001);
    for (int i = 0; i < 12000; ++i) ASSERT_EQ(p[static_cast<size_t>(i)], static_cast<float>(i % 100)) << i;
    EXPECT_EQ(p[12000], 1000.0f);
}

TEST_F(VoiceTimedLoopTest, NewBaseRescalesTheRunningEntry) {
    loops({0, 100, 250, 1000, 100, 250});
    start(48000.0f);
    render(4800);
    voice->setTimedLoopBase(500.0f);  // 150 units of 1 ms left: 14400 frames of the new base
    EXPECT_EQ(voice->timedLoopFramesLeft, 14400);
    EXPECT_EQ(voice->getTimedLoopBase(), 500.0f);
    EXPECT_EQ(framesUntil(1000.0f, 20000), 14400);
    voice->setTimedLoopBase(0.0f);  // back to the zone's
    EXPECT_EQ(voice->getTimedLoopBase(), 1000.0f);
}

TEST_F(VoiceTimedLoopTest, FadesAtBothEnds) {
    fill(20000, 1, [](uint32_t, uint32_t) { return 1.0f; });
    zone->len = 0;
    zone->enableTimedLoopFade = 1;
    loops({0, 100, 250, 1000, 100, 250});
    start(48000.0f);
    const std::vector<float> l = left(render(12002));
    for (int k = 0; k < 256; ++k) ASSERT_FLOAT_EQ(l[static_cast<size_t>(k)], 0.5f * static_cast<float>(k + 1) / 256.0f) << k;
    EXPECT_FLOAT_EQ(l[256], 0.5f);
    EXPECT_FLOAT_EQ(l[11743], 0.5f);
    for (int k = 0; k < 256; ++k)
        ASSERT_FLOAT_EQ(l[static_cast<size_t>(11744 + k)], 0.5f * static_cast<float>(255 - k) / 256.0f) << k;
    EXPECT_FLOAT_EQ(l[12000], 0.5f / 256.0f);  // the next entry fades in
}

TEST_F(VoiceTimedLoopTest, OneShotPlaysTheAreaOnceThenSilence) {
    zone->enableOneShotLoopStep = 1;
    loops({0, 100, 250, 1000, 100, 250});
    start(48000.0f);
    const std::vector<float> l = left(render(12001));
    EXPECT_FLOAT_EQ(l[0], 0.0f);
    EXPECT_GT(l[50], 0.0f);
    EXPECT_LE(l[99], 0.5f * 99.0f);
    for (size_t i = 100; i < 12000; ++i) ASSERT_EQ(l[i], 0.0f) << i;
    EXPECT_FLOAT_EQ(l[12000], 0.5f * 1000.0f);
    EXPECT_EQ(voice->oneShotSilence, 0);
}

TEST_F(VoiceTimedLoopTest, DurationZeroLeavesTimedMode) {
    loops({0, 100, 10, 1000, 100, 0});
    start(48000.0f);
    render(480);
    EXPECT_EQ(voice->timedLoopActive, 0);
    // Leaving timed mode keeps the position: 480 frames into A is 80.
    EXPECT_EQ(positions(300), runs({{1080, 1100}, {1000, 1100}, {1000, 1100}, {1000, 1080}}));
}

TEST_F(VoiceTimedLoopTest, InitialAreaPlaysUntimedFirst) {
    zone->len = 1000;
    loops({2000, 100, 250});
    start(48000.0f);
    EXPECT_EQ(voice->timedLoopActive, 0);
    const std::vector<float> p = positions(13100);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[static_cast<size_t>(i)], static_cast<float>(i)) << i;
    for (int i = 0; i < 12000; ++i) ASSERT_EQ(p[static_cast<size_t>(1000 + i)], 2000.0f + static_cast<float>(i % 100)) << i;
    EXPECT_EQ(p[13000], -1.0f);
}

}  // namespace
