// Golden renders: instruments played through the player for a few hundred
// milliseconds, each output compared bit for bit with a recorded hash.
// Together the scenes reach every render path (the mono run, the general
// path, stereo, both interpolations, loop programs, timed and one-shot
// loops, delays, ramps, envelopes, LFOs, range crossfades, timestretch,
// offset jumps, player-wide updates, polyphony). A change to the render
// code must leave every hash as it is: speed never changes the sound. A
// hash that changed on purpose says beside it what it was and why.
//
// A failing scene prints the hash it rendered; a new scene is recorded by
// running it once with 0 as its expected hash.
//
// A failing scene also measures its change. Every scene that renders its
// hash keeps its render in the build tree as the reference of that hash
// (golden/<hash>.wav); a scene that renders another hash writes its render
// beside them (golden/<scene>.wav) and reports, against the reference of
// the hash it should have rendered, the first frame that differs, the
// largest difference and the SNR. So a change measures itself in a tree
// that ran the suite before it; in a fresh tree, run the suite once on the
// code that renders the recorded hashes (or point VELMORA_GOLDEN_DIR at a
// tree that did).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "PlayerTestSupport.h"
#include "StereoTake.h"
#include "vokhost/Envelope.h"

namespace {

constexpr uint32_t BUFFER_FRAMES = 256;

// FNV-1a over the bit patterns of the output floats.
class BitHash {
public:
    void add(const float *v, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &v[i], sizeof bits);
            for (int b = 0; b < 4; ++b) {
                h = (h ^ ((bits >> (8 * b)) & 0xFFu)) * 0x100000001B3ull;
            }
        }
    }
    uint64_t value() const { return h; }

private:
    uint64_t h = 0xCBF29CE484222325ull;
};

// Scenes are plain functions of the fixture, so everything here is public.
class GoldenRenderTest : public PlayerTest {
public:
    using ModuleTest::callF;
    using ModuleTest::callI;
    using ModuleTest::destroy;
    using ModuleTest::make;
    using PlayerTest::floatArray;

    void SetUp() override {
        PlayerTest::SetUp();
        // Equal temperament by repeated exact multiplication, so that every
        // build computes the same table.
        table = floatArray(128);
        double hz = 440.0;
        for (int n = 69; n < 128; ++n, hz *= 1.0594630943592953) table->elements[n] = static_cast<float>(hz);
        hz = 440.0;
        for (int n = 69; n >= 0; --n, hz /= 1.0594630943592953) table->elements[n] = static_cast<float>(hz);
        out = floatArray(2 * BUFFER_FRAMES);
        p = player(16, table);
    }

    // frames x channels of a saw with a period of `period` frames plus
    // noise, at 44.1 kHz, based on 440 Hz; every value exact in a float.
    VOK_Object *wave(int32_t channels, int32_t frames, int32_t period = 100) {
        VOK_Object *w = make("StWaveform");
        vokhost::call(w, "alloc", {channels, frames});
        auto *data = static_cast<VOK_FloatArray *>(vokhost::call(w, "getSampleData").o);
        uint32_t seed = 12345;
        for (int32_t i = 0; i < frames; ++i) {
            for (int32_t c = 0; c < channels; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const float noise = static_cast<float>(static_cast<int32_t>(seed >> 20) - 2048) / 16384.0f;
                const int32_t phase = (i + 37 * c) % period;
                const float saw = static_cast<float>(2 * phase - period) / static_cast<float>(period);
                data->elements[i * channels + c] = 0.5f * saw + noise;
            }
        }
        vokhost::call(w, "setSampleRate", {44100.0f});
        vokhost::call(w, "setBaseFrequency", {440.0f});
        waves.push_back(w);
        return w;
    }

    VOK_Object *zone(VOK_Object *w, int32_t len) {
        VOK_Object *z = zoneOf(w, len);
        zones.push_back(z);
        return z;
    }
    // A zone the bank owns from now on.
    VOK_Object *bankZone(VOK_Object *bank, VOK_Object *w, int32_t len) {
        VOK_Object *z = zoneOf(w, len);
        addTo(bank, z);
        return z;
    }
    VOK_Object *bank() {
        VOK_Object *b = make("StSampleBank");
        banks.push_back(b);
        return b;
    }

    static void set(VOK_Object *o, const char *method, vokhost::Arg v) { vokhost::call(o, method, {v}); }
    static VOK_Object *get(VOK_Object *o, const char *method) { return vokhost::call(o, method).o; }

    static void loops(VOK_Object *z, std::initializer_list<int32_t> words) {
        auto *a = static_cast<VOK_IntArray *>(get(z, "allocSampleLoops"));
        a->vokArrayAlloc(static_cast<uint32_t>(words.size()), 0, 0, 0);
        uint32_t i = 0;
        for (int32_t w : words) a->elements[i++] = w;
    }
    static int32_t op(int32_t operation, int32_t var, int32_t value) { return operation | (var << 24) | value; }

    // Attack, sustain and release curves of (duration ms, level) pairs.
    static void adsr(VOK_Object *a, std::vector<double> attack, std::vector<double> sustain,
                     std::vector<double> release, float intensity = 1.0f) {
        set(a, "setTimescaleMillisec", 1.0f);
        set(a, "setIntensity", intensity);
        const std::pair<const char *, std::vector<double> *> stages[] = {
            {"getOrCreateEnvAttackData", &attack},
            {"getOrCreateEnvSustainData", &sustain},
            {"getOrCreateEnvReleaseData", &release}};
        for (const auto &s : stages) {
            auto *e = static_cast<vokhost::Envelope *>(get(a, s.first));
            e->setPoints(*s.second);
            e->interpolation = 1;
        }
    }
    static void lfo(VOK_Object *l, int32_t type, float hz, float level) {
        set(l, "setType", type);
        set(l, "setFreq", hz);
        set(l, "setStartLevel", level);
        set(l, "setFadedLevel", level);
    }
    static void range(VOK_Object *r, float lo, float hi, float fadeIn, float fadeOut) {
        set(r, "setLo", lo);
        set(r, "setHi", hi);
        set(r, "setFadeInOff", fadeIn);
        set(r, "setFadeOutOff", fadeOut);
        set(r, "setEnableNoteOnFilter", 1);
    }

    // Starts a note on a zone or a bank and makes it sound.
    int32_t note(VOK_Object *what, int32_t n, float velocity = 1.0f, float vol = 1.0f, float pan = 0.0f,
                 float mod = 0.0f, float freq = 0.0f) {
        const bool isBank = std::string(what->vokClassName()) == "StSampleBank";
        const int32_t k = callI(p, isBank ? "startSampleBank" : "startSample",
                                {what, nullptr, n, velocity, mod, vol, pan, freq});
        vokhost::call(p, "initStartedVoicesByKey", {k});
        return k;
    }
    void off(int32_t key) { vokhost::call(p, "noteOffByKey", {key, 0.0f}); }
    void update(const char *method, vokhost::Arg v) { vokhost::call(p, method, {v}); }
    void update(const char *method, int32_t key, vokhost::Arg v) { vokhost::call(p, method, {key, v}); }

    // Renders `buffers` buffers of 256 frames, calling at(i) before buffer
    // i, and adds each buffer to the hash.
    void render(int buffers, const std::function<void(int)> &at = {}) {
        for (int i = 0; i < buffers; ++i) {
            if (at) at(i);
            for (uint32_t k = 0; k < 2 * BUFFER_FRAMES; ++k) out->elements[k] = 0.0f;
            vokhost::call(p, "render", {out});
            hash.add(out->elements, 2 * BUFFER_FRAMES);
            rendered.insert(rendered.end(), out->elements, out->elements + 2 * BUFFER_FRAMES);
            for (uint32_t k = 0; k < 2 * BUFFER_FRAMES; ++k) peak = std::fmax(peak, std::fabs(out->elements[k]));
        }
    }

    VOK_FloatArray *table = nullptr;
    VOK_FloatArray *out = nullptr;
    VOK_Object *p = nullptr;
    std::vector<VOK_Object *> waves, zones, banks;
    BitHash hash;
    std::vector<float> rendered;
    float peak = 0.0f;

    using Scene = std::function<void(GoldenRenderTest &)>;
    struct Golden {
        std::string name;
        uint64_t hash;
        Scene play;
    };
    // Plays one scene on a fresh player and checks its hash.
    void check(const Golden &g) {
        SCOPED_TRACE(g.name);
        hash = BitHash();
        rendered.clear();
        peak = 0.0f;
        callI(p, "allocVoices", {16});
        vokhost::call(p, "setDefaultMixRate", {48000.0f});
        vokhost::call(p, "setVolume", {8.0f});
        vokhost::call(p, "setPolyMode", {0});
        g.play(*this);
        EXPECT_GT(peak, 0.01f) << "a scene that renders silence shows nothing";
        const std::string change = measure(g);
        EXPECT_EQ(hash.value(), g.hash) << g.name << " rendered " << hex(hash.value()) << change;
        for (VOK_Object *o : zones) destroy(o);
        for (VOK_Object *o : banks) destroy(o);
        for (VOK_Object *o : waves) destroy(o);
        zones.clear();
        banks.clear();
        waves.clear();
    }
    static std::string hex(uint64_t h) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(h));
        return text;
    }
    static std::string goldenDir() {
        const char *dir = std::getenv("VELMORA_GOLDEN_DIR");
        return dir != nullptr && *dir != 0 ? dir : VELMORA_GOLDEN_DIR;
    }
    // Keeps the render as the reference of its hash, or, when the scene
    // rendered another hash, writes it and says how it differs from the
    // reference of the recorded one.
    std::string measure(const Golden &g) {
        const std::string dir = goldenDir();
        if (!take::makeDirs(dir)) return "; no directory " + dir + " to keep renders in";
        const uint32_t rate = static_cast<uint32_t>(callF(p, "getDefaultMixRate"));
        const std::string own = dir + "/" + hex(hash.value()) + ".wav";
        if (hash.value() == g.hash) {
            FILE *f = std::fopen(own.c_str(), "rb");
            if (f != nullptr)
                std::fclose(f);
            else
                take::write(own, rendered, rate);
            return {};
        }
        std::string name;
        for (char c : g.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
        const std::string path = dir + "/" + name + ".wav";
        std::string text = "; written to " + (take::write(path, rendered, rate) ? path : "nothing (" + path + ")");
        std::vector<float> ref;
        const std::string refPath = dir + "/" + hex(g.hash) + ".wav";
        if (!take::read(refPath, ref)) return text + "; no reference " + refPath + " to measure against";
        const take::Difference d = take::compare(rendered, ref);
        char line[256];
        std::snprintf(line, sizeof line,
                      "; against %s: %zu of %zu samples differ from frame %zu on, the largest by %.3g at frame %zu, "
                      "SNR %.1f dB%s",
                      refPath.c_str(), d.differing, d.samples, d.firstFrame, d.largest, d.largestFrame, d.snr,
                      rendered.size() != ref.size() ? " (the lengths differ)" : "");
        return text + line;
    }
    void checkAll(const std::vector<Golden> &scenes) {
        for (const Golden &g : scenes) check(g);
        destroy(p);
        destroy(out);
        destroy(table);
    }
};

using T = GoldenRenderTest;

// A chord of four notes at constant pitch and gain on a looping zone.
void chord(T &t, int32_t channels, int32_t interpolation, float mixRate) {
    VOK_Object *z = t.zone(t.wave(channels, 20000), 20000);
    T::set(z, "setInterpolType", interpolation);
    T::loops(z, {1000, 7000, 0});
    vokhost::call(t.p, "setDefaultMixRate", {mixRate});
    t.note(z, 57, 1.0f, 0.7f, -0.6f);
    t.note(z, 64, 1.0f, 0.5f, 0.0f);
    t.note(z, 69, 1.0f, 0.6f, 0.4f);
    t.note(z, 76, 1.0f, 0.4f, 1.0f);
    t.render(60);
}

TEST_F(GoldenRenderTest, ResamplingPaths) {
    checkAll({
        {"mono linear", 0xb07175a6a40fd7f8, [](T &t) { chord(t, 1, 1, 48000.0f); }},
        {"mono nearest", 0xd6ead74c6d67e8f4, [](T &t) { chord(t, 1, 0, 48000.0f); }},
        {"stereo linear", 0xa7a522335811534c, [](T &t) { chord(t, 2, 1, 48000.0f); }},
        {"stereo nearest", 0x5259f169f178f966, [](T &t) { chord(t, 2, 0, 48000.0f); }},
        // Was 0xe2dac0baa68a9194: the highest note's last frame of the
        // initial area interpolates into the loop's first (one sample, by 0.099).
        {"mono linear, 44.1 kHz blocks of 44 and 45 frames", 0xb289a9e58650b620, [](T &t) { chord(t, 1, 1, 44100.0f); }},
        // Was 0x44861ed7bef19fdd: two notes' last frames of the initial area
        // interpolate into the loop's first (four samples, by at most 0.059).
        {"stereo linear, 22.05 kHz", 0xb91f5e4f70108c6c, [](T &t) { chord(t, 2, 1, 22050.0f); }},
        {"transposed zone and bank, fractional notes", 0xf0634cf6f884e5ab,
         [](T &t) {
             VOK_Object *b = t.bank();
             T::set(b, "setTranspose", -2.0f);
             VOK_Object *z = t.bankZone(b, t.wave(1, 20000), 20000);
             T::set(z, "setTranspose", 3.5f);
             T::loops(z, {0, 20000, 0});
             t.note(b, 60, 1.0f, 1.0f, 0.0f, 0.0f, 0.25f);
             t.note(b, 67, 1.0f, 1.0f, 0.5f, 0.0f, -0.3f);
             t.render(60);
         }},
        // Was 0xb724ac96b52399d1: read backwards, the area's start wraps to
        // its end, whose last frame now interpolates into its first (two
        // samples, by 0.001).
        {"a table of negative frequencies reads backwards", 0xc0aa71e5dd0c3531,
         [](T &t) {
             VOK_FloatArray *down = t.floatArray(128);
             for (int n = 0; n < 128; ++n) down->elements[n] = -t.table->elements[n];
             VOK_Object *z = t.zone(t.wave(1, 20000), 20000);
             T::loops(z, {2000, 9000, 0});
             VOK_Object *y = t.zone(t.wave(1, 20000), 6000);
             for (VOK_Object *zone : {z, y}) {
                 const int32_t k = t.callI(t.p, "startSample", {zone, down, 69, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f});
                 vokhost::call(t.p, "initStartedVoicesByKey", {k});
             }
             t.render(40);
             t.destroy(down);
         }},
        {"one-shot zone to its end, with and without the end fade", 0xd4e950d013ed9e9a,
         [](T &t) {
             VOK_Object *faded = t.zone(t.wave(1, 8000), 6000);
             VOK_Object *plain = t.zone(t.wave(2, 8000), 6000);
             T::set(faded, "setOffset", 1000);
             T::set(plain, "setEnableTimedLoopFade", 0);
             t.note(faded, 69);
             t.note(plain, 62, 1.0f, 1.0f, 0.3f);
             t.render(60);
         }},
        {"area reaching past the waveform's data", 0x17a4e6024a85b391,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 3000), 5000);
             T::set(z, "setOffset", 500);
             T::loops(z, {500, 4000, 0});
             t.note(z, 72);
             t.render(40);
         }},
    });
}

TEST_F(GoldenRenderTest, LoopPrograms) {
    const int32_t JMP = 0x10000000, JNZ = 0x20000000, SET = 0x30000000, MOV = 0x40000000;
    checkAll({
        // Was 0x80728885425e28b1: each area's last frame interpolates into
        // the first of the area the counts and instructions lead to (28
        // samples, by at most 0.22).
        {"counted loops, instructions and an endless loop", 0xb76ad088357d3f41,
         [=](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 20000), 3000);
             T::loops(z, {0, 2000, 3,                     // 0: three times
                          0, 0, T::op(SET, 1, 2),         // 1: v1 = 2
                          3000, 1500, 2,                  // 2: twice
                          0, 0, T::op(JNZ, 1, 2),         // 3: back to 2 while v1
                          0, 0, T::op(MOV, 2, 1),         // 4: v2 = v1
                          0, 0, T::op(JMP, 0, 7),         // 5: on to 7
                          9000, 500, 1,                   // 6: skipped
                          12000, 2500, 0});               // 7: endless
             t.note(z, 69);
             t.note(z, 74, 1.0f, 0.7f, 0.5f);
             t.render(70);
         }},
        // Was 0xfd27f7f61ae19dfe: the endless entry's last frame
        // interpolates into its first (four samples, by at most 0.17).
        {"note-off loop entry, later and at once", 0xe2cfb849258231f4,
         [](T &t) {
             VOK_Object *later = t.zone(t.wave(1, 20000), 0);
             T::loops(later, {0, 3000, 0, 6000, 4000, 1});
             T::set(later, "setNoteOffLoopIndex", 1);
             VOK_Object *now = t.zone(t.wave(2, 20000), 0);
             T::loops(now, {0, 3000, 0, 6000, 4000, 1});
             T::set(now, "setNoteOffLoopIndex", 1);
             T::set(now, "setEnableNoteOffLoopImmediately", 1);
             const int32_t a = t.note(later, 69);
             const int32_t b = t.note(now, 64, 1.0f, 1.0f, -0.5f);
             t.render(70, [&](int i) {
                 if (i == 20) {
                     t.off(a);
                     t.off(b);
                 }
             });
         }},
        // Was 0xdb34443ca3b92f95: areas' last frames interpolate into the
        // first of the entry that repeats or that a jump chose (28 samples,
        // by at most 0.25).
        {"jump to a loop entry from the player", 0x599fe5f64dc71aa9,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 20000), 0);
             T::loops(z, {0, 2000, 0, 5000, 3000, 0, 10000, 1000, 0});
             const int32_t k = t.note(z, 69);
             t.note(z, 60);
             t.render(60, [&](int i) {
                 if (i == 10) t.update("updateJumpToLoopByKey", k, 2);
                 if (i == 30) t.update("updateJumpToLoop", 1);
             });
         }},
        // Was 0x59ff1a31b76ee1ea: a timed area that repeats interpolates
        // from its last frame into its first (92 samples, by at most 0.23).
        {"timed loops with fades", 0xecf60979f41a8d86,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 20000), 0);
             T::set(z, "setEnableTimedLoop", 1);
             T::loops(z, {0, 500, 40, 600, 300, 25, 2000, 700, 60, 5000, 800, 0});
             t.note(z, 69);
             t.note(z, 66, 1.0f, 0.5f, -0.4f);
             t.render(60);
         }},
        // Was 0xa25865361a7043c3: as above (48 samples, by at most 0.24).
        {"timed loops without fades, base 500", 0x14211ac747a05ae1,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(2, 20000), 0);
             T::set(z, "setEnableTimedLoop", 1);
             T::set(z, "setEnableTimedLoopFade", 0);
             T::set(z, "setTimedLoopBase", 500.0f);
             T::loops(z, {0, 500, 20, 600, 300, 15, 5000, 800, 0});
             t.note(z, 69);
             t.render(60);
         }},
        // Was 0xa956c785cde64226: the initial area's last frame interpolates
        // into the first timed entry's first, and the timed areas into their
        // own (30 samples, by at most 0.25).
        {"timed loops after an initial area", 0x6e193f8bda3f373a,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 20000), 3000);
             T::set(z, "setEnableTimedLoop", 1);
             T::loops(z, {4000, 400, 30, 8000, 900, 0});
             t.note(z, 67);
             t.render(60);
         }},
        // Was 0xa25dc2974e2a520e: the one-shot steps still hold their last
        // frames; from frame 5832 on, the endless last entry's last frame
        // interpolates into its first (48 samples, by at most 0.20).
        {"one-shot loop steps", 0x1a6ced7b979f14b4,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 20000), 0);
             T::set(z, "setEnableTimedLoop", 1);
             T::set(z, "setEnableOneShotLoopStep", 1);
             T::loops(z, {0, 900, 60, 3000, 1500, 50, 8000, 700, 0});
             t.note(z, 69);
             t.note(z, 81, 1.0f, 0.6f, 0.7f);
             t.render(60);
         }},
    });
}

TEST_F(GoldenRenderTest, StartsRampsAndStops) {
    checkAll({
        {"start delay, one note ended while it waits", 0x5405bdf910129c59,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 20000), 20000);
             T::set(z, "setDelay", 20.0f);
             T::loops(z, {0, 20000, 0});
             t.note(z, 69);
             const int32_t k = t.note(z, 64);
             t.render(50, [&](int i) {
                 if (i == 1) t.off(k);
             });
         }},
        {"volume ramps and a voice stolen while it sounds, 44.1 kHz", 0xb210e594db6694d9,
         [](T &t) {
             vokhost::call(t.p, "setDefaultMixRate", {44100.0f});
             VOK_Object *z = t.zone(t.wave(1, 20000), 20000);
             T::set(z, "setVolumeRampSteps", 8);
             T::set(z, "setMaxVoices", 1);
             T::loops(z, {0, 20000, 0});
             t.render(60, [&](int i) {
                 if (i % 12 == 0) t.note(z, 60 + i / 6);
             });
         }},
        {"stop ramps: note-off, stop by key, all notes off", 0x5fbcdb565b63c6fe,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(2, 20000), 20000);
             T::loops(z, {0, 20000, 0});
             const int32_t a = t.note(z, 69);
             const int32_t b = t.note(z, 72, 1.0f, 1.0f, 0.5f);
             t.note(z, 76, 1.0f, 1.0f, -0.5f);
             t.render(50, [&](int i) {
                 if (i == 10) t.off(a);
                 if (i == 20) vokhost::call(t.p, "stopVoicesByKey", {b});
                 if (i == 30) vokhost::call(t.p, "allNotesOff");
                 if (i == 35) t.note(z, 60);
             });
         }},
        {"restart by key", 0x0851f6fcaba6ec69,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 20000), 20000);
             T::set(z, "setVolumeRampSteps", 4);
             T::loops(z, {2000, 10000, 0});
             const int32_t k = t.note(z, 65);
             t.render(40, [&](int i) {
                 if (i == 15) vokhost::call(t.p, "restartVoicesByKey", {k});
             });
         }},
    });
}

TEST_F(GoldenRenderTest, EnvelopesAndLFOs) {
    checkAll({
        {"volume envelope with release", 0x639097dd3a9bdb1d,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 20000), 20000);
             T::loops(z, {0, 20000, 0});
             adsr(get(z, "getOrCreateVolADSR"), {0, 0, 30, 1}, {0, 1, 50, 0.6, 1, 0.6}, {0, 1, 60, 0});
             const int32_t k = t.note(z, 69);
             t.note(z, 76, 0.8f);
             t.render(70, [&](int i) {
                 if (i == 35) t.off(k);
             });
         }},
        {"pan and pitch envelopes", 0x87ba70ca8f999f60,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 20000), 20000);
             T::loops(z, {0, 20000, 0});
             adsr(get(z, "getOrCreatePanADSR"), {0, -1, 100, 1}, {1, 1}, {0, 1, 50, 0}, 0.7f);
             adsr(get(z, "getOrCreateFreqADSR"), {0, 0, 40, 2, 60, -1}, {1, -1}, {0, -1, 30, 3});
             const int32_t k = t.note(z, 64);
             t.render(60, [&](int i) {
                 if (i == 40) t.off(k);
             });
         }},
        {"envelope speeds and levels changed by the player", 0x449406ef03fa143a,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(2, 20000), 20000);
             T::loops(z, {0, 20000, 0});
             adsr(get(z, "getOrCreateVolADSR"), {0, 0, 50, 1}, {0, 1, 100, 0.3, 1, 0.3}, {0, 1, 80, 0});
             adsr(get(z, "getOrCreateFreqADSR"), {0, 0, 100, 1}, {1, 1}, {1, 1});
             const int32_t k = t.note(z, 69);
             t.note(z, 57);
             t.render(60, [&](int i) {
                 if (i == 5) t.update("updateADSRVolSpdByKey", k, 2.0f);
                 if (i == 10) t.update("updateAVolSpd", 0.5f);
                 if (i == 15) t.update("updateADSRFreqLvl", 0.5f);
                 if (i == 20) t.update("updateADSRFreqInt", 0.5f);
                 if (i == 25) t.update("updateADSRVolLvlByKey", k, 0.7f);
                 if (i == 30) t.update("updateSVolSpd", 3.0f);
                 if (i == 40) t.update("updateRVolSpd", 2.0f);
                 if (i == 42) vokhost::call(t.p, "noteOff", {57, 0.0f});
             });
         }},
        {"volume, pan and pitch LFOs of every shape", 0xbf203bd4534970fb,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 20000), 20000);
             T::loops(z, {0, 20000, 0});
             lfo(get(z, "getOrCreateVolLFO"), 0, 6.0f, 0.5f);
             lfo(get(z, "getOrCreatePanLFO"), 3, 4.0f, 0.8f);
             VOK_Object *f = get(z, "getOrCreateFreqLFO");
             lfo(f, 1, 9.0f, 0.0f);
             T::set(f, "setFadedLevel", 1.5f);
             T::set(f, "setFadeInTime", 100.0f);
             T::set(f, "setDelay", 30.0f);
             VOK_Object *y = t.zone(t.wave(2, 20000), 20000);
             T::loops(y, {0, 20000, 0});
             lfo(get(y, "getOrCreateVolLFO"), 4, 12.0f, 0.4f);
             T::set(get(y, "getOrCreateVolLFO"), "setPulseWidth", 0.3f);
             lfo(get(y, "getOrCreateFreqLFO"), 2, 3.0f, 0.7f);
             T::set(get(y, "getOrCreateFreqLFO"), "setDcOffset", 0.2f);
             t.note(z, 69);
             const int32_t k = t.note(y, 62, 1.0f, 1.0f, 0.3f);
             t.render(60, [&](int i) {
                 if (i == 20) t.update("updateLFOFreqSpd", 2.0f);
                 if (i == 25) t.update("updateLFOVolLvlByKey", k, 0.5f);
                 if (i == 30) t.update("updateLFOPanSpd", 0.5f);
                 if (i == 35) t.update("updateRetrigMaskByKey", k, 0x10);
                 if (i == 40) vokhost::call(t.p, "stopLFOFreqBySample", {z});
             });
         }},
    });
}

TEST_F(GoldenRenderTest, RangesAndPolyphony) {
    checkAll({
        {"key, velocity and modulation crossfades", 0xfad71ac148b1473e,
         [](T &t) {
             VOK_Object *b = t.bank();
             VOK_Object *low = t.bankZone(b, t.wave(1, 20000, 90), 20000);
             VOK_Object *high = t.bankZone(b, t.wave(1, 20000, 60), 20000);
             VOK_Object *soft = t.bankZone(b, t.wave(2, 20000, 120), 20000);
             T::set(b, "setMaxVoices", 16);
             for (VOK_Object *z : {low, high, soft}) T::loops(z, {0, 20000, 0});
             range(get(low, "getOrCreateKeyRange"), 0.0f, 62.0f, 0.0f, 8.0f);
             range(get(high, "getOrCreateKeyRange"), 54.0f, 127.0f, 8.0f, 0.0f);
             range(get(soft, "getOrCreateVelRange"), 0.0f, 0.6f, 0.0f, 0.3f);
             range(get(soft, "getOrCreateModRange"), 0.0f, 1.0f, 0.5f, 0.0f);
             T::set(high, "setVolumeVelocityAmount", 0.5f);
             t.render(60, [&](int i) {
                 if (i == 0) t.note(b, 52, 0.4f, 1.0f, 0.0f, 0.3f);
                 if (i == 10) t.note(b, 57, 0.9f);
                 if (i == 20) t.note(b, 60, 0.5f, 1.0f, -0.5f, 0.8f);
                 if (i == 30) t.note(b, 70, 0.2f);
                 if (i == 40) t.update("updateMod", 0.5f);
             });
         }},
        {"zone and bank limits, poly modes, a mutex group", 0x89419e539fe67205,
         [](T &t) {
             VOK_Object *b = t.bank();
             T::set(b, "setMaxVoices", 3);
             VOK_Object *a = t.bankZone(b, t.wave(1, 20000), 20000);
             VOK_Object *c = t.bankZone(b, t.wave(1, 20000, 50), 20000);
             T::set(a, "setMaxVoices", 2);
             T::loops(a, {0, 20000, 0});
             T::loops(c, {0, 20000, 0});
             VOK_Object *group = t.make("StSampleMutexGroup");
             VOK_Object *x = t.zone(t.wave(1, 20000, 70), 20000);
             VOK_Object *y = t.zone(t.wave(1, 20000, 30), 20000);
             T::set(x, "setMutexGroup", group);
             T::set(y, "setMutexGroup", group);
             t.render(60, [&](int i) {
                 if (i % 4 == 0 && i < 40) t.note(b, 50 + i);
                 if (i == 10) vokhost::call(t.p, "setPolyMode", {1});
                 if (i == 20) vokhost::call(t.p, "setPolyMode", {2});
                 if (i == 5) t.note(x, 69);
                 if (i == 15) t.note(y, 72);
                 if (i == 25) t.note(x, 64);
             });
             t.destroy(group);
         }},
        {"a full pool, voices stolen", 0x659999957e8e0053,
         [](T &t) {
             t.callI(t.p, "allocVoices", {8});
             VOK_Object *z = t.zone(t.wave(1, 20000), 20000);
             T::set(z, "setMaxVoices", 16);
             T::loops(z, {0, 20000, 0});
             t.render(50, [&](int i) {
                 if (i < 30) t.note(z, 40 + (i * 7) % 40, 1.0f, 1.0f, static_cast<float>(i % 5) * 0.4f - 0.8f);
             });
         }},
    });
}

// A timestretch zone on a looping mono or stereo wave.
VOK_Object *stretchZone(T &t, int32_t channels, bool staticCycles, int32_t type) {
    VOK_Object *z = t.zone(t.wave(channels, 20000, 80), 20000);
    T::loops(z, {0, 20000, 0});
    T::set(z, "setEnableTimestretch", 1);
    T::set(z, "setTimestretch", 0.6f);
    T::set(z, "setTimestretchGranularity", 64);
    T::set(z, "setEnableStaticCyclelen", staticCycles ? 1 : 0);
    T::set(z, "setTimestretchInterpolType", type);
    return z;
}

void stretchChord(T &t, int32_t channels, bool staticCycles, int32_t type) {
    stretchZone(t, channels, staticCycles, type);
    VOK_Object *z = t.zones.back();
    t.note(z, 69, 0.8f, 1.0f, 0.0f, 0.4f);
    t.note(z, 60, 0.5f, 0.8f, -0.5f, 0.4f);
    t.render(40);
}

TEST_F(GoldenRenderTest, Timestretch) {
    std::vector<Golden> scenes = {
        {"pitch-synchronous cycles, mono", 0x180e99234af2841f, [](T &t) { stretchChord(t, 1, false, 1); }},
        {"pitch-synchronous cycles, stereo", 0xaabdf337e08d6d27, [](T &t) { stretchChord(t, 2, false, 1); }},
        {"static cycles, mono", 0x8b1252a587568236, [](T &t) { stretchChord(t, 1, true, 1); }},
        {"static cycles, stereo", 0xd8270765039fbabe, [](T &t) { stretchChord(t, 2, true, 2); }},
        {"static cycles, absolute amount, granularity amount, nearest frames", 0xeb59afc1767735ed,
         [](T &t) {
             VOK_Object *z = stretchZone(t, 1, true, 1);
             T::set(z, "setEnableAbsoluteTimestretch", 1);
             T::set(z, "setTimestretchGranularityAmount", 0.5f);
             T::set(z, "setInterpolType", 0);
             t.note(z, 64);
             t.render(40);
         }},
        {"reading backwards, live amount and cycle length", 0xdc4bce386265afc7,
         [](T &t) {
             VOK_Object *z = stretchZone(t, 2, false, 1);
             T::set(z, "setTimestretch", -0.5f);
             const int32_t k = t.note(z, 67);
             t.render(50, [&](int i) {
                 if (i == 15) t.update("updateTimestretch", 0.8f);
                 if (i == 25) t.update("updateTimestretchByKey", k, 0.3f);
                 if (i == 35) t.update("updateCycleLen", 0.5f);
             });
         }},
        {"position jumps crossfade", 0xe50a8175e4b08bd9,
         [](T &t) {
             VOK_Object *z = stretchZone(t, 1, false, 1);
             const int32_t k = t.note(z, 69);
             t.render(50, [&](int i) {
                 if (i % 6 == 3) t.update("updateSampleOffByKey", k, static_cast<float>(i % 7) / 8.0f);
                 if (i == 30) t.update("updateSampleOff", 0.3f);
             });
         }},
        {"one note-on loop program, ramps and an envelope", 0x2eba2c91e06ff045,
         [](T &t) {
             VOK_Object *z = stretchZone(t, 1, true, 1);
             T::loops(z, {0, 3000, 2, 8000, 4000, 0});
             T::set(z, "setVolumeRampSteps", 6);
             adsr(get(z, "getOrCreateFreqADSR"), {0, 0, 80, 3}, {1, 3}, {1, 3});
             const int32_t k = t.note(z, 60);
             t.render(50, [&](int i) {
                 if (i == 40) t.off(k);
             });
         }},
    };
    // A sample of the crossfade curves, each over pitch-synchronous cycles.
    const std::pair<int32_t, uint64_t> curves[] = {
        {0, 0xf3740846a87177ec}, {3, 0x665f1a466c159027}, {6, 0x283f1440954d770b}, {7, 0x70ec4adf63a0e19f},
        {9, 0x799bc206243b5ba2}, {11, 0x7d0f73570c36cf2c}, {12, 0xcf58b0494bdbdc2d}, {13, 0x6e48d1c986994e90},
        {18, 0xb4cb6b234d70408f}, {24, 0x139927a84c5a9cdd}, {28, 0xc9d9b5e6d1d2e4c8}, {29, 0x904068312d52b967},
        {32, 0xf9433cd55ffb91c2}, {34, 0x3a79513e09d314e9}, {35, 0xece85d3e85fc33af}, {37, 0x0acfb371f5359f94},
        {40, 0xc0ccc4057559a03f}
    };
    for (const auto &c : curves) {
        const int32_t type = c.first;
        scenes.push_back({"crossfade type " + std::to_string(type), c.second,
                          [type](T &t) { stretchChord(t, 1, false, type); }});
    }
    // The cycle length moves a little every buffer, mostly leaving the
    // position in a cycle of the same number: that cycle's end and the
    // runs' step rates must follow the new length. Last, as the player's
    // amount it moves stays where it ends.
    scenes.push_back({"static cycles, granularity amount, the amount moving in small steps", 0x730e856f94e35719,
                      [](T &t) {
                          VOK_Object *z = stretchZone(t, 2, true, 1);
                          T::set(z, "setTimestretchGranularityAmount", 0.5f);
                          t.note(z, 62, 1.0f, 0.8f, 0.2f);
                          t.render(50, [&](int i) { t.update("updateTimestretch", 0.0037f * static_cast<float>(i)); });
                      }});
    checkAll(scenes);
}

TEST_F(GoldenRenderTest, LiveUpdates) {
    checkAll({
        // Was 0x5c656117ed34b9ec: after the last offset change the looping
        // note reaches its area's end, whose last frame interpolates into
        // the loop's first (four samples, by at most 0.28); the one-shot
        // note does not reach its end.
        {"sample offset changes on a plain zone", 0x0a51908675bf121c,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 20000), 20000);
             T::loops(z, {0, 20000, 0});
             T::set(z, "setSampleOffsetVelocityAmount", 0.2f);
             const int32_t k = t.note(z, 69, 0.5f);
             VOK_Object *held = t.zone(t.wave(2, 20000), 20000);
             T::set(held, "setEnableSampleOffNoteOn", 1);
             const int32_t h = t.note(held, 64);
             t.render(50, [&](int i) {
                 if (i == 10) t.update("updateSampleOffByKey", k, 0.5f);
                 if (i == 20) t.update("updateSampleOffByKey", h, 0.5f);
                 if (i == 30) t.update("updateSampleOff", 0.25f);
             });
         }},
        // Was 0x10f241e7b3931de9: a note reaches the end of its shortened
        // area, whose last frame interpolates into the loop's first (four
        // samples, by at most 0.030).
        {"player-wide and per-note values", 0x723b169ff417fe8b,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 20000), 20000);
             T::loops(z, {0, 20000, 0});
             VOK_Object *s = t.zone(t.wave(2, 20000), 20000);
             T::loops(s, {0, 20000, 0});
             const int32_t k = t.note(z, 69);
             const int32_t m = t.note(s, 62, 1.0f, 0.8f);
             t.render(70, [&](int i) {
                 switch (i) {
                     case 5: t.update("updateVol", 0.5f); break;
                     case 10: t.update("updatePan", 0.6f); break;
                     case 15: t.update("updateFreq", 1.5f); break;
                     case 20: t.update("updateAltVolume", 0.7f); break;
                     case 25: t.update("updateCycleLen", 0.5f); break;
                     case 30: t.update("updateSampleShift", 0.3f); break;
                     case 35: t.update("updateVolByKey", k, 1.5f); break;
                     case 40: t.update("updatePanByKey", m, -0.8f); break;
                     case 45: t.update("updateFreqByKey", k, -2.25f); break;
                     case 50: t.update("updateAltVolumeByKey", m, 0.4f); break;
                     case 55: t.update("updateCycleLenByKey", k, 0.8f); break;
                     case 60: t.update("updateSampleShiftByKey", m, 0.6f); break;
                     case 65: vokhost::call(t.p, "setVolume", {4.0f}); break;
                     default: break;
                 }
             });
         }},
        // Was 0x143e136199edfb6f: the areas' last frames interpolate into
        // the loop's first (eight samples, by at most 0.040).
        {"shift from the original length, frozen offset when quiet", 0x765fb5e5825f07bf,
         [](T &t) {
             VOK_Object *z = t.zone(t.wave(1, 20000), 8000);
             T::set(z, "setOffset", 2000);
             T::set(z, "setEnableModShiftOrig", 1);
             T::set(z, "setEnableFreezeSampleOffWhenQuiet", 1);
             T::loops(z, {2000, 8000, 0});
             adsr(get(z, "getOrCreateVolADSR"), {0, 1, 1, 1}, {0, 1, 40, 0, 40, 0, 40, 1, 1, 1}, {0, 1, 10, 0});
             const int32_t k = t.note(z, 69);
             t.render(60, [&](int i) {
                 if (i == 10) t.update("updateCycleLenByKey", k, 0.5f);
                 if (i == 20) t.update("updateSampleShiftByKey", k, 0.5f);
             });
         }},
    });
}

}  // namespace
