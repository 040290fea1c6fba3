// One thread plays the instrument (starts, live updates, note-offs, zone
// edits, modulation deleted and made again) while another renders without
// pause, as a script thread and an audio thread do. Nothing may crash, the
// sanitizer builds must stay quiet and every rendered sample is finite.
#include <atomic>
#include <chrono>
#include <thread>

#include "PlayerTestSupport.h"

namespace {

using PlayerConcurrency = PlayerTest;

TEST_F(PlayerConcurrency, ScriptThreadPlaysWhileTheAudioThreadRenders) {
    VOK_FloatArray *table = freqTable();
    VOK_Object *wave = dcWaveform(RATE / 4, 0.5f);
    VOK_Object *bank = make("StSampleBank");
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

    std::atomic<bool> done{false};
    std::atomic<long> blocks{0}, nonFinite{0};
    std::thread audio([&] {
        VOK_FloatArray *buf = floatArray(2 * 256);
        while (!done.load()) {
            for (uint32_t i = 0; i < buf->numElements; ++i) buf->elements[i] = 0.0f;
            vokhost::call(p, "render", {buf});
            for (uint32_t i = 0; i < buf->numElements; ++i)
                if (!std::isfinite(buf->elements[i])) nonFinite.fetch_add(1);
            blocks.fetch_add(1);
        }
        destroy(buf);
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int32_t previous = 0;
    for (int step = 0; std::chrono::steady_clock::now() < until || step < 200; ++step) {
        const int32_t note = 36 + (step * 7) % 60;
        const int32_t key = startBank(p, bank, note);
        vokhost::call(p, "initStartedVoicesByKey", {key});
        vokhost::call(p, "updateVolByKey", {key, 0.5f + 0.5f * (step % 2)});
        vokhost::call(p, "updatePanByKey", {key, (step % 3) - 1.0f});
        vokhost::call(p, "updateFreq", {static_cast<float>(step % 5) * 0.1f});
        vokhost::call(p, "updateCycleLen", {step % 4 == 0 ? 0.5f : 1.0f});
        vokhost::call(p, "updateLFOFreqLvl", {0.5f});
        if (previous != 0) vokhost::call(p, "noteOffByKey", {previous, 0.0f});
        previous = key;

        vokhost::call(layer, "setVolume", {0.25f + 0.05f * (step % 10)});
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
    done.store(true);
    audio.join();

    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(nonFinite.load(), 0);
    vokhost::call(p, "resetVoices");
    EXPECT_EQ(callI(p, "getNumActiveVoices"), 0);
    EXPECT_EQ(host->lockDepth(modelMutex()), 0);

    destroy(p);
    destroy(bank);
    destroy(wave);
    destroy(table);
}

}  // namespace
