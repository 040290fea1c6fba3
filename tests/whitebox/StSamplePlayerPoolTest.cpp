// The player's pool seen from inside: which voice a start takes under the
// zone, bank and mutex-group limits and the poly modes, what happens to the
// voices it displaces, layered bank starts and voice keys.
#include <functional>

#include "PlayerHost.h"

namespace {

using StSamplePlayerPool = PlayerFixture;
using Indices = std::vector<int>;

TEST_F(StSamplePlayerPool, ZoneLimitSoftStopsTheSoundingVoiceButNotAPendingStart) {
    StSamplePlayer *p = player(4);
    StSample *z = zone(1);

    const int32_t first = play(p, z, 60);
    const int32_t second = start(p, z, 60);
    EXPECT_TRUE(fading(p->voices[0]));
    EXPECT_EQ(p->voices[0]->voiceKey, first);  // keeps its key while it fades
    EXPECT_EQ(voicesOf(p, second), Indices{1});
    EXPECT_TRUE(pending(p->voices[1]));

    // Armed but not applied: softStopVoice leaves a pending start alone, so
    // both stay busy.
    StSamplePlayer *q = player(4);
    const int32_t a = start(q, z, 60);
    const int32_t b = start(q, z, 60);
    EXPECT_TRUE(pending(q->voices[0]));
    EXPECT_EQ(voicesOf(q, a), Indices{0});
    EXPECT_EQ(voicesOf(q, b), Indices{1});
    EXPECT_EQ(q->getNumActiveVoices(), 2);
}

TEST_F(StSamplePlayerPool, ZoneLimitStopsAsManyVoicesAsThePassesAllow) {
    StSamplePlayer *p = player(6);
    StSample *z = zone(3);
    for (int i = 0; i < 3; ++i) play(p, z, 60 + i);
    z->maxVoices = 1;
    // Three busy, limit one: three passes, each stopping one voice.
    start(p, z, 70);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fading(p->voices[i])) << i;
    EXPECT_TRUE(pending(p->voices[3]));

    // A zone limit of 0 stops every busy voice of the zone, then starts.
    StSamplePlayer *q = player(2);
    StSample *silent = zone(0);
    EXPECT_NE(play(q, silent, 60), 0);
    EXPECT_NE(start(q, silent, 60), 0);
    EXPECT_TRUE(fading(q->voices[0]));
    EXPECT_TRUE(pending(q->voices[1]));
}

TEST_F(StSamplePlayerPool, BankLimitSoftStopsEveryVoiceOfThePreviousNote) {
    StSamplePlayer *p = player(8);
    StSampleBank *b = bank({{0, 59}, {0, 59}, {60, 127}});
    const int32_t chord = play(p, b, 40);
    ASSERT_EQ(voicesOf(p, chord), (Indices{0, 1}));

    const int32_t next = start(p, b->getSampleByIdx(2), 70);
    EXPECT_TRUE(fading(p->voices[0]));
    EXPECT_TRUE(fading(p->voices[1]));
    EXPECT_EQ(voicesOf(p, next), Indices{2});

    // Within one call the new layers are pending, not sounding: a bank
    // limit of 1 lets both start.
    const int32_t layered = start(p, b, 30);
    EXPECT_EQ(voicesOf(p, layered), (Indices{3, 4}));
    EXPECT_TRUE(pending(p->voices[2]));

    // A negative limit is no limit.
    StSamplePlayer *q = player(8);
    StSampleBank *unlimited = bank({{0, 127}}, -1);
    for (int i = 0; i < 3; ++i) play(q, unlimited, 60);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(q->voices[i]->sounding, 1) << i;
}

TEST_F(StSamplePlayerPool, BankLimitOfTwoStopsOneNoteOfThree) {
    StSamplePlayer *p = player(8);
    StSampleBank *b = bank({{0, 127}}, 2);
    const int32_t k1 = play(p, b, 60);
    const int32_t k2 = play(p, b, 62);
    const int32_t k3 = start(p, b, 64);
    // Equal ages: the last note offered to the choice goes.
    EXPECT_EQ(p->voices[0]->sounding, 1);
    EXPECT_TRUE(fading(p->voices[1]));
    EXPECT_EQ(voicesOf(p, k1), Indices{0});
    EXPECT_EQ(voicesOf(p, k2), Indices{1});
    EXPECT_EQ(voicesOf(p, k3), Indices{2});
}

TEST_F(StSamplePlayerPool, MutexGroupReusesTheLastVoiceOfTheGroup) {
    StSamplePlayer *p = player(8);
    StSampleMutexGroup group;
    StSample *open = zone();
    StSample *closed = zone();
    StSample *other = zone();
    const int32_t a = play(p, open, 60);
    play(p, other, 50);
    const int32_t b = play(p, closed, 61);
    // Both name the group from now on; the third zone does not.
    open->mutexGroup = closed->mutexGroup = &group;
    StSample *pedal = zone();
    pedal->mutexGroup = &group;

    const int32_t c = start(p, pedal, 62);
    EXPECT_TRUE(fading(p->voices[0]));
    EXPECT_EQ(p->voices[0]->voiceKey, a);
    EXPECT_EQ(p->voices[1]->sounding, 1);
    EXPECT_EQ(voicesOf(p, b), Indices{});
    EXPECT_EQ(voicesOf(p, c), Indices{2});
    EXPECT_EQ(p->voices[2]->sample, pedal);
    EXPECT_TRUE(pending(p->voices[2]));

    // A zone of the group takes the group's fading voice, not a free one.
    p->initStartedVoicesByKey(c);
    const int32_t d = start(p, open, 63);
    EXPECT_EQ(voicesOf(p, d), Indices{2});

    // Two matching zones of one group in one bank start only one voice:
    // the second replaces the first's pending start.
    StSamplePlayer *q = player(8);
    StSampleBank *pair = bank({{0, 127}, {0, 127}}, 4);
    pair->getSampleByIdx(0)->mutexGroup = pair->getSampleByIdx(1)->mutexGroup = &group;
    const int32_t k = start(q, pair, 60);
    EXPECT_EQ(voicesOf(q, k), Indices{0});
    EXPECT_EQ(q->voices[0]->startBlock.sample, pair->getSampleByIdx(1));

    for (StSample *z : {open, closed, pedal, pair->getSampleByIdx(0), pair->getSampleByIdx(1)}) z->mutexGroup = nullptr;
}

TEST_F(StSamplePlayerPool, StealingByPolyModeTakesTheChosenVoiceAndItsLayers) {
    struct Case {
        int32_t mode;
        int32_t single, layered;  // note at position 0, note of the layers at 1 and 2
        int stolen;
    };
    const Case cases[] = {
        {StSamplePlayer::STSAMPLEPLAYER_POLYMODE_LOWEST, 60, 48, 2},
        {StSamplePlayer::STSAMPLEPLAYER_POLYMODE_LOWEST, 40, 48, 0},
        {StSamplePlayer::STSAMPLEPLAYER_POLYMODE_HIGHEST, 60, 72, 2},
        {StSamplePlayer::STSAMPLEPLAYER_POLYMODE_HIGHEST, 80, 72, 0},
        // Equal ages: the last voice of the pool.
        {StSamplePlayer::STSAMPLEPLAYER_POLYMODE_OLDEST, 60, 48, 2},
    };
    // A zone limit the pool can reach makes the start count the zone's
    // voices on its pass, one it cannot reach lets it skip the count: the
    // same voice is stolen either way.
    for (const int32_t limit : {3, 4})
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " notes " << c.single << "/" << c.layered
                                        << " zone limit " << limit);
        StSamplePlayer *p = player(3);
        p->setPolyMode(c.mode);
        const int32_t single = play(p, zone(), c.single);
        const int32_t layers = play(p, bank({{0, 127}, {0, 127}}), c.layered);
        ASSERT_EQ(voicesOf(p, layers), (Indices{1, 2}));

        const int32_t key = start(p, zone(limit), 90);
        EXPECT_EQ(voicesOf(p, key), Indices{c.stolen});
        if (c.stolen == 2) {
            EXPECT_TRUE(fading(p->voices[1]));  // the other layer of the stolen note
            EXPECT_EQ(p->voices[0]->sounding, 1);
            EXPECT_EQ(p->voices[0]->voiceKey, single);
        } else {
            EXPECT_EQ(p->voices[1]->sounding, 1);
            EXPECT_EQ(p->voices[2]->sounding, 1);
        }
    }
}

// The limits only ever stop voices of their own zone or bank.
TEST_F(StSamplePlayerPool, LimitsNeverStopAVoiceOutsideTheirSet) {
    // A bank note whose layers are not neighbours counts twice; the passes
    // that find no note left must not fall back to voice 0.
    StSamplePlayer *p = player(5);
    StSampleBank *b = bank({{0, 59}, {0, 59}, {60, 127}}, 8);
    StSample *filler = zone();
    const int32_t other = play(p, zone(), 50);  // voice 0, not in the bank
    play(p, filler, 50);
    play(p, filler, 51);
    p->voices[1]->resetVoice();
    const int32_t a = play(p, b, 40);  // voices 1 and 3
    ASSERT_EQ(voicesOf(p, a), (Indices{1, 3}));
    p->voices[2]->resetVoice();
    const int32_t c = play(p, b, 70);  // voice 2, between the layers of a
    ASSERT_EQ(voicesOf(p, c), Indices{2});
    b->maxVoices = 1;
    start(p, b, 80);
    EXPECT_TRUE(fading(p->voices[1]));
    EXPECT_TRUE(fading(p->voices[2]));
    EXPECT_TRUE(fading(p->voices[3]));
    EXPECT_EQ(p->voices[0]->sounding, 1);
    EXPECT_EQ(p->voices[0]->voiceKey, other);

    // A note beyond the LOWEST start value is still the zone's own voice.
    StSamplePlayer *q = player(3);
    q->setPolyMode(StSamplePlayer::STSAMPLEPLAYER_POLYMODE_LOWEST);
    StSample *z = zone(1);
    play(q, zone(), 50);
    play(q, z, 200);
    start(q, z, 60);
    EXPECT_EQ(q->voices[0]->sounding, 1);
    EXPECT_TRUE(fading(q->voices[1]));
}

TEST_F(StSamplePlayerPool, OldestStealsTheVoiceThatPlayedLongest) {
    StSamplePlayer *p = player(2);
    TestFloatArray buffer(2 * 96);  // two blocks at 48 kHz
    play(p, zone(), 60);
    p->render(&buffer);
    play(p, zone(), 62);
    p->render(&buffer);
    ASSERT_GT(p->voices[0]->age, p->voices[1]->age);
    const int32_t key = start(p, zone(), 64);
    EXPECT_EQ(voicesOf(p, key), Indices{0});
}

TEST_F(StSamplePlayerPool, LayeredBankStartWalksTheZonesInOrderUpToThePoolSize) {
    StSamplePlayer *p = player(8);
    StSampleBank *b = bank({{0, 59}, {60, 127}, {0, 127}}, 4);
    const int32_t key = start(p, b, 60);
    ASSERT_EQ(voicesOf(p, key), (Indices{0, 1}));
    EXPECT_EQ(p->voices[0]->startBlock.sample, b->getSampleByIdx(1));
    EXPECT_EQ(p->voices[1]->startBlock.sample, b->getSampleByIdx(2));
    EXPECT_EQ(p->voices[0]->startBlock.note, 60);

    // One voice: the walk stops after the first started zone.
    StSamplePlayer *one = player(1);
    const int32_t k = start(one, b, 60);
    EXPECT_EQ(voicesOf(one, k), Indices{0});
    EXPECT_EQ(one->voices[0]->startBlock.sample, b->getSampleByIdx(1));
}

TEST_F(StSamplePlayerPool, VoiceKeysCountUpSkipZeroAndStayOnAFailedOrEmptyStart) {
    StSamplePlayer *p = player(4);
    StSample *z = zone();
    EXPECT_EQ(start(p, z, 60), 1);
    EXPECT_EQ(start(p, z, 60), 2);

    // No zone matches: a fresh key that addresses no voice.
    StSampleBank *high = bank({{100, 127}}, 4);
    const int32_t active = p->getNumActiveVoices();
    EXPECT_EQ(start(p, high, 60), 3);
    EXPECT_EQ(p->getNumActiveVoices(), active);

    // Failures and an empty pool leave the key where it was.
    EXPECT_EQ(p->startSample(nullptr, nullptr, 60, 1, 0, 1, 0, 0), 0);
    StSamplePlayer *empty = player(0);
    EXPECT_EQ(start(empty, z, 60), 0);
    EXPECT_EQ(start(empty, high, 110), 0);
    EXPECT_EQ(empty->nextVoiceKey, 1);
    EXPECT_EQ(start(p, z, 60), 4);

    // Past the largest key the count wraps to 1, never to the free marker.
    p->nextVoiceKey = -1;
    EXPECT_EQ(start(p, z, 61), -1);
    EXPECT_EQ(p->nextVoiceKey, 1);
    EXPECT_EQ(start(p, z, 62), 1);
}

TEST_F(StSamplePlayerPool, InitStartedVoicesAppliesThenEndsTheNote) {
    StSamplePlayer *p = player(2);
    StSample *z = zone();
    const int32_t key = start(p, z, 60);
    EXPECT_EQ(p->voices[0]->sounding, 0);
    p->initStartedVoicesByKey(key);
    EXPECT_EQ(p->voices[0]->sounding, 1);
    EXPECT_EQ(p->voices[0]->note, 60);
    // A second call finds no pending start: the voice is free at once.
    p->initStartedVoicesByKey(key);
    EXPECT_EQ(p->voices[0]->voiceKey, 0);
    EXPECT_EQ(p->voices[0]->sounding, 0);
}

TEST_F(StSamplePlayerPool, InitStartedVoicesFindsEveryVoiceOfTheKeyWhereverItLies) {
    StSamplePlayer *p = player(8);
    // Voices 0, 2 and 4 sound, so a layered start takes 1, 3 and 5.
    StSample *solo = zone(8);
    for (int n = 0; n < 5; ++n) play(p, solo, 40 + n);
    for (int i : {1, 3}) p->voices[i]->resetVoice();
    StSampleBank *layers = bank({{0, 127}, {0, 127}, {0, 127}}, 8);
    const int32_t layered = start(p, layers, 60);
    ASSERT_EQ(voicesOf(p, layered), (std::vector<int>{1, 3, 5}));
    p->initStartedVoicesByKey(layered);
    for (int i : {1, 3, 5}) EXPECT_EQ(p->voices[i]->sounding, 1) << i;
    // A later start does not hide an earlier one from its init.
    const int32_t earlier = start(p, solo, 70);
    const int32_t old = start(p, solo, 71);
    ASSERT_EQ(voicesOf(p, old), (std::vector<int>{7}));
    p->initStartedVoicesByKey(earlier);
    EXPECT_EQ(p->voices[6]->sounding, 1);
    EXPECT_TRUE(pending(p->voices[7]));

    // Once the keys wrapped, a key may be held by an older note as well:
    // both are applied, in pool order.
    p->nextVoiceKey = -1;
    p->voices[0]->resetVoice();
    start(p, solo, 72);
    p->nextVoiceKey = old;
    p->voices[1]->resetVoice();
    EXPECT_EQ(start(p, solo, 73), old);
    ASSERT_EQ(voicesOf(p, old), (std::vector<int>{1, 7}));
    p->initStartedVoicesByKey(old);
    EXPECT_EQ(p->voices[1]->note, 73);
    EXPECT_EQ(p->voices[7]->note, 71);
    EXPECT_EQ(p->voices[7]->sounding, 1);
}

TEST_F(StSamplePlayerPool, NoteOffAndStopAddressNotesByNumberOrKey) {
    StSamplePlayer *p = player(4);
    StSample *z = zone();
    const int32_t a = play(p, z, 60);
    const int32_t b = play(p, z, 62);
    EXPECT_EQ(p->noteOff(61, 0.0f), 0);
    EXPECT_EQ(p->noteOffByKey(0, 0.0f), 0);
    EXPECT_EQ(p->voices[0]->released, 0);
    // Without a volume envelope a note-off stops with the ramp.
    EXPECT_EQ(p->noteOff(60, 0.0f), 1);
    EXPECT_TRUE(fading(p->voices[0]));
    EXPECT_EQ(p->noteOffByKey(b, 0.0f), 1);
    EXPECT_TRUE(fading(p->voices[1]));
    EXPECT_EQ(p->noteOffByKey(a, 0.0f), 1);  // still allocated while it fades

    const int32_t c = play(p, z, 64);
    p->stopVoicesByKey(0);
    EXPECT_EQ(p->voices[2]->sounding, 1);
    p->stopVoicesByKey(c);
    EXPECT_TRUE(fading(p->voices[2]));
    EXPECT_EQ(p->getNumActiveVoices(), 3);
    p->resetVoices();
    EXPECT_EQ(p->getNumActiveVoices(), 0);
}

TEST_F(StSamplePlayerPool, PlayerWideFrequencyReachesEveryLaterVoiceUntilAllNotesOff) {
    StSamplePlayer *p = player(4);
    StSample *z = zone();
    const int32_t before = play(p, z, 60);
    p->updateFreq(12.0f);
    const int32_t after = play(p, z, 60);
    TestFloatArray buffer(2 * 96);  // into the second block
    p->render(&buffer);
    EXPECT_EQ(p->voices[voicesOf(p, before)[0]]->pitchTo, 72.0f);
    EXPECT_EQ(p->voices[voicesOf(p, after)[0]]->pitchTo, 72.0f);
    EXPECT_EQ(p->voices[0]->freq, 0.0f);  // the voice's own value is untouched

    p->allNotesOff();
    EXPECT_EQ(p->live.freq, 0.0f);
    p->resetVoices();
    play(p, z, 60);
    EXPECT_EQ(p->voices[0]->pitchTo, 60.0f);
}

// Player-wide value, its ByKey twin and the voice field the twin sets.
struct LiveCase {
    const char *name;
    void (StSamplePlayer::*update)(float);
    void (StSamplePlayer::*byKey)(int32_t, float);
    float PlayerLiveValues::*playerValue;
    vok::Relaxed<float> StSampleVoice::*voiceValue;
};

TEST_F(StSamplePlayerPool, UpdatePairsSetThePlayerValueOrTheVoicesOfOneKey) {
    const LiveCase cases[] = {
        {"vol", &StSamplePlayer::updateVol, &StSamplePlayer::updateVolByKey, &PlayerLiveValues::vol,
         &StSampleVoice::vol},
        {"pan", &StSamplePlayer::updatePan, &StSamplePlayer::updatePanByKey, &PlayerLiveValues::pan,
         &StSampleVoice::pan},
        {"freq", &StSamplePlayer::updateFreq, &StSamplePlayer::updateFreqByKey, &PlayerLiveValues::freq,
         &StSampleVoice::freq},
        {"mod", &StSamplePlayer::updateMod, &StSamplePlayer::updateModByKey, &PlayerLiveValues::mod,
         &StSampleVoice::mod},
        {"timestretch", &StSamplePlayer::updateTimestretch, &StSamplePlayer::updateTimestretchByKey,
         &PlayerLiveValues::timestretch, &StSampleVoice::timestretch},
        {"sampleOff", &StSamplePlayer::updateSampleOff, &StSamplePlayer::updateSampleOffByKey,
         &PlayerLiveValues::sampleOff, &StSampleVoice::sampleOff},
        {"cycleLen", &StSamplePlayer::updateCycleLen, &StSamplePlayer::updateCycleLenByKey,
         &PlayerLiveValues::cycleLen, &StSampleVoice::cycleLen},
        {"sampleShift", &StSamplePlayer::updateSampleShift, &StSamplePlayer::updateSampleShiftByKey,
         &PlayerLiveValues::sampleShift, &StSampleVoice::sampleShift},
        {"altVolume", &StSamplePlayer::updateAltVolume, &StSamplePlayer::updateAltVolumeByKey,
         &PlayerLiveValues::altVolume, &StSampleVoice::altVolume},
    };
    for (const LiveCase &c : cases) {
        SCOPED_TRACE(c.name);
        StSamplePlayer *p = player(4);
        StSample *z = zone();
        const int32_t a = play(p, z, 60);
        const int32_t b = play(p, z, 62);
        const float initial = p->live.*c.playerValue;
        const float before = p->voices[1]->*c.voiceValue;

        (p->*c.byKey)(0, 0.5f);
        EXPECT_EQ(p->voices[0]->*c.voiceValue, before);
        (p->*c.byKey)(a, 0.5f);
        EXPECT_EQ(p->voices[0]->*c.voiceValue, 0.5f);
        EXPECT_EQ(p->voices[1]->*c.voiceValue, before);
        EXPECT_EQ(p->live.*c.playerValue, initial);

        (p->*c.update)(0.25f);
        EXPECT_EQ(p->live.*c.playerValue, 0.25f);
        EXPECT_EQ(p->voices[0]->*c.voiceValue, 0.5f);
        EXPECT_EQ(p->voices[1]->*c.voiceValue, before);
        (void)b;
        p->resetVoices();
        EXPECT_EQ(p->live.*c.playerValue, initial);
    }

    StSamplePlayer *p = player(1);
    for (const auto &c : {std::pair<float, float>{2.0f, 1.0f}, {-3.0f, -1.0f}, {0.25f, 0.25f}}) {
        p->updatePan(c.first);
        EXPECT_EQ(p->live.pan, c.second) << c.first;
    }
}

TEST_F(StSamplePlayerPool, ForwardedUpdatesReachAllocatedVoicesOnly) {
    StSamplePlayer *p = player(4);
    StSample *z = zone();
    const int32_t a = play(p, z, 60);
    const int32_t b = play(p, z, 62);
    p->stopVoicesByKey(b);  // fading, still allocated
    ASSERT_EQ(p->voices[2]->voiceKey, 0);

    p->updateLFOVolSpd(0.5f);
    EXPECT_EQ(p->voices[0]->volLFOPlayer.speedFactor, 0.5f);
    EXPECT_EQ(p->voices[1]->volLFOPlayer.speedFactor, 0.5f);
    EXPECT_EQ(p->voices[2]->volLFOPlayer.speedFactor, 1.0f);

    p->updateADSRFreqLvlByKey(a, 0.25f);
    EXPECT_EQ(p->voices[0]->freqADSRPlayer.levelFactor, 0.25f);
    EXPECT_EQ(p->voices[1]->freqADSRPlayer.levelFactor, 1.0f);
    p->updateADSRFreqLvlByKey(0, 0.75f);
    EXPECT_EQ(p->voices[1]->freqADSRPlayer.levelFactor, 1.0f);

    p->updateJumpToLoopByKey(a, 3);
    EXPECT_EQ(p->voices[0]->jumpToLoop, 3);
    EXPECT_EQ(p->voices[1]->jumpToLoop, -1);
    p->updateRVolSpd(0.0f);  // the voice's clamp applies
    EXPECT_EQ(p->voices[0]->volADSRPlayer.releaseSpeedFactor, 0.00001f);

    // While a start is pending the setter writes the start block.
    const int32_t c = start(p, z, 64);
    p->updateVolByKey(c, 0.125f);
    EXPECT_EQ(p->voices[2]->startBlock.vol, 0.125f);
}

TEST_F(StSamplePlayerPool, StopBySampleDetachesOneModulationOfTheZonesVoices) {
    StSamplePlayer *p = player(4);
    StSample *z = zone();
    z->getOrCreateVolLFO();
    z->getOrCreatePanLFO();
    z->getOrCreateFreqLFO();
    z->getOrCreateVolADSR();
    z->getOrCreatePanADSR();
    z->getOrCreateFreqADSR();
    StSample *other = zone();
    other->getOrCreateVolLFO();
    play(p, z, 60);
    play(p, other, 60);
    ASSERT_TRUE(p->voices[0]->volLFOPlayer.isAttached());

    p->stopLFOVolBySample(nullptr);
    p->stopADSRVolBySample(zone());  // a zone no voice plays
    EXPECT_TRUE(p->voices[0]->volLFOPlayer.isAttached());
    EXPECT_TRUE(p->voices[0]->volADSRPlayer.isAttached());

    using Stop = void (StSamplePlayer::*)(VOK_Object *);
    const Stop stops[] = {&StSamplePlayer::stopLFOVolBySample,  &StSamplePlayer::stopLFOPanBySample,
                          &StSamplePlayer::stopLFOFreqBySample, &StSamplePlayer::stopADSRVolBySample,
                          &StSamplePlayer::stopADSRPanBySample, &StSamplePlayer::stopADSRFreqBySample};
    StSampleVoice *v = p->voices[0];
    auto attached = [v] {
        return std::vector<bool>{v->volLFOPlayer.isAttached(),  v->panLFOPlayer.isAttached(),
                                 v->freqLFOPlayer.isAttached(), v->volADSRPlayer.isAttached(),
                                 v->panADSRPlayer.isAttached(), v->freqADSRPlayer.isAttached()};
    };
    std::vector<bool> expected(6, true);
    size_t i = 0;
    for (Stop stop : stops) {
        (p->*stop)(z);
        expected[i++] = false;
        EXPECT_EQ(attached(), expected) << i;
    }
    EXPECT_TRUE(p->voices[1]->volLFOPlayer.isAttached());

    // Free voices count too: the zone is compared, not the key.
    p->resetVoices();
    p->voices[1]->sample = other;
    p->stopLFOVolBySample(other);
    EXPECT_FALSE(p->voices[1]->volLFOPlayer.isAttached());
    p->voices[1]->sample = nullptr;
}

}  // namespace

namespace {

// Every method that starts, ends or finds notes, rebuilds the pool or
// changes what a render pass reads does so inside one hold of modelMutex.
TEST_F(StSamplePlayerPool, PoolMethodsWorkInsideOneModelBracket) {
    StSamplePlayer *p = player(4);
    StSample *z = zone();
    z->getOrCreateVolLFO();
    TestFloatArray buffer(2 * 480);  // ten blocks
    StSampleBank *b = bank({{0, 127}});
    struct Case {
        const char *name;
        std::function<void()> call;
        std::function<bool()> effect;
        int brackets;
    };
    int32_t key = 0;
    const Case cases[] = {
        {"allocVoices", [&] { p->allocVoices(3); }, [&] { return p->numVoices == 3; }, 1},
        {"startSample", [&] { key = start(p, z, 60); }, [&] { return pending(p->voices[0]); }, 1},
        {"initStartedVoicesByKey", [&] { p->initStartedVoicesByKey(key); },
         [&] { return p->voices[0]->sounding == 1; }, 1},
        {"updateVolByKey", [&] { p->updateVolByKey(key, 0.5f); }, [&] { return p->voices[0]->vol == 0.5f; }, 1},
        {"updateFreq", [&] { p->updateFreq(3.0f); }, [&] { return p->live.freq == 3.0f; }, 1},
        {"stopLFOVolBySample", [&] { p->stopLFOVolBySample(z); },
         [&] { return !p->voices[0]->volLFOPlayer.isAttached(); }, 1},
        {"render", [&] { p->render(&buffer); }, [&] { return p->voices[0]->age > 2; }, 1},
        {"noteOffByKey", [&] { p->noteOffByKey(key, 0.0f); }, [&] { return p->voices[0]->released == 1; }, 1},
        {"setVolume", [&] { p->setVolume(0.5f); }, [&] { return p->volume == 0.5f; }, 1},
        {"setDefaultMixRate", [&] { p->setDefaultMixRate(44100.0f); }, [&] { return p->defaultMixRate == 44100.0f; },
         1},
        {"resetVoices", [&] { p->resetVoices(); }, [&] { return p->voices[0]->voiceKey == 0; }, 1},
        {"startSampleBank", [&] { key = start(p, b, 60); }, [&] { return pending(p->voices[0]); }, 1},
        {"setPolyMode", [&] { p->setPolyMode(1); }, [&] { return p->polyMode == 1; }, 0},
        {"getVoice", [&] { p->getVoice(0); }, [] { return true; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LockTrace t = traceLocks(host, c.call, c.effect);
        expectBracketed(t, c.brackets);
    }
}

}  // namespace
