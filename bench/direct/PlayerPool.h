// A player on one bank of one looping mono zone of the voice pool's noise
// waveform, with notes started through startSampleBank and rendered with
// the player's render, as a script drives it: the pool's own cost (voice
// allocation, the pass over the pool) is part of every figure.
#ifndef VELMORA_BENCH_PLAYERPOOL_H
#define VELMORA_BENCH_PLAYERPOOL_H

#include <chrono>

#include "VoicePool.h"
#include "player/StSamplePlayer.h"

class PlayerPool : public VoicePool {
public:
    explicit PlayerPool(uint32_t poolSize) : VoicePool(1) {
        loopWholeWave();
        // No limit of the zone or bank ends a note; the pool alone decides.
        zone->maxVoices = 1000;
        bank = VoiceHost::make<StSampleBank>();
        bank->maxVoices = 1000;
        VOK_ValueObject box;
        box.classId = VOK_CLASSID_VALUEOBJECT;
        box.value.setObject(zone, 1);
        bank->addSample(&box);
        zone = nullptr;  // the bank's now
        player = VoiceHost::make<StSamplePlayer>();
        player->allocVoices(static_cast<int32_t>(poolSize));
        player->setDefaultMixRate(44100.0f);
    }

    ~PlayerPool() {
        host.hostDeleteObject(player);
        host.hostDeleteObject(bank);
    }

    // One note over two octaves, panned left, centre or right.
    int32_t play(uint32_t n) {
        const int32_t key = player->startSampleBank(bank, table, 48 + static_cast<int32_t>(n % 24), 1.0f, 0.0f, 1.0f,
                                                    static_cast<float>(n % 3) - 1.0f, 0.0f);
        player->initStartedVoicesByKey(key);
        return key;
    }
    void render() { player->render(&buffer); }

    // Seconds one more note start takes with the voices busy as they are:
    // a start that finds a free voice gives it back at once (untimed), in a
    // full pool each start steals. A render every eight starts keeps the
    // voices moving.
    double timeNoteStart() {
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t key = play(started);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (player->getNumActiveVoices() > busy) {
            for (uint32_t i = 0; i < player->numVoices; ++i)
                if (player->voices[i]->voiceKey == key) player->voices[i]->resetVoice();
        }
        if (++started % 8 == 0) render();
        return seconds;
    }

    // Starts `count` notes that sound from now on.
    void playNotes(uint32_t count) {
        for (uint32_t n = 0; n < count; ++n) play(n);
        busy = player->getNumActiveVoices();
    }

    StSampleBank *bank = nullptr;
    StSamplePlayer *player = nullptr;
    int32_t busy = 0;
    uint32_t started = 0;
};

#endif
