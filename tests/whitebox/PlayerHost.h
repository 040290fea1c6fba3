// A host for white-box suites of the player: the model host plus voices,
// players, waveforms, banks and float arrays, and helpers that build
// zones, banks and tables the way a script would.
#ifndef VELMORA_TESTS_PLAYERHOST_H
#define VELMORA_TESTS_PLAYERHOST_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "ModelHost.h"
#include "player/StSamplePlayer.h"

class PlayerHost : public ModelHost {
public:
    PlayerHost() {
        vok::ScriptClass<StSampleVoice>::classId = 90;
        vok::ScriptClass<StSamplePlayer>::classId = 91;
    }
    ~PlayerHost() override {
        vok::ScriptClass<StSampleVoice>::classId = 0;
        vok::ScriptClass<StSamplePlayer>::classId = 0;
    }

    VOK_Object *hostNewObjectByClassId(uint32_t id) override {
        if (VOK_Object *o = makeScriptObjectOf<StSampleVoice>(id)) return o;
        if (id == VOK_CLASSID_FLOATARRAY) return new TestFloatArray();
        return ModelHost::hostNewObjectByClassId(id);
    }
};

class PlayerFixture : public ::testing::Test {
protected:
    PlayerHost host;
    TestFloatArray table{128};
    std::vector<VOK_Object *> players, owned;

    PlayerFixture() {
        for (int n = 0; n < 128; ++n) table.elements[n] = static_cast<float>(n + 1);
    }
    ~PlayerFixture() override {
        for (VOK_Object *o : players) host.hostDeleteObject(o);
        for (VOK_Object *o : owned) host.hostDeleteObject(o);
    }

    template <typename T>
    T *keep(T *o) {
        owned.push_back(o);
        return o;
    }

    StSamplePlayer *player(int32_t voices) {
        auto *p = ModelHost::make<StSamplePlayer>();
        p->allocVoices(voices);
        p->setDefaultFreqTable(&table);
        players.push_back(p);
        return p;
    }

    // A zone that sounds once started: 1000 frames of a waveform-less area.
    static StSample *newZone(int32_t maxVoices = 4) {
        StSample *z = ModelHost::make<StSample>();
        z->len = 1000;
        z->volume = 1.0f;
        z->maxVoices = maxVoices;
        return z;
    }
    StSample *zone(int32_t maxVoices = 4) { return keep(newZone(maxVoices)); }

    // A bank owning new zones whose key ranges (note-on filters on) are the
    // given windows.
    StSampleBank *bank(std::initializer_list<std::pair<float, float>> keyWindows, int32_t maxVoices = 1) {
        StSampleBank *b = keep(ModelHost::make<StSampleBank>());
        b->maxVoices = maxVoices;
        for (const auto &w : keyWindows) add(b, newZone(), w.first, w.second);
        return b;
    }
    static void add(StSampleBank *b, StSample *z, float lo, float hi) {
        StRange *r = z->getOrCreateKeyRange();
        r->setLo(lo);
        r->setHi(hi);
        r->setEnableNoteOnFilter(1);
        VOK_ValueObject box;
        box.classId = VOK_CLASSID_VALUEOBJECT;
        box.value.setObject(z, 1);
        b->addSample(&box);
    }

    static int32_t start(StSamplePlayer *p, StSample *z, int32_t note) {
        return p->startSample(z, nullptr, note, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    }
    static int32_t start(StSamplePlayer *p, StSampleBank *b, int32_t note) {
        return p->startSampleBank(b, nullptr, note, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    }
    // Starts and makes the note sound at once.
    static int32_t play(StSamplePlayer *p, StSample *z, int32_t note) {
        const int32_t k = start(p, z, note);
        p->initStartedVoicesByKey(k);
        return k;
    }
    static int32_t play(StSamplePlayer *p, StSampleBank *b, int32_t note) {
        const int32_t k = start(p, b, note);
        p->initStartedVoicesByKey(k);
        return k;
    }

    // Voice indices of a key, in pool order.
    static std::vector<int> voicesOf(const StSamplePlayer *p, int32_t key) {
        std::vector<int> out;
        for (uint32_t i = 0; i < p->numVoices; ++i)
            if (p->voices[i]->voiceKey == key) out.push_back(static_cast<int>(i));
        return out;
    }
    static bool fading(const StSampleVoice *v) { return v->sounding == 0 && v->declickLeft > 0 && v->voiceKey != 0; }
    static bool pending(const StSampleVoice *v) { return v->startBlock.startPending != 0; }
};

#endif
