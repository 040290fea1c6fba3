// One thread plays the instrument (starts, live updates, note-offs, zone
// edits, modulation deleted and made again) while another renders without
// pause, as a script thread and an audio thread do. Nothing may crash, the
// sanitizer builds must stay quiet and every rendered sample is finite.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "PlayerTestSupport.h"
#include "vokhost/Envelope.h"

namespace {

class PlayerConcurrency : public PlayerTest {
protected:
    // Each test plays a bank of zones over one steady waveform.
    void SetUp() override {
        PlayerTest::SetUp();
        table = freqTable();
        wave = dcWaveform(RATE / 4, 0.5f);
        bank = make("StSampleBank");
    }
    void TearDown() override {
        destroy(bank);
        destroy(wave);
        destroy(table);
        PlayerTest::TearDown();
    }

    VOK_FloatArray *table = nullptr;
    VOK_Object *wave = nullptr;
    VOK_Object *bank = nullptr;

    // Renders the player without pause on a thread of its own until stop().
    class AudioThread {
    public:
        AudioThread(PlayerConcurrency &test, VOK_Object *player)
            : AudioThread(test, [player](VOK_FloatArray *buf) { vokhost::call(player, "render", {buf}); }) {}
        AudioThread(PlayerConcurrency &test, std::function<void(VOK_FloatArray *)> render)
            : thread([this, &test, render] {
                  VOK_FloatArray *buf = test.floatArray(2 * 256);
                  while (!done.load()) {
                      for (uint32_t i = 0; i < buf->numElements; ++i) buf->elements[i] = 0.0f;
                      render(buf);
                      for (uint32_t i = 0; i < buf->numElements; ++i)
                          if (!std::isfinite(buf->elements[i])) nonFinite.fetch_add(1);
                      blocks.fetch_add(1);
                  }
                  test.destroy(buf);
              }) {}
        void stop() {
            done.store(true);
            thread.join();
        }
        std::atomic<bool> done{false};
        std::atomic<long> blocks{0}, nonFinite{0};

    private:
        std::thread thread;
    };

    // Stops the audio thread: it rendered, every sample finite, and neither
    // thread left the model lock held.
    void finish(AudioThread &audio) {
        audio.stop();
        EXPECT_GT(audio.blocks.load(), 0);
        EXPECT_EQ(audio.nonFinite.load(), 0);
        EXPECT_EQ(host->lockDepth(modelMutex()), 0);
    }
};

TEST_F(PlayerConcurrency, ScriptThreadPlaysWhileTheAudioThreadRenders) {
    vokhost::call(bank, "setMaxVoices", {6});
    // A key split, and a layer over the whole keyboard with a vibrato.
    const std::pair<float, float> windows[] = {{0, 59}, {60, 127}, {0, 127}};
    for (const auto &w : windows) {
        VOK_Object *z = zoneOf(wave, RATE / 4);
        VOK_Object *r = vokhost::call(z, "getOrCreateKeyRange").o;
        vokhost::call(r, "setLo", {w.first});
        vokhost::call(r, "setHi", {w.second});
        vokhost::call(r, "setEnableNoteOnFilter", {1});
        addTo(bank, z);
    }
    VOK_Object *layer = vokhost::call(bank, "getSampleByIdx", {2}).o;
    VOK_Object *p = player(16, table);

    AudioThread audio(*this, p);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int32_t previous = 0;
    for (int step = 0; std::chrono::steady_clock::now() < until || step < 200; ++step) {
        const int32_t note = 36 + (step * 7) % 60;
        const int32_t key = startBank(p, bank, note);
        vokhost::call(p, "initStartedVoicesByKey", {key});
        vokhost::call(p, "updateVolByKey", {key, 0.5f + 0.5f * static_cast<float>(step % 2)});
        vokhost::call(p, "updatePanByKey", {key, static_cast<float>(step % 3) - 1.0f});
        vokhost::call(p, "updateFreq", {static_cast<float>(step % 5) * 0.1f});
        vokhost::call(p, "updateCycleLen", {step % 4 == 0 ? 0.5f : 1.0f});
        vokhost::call(p, "updateLFOFreqLvl", {0.5f});
        if (previous != 0) vokhost::call(p, "noteOffByKey", {previous, 0.0f});
        previous = key;

        vokhost::call(layer, "setVolume", {0.25f + 0.05f * static_cast<float>(step % 10)});
        vokhost::call(layer, "setTranspose", {static_cast<float>(step % 3)});
        switch (step % 8) {
        case 0:
            vokhost::call(vokhost::call(layer, "getOrCreateFreqLFO").o, "setDelay", {0.0f});
            break;
        case 3:
            vokhost::call(layer, "deleteFreqLFO");
            break;
        case 5: {
            auto *loops = static_cast<VOK_IntArray *>(vokhost::call(layer, "allocSampleLoops").o);
            (void)loops;  // empty: the note ends at the end of its area
            break;
        }
        case 6:
            vokhost::call(layer, "freeSampleLoops");
            break;
        case 7:
            if (step % 64 == 7) vokhost::call(p, "allNotesOff");
            break;
        default:
            break;
        }
        callI(p, "getNumActiveVoices");
        std::this_thread::yield();
    }
    finish(audio);
    vokhost::call(p, "resetVoices");
    EXPECT_EQ(callI(p, "getNumActiveVoices"), 0);
    EXPECT_EQ(host->lockDepth(modelMutex()), 0);

    destroy(p);
}

// The setters that take no lock by design (and the voice's own factor
// setters, which lock only voiceMutex) change what the render reads while
// it reads it: every such field must be read and written whole.
TEST_F(PlayerConcurrency, LockFreeSettersRunDuringRenders) {
    vokhost::call(bank, "setMaxVoices", {8});
    addTo(bank, zoneOf(wave, RATE / 4));
    VOK_Object *zone = vokhost::call(bank, "getSampleByIdx", {0}).o;
    vokhost::call(zone, "setMaxVoices", {8});
    vokhost::call(zone, "setEnableTimedLoop", {1});
    VOK_Object *range = vokhost::call(zone, "getOrCreateKeyRange").o;
    vokhost::call(range, "setHi", {127.0f});
    VOK_Object *adsr = vokhost::call(zone, "getOrCreateVolADSR").o;
    auto *sustain = static_cast<vokhost::Envelope *>(vokhost::call(adsr, "getOrCreateEnvSustainData").o);
    ASSERT_TRUE(sustain->setPoints({50, 1, 50, 0.5}));
    VOK_Object *stage = vokhost::call(adsr, "getEnvSustain").o;
    // A pan envelope whose sustain stage goes and comes back while voices
    // move on to it on the audio thread.
    VOK_Object *panADSR = vokhost::call(zone, "getOrCreatePanADSR").o;
    vokhost::call(panADSR, "setTimescale", {1.0f});
    auto *attack = static_cast<vokhost::Envelope *>(vokhost::call(panADSR, "getOrCreateEnvAttackData").o);
    ASSERT_TRUE(attack->setPoints({0, 0, 2, 1}));
    VOK_Object *lfo = vokhost::call(zone, "getOrCreateFreqLFO").o;
    VOK_Object *p = player(8, table);
    for (int note = 60; note < 64; ++note) vokhost::call(p, "initStartedVoicesByKey", {startBank(p, bank, note)});
    VOK_Object *voice = vokhost::call(p, "getVoice", {0}).o;

    // {object, method, two values the step alternates between}
    struct Setter {
        VOK_Object *object;
        const char *method;
        float a, b;
    };
    const Setter floats[] = {
        {lfo, "setFreq", 5.0f, 7.0f},          {lfo, "setPhase", 0.0f, 0.5f},
        {lfo, "setPulseWidth", 0.3f, 0.6f},    {lfo, "setDelay", 0.0f, 2.0f},
        {lfo, "setFadeInTime", 5.0f, 10.0f},   {lfo, "setStartLevel", 0.0f, 0.2f},
        {lfo, "setFadedLevel", 0.5f, 1.0f},    {lfo, "setDcOffset", 0.0f, 0.1f},
        {adsr, "setIntensity", 0.5f, 1.0f},    {adsr, "setLevel", 0.5f, 1.0f},
        {adsr, "setTimescale", 1.0f, 2.0f},    {stage, "setIntensity", 0.5f, 1.0f},
        {stage, "setTimescale", 1.0f, 2.0f},   {range, "setLo", 0.0f, 1.0f},
        {range, "setHi", 126.0f, 127.0f},      {range, "setFadeInOff", 0.0f, 1.0f},
        {range, "setFadeOutOff", 0.0f, 1.0f},  {bank, "setTranspose", 0.0f, 1.0f},
        {wave, "setBaseFrequency", 440.0f, 441.0f}, {wave, "setSampleRate", 48000.0f, 47999.0f},
        {voice, "setTimedLoopBase", 100.0f, 200.0f}, {voice, "setLFOFreqSpd", 1.0f, 2.0f},
        {voice, "setLFOFreqLvl", 0.5f, 1.0f},  {voice, "setADSRVolSpd", 1.0f, 2.0f},
        {voice, "setADSRVolLvl", 0.5f, 1.0f},  {voice, "setADSRVolInt", 0.5f, 1.0f},
        {voice, "setAVolSpd", 1.0f, 2.0f},     {voice, "setSVolSpd", 1.0f, 2.0f},
        {voice, "setRVolSpd", 1.0f, 2.0f},
    };
    const Setter ints[] = {
        {lfo, "setType", 0, 3},
        {adsr, "setEnableAbsoluteLevels", 0, 1},
        {range, "setEnableNoteOnFilter", 0, 1},
        {zone, "setEnabled", 1, 1},
        {zone, "setInterpolType", 0, 1},
        {zone, "setEnableStaticCyclelen", 0, 1},
        {zone, "setEnableAbsoluteTimestretch", 0, 1},
        {zone, "setTimestretchInterpolType", 0, 1},
        {voice, "setJumpToLoop", -1, 0},
    };

    AudioThread audio(*this, p);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int step = 0; std::chrono::steady_clock::now() < until || step < 200; ++step) {
        const bool odd = step % 2 != 0;
        for (const Setter &s : floats) vokhost::call(s.object, s.method, {odd ? s.b : s.a});
        for (const Setter &s : ints) vokhost::call(s.object, s.method, {static_cast<int32_t>(odd ? s.b : s.a)});
        callF(wave, "uiGetLastPlayedOffset");
        if (step % 8 == 0) vokhost::call(p, "initStartedVoicesByKey", {startBank(p, bank, 60 + step % 12)});
        if (step % 8 == 4) vokhost::call(panADSR, "deleteEnvSustain");
        if (step % 8 == 6) vokhost::call(panADSR, "getOrCreateEnvSustain");
        std::this_thread::yield();
    }
    finish(audio);
    destroy(p);
}

// A voice rendered on its own, as a script may render one, holds the model
// lock as the player's render pass does: the script thread's zone edits
// wait for the call instead of changing what it reads.
TEST_F(PlayerConcurrency, AVoiceRenderedOnItsOwnSeesZoneEditsWhole) {
    addTo(bank, zoneOf(wave, RATE / 4));
    VOK_Object *zone = vokhost::call(bank, "getSampleByIdx", {0}).o;
    VOK_Object *p = player(4, table);
    vokhost::call(p, "initStartedVoicesByKey", {startBank(p, bank, 60)});
    VOK_Object *voice = vokhost::call(p, "getVoice", {0}).o;

    AudioThread audio(*this, [voice](VOK_FloatArray *buf) { vokhost::call(voice, "render", {buf, 0.5f}); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (int step = 0; std::chrono::steady_clock::now() < until || step < 200; ++step) {
        vokhost::call(zone, "setVolume", {0.25f + 0.05f * static_cast<float>(step % 10)});
        vokhost::call(zone, "setPan", {static_cast<float>(step % 3) - 1.0f});
        vokhost::call(zone, "setTranspose", {static_cast<float>(step % 3)});
        std::this_thread::yield();
    }
    finish(audio);
    destroy(p);
}

// An embedding host's control thread reaches what the render reads through
// host classes and through the pooled voices themselves: envelope curves
// rewritten (in place, and grown into new storage), arrays reallocated (the
// frequency table, a waveform's frames), voices of the pool started,
// restarted, retriggered, stopped and reset directly, their live values read
// back, while they play.
TEST_F(PlayerConcurrency, ControlThreadReachesWhatVoicesReadThroughTheHost) {
    auto *frames = static_cast<VOK_FloatArray *>(vokhost::call(wave, "getSampleData").o);
    addTo(bank, zoneOf(wave, RATE / 4));
    VOK_Object *zone = vokhost::call(bank, "getSampleByIdx", {0}).o;
    vokhost::call(zone, "setVolumeRampSteps", {2});
    VOK_Object *adsr = vokhost::call(zone, "getOrCreateVolADSR").o;
    auto *attack = static_cast<vokhost::Envelope *>(vokhost::call(adsr, "getOrCreateEnvAttackData").o);
    auto *sustain = static_cast<vokhost::Envelope *>(vokhost::call(adsr, "getOrCreateEnvSustainData").o);
    ASSERT_TRUE(attack->setPoints({0, 0, 3, 1}));
    ASSERT_TRUE(sustain->setPoints({2, 1, 2, 0.5}));
    VOK_Object *lfo = vokhost::call(zone, "getOrCreateFreqLFO").o;
    vokhost::call(lfo, "setFreq", {5.0f});
    const int32_t VOICES = 6;
    VOK_Object *p = player(VOICES, table);
    for (int note = 60; note < 60 + VOICES; ++note) vokhost::call(p, "initStartedVoicesByKey", {startBank(p, bank, note)});

    // Curves of every length, and now and then one that outgrows all storage so far.
    const std::vector<double> curves[] = {
        {1, 1, 1, 0.25}, {2, 0.5, 1, 1, 1, 0.5}, {1, 1}, {3, 0.75, 3, 1, 3, 0.5, 3, 0.25}, {},
    };
    int step = 0;
    VOK_Object *v = nullptr;
    const std::function<void()> actions[] = {
        [&] {
            vokhost::call(v, "startVoice", {zone, table, static_cast<float>(RATE), 60 + step % 12, 1.0f, 0.0f, 1.0f,
                                            0.0f, 0.0f});
        },
        [&] { vokhost::call(v, "restartVoice"); },
        [&] { vokhost::call(v, "setRetrigMask", {step % 8 == 2 ? 0xFF : 0x11}); },
        [&] { vokhost::call(v, step % 3 == 0 ? "softStopVoice" : "stopVoice"); },
        [&] { vokhost::call(v, "noteOff", {0.0f}); },
        [&] { vokhost::call(v, "resetVoice"); },
        [&] {
            for (const char *getter : {"getVol", "getPan", "getFreq", "getMod", "getTimestretch", "getSampleOff",
                                       "getCycleLen", "getSampleShift", "getAltVolume"})
                callF(v, getter);
            vokhost::call(v, "PrintDebugStats");
        },
        [&] { table->vokArrayRealloc(step % 2 == 0 ? 256 : 128, 0, 0, 0); },
        [&] { frames->vokArrayAlloc(RATE / 4, 0, 0, 0); },  // the notes play on, in silence
        [&] { vokhost::call(p, "initStartedVoicesByKey", {startBank(p, bank, 60 + step % 12)}); },
    };
    host->takeConsole();
    host->setConsoleEcho(false);

    AudioThread audio(*this, p);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    for (; std::chrono::steady_clock::now() < until || step < 300; ++step) {
        ASSERT_TRUE(sustain->setPoints(curves[step % 5]));
        ASSERT_TRUE(attack->setPoints(curves[(step + 2) % 5]));
        if (step % 50 == 49) {
            ASSERT_TRUE(sustain->setPoints(std::vector<double>(8 + step / 10, 1.0)));
        }
        v = vokhost::call(p, "getVoice", {step % VOICES}).o;
        actions[step % (sizeof actions / sizeof actions[0])]();
        // Every start becomes a note again before the next round.
        if (step % 10 == 9) vokhost::call(p, "initStartedVoicesByKey", {startBank(p, bank, 60 + step % 12)});
        std::this_thread::yield();
    }
    finish(audio);
    destroy(p);
}

}  // namespace
