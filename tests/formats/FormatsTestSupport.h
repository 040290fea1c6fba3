// Helpers for the format suites: the module loaded into a host with a
// script runtime beside it, a player that renders a bank, sound files and
// SoundFont files written by the tests, and the measurements the tests make
// on what was rendered (pitch by FFT, level, envelope, clicks).
#ifndef VELMORA_TESTS_FORMATS_FORMATSTESTSUPPORT_H
#define VELMORA_TESTS_FORMATS_FORMATSTESTSUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FormatsLibrary.h"
#include "KeyPitch.h"
#include "RuntimeFixture.h"
#include "TestFiles.h"
#include "ScriptRuntime.h"
#include "formats/Sf2Loader.h"
#include "formats/SfzLoader.h"
#include "soundio/SoundFile.h"
#include "synth/InstrumentLoader.h"
#include "vokhost/Host.h"
#include "vokhost/Invoke.h"
#include "vokhost/Module.h"

// Test audio travels one way: generated samples become WAV or SoundFont bytes on disk, a loader
// turns them into the fixture's single bank, start plays a note on it, and render returns
// interleaved stereo for measuring. The pitch functions expect one channel, so a render is split
// first, and times convert to frames at the one rate below. The fixture owns the module, bank,
// player and frequency table. A bank has to be loaded before a note starts, and teardown expects
// no live objects in the host, so a test releases whatever it creates there itself.
constexpr int RATE = 44100;
const char *const TIMGM6MB = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// An octave up gives 1200 and a semitone 100, so cents(882, 441) is 1200; flat is negative. Both
// frequencies must be above zero.
inline double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

// One channel of a stereo render.
inline std::vector<float> channel(const std::vector<float> &stereo, int c) {
    std::vector<float> out(stereo.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = stereo[2 * i + static_cast<size_t>(c)];
    return out;
}

// Counts one element per frame, so a stereo render must be split first. Times past the end are
// clamped, but from must be neither negative nor later than to. On a long enough signal, 0.25 to
// 0.5 gives elements 11025 up to, not including, 22050.
inline std::vector<float> slice(const std::vector<float> &x, double from, double to) {
    const size_t a = std::min(x.size(), static_cast<size_t>(from * RATE));
    const size_t b = std::min(x.size(), static_cast<size_t>(to * RATE));
    return std::vector<float>(x.begin() + static_cast<long>(a), x.begin() + static_cast<long>(b));
}

// A sine of amplitude 0.5 over whole periods gives about 0.354; an empty vector gives 0 instead of
// dividing by zero.
inline double rms(const std::vector<float> &x) {
    double s = 0;
    for (float v : x) s += static_cast<double>(v) * v;
    return x.empty() ? 0.0 : std::sqrt(s / static_cast<double>(x.size()));
}

inline double peak(const std::vector<float> &x) {
    double p = 0;
    for (float v : x) p = std::max(p, static_cast<double>(std::fabs(v)));
    return p;
}

// Magnitude spectrum of the first power-of-two frames, Hann windowed.
inline std::vector<double> spectrum(const std::vector<float> &x, size_t n) {
    // n must be a power of two. A signal shorter than n is padded with zeros, while the window
    // still spans all n.
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n && i < x.size(); ++i)
        a[i] = x[i] * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
    // Reorders the input for the in-place FFT: j follows i with its bits reversed, by adding one
    // at the top bit and carrying downwards. For n = 8, i = 1, 2, 3 gives j = 4, 2, 6.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping only when i is below j handles each pair once; a second swap would undo the
        // first.
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each pass joins transforms of len / 2 into transforms of len, with u stepping through the
    // powers of the root w.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> u = 1;
            for (size_t k = 0; k < len / 2; ++k, u *= w) {
                const std::complex<double> t = a[i + k + len / 2] * u;
                // The upper half is written first because it needs the old a[i + k], which the
                // next line changes.
                a[i + k + len / 2] = a[i + k] - t;
                a[i + k] += t;
            }
        }
    }
    // Real input has a mirrored upper half, so n / 2 bins suffice. Magnitudes are unscaled: a sine
    // of amplitude 0.5 centred on a bin reads about 0.5 * n / 4, or 4096 for n = 32768.
    std::vector<double> m(n / 2);
    for (size_t i = 0; i < n / 2; ++i) m[i] = std::abs(a[i]);
    return m;
}

// The strongest frequency between lo and hi Hz, refined between bins.
inline double peakHz(const std::vector<float> &x, double lo, double hi, size_t n = 32768) {
    const std::vector<double> m = spectrum(x, n);
    const double bin = static_cast<double>(RATE) / static_cast<double>(n);
    // Starting at bin 1 or later, and stopping before the last bin, keeps both neighbours of the
    // best bin inside the spectrum for the refinement.
    size_t best = std::max<size_t>(1, static_cast<size_t>(lo / bin));
    for (size_t i = best; i < m.size() - 1 && static_cast<double>(i) * bin <= hi; ++i)
        if (m[i] > m[best]) best = i;
    // The small offset keeps the logarithm finite where a bin is exactly zero.
    const double a = std::log(m[best - 1] + 1e-12), b = std::log(m[best] + 1e-12), c = std::log(m[best + 1] + 1e-12);
    // Vertex of the parabola through the three log magnitudes, as a fraction of a bin. With n =
    // 32768, 441 Hz lies at bin 327.68, so the peak is bin 328 and the shift about -0.32. In
    // silence all three are equal and this is 0 / 0, which the next line turns into no shift.
    const double shift = 0.5 * (a - c) / (a - 2 * b + c);
    return (static_cast<double>(best) + (std::isfinite(shift) ? shift : 0.0)) * bin;
}

// Frequency from the zero crossings of a short stretch (for pitch that moves).
inline double crossingHz(const std::vector<float> &x) {
    int first = -1, last = -1, count = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            // Only upward crossings count, so successive ones are a full period apart.
            if (first < 0) first = static_cast<int>(i);
            last = static_cast<int>(i);
            ++count;
        }
    // n crossings enclose n - 1 periods: crossings at frames 100, 200 and 300 give 2 * 44100 / 200
    // = 441 Hz. Fewer than two enclose none, and the result is 0.
    return count < 2 ? 0.0 : (count - 1) * static_cast<double>(RATE) / (last - first);
}

// Mono samples: f(i) for each frame.
inline std::vector<float> samplesOf(size_t frames, const std::function<float(size_t)> &f) {
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i) out[i] = f(i);
    return out;
}

// The phase starts at zero, so a sine appended to another signal begins at silence.
inline std::vector<float> sine(double hz, double seconds, double amplitude = 0.5) {
    return samplesOf(static_cast<size_t>(seconds * RATE),
                     [=](size_t i) { return static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / RATE)); });
}

// Stereo samples must be interleaved, since the frame count is the size divided by channels. Float
// encoding avoids rounding to 16 bits.
inline void writeWav(const std::string &path, const std::vector<float> &samples, int channels = 1) {
    velmora::SoundFile::write("test", path, samples.data(), samples.size() / static_cast<size_t>(channels), channels,
                              RATE, velmora::SoundFile::Encoding::FLOAT);
}

using testfiles::writeFile;

inline std::string readBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The module in the host of RuntimeTest, its script runtime for the Lua side, and a player
// of 16 voices at 44.1 kHz whose master volume cancels the pool's share.
class FormatsTest : public RuntimeTest {
protected:
    static constexpr int VOICES = 16;

    // The base class comes first because the module is constructed on its host, and the script
    // runtime is then started with the module's object counter.
    void SetUp() override {
        RuntimeTest::SetUp();
        module = std::make_unique<vokhost::Module>(*host, VELMORA_MODULE_PATH);
        ASSERT_TRUE(module->ok()) << module->error();
        RuntimeTest::start(module->objectCounter());
        dir = std::string(FORMATS_TEST_SCRATCH) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterised test names contain slashes, which would become nested directories. The
        // strict comparison skips the scratch path and the separator after it, so only the name
        // changes: Pitch/3 becomes Pitch_3.
        for (char &c : dir)
            if (c == '/' && &c > dir.data() + std::string(FORMATS_TEST_SCRATCH).size()) c = '_';
        // An existing directory is kept with its files, so a test that needs a name to be free
        // removes it first.
        std::system(("mkdir -p '" + dir + "'").c_str());
    }

    // Every object the fixture made in the host is released before the live count is taken, or it
    // would show up as a leak. The null checks cover tests that never made a player.
    void TearDown() override {
        if (player != nullptr) host->hostDeleteObject(player);
        if (table != nullptr) host->hostDeleteObject(table);
        velmora::formats::BankBuilder::release(*host, loaded);
        runtime.reset();
        EXPECT_EQ(host->liveObjectCount(), 0u);
        module.reset();
        RuntimeTest::TearDown();
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // The fixture keeps ownership of the returned bank: the next load or the teardown releases it,
    // so the caller must neither release it nor use it after another load.
    velmora::formats::LoadedBank loadSfz(const std::string &file, std::vector<std::string> *warnings = nullptr) {
        velmora::formats::SfzLoader::Options o;
        o.readSound = velmora::InstrumentLoader::soundReader();
        o.warn = [warnings](const std::string &line) {
            if (warnings != nullptr) warnings->push_back(line);
        };
        velmora::formats::BankBuilder::release(*host, loaded);
        loaded = velmora::formats::SfzLoader::load(*host, file, o);
        return loaded;
    }

    velmora::formats::LoadedBank loadSf2(const std::string &file, int bank, int program) {
        velmora::formats::Sf2Loader::Options o;
        o.warn = [](const std::string &) {};
        velmora::formats::BankBuilder::release(*host, loaded);
        loaded = velmora::formats::Sf2Loader::load(*host, file, bank, program, o);
        return loaded;
    }

    // Runs once, on the first note or render, so a test can render without having started a note.
    void makePlayer() {
        if (player != nullptr) return;
        player = host->newObject("StSamplePlayer");
        vokhost::call(player, "allocVoices", {VOICES});
        vokhost::call(player, "setDefaultMixRate", {static_cast<float>(RATE)});
        table = host->newObject("FloatArray");
        // One frequency for each of the 128 MIDI keys, indexed by key number.
        table->vokArrayAlloc(128, 0, 0, 0);
        auto *t = static_cast<VOK_FloatArray *>(table);
        for (int n = 0; n < 128; ++n) t->elements[n] = static_cast<float>(keyHz(n));
        vokhost::call(player, "setDefaultFreqTable", {table});
        vokhost::call(player, "setVolume", {static_cast<float>(VOICES)});
    }

    // A note on the loaded bank; velocity in MIDI units.
    int start(int note, int velocity = 127) {
        makePlayer();
        // The returned key, not the note number, identifies what was started; noteOff takes it.
        // Velocity is scaled to 0 to 1, so 64 becomes about 0.504.
        const int key = vokhost::call(player, "startSampleBank",
                                      {loaded.bank, nullptr, note, static_cast<float>(velocity) / 127.0f, 0.0f, 1.0f, 0.0f, 0.0f}).i;
        // Second half of starting a note, which needs the key from the call above.
        vokhost::call(player, "initStartedVoicesByKey", {key});
        return key;
    }

    void noteOff(int key) { vokhost::call(player, "noteOffByKey", {key, 0.0f}); }
    // Requires an existing player, so call it after start or render.
    int activeVoices() { return vokhost::call(player, "getNumActiveVoices").i; }

    // Renders seconds of stereo output in blocks of 256 frames.
    std::vector<float> render(double seconds) {
        makePlayer();
        const size_t frames = static_cast<size_t>(seconds * RATE);
        std::vector<float> out;
        out.reserve(2 * frames);
        VOK_Object *buf = host->newObject("FloatArray");
        buf->vokArrayAlloc(512, 0, 0, 0);
        auto *b = static_cast<VOK_FloatArray *>(buf);
        // Whole blocks are rendered and the surplus is trimmed below. For 0.1 s, 4410 frames take
        // 18 blocks, or 4608 frames, so the player has run 198 frames beyond what is returned and
        // the next render continues from there.
        for (size_t done = 0; done < frames; done += 256) {
            std::fill(b->elements, b->elements + 512, 0.0f);
            vokhost::call(player, "render", {buf});
            out.insert(out.end(), b->elements, b->elements + 512);
        }
        host->hostDeleteObject(buf);
        out.resize(2 * frames);
        return out;
    }

    std::unique_ptr<vokhost::Module> module;
    std::string dir;
    velmora::formats::LoadedBank loaded;
    VOK_Object *player = nullptr;
    VOK_Object *table = nullptr;
};

// SFZ instruments over sines the fixture writes: a.wav at A and b.wav at B,
// a second each, and ab.wav, 0.2 s of A then 0.3 s of B; i.sfz is the
// instrument of the test.
class SfzSinesTest : public FormatsTest {
protected:
    // Sines whose periods are whole frames: 100 and 80.
    static constexpr double A = 441.0, B = 551.25;
    static constexpr double AMPLITUDE = 0.5;
    // A full-scale sine at the centre through the linear pan law: half per side.
    static inline const double FULL = AMPLITUDE / std::sqrt(2.0) * 0.5;

    void SetUp() override {
        FormatsTest::SetUp();
        writeWav(path("a.wav"), sine(A, 1.0, AMPLITUDE));
        writeWav(path("b.wav"), sine(B, 1.0, AMPLITUDE));
        // The join falls 88.2 periods into A, so the wave steps from about 0.46 to 0 there.
        std::vector<float> ab = sine(A, 0.2, AMPLITUDE), tail = sine(B, 0.3, AMPLITUDE);
        ab.insert(ab.end(), tail.begin(), tail.end());
        writeWav(path("ab.wav"), ab);
    }

    // The file sits beside the WAV files, so the text can name them simply as a.wav. Each call
    // overwrites it and replaces the bank.
    void instrument(const std::string &text, std::vector<std::string> *warnings = nullptr) {
        writeFile(path("i.sfz"), text);
        loadSfz(path("i.sfz"), warnings);
    }
};

// A small SoundFont 2 file written from scratch: one preset of zones that
// each name a sample by index and set instrument generators. Enough for the
// mapping, the stereo pairing and the loop seams to be tested exactly.
struct Sf2Writer {
    struct Sample {
        std::string name;
        std::vector<int16_t> data;
        // Frames counted from this sample's own start; bytes() adds its position in the pool.
        uint32_t loopStart = 0, loopEnd = 0;
        int root = 60, correction = 0;
        int type = 1;  // 1 mono, 2 right, 4 left
        // Index of the other half of a stereo pair in samples.
        int link = 0;
        uint32_t rate = RATE;
        std::string compressed;  // SF3: the sample's stream (type 0x10 set); start and end are then bytes
    };
    // A modulator record: source, destination, amount, amount source, transform.
    struct Mod {
        uint16_t source, destination;
        int16_t amount;
        uint16_t amountSource = 0, transform = 0;
    };
    struct Zone {
        int sample = 0;  // -1: a global zone (only first)
        std::vector<std::pair<uint16_t, int16_t>> gens;  // in file order, sampleID added last
        std::vector<Mod> mods = {};
    };
    std::vector<Sample> samples;
    std::vector<Zone> zones;
    std::vector<std::pair<uint16_t, int16_t>> presetGlobal;  // the preset's global zone, if not empty
    std::vector<std::pair<uint16_t, int16_t>> presetGens;    // one preset zone over the instrument
    std::vector<Mod> presetMods;                             // that zone's modulators
    std::vector<Mod> presetGlobalMods;                       // the preset's global zone's
    int presetZoneCopies = 1;                                // that zone repeated, for large presets
    int bank = 0, program = 0;

    // SoundFont fields are little-endian; bits above the low 16 are dropped.
    static void put16(std::string &s, uint32_t v) { s += char(v & 0xff), s += char((v >> 8) & 0xff); }
    static void put32(std::string &s, uint32_t v) { put16(s, v & 0xffff), put16(s, v >> 16); }
    // Names fill 20 bytes and are cut to 19 so that a terminating zero always fits.
    static void name20(std::string &s, const std::string &n) {
        std::string t = n.substr(0, 19);
        t.resize(20, '\0');
        s += t;
    }
    // The size field leaves out the padding byte that keeps chunks on even offsets: a 5-byte body
    // records 5 but occupies 14 bytes with its header.
    static std::string chunk(const char *id, const std::string &body) {
        std::string s(id, 4);
        put32(s, static_cast<uint32_t>(body.size()));
        s += body;
        if (body.size() % 2) s += '\0';
        return s;
    }
    static std::string list(const char *type, const std::string &body) { return chunk("LIST", std::string(type, 4) + body); }

    std::string bytes() const {
        // Lengths are given explicitly because these strings contain zero bytes, where a plain
        // literal would end.
        std::string info = chunk("ifil", std::string("\x02\0\x01\0", 4)) + chunk("isng", std::string("EMU8000\0", 8)) +
                           chunk("INAM", std::string("test\0\0", 6));
        std::string smpl, shdr;
        for (const Sample &s : samples) {
            name20(shdr, s.name);
            if (s.compressed.empty()) {
                const uint32_t at = static_cast<uint32_t>(smpl.size() / 2);
                for (int16_t v : s.data) put16(smpl, static_cast<uint16_t>(v));
                // The format asks for at least 46 zero frames after each sample. With two samples
                // of 64 frames, the second starts at frame 110 and ends at 174.
                for (int i = 0; i < 46; ++i) put16(smpl, 0);
                put32(shdr, at), put32(shdr, at + static_cast<uint32_t>(s.data.size()));
                put32(shdr, at + s.loopStart), put32(shdr, at + s.loopEnd);
            } else {
                // Byte offsets; loop points relative to the decoded sample.
                const uint32_t at = static_cast<uint32_t>(smpl.size());
                smpl += s.compressed;
                if (smpl.size() % 2) smpl += '\0';
                put32(shdr, at), put32(shdr, at + static_cast<uint32_t>(s.compressed.size()));
                put32(shdr, s.loopStart), put32(shdr, s.loopEnd);
            }
            put32(shdr, s.rate);
            shdr += char(s.root), shdr += char(s.correction);
            put16(shdr, static_cast<uint32_t>(s.link)), put16(shdr, static_cast<uint32_t>(s.type | (s.compressed.empty() ? 0 : 0x10)));
        }
        name20(shdr, "EOS");
        // With the name this makes a 46-byte record, the same size as the others, closing the
        // table.
        for (int i = 0; i < 26; ++i) shdr += '\0';

        std::string phdr, pbag, pgen, inst, ibag, igen, pmod, imod;
        name20(phdr, "preset");
        put16(phdr, static_cast<uint32_t>(program)), put16(phdr, static_cast<uint32_t>(bank)), put16(phdr, 0);
        put32(phdr, 0), put32(phdr, 0), put32(phdr, 0);
        name20(phdr, "EOP");
        const bool global = !presetGlobal.empty() || !presetGlobalMods.empty();
        // A record stores only its first zone, and its range ends where the next record's begins.
        // This closing record therefore holds the total, including the global zone if there is
        // one.
        put16(phdr, 0), put16(phdr, 0), put16(phdr, static_cast<uint32_t>(presetZoneCopies + (global ? 1 : 0)));
        put32(phdr, 0), put32(phdr, 0), put32(phdr, 0);
        auto putMod = [](std::string &to, const Mod &m) {
            put16(to, m.source), put16(to, m.destination), put16(to, static_cast<uint16_t>(m.amount));
            put16(to, m.amountSource), put16(to, m.transform);
        };
        uint32_t pg = 0, pm = 0;
        if (global) {
            // The global zone comes first and names no instrument, which is what marks it as
            // global.
            put16(pbag, 0), put16(pbag, 0);
            for (auto g : presetGlobal) put16(pgen, g.first), put16(pgen, static_cast<uint16_t>(g.second)), ++pg;
            for (const Mod &m : presetGlobalMods) putMod(pmod, m), ++pm;
        }
        for (int copy = 0; copy < presetZoneCopies; ++copy) {
            // Written before the zone's own records, so the indices point at its first generator
            // and modulator.
            put16(pbag, pg), put16(pbag, pm);
            for (auto g : presetGens) put16(pgen, g.first), put16(pgen, static_cast<uint16_t>(g.second)), ++pg;
            // The instrument generator has to end the zone's list, as readers ignore what follows
            // it.
            put16(pgen, 41), put16(pgen, 0), ++pg;  // instrument 0
            for (const Mod &m : presetMods) putMod(pmod, m), ++pm;
        }
        // Closing entry that gives the last zone its end, followed by an empty generator and an
        // empty modulator.
        put16(pbag, pg), put16(pbag, pm);
        put32(pgen, 0);
        for (int i = 0; i < 10; ++i) pmod += '\0';
        name20(inst, "instrument");
        put16(inst, 0);
        name20(inst, "EOI");
        put16(inst, static_cast<uint32_t>(zones.size()));
        uint32_t gi = 0, mi = 0;
        for (const Zone &z : zones) {
            // These indices have 16 bits, so all generators together must stay below 65536: 32000
            // zones of two generators make 64000 and fit.
            put16(ibag, gi), put16(ibag, mi);
            for (auto g : z.gens) put16(igen, g.first), put16(igen, static_cast<uint16_t>(g.second)), ++gi;
            // The sample generator goes last in its zone; a global zone has none.
            if (z.sample >= 0) put16(igen, 53), put16(igen, static_cast<uint32_t>(z.sample)), ++gi;
            for (const Mod &m : z.mods) putMod(imod, m), ++mi;
        }
        put16(ibag, gi), put16(ibag, mi);
        for (int i = 0; i < 10; ++i) imod += '\0';
        put32(igen, 0);
        const std::string pdta = chunk("phdr", phdr) + chunk("pbag", pbag) + chunk("pmod", pmod) + chunk("pgen", pgen) +
                                 chunk("inst", inst) + chunk("ibag", ibag) + chunk("imod", imod) + chunk("igen", igen) +
                                 chunk("shdr", shdr);
        const std::string body = std::string("sfbk") + list("INFO", info) + list("sdta", chunk("smpl", smpl)) + list("pdta", pdta);
        return chunk("RIFF", body);
    }

    void write(const std::string &path) const { std::ofstream(path, std::ios::binary) << bytes(); }
};

inline std::vector<int16_t> pcm16(const std::vector<float> &x) {
    std::vector<int16_t> out(x.size());
    // Clamping before scaling keeps loud values from wrapping around. Full scale is 32767 both
    // ways, and 0.5 becomes 16383.5, rounded to 16384.
    for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<int16_t>(std::lround(std::clamp(x[i], -1.0f, 1.0f) * 32767.0f));
    return out;
}

#endif
