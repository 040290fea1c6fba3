// The live controls seen from inside: which mutex each takes, where a value
// goes while a start is pending, and the clamps of the player factors.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "VoiceHost.h"

namespace {

// Counts the brackets of voiceMutex.
class CountingHost : public VoiceHost {
public:
    // Only lock calls are counted, and the counts run on until a test sets them back to zero.
    int voiceLocks = 0, modelLocks = 0;
    void hostLockMutex(void *m) override {
        // Mutexes are told apart by pointer, and a lock of some other mutex passes through
        // uncounted.
        if (m == vok::voiceMutex) ++voiceLocks;
        if (m == vok::modelMutex) ++modelLocks;
        // The base version still runs, so counting adds to the host's own handling instead of
        // replacing it.
        VoiceHost::hostLockMutex(m);
    }
};

// Three tables share one voice, so each call meets the state left by those before it. The
// lock-free table holds more than getters: stopVoice, noteOff, restartVoice and setTimedLoopBase
// must also stay off both mutexes.
TEST(VoiceControls, SettersTakeTheVoiceMutexAndGettersNone) {
    CountingHost host;
    StSampleVoice *voice = VoiceHost::make<StSampleVoice>();
    const std::function<void()> locked[] = {
        [&] { voice->setVol(1.0f); },     [&] { voice->setPan(0.0f); },       [&] { voice->setSampleOff(0.2f); },
        [&] { voice->setRetrigMask(1); }, [&] { voice->setJumpToLoop(1); },   [&] { voice->setLFOFreqLvl(0.5f); },
        [&] { voice->setRVolSpd(2.0f); }, [&] { voice->setAltVolume(0.5f); },
    };
    for (const auto &call : locked) {
        // Without this reset the second setter would read 2 where 1 is expected.
        host.voiceLocks = host.modelLocks = 0;
        call();
        // Exactly one: a setter that skips the lock gives 0, and one that calls another locking
        // setter gives 2.
        EXPECT_EQ(host.voiceLocks, 1);
        EXPECT_EQ(host.modelLocks, 0);
    }
    const std::function<void()> unlocked[] = {
        [&] { voice->getVol(); },      [&] { voice->setTimedLoopBase(10.0f); }, [&] { voice->stopVoice(); },
        [&] { voice->noteOff(0.0f); }, [&] { voice->restartVoice(); },          [&] { voice->noteToFreq(3.0f); },
    };
    for (const auto &call : unlocked) {
        host.voiceLocks = host.modelLocks = 0;
        call();
        // The counts never go below zero, so a sum of 0 means that neither mutex was taken.
        EXPECT_EQ(host.voiceLocks + host.modelLocks, 0);
    }
    // What a script starts, stops or resets on a voice of a player's pool
    // changes what the render pass reads: its entry points take the model
    // lock, which the player's own calls of these steps hold.
    const std::function<void()> modelLocked[] = {
        [&] { voice->scriptRestartVoice(); }, [&] { voice->scriptStopVoice(); },
        [&] { voice->scriptSoftStopVoice(); }, [&] { voice->scriptNoteOff(0.0f); },
        [&] { voice->scriptResetVoice(); },
    };
    for (const auto &call : modelLocked) {
        host.voiceLocks = host.modelLocks = 0;
        call();
        EXPECT_EQ(host.modelLocks, 1);
        // The script entry points must not take the voice mutex on top of the model mutex either.
        EXPECT_EQ(host.voiceLocks, 0);
    }
    host.hostDeleteObject(voice);
}

// Each case runs its setter twice with the same input, first without and then with a pending
// start. Both destinations must receive the same clamped value.
TEST(VoiceControls, FactorSettersClampIntoThePlayers) {
    VoiceHost host;
    StSampleVoice *voice = VoiceHost::make<StSampleVoice>();
    struct Case {
        void (StSampleVoice::*set)(float);
        float StSampleVoice::StartBlock::*pending;
        std::function<vok::Relaxed<float> &()> live;
        float in, stored;
    };
    StSampleVoice &v = *voice;
    // Limits differ by player: a level of 3.0 stays 3.0 for the volume LFO but becomes 1.0 for the
    // pan LFO. Speeds of the envelope players stop at 0.00001, for zero, negative and NAN input
    // alike, while the volume LFO's speed may be negative.
    const Case cases[] = {
        {&StSampleVoice::setLFOVolSpd, &StSampleVoice::StartBlock::LFOVolSpd,
         [&]() -> vok::Relaxed<float> & { return v.volLFOPlayer.speedFactor; }, -2.0f, -2.0f},
        {&StSampleVoice::setLFOVolLvl, &StSampleVoice::StartBlock::LFOVolLvl,
         [&]() -> vok::Relaxed<float> & { return v.volLFOPlayer.levelFactor; }, 3.0f, 3.0f},
        {&StSampleVoice::setLFOPanLvl, &StSampleVoice::StartBlock::LFOPanLvl,
         [&]() -> vok::Relaxed<float> & { return v.panLFOPlayer.levelFactor; }, 3.0f, 1.0f},
        {&StSampleVoice::setLFOFreqLvl, &StSampleVoice::StartBlock::LFOFreqLvl,
         [&]() -> vok::Relaxed<float> & { return v.freqLFOPlayer.levelFactor; }, -1.0f, 0.0f},
        {&StSampleVoice::setADSRVolSpd, &StSampleVoice::StartBlock::ADSRVolSpd,
         [&]() -> vok::Relaxed<float> & { return v.volADSRPlayer.speedFactor; }, 0.0f, 0.00001f},
        {&StSampleVoice::setADSRVolLvl, &StSampleVoice::StartBlock::ADSRVolLvl,
         [&]() -> vok::Relaxed<float> & { return v.volADSRPlayer.levelFactor; }, 2.0f, 1.0f},
        {&StSampleVoice::setADSRVolInt, &StSampleVoice::StartBlock::ADSRVolInt,
         [&]() -> vok::Relaxed<float> & { return v.volADSRPlayer.intensityFactor; }, 2.0f, 2.0f},
        {&StSampleVoice::setADSRPanInt, &StSampleVoice::StartBlock::ADSRPanInt,
         [&]() -> vok::Relaxed<float> & { return v.panADSRPlayer.intensityFactor; }, 2.0f, 1.0f},
        {&StSampleVoice::setADSRFreqSpd, &StSampleVoice::StartBlock::ADSRFreqSpd,
         [&]() -> vok::Relaxed<float> & { return v.freqADSRPlayer.speedFactor; }, NAN, 0.00001f},
        {&StSampleVoice::setAVolSpd, &StSampleVoice::StartBlock::AVolSpd,
         [&]() -> vok::Relaxed<float> & { return v.volADSRPlayer.attackSpeedFactor; }, -1.0f, 0.00001f},
        {&StSampleVoice::setSVolSpd, &StSampleVoice::StartBlock::SVolSpd,
         [&]() -> vok::Relaxed<float> & { return v.volADSRPlayer.sustainSpeedFactor; }, 4.0f, 4.0f},
    };
    for (const Case &c : cases) {
        // Writing the flag directly switches the setter's destination without arming a real start.
        v.startBlock.startPending = 0;
        (v.*c.set)(c.in);
        // An exact comparison also catches a NAN that slips through, since NAN equals nothing.
        EXPECT_EQ(c.live(), c.stored);
        // While a start is pending the start block takes it.
        v.startBlock.startPending = 1;
        // Replaces what the first call left, such as -2.0 for setLFOVolSpd, so that a second write
        // of it to the player would show.
        c.live() = 1.0f;
        (v.*c.set)(c.in);
        EXPECT_EQ(c.live(), 1.0f);
        // The block holds the clamped value, not the raw input: 2.0 given to setADSRPanInt arrives
        // as 1.0.
        EXPECT_EQ(v.startBlock.*c.pending, c.stored);
    }
    // The last case leaves the flag at 1, so it is cleared before the voice is deleted.
    v.startBlock.startPending = 0;
    host.hostDeleteObject(voice);
}

}  // namespace
