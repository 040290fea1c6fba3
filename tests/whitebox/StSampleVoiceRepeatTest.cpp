// Blocks of one render call that repeat the call's last block update and
// span set-up. A call that ends with its block has no block before it to
// repeat, so calls of one block each are the reference: long calls must
// render the same bits and leave the same positions, across volume ramps,
// area ends, loops, an LFO that begins late, setters between calls and the
// stop ramp.
#include <cmath>
#include <cstring>

#include "VoiceFixture.h"

namespace {

class VoiceRepeatTest : public VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        fillEqualTempered(table);
        other = VoiceHost::make<StSampleVoice>();
    }
    void TearDown() override {
        host.hostDeleteObject(other);
        VoiceTest::TearDown();
    }

    void startBoth() {
        for (StSampleVoice *v : {voice, other}) {
            v->assignVoice(nullptr, zone, ++key);
            v->startVoice(zone, table, 48000.0f, 62, 1.0f, 0.0f, 0.8f, -0.25f, 0.0f);
            v->initStartedVoice();
        }
    }

    // The frames to the end of v's block, or of the block its next render
    // begins, as the block clock counts them.
    static uint32_t blockLeft(const StSampleVoice &v) {
        if (v.blockPos < v.blockLen) return v.blockLen - v.blockPos;
        const float fraction = (v.framesPerBlock + v.blockFraction) - static_cast<float>(v.blockLen);
        return static_cast<uint32_t>(fraction + v.framesPerBlock);
    }

    // What v leaves after n frames in one call, or in calls of one block
    // each: the bits it added, where it stands, and the waveform's last
    // played offset.
    struct Take {
        std::vector<float> out;
        float playPos, volumeTo, uiOffset;
    };
    Take take(StSampleVoice *v, uint32_t n, bool byBlock) {
        Take t;
        t.out.assign(2 * n, 0.0f);
        for (uint32_t done = 0; done < n;) {
            const uint32_t call = byBlock ? std::min(blockLeft(*v), n - done) : n;
            TestFloatArray buf;
            buf.vokArrayAlloc(2 * call, 0, 0, 0);
            v->render(&buf, 0.5f);
            std::memcpy(t.out.data() + 2 * done, buf.elements, 2 * call * sizeof(float));
            done += call;
        }
        t.uiOffset = wave->uiLastPlayedOffset;
        t.playPos = v->playPos;
        t.volumeTo = v->volumeTo;
        return t;
    }

    // Renders both voices through calls of the given frame counts, the
    // second in calls of one block; between calls, between(v, i) may change
    // either voice alike.
    void expectSameAsCallsOfOneBlock(const std::vector<uint32_t> &frames,
                                  const std::function<void(StSampleVoice *, size_t)> &between = nullptr) {
        startBoth();
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            const Take a = take(voice, frames[i], false);
            const Take b = take(other, frames[i], true);
            ASSERT_EQ(std::memcmp(a.out.data(), b.out.data(), a.out.size() * sizeof(float)), 0);
            EXPECT_EQ(a.playPos, b.playPos);
            EXPECT_EQ(a.volumeTo, b.volumeTo);
            EXPECT_EQ(a.uiOffset, b.uiOffset);
            if (between) {
                between(voice, i);
                between(other, i);
            }
        }
    }

    StSampleVoice *other = nullptr;
    const std::vector<uint32_t> calls{256, 301, 1, 47, 1000, 256};
};

TEST_F(VoiceRepeatTest, SteadyVoicesWithBothInterpolations) {
    fill(20000, 1, [](uint32_t i, uint32_t) { return std::sin(0.01f * static_cast<float>(i)); });
    for (int32_t interpol : {StSample::STSAMPLE_INTERPOL_LINEAR, StSample::STSAMPLE_INTERPOL_NONE}) {
        SCOPED_TRACE(interpol);
        zone->interpolType = interpol;
        expectSameAsCallsOfOneBlock(calls);
    }
}

TEST_F(VoiceRepeatTest, RampsAreaEndsAndLoops) {
    struct Case {
        const char *name;
        uint32_t rampSteps;
        int32_t endFade;
        bool loop;
        uint32_t lfoDelay;  // 0: no LFO
    };
    const Case cases[] = {{"volume ramp", 7, 0, false, 0},
                          {"end fade of a one-shot area", 0, 1, false, 0},
                          {"short endless loop", 0, 0, true, 0},
                          {"ramp into a loop", 3, 0, true, 0},
                          {"pitch LFO after steady blocks", 0, 0, true, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The calls reach the end of the area, and go round the loop.
        fill(600, 1, [](uint32_t i, uint32_t) { return static_cast<float>(i % 101) / 101.0f; });
        zone->volumeRampSteps = c.rampSteps;
        zone->enableTimedLoopFade = c.endFade;
        if (c.loop) loops({200, 133, 0});
        if (c.lfoDelay > 0) {
            StLFO *lfo = zone->getOrCreateFreqLFO();
            lfo->setFreq(0.05f);
            lfo->startLevel = lfo->fadedLevel = 0.5f;
            lfo->delay = c.lfoDelay;
        }
        expectSameAsCallsOfOneBlock(calls);
        zone->freeSampleLoops();
        zone->deleteFreqLFO();
    }
}

TEST_F(VoiceRepeatTest, ChangesBetweenCallsTakeEffectAtTheSameBlock) {
    fill(40000, 1, [](uint32_t i, uint32_t) { return static_cast<float>(i % 89) / 89.0f - 0.5f; });
    StSampleBank bank;
    zone->parentBank = &bank;
    PlayerLiveValues playerValues;
    voice->setPlayerValues(&playerValues);
    other->setPlayerValues(&playerValues);
    // The player's values are shared: change them after the second voice's
    // turn, so that both voices render past the change.
    expectSameAsCallsOfOneBlock(calls, [&](StSampleVoice *v, size_t i) {
        switch (i) {
            case 0: v->setVol(0.5f); break;
            case 1: v->setPan(0.75f); break;
            case 2:
                if (v == other) bank.transpose = 1.5f;
                break;
            case 3:
                if (v == other) {
                    playerValues.cycleLen = 0.75f;
                    playerValues.sampleOff = 0.25f;
                }
                break;
            case 4: v->noteOff(0.0f); break;
            default: break;
        }
    });
    zone->parentBank = nullptr;
}

}  // namespace
