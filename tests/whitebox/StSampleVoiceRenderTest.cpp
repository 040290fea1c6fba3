// Voices rendering into host float arrays: gains, pan law, positions and
// interpolation, channels, offsets, area scaling, the block clock, the
// start delay, the start protocol, the stop ramp and hostile values.
#include <cmath>
#include <limits>

#include "VoiceFixture.h"

namespace {

// Drives one voice from the fixture: a test fills the waveform, adjusts the zone, starts a note,
// renders into a host array and compares the interleaved left and right samples with values worked
// out by hand. Arming a note leaves its start pending, setters called then go into that start, and
// initStartedVoice() makes it current; tests with nothing to set in between use start(), after
// which they render directly. Many checks also read the voice's own state, such as its position,
// block clock, key and ramp counters. That state is refreshed where a block begins, so render
// lengths are often chosen to end on a block boundary or one frame past it. Expected samples often
// carry a factor of 0.5, the share of each channel at centre pan.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

using VoiceRenderTest = VoiceTest;

TEST_F(VoiceRenderTest, DcOutputIsTheProductOfTheGains) {
    fillDC(10000, 0.9f);
    zone->volume = 0.5f;
    zone->volumeVelocityAmount = 1.0f;
    arm(44100.0f, 60, 0.5f, 0.8f);
    voice->setAltVolume(0.5f);  // pending: goes into the start block
    voice->initStartedVoice();
    // These counters are static and keep running from one voice and test to the next, so only
    // their difference over a render means anything.
    const uint32_t inner = StSampleVoice::inner, generic = StSampleVoice::generic;
    const std::vector<float> out = render(300, 0.25f);
    // The factors other than 1 are the zone's volume 0.5, the armed 0.5 and 0.8, and the
    // alternative volume 0.5, which make 0.1. With the render gain 0.25 and the centre pan's 0.5
    // the gain is 0.0125, so the sample 0.9 comes out as 0.01125.
    const float volume = 0.5f * 0.5f * 0.8f * 1.0f * 0.5f * 1.0f * 1.0f;
    const float expected = 0.9f * (volume * 0.25f * 0.5f);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], expected) << i;
    // Constant pitch and gain on mono data: the mono path did it all.
    EXPECT_EQ(StSampleVoice::inner - inner, 300u);
    EXPECT_EQ(StSampleVoice::generic - generic, 0u);
}

TEST_F(VoiceRenderTest, RenderAddsToTheBuffer) {
    fillDC(1000, 1.0f);
    start();
    TestFloatArray buf;
    buf.vokArrayAlloc(21, 0, 0, 0);  // 10 frames; the odd element stays
    for (uint32_t i = 0; i < 21; ++i) buf.elements[i] = 2.0f;
    voice->render(&buf, 1.0f);
    // The buffer held 2 and the voice contributes 1.0 x 0.5 per channel. An overwriting render
    // would leave 0.5 here.
    for (uint32_t i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(buf.elements[i], 2.5f);
    EXPECT_EQ(buf.elements[20], 2.0f);
}

TEST_F(VoiceRenderTest, LinearPanLaw) {
    struct Case {
        float pan, left, right;
    };
    // Left is (1 - pan) / 2 and right is (1 + pan) / 2, so the two gains sum to 1: pan 0.5 gives
    // 0.25 and 0.75. The last case shows that a pan beyond 1 is held at hard right instead of
    // driving the left gain negative.
    const Case cases[] = {{-1.0f, 1.0f, 0.0f}, {0.0f, 0.5f, 0.5f}, {0.5f, 0.25f, 0.75f}, {1.0f, 0.0f, 1.0f},
                          {3.0f, 0.0f, 1.0f}};
    fillDC(1000, 1.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pan);
        start(44100.0f, 60, 1.0f, 1.0f, c.pan);
        const std::vector<float> out = render(100);
        for (size_t i = 0; i < 100; ++i) {
            ASSERT_FLOAT_EQ(out[2 * i], c.left);
            ASSERT_FLOAT_EQ(out[2 * i + 1], c.right);
        }
    }
}

TEST_F(VoiceRenderTest, PositionsAndInterpolation) {
    fillRamp(1000);
    // A step of one frame reads every frame.
    start();
    std::vector<float> l = left(render(300));
    for (size_t i = 0; i < l.size(); ++i) ASSERT_FLOAT_EQ(l[i], 0.5f * static_cast<float>(i)) << i;

    // Half a frame per output frame: between the frames, or held.
    host.hostDeleteObject(table);
    // 220 Hz against the waveform's base frequency of 440 Hz gives a step of 0.5. Output frame 3
    // then stands at position 1.5: linear interpolation yields 0.5 x 1.5 = 0.75, holding yields
    // 0.5 x 1 = 0.5.
    table = flatTable(220.0f);
    for (int32_t interpol : {StSample::STSAMPLE_INTERPOL_LINEAR, StSample::STSAMPLE_INTERPOL_NONE}) {
        SCOPED_TRACE(interpol);
        zone->interpolType = interpol;
        start();
        l = left(render(300));
        for (size_t i = 0; i < l.size(); ++i) {
            const float pos = 0.5f * static_cast<float>(i);
            ASSERT_FLOAT_EQ(l[i], 0.5f * (interpol != 0 ? pos : std::floor(pos))) << i;
        }
    }
}

TEST_F(VoiceRenderTest, GeneralPathReadsTheFirstTwoChannels) {
    for (uint32_t channels : {2u, 4u}) {
        SCOPED_TRACE(channels);
        // Channels from the third on hold 1e6, so a read from the wrong channel or with the wrong
        // stride could not pass unnoticed.
        fill(1000, channels, [](uint32_t i, uint32_t c) {
            return c == 0 ? static_cast<float>(i) : c == 1 ? 1000.0f + static_cast<float>(i) : 1e6f;
        });
        start();
        const uint32_t generic = StSampleVoice::generic;
        const std::vector<float> out = render(200);
        for (size_t i = 0; i < 200; ++i) {
            ASSERT_FLOAT_EQ(out[2 * i], 0.5f * static_cast<float>(i));
            ASSERT_FLOAT_EQ(out[2 * i + 1], 0.5f * (1000.0f + static_cast<float>(i)));
        }
        EXPECT_EQ(StSampleVoice::generic - generic, 200u);
    }
}

TEST_F(VoiceRenderTest, PitchIsNoteTransposesAndOffsets) {
    fillDC(1000);
    StSampleBank bank;
    zone->parentBank = &bank;
    bank.transpose = 12.0f;
    zone->transpose = -2.0f;
    PlayerLiveValues playerValues;
    playerValues.freq = 0.5f;
    voice->setPlayerValues(&playerValues);
    arm(44100.0f, 60);
    voice->setFreq(0.25f);
    voice->initStartedVoice();
    // The sum is 70.75. The voice's own 0.25 and the player's 0.5 add up; neither replaces the
    // other.
    EXPECT_FLOAT_EQ(voice->pitchTo, 60.0f - 2.0f + 0.25f + 0.5f + 12.0f);
    // The bank lives on this function's stack and the zone belongs to the fixture, so the link is
    // cut before the bank goes.
    zone->parentBank = nullptr;
}

TEST_F(VoiceRenderTest, NoteToFreqLookup) {
    host.hostDeleteObject(table);
    table = flatTable(0.0f);
    // Entry i holds 10 x i, so a result reads directly as ten times the note that was looked up.
    for (uint32_t i = 0; i < 128; ++i) table->elements[i] = 10.0f * static_cast<float>(i);
    fillDC(1000);
    start();
    EXPECT_FLOAT_EQ(voice->noteToFreq(60.0f), 600.0f);
    EXPECT_FLOAT_EQ(voice->noteToFreq(60.5f), 605.0f);
    // A negative note gives the negated frequency of its absolute value: -12 looks up 12, finds
    // 120 and returns -120.
    EXPECT_FLOAT_EQ(voice->noteToFreq(-12.0f), -120.0f);
    // Notes are held at 126.9999 so that the upper neighbour is still entry 127, the last of 128.
    // The fraction is then about 0.9999 and the result about 1269.999, where an unlimited 127.5
    // would give 1275.
    const float n = 126.9999f, f = n - 126.0f;
    EXPECT_FLOAT_EQ(voice->noteToFreq(127.5f), (1.0f - f) * 1260.0f + f * 1270.0f);
    EXPECT_FLOAT_EQ(voice->noteToFreq(kInf), voice->noteToFreq(127.0f));
    EXPECT_FLOAT_EQ(voice->noteToFreq(-kInf), -voice->noteToFreq(127.0f));

    // A table too short for every note counts as none.
    TestFloatArray *shortTable = flatTable(880.0f, 127);
    voice->freqTable = shortTable;
    // The short table holds 880 throughout, so 440 can only be the fallback.
    EXPECT_EQ(voice->noteToFreq(60.0f), 440.0f);
    // The voice must get its own table back before the short one is deleted, or it would keep a
    // deleted table.
    voice->freqTable = table;
    host.hostDeleteObject(shortTable);
}

TEST_F(VoiceRenderTest, SampleOffsetMovesThePosition) {
    fillRamp(1000);
    arm();
    voice->setSampleOff(0.5f);
    voice->initStartedVoice();
    // The offset is a fraction of the area: 0.5 x 1000 frames is position 500.
    EXPECT_FLOAT_EQ(left(render(1))[0], 0.5f * 500.0f);
    render(43);  // to the end of the first block
    voice->setSampleOff(0.25f);
    EXPECT_FLOAT_EQ(left(render(1))[0], 0.5f * 250.0f);
    render(43);
    // A change below the threshold does nothing.
    voice->setSampleOff(0.2500005f);
    // The position has simply run on, 250 + 44 = 294. Had the change of 0.0000005 been taken, the
    // voice would have jumped back to 250.
    EXPECT_FLOAT_EQ(left(render(1))[0], 0.5f * 294.0f);
}

TEST_F(VoiceRenderTest, SampleOffsetAtNoteOnOnly) {
    fillRamp(1000);
    zone->enableSampleOffNoteOn = 1;
    arm();
    voice->setSampleOff(0.5f);  // pending: stored
    voice->initStartedVoice();
    render(44);
    voice->setSampleOff(0.25f);  // playing: ignored
    EXPECT_EQ(voice->getSampleOff(), 0.5f);
    // One block of 44 frames after the start at 500; an accepted 0.25 would have given 250.
    EXPECT_FLOAT_EQ(left(render(1))[0], 0.5f * 544.0f);
}

TEST_F(VoiceRenderTest, SampleShiftMovesTheAreaStart) {
    fillRamp(1000);
    zone->offset = 100;
    zone->len = 200;
    arm();
    voice->setSampleShift(0.5f);
    voice->initStartedVoice();
    // The shift spreads over the frames the area leaves free after its offset: 1000 - 100 - 200 =
    // 700.
    EXPECT_FLOAT_EQ(left(render(1))[0], 0.5f * 450.0f);  // 100 + trunc(700 x 0.5)
    // The reported offset counts from the start of the waveform, not from the start of the area.
    EXPECT_FLOAT_EQ(wave->uiLastPlayedOffset, 450.0f);
}

TEST_F(VoiceRenderTest, CycleLengthScalesTheArea) {
    fillRamp(1000);
    arm();
    voice->setCycleLen(0.5f);
    voice->initStartedVoice();
    EXPECT_EQ(voice->areaLen, 500u);
    std::vector<float> l = left(render(600));
    EXPECT_FLOAT_EQ(l[499], 0.5f * 499.0f);
    // The area has ended: the stop ramp repeats the last frame.
    EXPECT_FLOAT_EQ(l[500], 0.5f * 499.0f);
    EXPECT_FLOAT_EQ(l[501], 0.5f * 499.0f * 511.0f / 512.0f);
    EXPECT_EQ(voice->sounding, 0);

    // A factor product below two frames gives two.
    PlayerLiveValues playerValues;
    playerValues.cycleLen = 0.001f;
    voice->setPlayerValues(&playerValues);
    start();
    // 1000 x 0.001 is a single frame, which the lower limit raises to 2.
    EXPECT_EQ(voice->areaLen, 2u);
}

TEST_F(VoiceRenderTest, FreezeWhenQuiet) {
    fillRamp(10000);
    for (int32_t freeze : {1, 0}) {
        SCOPED_TRACE(freeze);
        zone->enableFreezeSampleOffWhenQuiet = freeze;
        start();
        render(44);  // block 1
        voice->setVol(0.0f);
        render(44);  // block 2 ramps to 0
        // The block that ramps down still moves the position under both settings, because its gain
        // is not 0 throughout. The freeze therefore takes hold one block after the volume reaches
        // its new target.
        EXPECT_FLOAT_EQ(voice->playPos, 88.0f);
        render(44);  // block 3: 0 at both ends
        EXPECT_FLOAT_EQ(voice->playPos, freeze != 0 ? 88.0f : 132.0f);
    }
}

TEST_F(VoiceRenderTest, DisabledZonePlaysOnSilently) {
    fillRamp(10000);
    zone->enabled = 0;
    start();
    const std::vector<float> out = render(100);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    // Disabling the zone mutes the output but does not stop the position.
    EXPECT_FLOAT_EQ(voice->playPos, 100.0f);
}

TEST_F(VoiceRenderTest, BlocksAt44100HzAndAge) {
    fillDC(100000);
    start();
    std::vector<uint32_t> lengths;
    for (int i = 0; i < 441; ++i) {
        render(1);
        // After a render of one frame, blockPos is 1 exactly when that frame opened a new block,
        // so each block's length is recorded once.
        if (voice->blockPos == 1) lengths.push_back(voice->blockLen);
    }
    // A block is 44100 / 1000 = 44.1 frames. The clock carries the 0.1 along until it makes a
    // whole frame: 9 x 44 + 45 = 441.
    const std::vector<uint32_t> expected = {44, 44, 44, 44, 44, 44, 44, 44, 44, 45};
    EXPECT_EQ(lengths, expected);
    EXPECT_EQ(voice->age, 9u);  // blocks begun since the start; the first came with it
    render(1);
    EXPECT_EQ(voice->age, 10u);
}

TEST_F(VoiceRenderTest, StartDelay) {
    fillDC(100000);
    zone->delay = 10.0f;
    wave->sampleRate = 48000.0f;
    start(48000.0f);
    // The delay is in milliseconds: 10 x 48000 / 1000 = 480 frames.
    EXPECT_EQ(voice->delayFrames, 480);
    const std::vector<float> l = left(render(490));
    for (size_t i = 0; i < 480; ++i) ASSERT_EQ(l[i], 0.0f) << i;
    for (size_t i = 480; i < 490; ++i) ASSERT_FLOAT_EQ(l[i], 0.5f) << i;
    // The note began with a fresh block.
    EXPECT_EQ(voice->blockLen, 48u);
    EXPECT_EQ(voice->blockPos, 10u);
}

TEST_F(VoiceRenderTest, StopRampAcrossTwoBuffers) {
    fillDC(100000);
    start();
    render(100);
    voice->stopVoice();
    EXPECT_EQ(voice->declickLeft, 512u);
    std::vector<float> out = render(100);
    // The split falls inside the ramp, so the first frame of the second buffer must carry on at
    // 412/512 instead of starting over.
    out = concat(out, render(500));
    for (size_t k = 0; k < 512; ++k) {
        // 0.001953125 is 1/512. The first frame still has full gain, the last has 1/512, and
        // silence follows from frame 512 on.
        const float g = static_cast<float>(512 - k) * 0.001953125f;
        ASSERT_FLOAT_EQ(out[2 * k], 0.5f * g) << k;
        ASSERT_FLOAT_EQ(out[2 * k + 1], 0.5f * g) << k;
    }
    for (size_t k = 512; k < 600; ++k) ASSERT_EQ(out[2 * k], 0.0f) << k;
    // The key and the waveform's reported offset are given up only once the ramp has run out; -1
    // means no offset is being played.
    EXPECT_EQ(voice->voiceKey, 0);
    EXPECT_EQ(wave->uiLastPlayedOffset, -1.0f);
}

TEST_F(VoiceRenderTest, PendingStartLeavesThePlayingNoteAlone) {
    fillDC(100000);
    start();
    render(44);
    arm(44100.0f, 60, 1.0f, 0.5f);  // a new note with half the volume
    voice->setVol(0.25f);
    // With a start pending, setVol() writes to the new note, while getVol() still reports the
    // playing one.
    EXPECT_EQ(voice->getVol(), 1.0f);
    for (float v : render(200)) ASSERT_FLOAT_EQ(v, 0.5f);
    voice->initStartedVoice();  // no ramp steps: the new note at once
    EXPECT_EQ(voice->getVol(), 0.25f);
    // 0.25 has replaced the armed 0.5: 0.25 x 0.5 for the pan is 0.125, where multiplying both
    // would give 0.0625.
    for (float v : render(100)) ASSERT_FLOAT_EQ(v, 0.125f);
}

TEST_F(VoiceRenderTest, RestartFadesOutOverTheRampSteps) {
    fillRamp(100000);
    zone->volumeRampSteps = 20;
    start();
    render(2000);
    arm();
    voice->initStartedVoice();
    EXPECT_EQ(voice->rampOutLeft, 20);
    EXPECT_EQ(voice->sounding, 1);
    // Finishing the current block first makes each pass of the loop begin exactly at a block
    // boundary.
    render(voice->blockLen - voice->blockPos);
    // Twenty blocks of the old note, each lower, then the new one.
    for (int b = 1; b <= 20; ++b) {
        // One frame is enough to make the voice update its block, which sets rampLevel and the
        // blockLen used below to finish the block. The level goes from 0.95 in the first pass to 0
        // in the twentieth.
        render(1);
        EXPECT_FLOAT_EQ(voice->rampLevel, static_cast<float>(20 - b) / 20.0f) << b;
        // The old note keeps its area while it fades.
        EXPECT_GT(voice->playPos, 2000.0f);
        EXPECT_EQ(voice->areaLen, 100000u);
        render(voice->blockLen - 1);
    }
    render(1);
    EXPECT_LT(voice->playPos, 2.0f);
    // -1 stands for no fade-out under way, as distinct from a count that has reached 0.
    EXPECT_EQ(voice->rampOutLeft, -1);
}

TEST_F(VoiceRenderTest, RestartVoiceWithoutRampAppliesAtTheNextBlock) {
    fillRamp(100000);
    start();
    render(100);
    voice->restartVoice();
    // After 100 frames the voice is 12 frames into its third block, so 32 frames of the old note
    // remain, and the two extra frames are positions 0 and 1 of the restarted one.
    const std::vector<float> l = left(render(voice->blockLen - voice->blockPos + 2));
    EXPECT_GT(l[0], 0.0f);
    EXPECT_FLOAT_EQ(l[l.size() - 2], 0.0f);
    EXPECT_FLOAT_EQ(l[l.size() - 1], 0.5f);
}

TEST_F(VoiceRenderTest, InitWithoutPendingStartFreesAtOnce) {
    fillDC(100000);
    start();
    render(100);
    voice->initStartedVoice();
    EXPECT_EQ(voice->voiceKey, 0);
    EXPECT_EQ(voice->sounding, 0);
    // The output is exactly 0 from the first frame: unlike stopVoice() on a sounding note, this
    // path runs no stop ramp.
    for (float v : render(100)) ASSERT_EQ(v, 0.0f);
}

TEST_F(VoiceRenderTest, PlayerValuesCombineWithTheVoice) {
    fillDC(100000);
    PlayerLiveValues playerValues;
    playerValues.vol = 0.5f;
    playerValues.altVolume = 0.5f;
    playerValues.pan = -0.5f;
    voice->setPlayerValues(&playerValues);
    start();
    const std::vector<float> out = render(10);
    // The two volumes make 0.25, and the player's pan of -0.5 leaves 0.75 of that on the left and
    // 0.25 on the right.
    EXPECT_FLOAT_EQ(out[0], 0.25f * 0.75f);
    EXPECT_FLOAT_EQ(out[1], 0.25f * 0.25f);
    voice->setPlayerValues(nullptr);
    start();
    EXPECT_FLOAT_EQ(render(1)[0], 0.5f);
}

// --- fixes and choices ---

TEST_F(VoiceRenderTest, StopDuringTheDelayFreesTheVoice) {
    fillDC(100000);
    zone->delay = 10.0f;
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        start();
        ASSERT_GT(voice->delayFrames, 0);
        if (how == 0) voice->stopVoice();
        if (how == 1) voice->softStopVoice();
        if (how == 2) voice->noteOff(0.0f);
        EXPECT_EQ(voice->voiceKey, 0);
        EXPECT_FALSE(voice->isBusy());
        // No frame has sounded yet, so there is no last level to fade from and all three ways of
        // stopping skip the ramp.
        EXPECT_EQ(voice->declickLeft, 0u);
        // 1000 frames reach well past the delay of 441, so a note that was only postponed would be
        // heard here.
        for (float v : render(1000)) ASSERT_EQ(v, 0.0f);
    }
}

TEST_F(VoiceRenderTest, FadingVoiceKeepsTheKeyOfANewNote) {
    fillDC(100000);
    start();
    render(100);
    voice->stopVoice();
    arm();  // reassigned while it fades
    const int32_t newKey = voice->voiceKey;
    // 600 frames outlast the 512 of the stop ramp, whose end normally clears the key. Here the key
    // already belongs to the pending note and must survive.
    render(600);
    EXPECT_EQ(voice->voiceKey, newKey);
    voice->initStartedVoice();
    EXPECT_FLOAT_EQ(render(1)[0], 0.5f);
}

TEST_F(VoiceRenderTest, ZoneWithNothingToPlayFreesTheVoice) {
    fillDC(1000);
    zone->len = 0;
    start();
    EXPECT_EQ(voice->sounding, 0);
    EXPECT_EQ(voice->voiceKey, 0);
    for (float v : render(100)) ASSERT_EQ(v, 0.0f);
}

TEST_F(VoiceRenderTest, UnusableMixRatesFreeTheVoice) {
    fillDC(1000);
    // 0.5 is finite and positive but still refused; the next test plays at a rate of 1.
    for (float rate : {0.0f, -44100.0f, kNaN, kInf, 0.5f}) {
        SCOPED_TRACE(rate);
        start(rate);
        EXPECT_EQ(voice->sounding, 0);
        EXPECT_EQ(voice->voiceKey, 0);
        for (float v : render(10)) ASSERT_EQ(v, 0.0f);
    }
}

TEST_F(VoiceRenderTest, LowMixRatesRunOneBlockPerFrame) {
    fillDC(100000);
    // Below 1000 Hz a block is one frame long: one block update per frame,
    // however low the rate.
    for (float rate : {1.0f, 10.0f, 500.0f, 999.9f}) {
        SCOPED_TRACE(rate);
        wave->sampleRate = rate;
        start(rate);
        const std::vector<float> l = left(render(10));
        for (float v : l) ASSERT_FLOAT_EQ(v, 0.5f);
        EXPECT_EQ(voice->blockLen, 1u);
        EXPECT_EQ(voice->age, 9u);  // the first block came with the start
    }
    // From 1000 Hz on a block is 1 ms.
    start(2000.0f);
    render(10);
    EXPECT_EQ(voice->blockLen, 2u);
    // 10 frames at 2 per block are five blocks, and the first is not counted.
    EXPECT_EQ(voice->age, 4u);
}

TEST_F(VoiceRenderTest, HostileValuesEndOrSilenceTheVoice) {
    fillDC(100000);
    // A step that is no number ends the voice with its stop ramp.
    wave->baseFrequency = 0.0f;
    start();
    render(10);
    EXPECT_EQ(voice->sounding, 0);
    EXPECT_EQ(voice->declickLeft, 502u);  // the ramp began with the first frame
    wave->baseFrequency = 440.0f;

    // So does a position that is no number.
    zone->sampleOffsetVelocityAmount = kNaN;
    start();
    render(10);
    EXPECT_EQ(voice->sounding, 0);
    zone->sampleOffsetVelocityAmount = 0.0f;

    // Volumes that are no numbers play silence; pitches that are none play
    // at the lowest pitch.
    start(44100.0f, 60, 1.0f, kNaN);
    for (float v : render(50)) ASSERT_EQ(v, 0.0f);
    start();
    voice->setFreq(kNaN);
    voice->setPan(kNaN);
    render(100);
    EXPECT_EQ(voice->pitchTo, 0.00001f);
    EXPECT_EQ(voice->sounding, 1);
    start();
    voice->setFreq(-kInf);
    voice->setVol(kInf);
    render(100);
    EXPECT_EQ(voice->sounding, 1);
}

TEST_F(VoiceRenderTest, NegativeStepsWrapIntoTheArea) {
    fillRamp(1000);
    // The loop over the whole waveform keeps the note going, so wrapping can be watched for many
    // rounds.
    loops({0, 1000, 0});
    host.hostDeleteObject(table);
    table = flatTable(-440.0f);
    start();
    // The step is -1 frame, so 5000 frames go round the area of 1000 five times.
    render(5000);
    EXPECT_EQ(voice->sounding, 1);
    EXPECT_GE(voice->playPos, 0.0f);
    EXPECT_LT(voice->playPos, 1000.0f);
    // A step far larger than the area: the position stays inside it.
    host.hostDeleteObject(table);
    // Each step now spans three whole areas, so adding the area length once would not bring the
    // position back inside.
    table = flatTable(-440.0f * 3000.0f);
    start();
    render(500);
    EXPECT_EQ(voice->sounding, 1);
    EXPECT_GE(voice->playPos, 0.0f);
    EXPECT_LT(voice->playPos, 1000.0f);
}

TEST_F(VoiceRenderTest, AreasBeyondTheDataReadSilence) {
    fillRamp(3000);
    zone->offset = 2500;
    zone->len = 1000;  // 500 frames lie past the data
    start();
    const uint32_t inner = StSampleVoice::inner;
    const std::vector<float> l = left(render(1000));
    for (size_t i = 0; i < 500; ++i) ASSERT_FLOAT_EQ(l[i], 0.5f * (2500.0f + static_cast<float>(i))) << i;
    EXPECT_FLOAT_EQ(l[499], 0.5f * 2999.0f);
    // Frame 500, the first one past the data, is checked by neither loop.
    for (size_t i = 501; i < 1000; ++i) ASSERT_EQ(l[i], 0.0f) << i;
    // The mono path must leave at least the last data frame to other code: interpolating frame
    // 2999 involves frame 3000, which lies past the data.
    EXPECT_LT(StSampleVoice::inner - inner, 500u);

    // Wholly beyond the data.
    zone->offset = 5000;
    zone->len = 100;
    start();
    for (float v : render(200)) ASSERT_EQ(v, 0.0f);
}

TEST_F(VoiceRenderTest, ZoneWithoutWaveformPlaysSilence) {
    fillDC(1000);
    zone->setWaveform(nullptr);
    start();
    for (float v : render(500)) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(voice->sounding, 1);
    // The position advances by one frame per output frame even with no waveform to read.
    EXPECT_FLOAT_EQ(voice->playPos, 500.0f);
    render(600);  // the area still ends the note
    EXPECT_EQ(voice->sounding, 0);
}

TEST_F(VoiceRenderTest, EndFadeWithoutLoopsIsLeftToTheGeneralPath) {
    fillDC(1000);
    zone->enableTimedLoopFade = 1;
    start();
    const std::vector<float> l = left(render(1100));
    // The fade covers the last 256 frames of the area, so it starts at 1000 - 256 = 744.
    for (size_t i = 0; i < 744; ++i) ASSERT_FLOAT_EQ(l[i], 0.5f) << i;
    // The gain runs from 255/256 at frame 744 down to 0 at frame 999.
    for (size_t j = 0; j < 256; ++j) ASSERT_FLOAT_EQ(l[744 + j], 0.5f * static_cast<float>(255 - j) / 256.0f) << j;
    // The stop ramp that follows repeats the last frame, and that frame was already 0, so the tail
    // is exactly silent.
    for (size_t i = 1000; i < 1100; ++i) ASSERT_EQ(l[i], 0.0f) << i;
    EXPECT_EQ(voice->sounding, 0);
}

}  // namespace
