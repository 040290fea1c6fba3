// Deleting or replacing what playing voices use: each case starts notes,
// renders, deletes the thing and renders again. The sanitizer build turns
// any read of freed memory into a failure; the checks here say what the
// voices do instead.
#include <functional>

#include "PlayerTestSupport.h"
#include "vokhost/Envelope.h"

namespace {

class PlayerSafeDeletion : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        table = freqTable();
        wave = dcWaveform(RATE);
        bank = make("StSampleBank");
        vokhost::call(bank, "setMaxVoices", {8});
        for (int i = 0; i < 2; ++i) {
            VOK_Object *z = zoneOf(wave, RATE);
            vokhost::call(z, "setMaxVoices", {8});
            addTo(bank, z);
        }
        zone = vokhost::call(bank, "getSampleByIdx", {0}).o;
        p = player(8, table);
    }
    void TearDown() override {
        if (p != nullptr) destroy(p);
        if (bank != nullptr) destroy(bank);
        if (wave != nullptr) destroy(wave);
        destroy(table);
        PlayerTest::TearDown();
    }

    // Plays notes on the bank (every zone sounds), renders, runs the step,
    // renders again; returns what the second render gave.
    std::vector<float> playThrough(const std::function<void()> &step, int notes = 2) {
        for (int i = 0; i < notes; ++i) vokhost::call(p, "initStartedVoicesByKey", {startBank(p, bank, 60 + i)});
        const std::vector<float> before = render(p, 256);
        EXPECT_GT(peak(before), 0.0f);
        step();
        const std::vector<float> after = render(p, 1024);
        EXPECT_TRUE(allFinite(after));
        return after;
    }

    static vokhost::Envelope *curve(VOK_Object *adsr, const char *stage, const std::vector<double> &points) {
        auto *e = static_cast<vokhost::Envelope *>(vokhost::call(adsr, stage).o);
        EXPECT_TRUE(e->setPoints(points));
        e->interpolation = 1;
        return e;
    }

    // Envelopes on all three ADSR sets of the zone, one curve unit per
    // 1 ms tick: a 2 ms attack, a 100 ms sustain that repeats, a 100 ms
    // release.
    void giveEnvelopes(VOK_Object *z) {
        for (const char *set : {"getOrCreateVolADSR", "getOrCreatePanADSR", "getOrCreateFreqADSR"}) {
            VOK_Object *adsr = vokhost::call(z, set).o;
            vokhost::call(adsr, "setTimescale", {1.0f});
            curve(adsr, "getOrCreateEnvAttackData", {0, 0, 2, 1});
            curve(adsr, "getOrCreateEnvSustainData", {50, 1, 50, 0.5});
            curve(adsr, "getOrCreateEnvReleaseData", {0, 1, 100, 0});
        }
    }

    int32_t active() { return callI(p, "getNumActiveVoices"); }

    VOK_FloatArray *table = nullptr;
    VOK_Object *wave = nullptr;
    VOK_Object *bank = nullptr;
    VOK_Object *zone = nullptr;  // the bank's first zone
    VOK_Object *p = nullptr;
};

TEST_F(PlayerSafeDeletion, DeletedLFOsLeaveTheVoicesPlaying) {
    for (const char *which : {"Vol", "Pan", "Freq"}) {
        SCOPED_TRACE(which);
        VOK_Object *lfo = vokhost::call(zone, std::string("getOrCreate") + which + "LFO").o;
        vokhost::call(lfo, "setFreq", {5.0f});
        vokhost::call(lfo, "setStartLevel", {0.5f});
        const std::vector<float> after =
            playThrough([&] { vokhost::call(zone, std::string("delete") + which + "LFO"); });
        EXPECT_GT(peak(after), 0.0f);
        EXPECT_EQ(vokhost::call(zone, std::string("get") + which + "LFO").o, nullptr);
        vokhost::call(p, "resetVoices");
    }
}

TEST_F(PlayerSafeDeletion, DeletedEnvelopeStagesAndRewrittenCurvesAreLetGo) {
    // {stage deleted, whether the notes are released first}
    const std::pair<const char *, bool> cases[] = {
        {"deleteEnvAttack", false}, {"deleteEnvSustain", false}, {"deleteEnvRelease", true}};
    for (const char *set : {"getVolADSR", "getPanADSR", "getFreqADSR"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(set) + " " + c.first);
            giveEnvelopes(zone);
            VOK_Object *adsr = vokhost::call(zone, set).o;
            playThrough([&] {
                if (c.second) {
                    vokhost::call(p, "noteOff", {60, 0.0f});
                    vokhost::call(p, "noteOff", {61, 0.0f});
                    render(p, 64);
                }
                vokhost::call(adsr, c.first);
            });
            // A release that lost its volume curve cannot end by itself: the
            // note fades out instead.
            if (c.second && std::string(set) == "getVolADSR") {
                EXPECT_EQ(active(), 0);
            }
            vokhost::call(p, "resetVoices");
        }
    }

    // The sustain curve the voices read is replaced by a longer one (new
    // storage) and a shorter one (written in place).
    giveEnvelopes(zone);
    VOK_Object *adsr = vokhost::call(zone, "getVolADSR").o;
    auto *data = static_cast<vokhost::Envelope *>(vokhost::call(adsr, "getOrCreateEnvSustainData").o);
    std::vector<double> longer;
    for (int i = 0; i < 64; ++i) longer.insert(longer.end(), {2.0, 0.5 + i / 128.0});
    EXPECT_GT(peak(playThrough([&] { ASSERT_TRUE(data->setPoints(longer)); })), 0.0f);
    EXPECT_GT(peak(playThrough([&] { ASSERT_TRUE(data->setPoints({10, 1})); })), 0.0f);
}

TEST_F(PlayerSafeDeletion, FreedOrReplacedLoopProgramsEndTheNoteAtTheNextStep) {
    VOK_Object *z = vokhost::call(bank, "getSampleByIdx", {1}).o;
    for (VOK_Object *each : {zone, z}) vokhost::call(each, "setLen", {100});
    for (const char *replace : {"freeSampleLoops", "allocSampleLoops"}) {
        SCOPED_TRACE(replace);
        for (VOK_Object *each : {zone, z}) {
            auto *loops = static_cast<VOK_IntArray *>(vokhost::call(each, "allocSampleLoops").o);
            loops->vokArrayAlloc(3, 0, 0, 0);
            loops->elements[0] = 0;
            loops->elements[1] = 100;
            loops->elements[2] = 0;  // endless
        }
        const std::vector<float> after = playThrough([&] { vokhost::call(zone, replace); });
        // The first zone's voices stop (and fade out); the other zone loops on.
        EXPECT_EQ(active(), 2);
        EXPECT_GT(peak(after), 0.0f);
        vokhost::call(p, "resetVoices");
    }
}

TEST_F(PlayerSafeDeletion, RemovedZonesAndDestroyedBanksSilenceTheirVoices) {
    // The zone goes with its envelopes and LFOs, which its voices play.
    giveEnvelopes(zone);
    for (const char *lfo : {"getOrCreateVolLFO", "getOrCreatePanLFO", "getOrCreateFreqLFO"})
        vokhost::call(vokhost::call(zone, lfo).o, "setStartLevel", {0.25f});
    playThrough([&] { vokhost::call(bank, "removeSample", {zone}); });
    EXPECT_EQ(active(), 2);  // one voice per note on the remaining zone
    zone = nullptr;

    // A pending start on a zone that goes is dropped with it.
    VOK_Object *rest = vokhost::call(bank, "getSampleByIdx", {0}).o;
    start(p, rest, 70);
    EXPECT_EQ(active(), 3);
    playThrough([&] {
        destroy(bank);
        bank = nullptr;
    });
    EXPECT_EQ(active(), 0);
}

TEST_F(PlayerSafeDeletion, ZonesDeletedByTheScriptAndRemovedGroupsAreForgotten) {
    VOK_Object *loose = zoneOf(wave, RATE);
    play(p, loose, 60);
    render(p, 256);
    destroy(loose);
    EXPECT_EQ(active(), 0);
    EXPECT_TRUE(allFinite(render(p, 256)));

    VOK_Object *group = make("StSampleMutexGroup");
    VOK_ValueObject *b = box(group, true);
    vokhost::call(bank, "addMutexGroup", {b});
    destroy(b);
    vokhost::call(zone, "setMutexGroup", {group});
    playThrough([&] { vokhost::call(bank, "removeMutexGroup", {group}); });
    EXPECT_EQ(vokhost::call(zone, "getMutexGroup").o, nullptr);
    EXPECT_NE(startBank(p, bank, 62), 0);
    EXPECT_TRUE(allFinite(render(p, 256)));
}

TEST_F(PlayerSafeDeletion, WaveformsFreedReallocatedOrDestroyedStopTheirVoices) {
    for (const char *what : {"free", "alloc"}) {
        SCOPED_TRACE(what);
        const std::vector<float> after = playThrough([&] {
            if (std::string(what) == "free")
                vokhost::call(wave, "free");
            else
                vokhost::call(wave, "alloc", {2, 10});
        });
        EXPECT_EQ(active(), 0);
        EXPECT_EQ(peak(after), 0.0f);
        vokhost::call(wave, "alloc", {1, RATE});
        auto *data = static_cast<VOK_FloatArray *>(vokhost::call(wave, "getSampleData").o);
        for (int i = 0; i < RATE; ++i) data->elements[i] = 1.0f;
    }

    playThrough([&] {
        destroy(wave);
        wave = nullptr;
    });
    EXPECT_EQ(active(), 0);
    EXPECT_EQ(vokhost::call(zone, "getWaveform").o, nullptr);
    // The zones play on without a waveform: silence, and nothing freed read.
    vokhost::call(p, "initStartedVoicesByKey", {startBank(p, bank, 60)});
    EXPECT_EQ(peak(render(p, 256)), 0.0f);
}

}  // namespace
