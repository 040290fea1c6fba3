// Envelopes and LFOs acting through a voice: stage transitions seen in the
// volume, LFO delay, fade and phase seen in the pitch, the retrigger mask,
// the player factors, and the note-off that moves the loop program.
#include <cmath>

#include "VoiceFixture.h"

namespace {

class VoiceModulationTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        fillDC(200000, 1.0f);
    }

    // An envelope stage with the given (duration, level) pairs.
    static void stage(VOK_Envelope *data, std::initializer_list<float> points) {
        static_cast<TestCurve *>(data)->setPoints(points);
    }

    // A volume set whose curve time unit lasts 8 ticks.
    StADSR *volumeSet() {
        StADSR *set = zone->getOrCreateVolADSR();
        set->setTimescale(0.125f);
        return set;
    }

    // Renders to the next block boundary and one frame into the block
    // after it, so that block's update has run.
    void nextBlock() {
        render(voice->blockLen - voice->blockPos);
        render(1);
    }

    // The value of the block update after each of n blocks.
    std::vector<float> perBlock(int n, float StSampleVoice::*field, float offset = 0.0f) {
        std::vector<float> out;
        for (int i = 0; i < n; ++i) {
            nextBlock();
            out.push_back(voice->*field - offset);
        }
        return out;
    }

    static void expectNear(const std::vector<float> &got, const std::vector<float> &want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
    }
};

TEST_F(VoiceModulationTest, EmptyAttackStartsInSustain) {
    StADSR *set = volumeSet();
    stage(set->getOrCreateEnvSustainData(), {1.0f, 0.5f, 1.0f, 0.5f});
    start();
    EXPECT_FLOAT_EQ(voice->volumeFrom, 0.5f);
    EXPECT_FLOAT_EQ(voice->volumeTo, 0.5f);
    EXPECT_FLOAT_EQ(left(render(10))[5], 0.25f);
}

TEST_F(VoiceModulationTest, AttackRisesThenAnEmptySustainHolds) {
    StADSR *set = volumeSet();
    stage(set->getOrCreateEnvAttackData(), {0.0f, 0.0f, 1.0f, 1.0f});
    start();
    // Two ticks at the start: 0 and 1/8.
    EXPECT_FLOAT_EQ(voice->volumeFrom, 0.0f);
    EXPECT_FLOAT_EQ(voice->volumeTo, 0.125f);
    expectNear(perBlock(10, &StSampleVoice::volumeTo),
               {0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 1.0f, 1.0f, 1.0f});
}

TEST_F(VoiceModulationTest, SustainCombinesWithTheAttackLevel) {
    for (int absolute : {0, 1}) {
        SCOPED_TRACE(absolute);
        StADSR *set = volumeSet();
        set->enableAbsoluteLevels = absolute;
        stage(set->getOrCreateEnvAttackData(), {0.0f, 0.0f, 1.0f, 0.8f});
        stage(set->getOrCreateEnvSustainData(), {1.0f, 0.5f, 1.0f, 0.5f});
        start();
        const std::vector<float> v = perBlock(12, &StSampleVoice::volumeTo);
        EXPECT_NEAR(v.back(), absolute != 0 ? 0.5f : 0.4f, 1e-6);
    }
}

TEST_F(VoiceModulationTest, EmptyReleaseEndsTheNoteAtNoteOff) {
    StADSR *set = volumeSet();
    stage(set->getOrCreateEnvSustainData(), {1.0f, 1.0f, 1.0f, 1.0f});
    start();
    render(100);
    voice->noteOff(0.0f);
    EXPECT_EQ(voice->sounding, 0);
    EXPECT_EQ(voice->declickLeft, 512u);
}

TEST_F(VoiceModulationTest, ReleaseFadesThenTheVoiceStops) {
    StADSR *set = volumeSet();
    stage(set->getOrCreateEnvSustainData(), {1.0f, 1.0f, 1.0f, 1.0f});
    stage(set->getOrCreateEnvReleaseData(), {0.0f, 1.0f, 1.0f, 0.0f});
    start();
    render(100);
    voice->noteOff(0.0f);
    EXPECT_EQ(voice->sounding, 1);
    const std::vector<float> v = perBlock(8, &StSampleVoice::volumeTo);
    for (size_t i = 1; i < v.size(); ++i) EXPECT_LT(v[i], v[i - 1]) << i;
    nextBlock();
    nextBlock();
    EXPECT_EQ(voice->sounding, 0);
}

TEST_F(VoiceModulationTest, VolumeEnvelopeFactorsAndIntensity) {
    StADSR *set = volumeSet();
    stage(set->getOrCreateEnvSustainData(), {1.0f, 0.5f, 1.0f, 0.5f});
    set->intensity = 0.5f;  // half the volume follows the envelope
    arm();
    voice->setADSRVolLvl(0.5f);
    voice->initStartedVoice();
    EXPECT_FLOAT_EQ(voice->volumeTo, 0.5f * 0.25f + 0.5f);
}

TEST_F(VoiceModulationTest, LfoDelayThenPhaseSequence) {
    StLFO *lfo = zone->getOrCreateFreqLFO();
    lfo->type = StLFO::STLFO_TYPE_SAWUP;
    lfo->freq = 0.25f;
    lfo->delay = 3;
    lfo->startLevel = lfo->fadedLevel = 1.0f;
    start();
    // Ticks 1 and 2 ran in the start; tick 3 is the last of the delay.
    EXPECT_FLOAT_EQ(voice->pitchTo, 60.0f);
    expectNear(perBlock(9, &StSampleVoice::pitchTo, 60.0f), {0.0f, -1.0f, -0.5f, 0.0f, 0.5f, -1.0f, -0.5f, 0.0f, 0.5f});
}

TEST_F(VoiceModulationTest, LfoFadesToItsLevel) {
    StLFO *lfo = zone->getOrCreatePanLFO();
    lfo->type = StLFO::STLFO_TYPE_PULSE;
    lfo->pulseWidth = 2.0f;  // always high: the value is the level
    lfo->startLevel = 0.0f;
    lfo->fadedLevel = 1.0f;
    lfo->fadeInTime = 20.0f;
    start();
    std::vector<float> want;
    for (int t = 3; t <= 24; ++t) want.push_back(std::min(1.0f, 0.05f * static_cast<float>(t)));
    expectNear(perBlock(22, &StSampleVoice::panTo), want);
}

TEST_F(VoiceModulationTest, VolumeLfoScalesTheVolume) {
    StLFO *lfo = zone->getOrCreateVolLFO();
    lfo->type = StLFO::STLFO_TYPE_PULSE;
    lfo->pulseWidth = 2.0f;
    lfo->startLevel = lfo->fadedLevel = 1.0f;
    arm();
    voice->setLFOVolLvl(0.5f);
    voice->initStartedVoice();
    EXPECT_FLOAT_EQ(voice->volumeTo, 1.5f);
}

TEST_F(VoiceModulationTest, RetriggerMaskChoosesThePlayersToRestart) {
    StLFO *lfo = zone->getOrCreateFreqLFO();
    lfo->type = StLFO::STLFO_TYPE_SAWUP;
    lfo->freq = 0.25f;
    lfo->startLevel = lfo->fadedLevel = 1.0f;
    // A start without bit 6 leaves the pitch LFO detached.
    arm();
    voice->setRetrigMask(0x01);
    voice->initStartedVoice();
    EXPECT_FALSE(voice->freqLFOPlayer.isAttached());
    EXPECT_FLOAT_EQ(voice->pitchTo, 60.0f);
    start();
    perBlock(3, &StSampleVoice::pitchTo);
    voice->setRetrigMask(0x40);  // restart at phase 0
    expectNear(perBlock(2, &StSampleVoice::pitchTo, 60.0f), {-1.0f, -0.5f});
}

// --- note-off and the loop program (the volume set has a release, and an
// intensity of 0 so that it leaves the volume alone) ---

class VoiceNoteOffLoopTest : public VoiceModulationTest {
protected:
    void SetUp() override {
        VoiceModulationTest::SetUp();
        if (IsSkipped()) return;
        fillRamp(20000);
        zone->len = 0;
        StADSR *set = volumeSet();
        set->intensity = 0.0f;
        stage(set->getOrCreateEnvSustainData(), {1.0f, 1.0f, 1.0f, 1.0f});
        stage(set->getOrCreateEnvReleaseData(), {0.0f, 1.0f, 1000.0f, 0.0f});
    }
    float position() { return 2.0f * left(render(1))[0]; }
};

TEST_F(VoiceNoteOffLoopTest, NoteOffContinuesAtItsEntryAfterTheCurrentOne) {
    zone->noteOffLoopIndex = 2;
    loops({100, 10, 3, 200, 10, 1, 300, 10, 0});
    start();
    render(5);
    voice->noteOff(0.0f);
    for (int i = 0; i < 25; ++i) position();  // A finishes its three plays
    EXPECT_EQ(position(), 300.0f);            // B is skipped
}

TEST_F(VoiceNoteOffLoopTest, NoteOffImmediately) {
    zone->noteOffLoopIndex = 2;
    zone->enableNoteOffLoopImmediately = 1;
    loops({100, 10, 3, 200, 10, 1, 300, 10, 0});
    start();
    render(5);
    voice->noteOff(0.0f);
    EXPECT_EQ(position(), 305.0f);  // at once, the position carried over
}

TEST_F(VoiceNoteOffLoopTest, NoteOffToTheFirstEntry) {
    zone->noteOffLoopIndex = 0;
    loops({100, 10, 0, 200, 10, 0});
    start();
    voice->setJumpToLoop(1);
    render(15);  // into B
    voice->noteOff(0.0f);
    EXPECT_EQ(voice->loopIndex, -1);
    for (int i = 0; i < 5; ++i) position();
    EXPECT_EQ(position(), 100.0f);
}

TEST_F(VoiceNoteOffLoopTest, NoteOffToTheEntryAfterAnInstruction) {
    zone->noteOffLoopIndex = 2;
    loops({100, 10, 0, 0, 0, StSample::STSAMPLE_LOOP_OP_SET | 7, 200, 10, 0});
    start();
    render(5);
    voice->noteOff(0.0f);
    for (int i = 0; i < 5; ++i) position();
    EXPECT_EQ(position(), 200.0f);
}

TEST_F(VoiceNoteOffLoopTest, ASecondNoteOffDoesNothing) {
    zone->noteOffLoopIndex = 1;
    zone->enableNoteOffLoopImmediately = 1;
    loops({100, 10, 0, 200, 10, 0});
    start();
    render(5);
    voice->noteOff(0.0f);
    EXPECT_EQ(position(), 205.0f);
    zone->noteOffLoopIndex = 0;
    voice->noteOff(0.0f);
    EXPECT_EQ(position(), 206.0f);
}

}  // namespace
