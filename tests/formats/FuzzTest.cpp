// Bounded fuzzing of both readers: truncations and byte changes of real
// input (TimGM6mb, a SoundFont written here, SFZ text), each parsed and,
// where it parses, built into a bank. Nothing may crash, hang or leak
// (the sanitizer builds check the last); every failure is a FormatError.
#include <chrono>
#include <random>

#include "FormatsTestSupport.h"

namespace {

using velmora::formats::FormatError;
using velmora::formats::InstrumentData;

class FuzzTest : public FormatsTest {
protected:
    std::mt19937 random{20261223};
    const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();

    // A time budget as well as a count, so that slow sanitizer builds stay quick.
    bool withinBudget(double seconds) const {
        return std::chrono::steady_clock::now() - began < std::chrono::duration<double>(seconds);
    }

    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(random); }

    // Cut short, or a few bytes changed (within [from, size) when given).
    std::string mutate(const std::string &s, size_t from = 0) {
        std::string m = s;
        if (below(3) == 0) return m.substr(0, below(m.size()));
        const size_t changes = 1 + below(8);
        for (size_t i = 0; i < changes; ++i) {
            const size_t at = from + below(m.size() - from);
            static const char special[] = "<>=#$\"/*\n \0\xff";
            m[at] = below(2) == 0 ? static_cast<char>(below(256)) : special[below(sizeof special - 1)];
        }
        return m;
    }

    // Builds a bank from what a mutated file still says.
    void build(const InstrumentData &d) {
        try {
            velmora::formats::LoadedBank b = velmora::formats::BankBuilder::build(*host, d, "fuzz");
            velmora::formats::BankBuilder::release(*host, b);
        } catch (const FormatError &) {
        }
    }
};

TEST_F(FuzzTest, SfzTextSurvivesDamage) {
    writeFile(path("inc.sfzh"), "<region> sample=s.wav key=$K loop_mode=loop_sustain loop_start=10 loop_end=900\n");
    const std::string seeds[] = {
        "#define $K 60\n<control> default_path=./\n<global> ampeg_release=0.1 // c\n<group> lovel=1 hivel=90 "
        "xfin_lovel=1 xfin_hivel=40\n<region> sample=s.wav lokey=c3 hikey=c5 pitch_keycenter=c4 tune=-20 "
        "pitch_keytrack=50 offset=10 end=2000 loop_mode=loop_continuous loop_start=100 loop_end=1099\n"
        "#include \"inc.sfzh\"\n<region> sample=s.wav key=42 group=1 off_by=1 loop_mode=one_shot /* x */ "
        "amplfo_freq=3 amplfo_depth=2 pitchlfo_freq=5 pitchlfo_depth=30 pitcheg_depth=200 pitcheg_decay=0.1\n",
        "<region> sample=s.wav transpose=12 volume=-3 pan=30 amp_veltrack=50 ampeg_attack=0.01 ampeg_hold=0.02 "
        "ampeg_decay=0.1 ampeg_sustain=40 xfout_lokey=70 xfout_hikey=80 polyphony=2 cutoff=100\n",
    };
    // Every sample is the same short sine, whatever the damaged text names.
    velmora::formats::SoundData sound;
    sound.channels = 1;
    sound.sampleRate = RATE;
    sound.samples = sine(441, 0.05);
    int runs = 0;
    for (; runs < 2000 && withinBudget(5); ++runs) {
        try {
            InstrumentData d = velmora::formats::SfzLoader::parseText(mutate(seeds[below(2)]), path("f.sfz"),
                                                                      [](const std::string &) {});
            for (auto &sample : d.samples) sample.sound = sound;
            build(d);
        } catch (const FormatError &) {
        }
    }
    EXPECT_GT(runs, 100);
}

TEST_F(FuzzTest, SmallSoundFontSurvivesDamage) {
    Sf2Writer w;
    Sf2Writer::Sample left, right;
    left.name = "L", left.data = pcm16(sine(441, 0.05)), left.loopStart = 100, left.loopEnd = 1000, left.type = 4, left.link = 1;
    right = left, right.name = "R", right.type = 2, right.link = 0;
    w.samples = {left, right};
    w.zones = {{0, {{43, 0x4020}, {17, -500}, {54, 3}, {57, 2}, {34, -2000}, {26, 100}, {7, 50}, {6, 20}, {13, 30}}},
               {1, {{43, 0x4020}, {17, 500}, {54, 3}, {57, 2}, {58, 64}, {56, 0}, {51, 3}, {52, -40}, {8, 100}}}};
    w.presetGens = {{43, 0x7f00}, {51, 1}};
    const std::string seed = w.bytes();
    int runs = 0;
    for (; runs < 1500 && withinBudget(5); ++runs) {
        const std::string bytes = mutate(seed);
        try {
            for (const InstrumentData &d : velmora::formats::Sf2Loader::readBytes(
                     reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), [](const std::string &) {}))
                build(d);
        } catch (const FormatError &) {
        }
    }
    EXPECT_GT(runs, 100);
}

TEST_F(FuzzTest, TimGM6mbSurvivesDamage) {
    const std::string seed = readBytes(TIMGM6MB);
    ASSERT_GT(seed.size(), 1000000u);
    // Most changes land in the preset data, where the structure is.
    const size_t presets = seed.rfind("pdta");
    ASSERT_NE(presets, std::string::npos);
    int runs = 0;
    for (; runs < 60 && withinBudget(6); ++runs) {
        const std::string bytes = mutate(seed, runs % 4 == 0 ? 0 : presets);
        try {
            const std::vector<InstrumentData> all = velmora::formats::Sf2Loader::readBytes(
                reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), [](const std::string &) {});
            if (!all.empty()) build(all[below(all.size())]);
        } catch (const FormatError &) {
        }
    }
    EXPECT_GT(runs, 4);
}

}  // namespace
