// SoundFont presets on a MIDI channel: the velocity curve (the default
// modulator's, or what the file's modulators make of it), CC7, CC11 and the
// constant-power CC10 as levels against their expected dB; exclusive
// classes that stop earlier notes but not the layers of the same note-on;
// the file's modulators read safely and applied where the engine can.
#include <memory>

#include "FormatsTestSupport.h"
#include "formats/Sf2Modulators.h"
#include "synth/MidiSynth.h"

namespace {

using velmora::MidiMessage;
using velmora::formats::InstrumentData;
using velmora::formats::Sf2Loader;
using velmora::formats::Sf2Modulators;
using Mod = Sf2Writer::Mod;

enum : uint16_t {
    PAN = 17, KEY_RANGE = 43, ATTENUATION = 48, EXCLUSIVE_CLASS = 57, SAMPLE_MODES = 54, ATTACK = 34, RELEASE = 38,
    FINE_TUNE = 52, MOD_ENV_TO_PITCH = 7,
};
// Source words: velocity and key, unipolar; the curve in bits 10-15, "negative" in bit 8.
constexpr uint16_t VEL_CONCAVE_NEG = 0x0502, VEL_LINEAR = 0x0002, KEY_LINEAR = 0x0003;

constexpr int PERIOD = 100;  // frames of the test sine (441 Hz at 44.1 kHz)

Sf2Writer::Sample sineSample(const std::string &name = "sine") {
    Sf2Writer::Sample s;
    s.name = name;
    s.data = pcm16(sine(441.0, 0.2, 0.5));
    s.loopEnd = 88 * PERIOD;
    return s;
}

MidiMessage msg(uint8_t type, int data1, int data2) {
    MidiMessage m;
    m.type = type;
    m.channel = 0;
    m.data1 = static_cast<uint8_t>(data1);
    m.data2 = static_cast<uint8_t>(data2);
    return m;
}

double db(double x) { return 20.0 * std::log10(x + 1e-12); }

class Sf2ChannelTest : public FormatsTest {
protected:
    // A looped sine preset over all keys: one zone with gens and mods, and
    // the preset zone's modulators.
    void writeFont(const std::vector<std::pair<uint16_t, int16_t>> &gens, const std::vector<Mod> &mods,
                   const std::vector<Mod> &presetMods = {}, const std::vector<Mod> &presetGlobalMods = {}) {
        Sf2Writer w;
        w.samples = {sineSample()};
        w.zones = {{0, gens, mods}};
        w.zones[0].gens.push_back({SAMPLE_MODES, 1});
        w.presetMods = presetMods;
        w.presetGlobalMods = presetGlobalMods;
        font = path("c.sf2");
        w.write(font);
    }

    // The test's font loaded and given to a MIDI synth.
    struct FontSynth {
        velmora::InstrumentLoader loader;
        std::unique_ptr<velmora::MidiSynth> synth;
        FontSynth(vokhost::Host &h, const std::string &file, const velmora::MidiSynth::Options &o) : loader(h) {
            loader.setQuiet(true);
            loader.loadInstruments({file}, nullptr);
            synth = std::make_unique<velmora::MidiSynth>(h, o);
            loader.assignTo(*synth);
        }
    };
    static velmora::MidiSynth::Options synthOptions(uint32_t maxFrames) {
        velmora::MidiSynth::Options o;
        o.sampleRate = RATE;
        o.maxFrames = maxFrames;
        return o;
    }

    // RMS of the left and right channels between 0.1 and 0.3 s of a note
    // of key and velocity after the controllers, through the MIDI synth.
    std::pair<double, double> note(int key, int velocity, const std::vector<std::pair<int, int>> &controllers = {}) {
        FontSynth withFont(*host, font, synthOptions(512));
        velmora::MidiSynth &synth = *withFont.synth;
        for (const auto &c : controllers) synth.handle(msg(MidiMessage::CONTROL, c.first, c.second));
        synth.handle(msg(MidiMessage::NOTE_ON, key, velocity));
        std::vector<float> out;
        for (int i = 0; i < 30; ++i) {
            const float *f = synth.render(512);
            out.insert(out.end(), f, f + 1024);
        }
        synth.releaseAll();
        const std::vector<float> l = slice(channel(out, 0), 0.1, 0.3),
                                 r = slice(channel(out, 1), 0.1, 0.3);
        return {rms(l), rms(r)};
    }

    std::string font;
};

}  // namespace

// Each case against the same preset at velocity 127 and the default
// controllers (CC7 100 then, so CC7 cases compare with CC7 127 set too).
TEST_F(Sf2ChannelTest, VelocityAndControllersFollowTheDefaultModulatorsCurves) {
    const double cc7 = 40.0 * std::log10(100.0 / 127.0);  // the reference's own CC7
    auto side = [](double angle) { return db(std::sqrt(2.0) * angle); };
    auto theta = [](int cc10) { return (std::clamp((cc10 - 64) / 64.0, -1.0, 1.0) + 1.0) * M_PI / 4.0; };
    const struct Case {
        const char *what;
        int velocity;
        std::vector<std::pair<int, int>> controllers;
        double left, right;  // dB against the reference
    } cases[] = {
        {"velocity 100", 100, {}, 40 * std::log10(100 / 127.0), 40 * std::log10(100 / 127.0)},
        {"velocity 64", 64, {}, 40 * std::log10(64 / 127.0), 40 * std::log10(64 / 127.0)},
        {"velocity 40: 20 dB down", 40, {}, -20.07, -20.07},
        {"velocity 20", 20, {}, 40 * std::log10(20 / 127.0), 40 * std::log10(20 / 127.0)},
        {"velocity 1", 1, {}, 40 * std::log10(1 / 127.0), 40 * std::log10(1 / 127.0)},
        {"CC7 127", 127, {{7, 127}}, -cc7, -cc7},
        {"CC7 64", 127, {{7, 64}}, 40 * std::log10(64 / 127.0) - cc7, 40 * std::log10(64 / 127.0) - cc7},
        {"CC7 20", 127, {{7, 20}}, 40 * std::log10(20 / 127.0) - cc7, 40 * std::log10(20 / 127.0) - cc7},
        {"CC11 64", 127, {{11, 64}}, 40 * std::log10(64 / 127.0), 40 * std::log10(64 / 127.0)},
        {"CC11 and CC7 multiply", 127, {{11, 64}, {7, 64}},
         80 * std::log10(64 / 127.0) - cc7, 80 * std::log10(64 / 127.0) - cc7},
        {"CC10 0: hard left at +3 dB", 127, {{10, 0}}, side(1.0), -200.0},
        {"CC10 32", 127, {{10, 32}}, side(std::cos(theta(32))), side(std::sin(theta(32)))},
        {"CC10 96", 127, {{10, 96}}, side(std::cos(theta(96))), side(std::sin(theta(96)))},
        {"CC10 127", 127, {{10, 127}}, side(std::cos(theta(127))), side(std::sin(theta(127)))},
        {"CC10 with CC7 after it", 127, {{10, 32}, {7, 64}},
         side(std::cos(theta(32))) + 40 * std::log10(64 / 127.0) - cc7,
         side(std::sin(theta(32))) + 40 * std::log10(64 / 127.0) - cc7},
        {"velocity and pan", 40, {{10, 96}}, side(std::cos(theta(96))) - 20.07, side(std::sin(theta(96))) - 20.07},
    };
    writeFont({}, {});
    const auto reference = note(69, 127);
    ASSERT_GT(reference.first, 0.01);
    EXPECT_NEAR(reference.first, reference.second, 1e-4);
    // As loud as FluidSynth at its default gain: a centred note at velocity
    // 127 (CC7 100) plays this sine (-9.03 dBFS) at -29.0 dBFS on each side.
    EXPECT_NEAR(db(reference.first), -29.02, 0.2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = note(69, c.velocity, c.controllers);
        EXPECT_NEAR(db(got.first / reference.first), c.left, c.left < -100 ? 1e9 : 0.1);
        if (c.right < -100)
            EXPECT_LT(db(got.second / reference.second), -100.0);
        else
            EXPECT_NEAR(db(got.second / reference.second), c.right, 0.1);
    }
}

// CC10 moves each zone's pan as FluidSynth moves each voice, by
// (value - 64) / 64 of the range within its ends, the halves of a stereo
// pair one by one: a pair panned hard right keeps its right half there and
// brings the left half to the centre. Levels against a centred mono zone's
// side at full level; a pair's halves (one sine) add in amplitude.
TEST_F(Sf2ChannelTest, ControllerPanMovesEachHalfAndHardPannedZoneAsItsOwnPan) {
    writeFont({}, {});
    const double full = std::sqrt(2.0) * note(69, 127).first;
    auto angle = [](double pan) { return (std::clamp(pan, -1.0, 1.0) + 1.0) * M_PI / 4.0; };
    const struct Case {
        const char *what;
        bool pair;  // else one mono zone panned hard right
        int cc10;
        double left, right;  // amplitudes against full
    } cases[] = {
        {"a pair at rest", true, 64, 1.0, 1.0},
        {"a pair at CC10 127: its left half centred", true, 127, std::cos(angle(63 / 64.0 - 1)), 1.0 + std::sin(angle(63 / 64.0 - 1))},
        {"a pair at CC10 96", true, 96, std::cos(angle(-0.5)), 1.0 + std::sin(angle(-0.5))},
        {"a pair at CC10 0", true, 0, 1.0 + std::cos(angle(1.0 - 1.0)), std::sin(angle(0.0))},
        {"a zone panned hard right, CC10 0: centred", false, 0, std::cos(angle(0.0)), std::sin(angle(0.0))},
        {"... CC10 32", false, 32, std::cos(angle(0.5)), std::sin(angle(0.5))},
        {"... CC10 127: still hard right", false, 127, 0.0, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sf2Writer w;
        if (c.pair) {
            Sf2Writer::Sample l = sineSample("l"), r = sineSample("r");
            l.type = 4, l.link = 1, r.type = 2, r.link = 0;
            w.samples = {l, r};
            w.zones = {{0, {{PAN, -500}, {SAMPLE_MODES, 1}}}, {1, {{PAN, 500}, {SAMPLE_MODES, 1}}}};
        } else {
            w.samples = {sineSample()};
            w.zones = {{0, {{PAN, 500}, {SAMPLE_MODES, 1}}}};
        }
        font = path("p.sf2");
        w.write(font);
        const auto got = note(69, 127, {{10, c.cc10}});
        // Within 0.5 dB: the law takes a pair's halves as much alike, not identical.
        for (const auto &[side, want] : {std::make_pair(got.first, c.left), std::make_pair(got.second, c.right)}) {
            if (want < 1e-3)
                EXPECT_LT(side / full, 1e-3);
            else
                EXPECT_NEAR(db(side / full), db(want), 0.5);
        }
    }
}

// The file's modulators: an instrument modulator identical to the default
// replaces it, a preset one adds to it, others of velocity and key add
// their own amounts; a controller's (tested below) is the same on both notes.
TEST_F(Sf2ChannelTest, FileModulatorsChangeTheLevelsTheyReach) {
    const double v64 = std::log10(64 / 127.0);
    const struct Case {
        const char *what;
        std::vector<Mod> mods, presetMods;
        int key, velocity;
        double expected;  // dB against the same preset at key 69, velocity 127
        std::vector<Mod> presetGlobalMods = {};
    } cases[] = {
        {"the default: 960 cB concave", {}, {}, 69, 64, 40 * v64},
        {"instrument 480 cB replaces it", {{VEL_CONCAVE_NEG, ATTENUATION, 480}}, {}, 69, 64, 20 * v64},
        {"instrument 0 cB: velocity has no effect", {{VEL_CONCAVE_NEG, ATTENUATION, 0}}, {}, 69, 64, 0.0},
        {"preset 480 cB adds to the default", {}, {{VEL_CONCAVE_NEG, ATTENUATION, 480}}, 69, 64, 60 * v64},
        {"instrument 0 and preset 480", {{VEL_CONCAVE_NEG, ATTENUATION, 0}}, {{VEL_CONCAVE_NEG, ATTENUATION, 480}}, 69, 64,
         20 * v64},
        // The preset's zone replaces its global zone's; only then does the preset add.
        {"preset zone 480 over preset global 800", {{VEL_CONCAVE_NEG, ATTENUATION, 0}}, {{VEL_CONCAVE_NEG, ATTENUATION, 480}},
         69, 64, 20 * v64, {{VEL_CONCAVE_NEG, ATTENUATION, 800}}},
        {"preset global alone adds", {}, {}, 69, 64, 40 * v64 + 20 * v64, {{VEL_CONCAVE_NEG, ATTENUATION, 480}}},
        {"the last of identical ones in a zone", {{VEL_CONCAVE_NEG, ATTENUATION, 100}, {VEL_CONCAVE_NEG, ATTENUATION, 480}},
         {}, 69, 64, 20 * v64},
        // 200 cB x (1 - v / 127) more: linear velocity, not identical to the default.
        {"another curve adds", {{VEL_LINEAR | 0x100, ATTENUATION, 200}}, {}, 69, 64, 40 * v64 - 20.0 * (63 / 127.0)},
        // The key, linear: 254 cB x key / 127, against key 69's 138 cB.
        {"the key on attenuation", {{KEY_LINEAR, ATTENUATION, 254}}, {}, 60, 127, -(120.0 - 138.0) / 10.0},
        {"no source: a constant", {{0, ATTENUATION, 60}}, {}, 69, 127, 0.0},
        {"CC2 (0 on both notes) moves neither against the other", {{0x0582, ATTENUATION, 800}}, {}, 69, 127, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFont({}, c.mods, c.presetMods, c.presetGlobalMods);
        const auto reference = note(69, 127);
        const auto got = note(c.key, c.velocity);
        ASSERT_GT(reference.first, 0.0);
        // The constant and the key's share at key 69 are part of the reference.
        EXPECT_NEAR(db(got.first / reference.first), c.expected, 0.1);
    }
    // The constant applies 60 cB in full, not at the generator's 0.4.
    writeFont({}, {});
    const double plain = note(69, 127).first;
    writeFont({}, {{0, ATTENUATION, 60}});
    EXPECT_NEAR(db(note(69, 127).first / plain), -6.0, 0.1);
}

// Modulators of velocity and the key on envelopes and tuning: the zone is
// made per key and per band of velocities, each at its own value (within
// half a band's step: 5 % of a time).
TEST_F(Sf2ChannelTest, ModulatorsOfVelocityAndKeyShapeEachZone) {
    const struct Case {
        const char *what;
        std::vector<Mod> mods;
        int key, velocity;
        double attack, release, tune;  // seconds, seconds, semitones
        double pitchDepth = 0.0;       // the pitch envelope's, semitones
    } cases[] = {
        {"velocity shortens the attack: velocity 127", {{VEL_LINEAR, ATTACK, -2400}}, 60, 127, 0.25, 1.0, 0.0},
        {"velocity 64", {{VEL_LINEAR, ATTACK, -2400}}, 60, 64, std::pow(2.0, -2.0 * 64 / 127), 1.0, 0.0},
        {"velocity 1", {{VEL_LINEAR, ATTACK, -2400}}, 60, 1, std::pow(2.0, -2.0 / 127), 1.0, 0.0},
        // A release longer for low keys, by velocity: key (negative) x velocity.
        {"key 0 x velocity 127", {{KEY_LINEAR | 0x100, RELEASE, 2400, VEL_LINEAR}}, 0, 127, 1.0, 4.0, 0.0},
        {"key 127 x velocity 127", {{KEY_LINEAR | 0x100, RELEASE, 2400, VEL_LINEAR}}, 127, 127, 1.0, 1.0, 0.0},
        {"key 32 x velocity 64", {{KEY_LINEAR | 0x100, RELEASE, 2400, VEL_LINEAR}}, 32, 64, 1.0,
         std::pow(2.0, 2.0 * (95 / 127.0) * (64 / 127.0)), 0.0},
        {"the key on fine tuning", {{KEY_LINEAR, FINE_TUNE, 127}}, 100, 100, 1.0, 1.0, 1.0},
        {"velocity on the pitch envelope: velocity 127", {{VEL_LINEAR, MOD_ENV_TO_PITCH, 1200}}, 60, 127, 1.0, 1.0, 0.0, 12.0},
        {"velocity 64", {{VEL_LINEAR, MOD_ENV_TO_PITCH, 1200}}, 60, 64, 1.0, 1.0, 0.0, 12.0 * 64 / 127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFont({{ATTACK, 0}, {RELEASE, 0}}, c.mods);
        const InstrumentData data = Sf2Loader::read(font, 0, 0, [](const std::string &) {});
        const velmora::formats::ZoneData *zone = nullptr;
        for (const auto &z : data.zones)
            if (z.keys.lo <= c.key && c.key <= z.keys.hi && z.velocities.lo <= c.velocity && c.velocity <= z.velocities.hi)
                zone = &z;
        ASSERT_NE(zone, nullptr);
        EXPECT_NEAR(zone->amp.attack, c.attack, 0.05 * c.attack);
        EXPECT_NEAR(zone->amp.release, c.release, 0.05 * c.release);
        EXPECT_NEAR(zone->tune, c.tune, 0.01);
        EXPECT_NEAR(zone->pitch.set ? zone->pitch.depth : 0.0, c.pitchDepth, 0.5);
        EXPECT_LE(data.zones.size(), 128u * 16u);
    }
}

// Layers of one note-on in one class both sound; the next note of the class
// stops them both and a zone of no class rings on.
TEST_F(Sf2ChannelTest, ExclusiveClassStopsEarlierNotesButNotTheLayersOfTheSameNote) {
    Sf2Writer w;
    w.samples = {sineSample("a"), sineSample("b"), sineSample("c")};
    w.zones = {
        {0, {{KEY_RANGE, 0x3C3C}, {PAN, -500}, {EXCLUSIVE_CLASS, 1}, {SAMPLE_MODES, 1}}},  // key 60, left
        {1, {{KEY_RANGE, 0x3C3C}, {PAN, 500}, {EXCLUSIVE_CLASS, 1}, {SAMPLE_MODES, 1}}},   // key 60, right
        {2, {{KEY_RANGE, 0x403E}, {PAN, -500}, {EXCLUSIVE_CLASS, 1}, {SAMPLE_MODES, 1}}},  // keys 62..64, left only
        {2, {{KEY_RANGE, 0x4848}, {PAN, 500}, {SAMPLE_MODES, 1}}},                         // key 72, no class
    };
    w.write(path("x.sf2"));
    loadSf2(path("x.sf2"), 0, 0);
    auto levels = [&] {
        const std::vector<float> out = render(0.1);
        return std::make_pair(rms(slice(channel(out, 0), 0.05, 0.1)),
                              rms(slice(channel(out, 1), 0.05, 0.1)));
    };
    start(72);
    start(60);
    auto both = levels();
    EXPECT_GT(both.first, 0.1) << "the left layer of key 60";
    EXPECT_GT(both.second, 0.2) << "the right layer of key 60 and key 72";
    const double one = both.first;  // every layer plays at one level
    start(63);
    const auto after = levels();
    EXPECT_NEAR(after.first, both.first, 0.02) << "key 63 on the left in place of key 60's layer";
    EXPECT_NEAR(after.second, one, 0.02) << "key 60's right layer stopped, key 72 rings on";
    start(60);
    const auto again = levels();
    EXPECT_NEAR(again.first, both.first, 0.02) << "key 63 stopped, key 60's left layer sounds";
    EXPECT_NEAR(again.second, both.second, 0.02);
}

// Modulator records as a damaged or hostile file may hold them: extreme
// amounts, unknown curves, links, transforms and destinations are read
// within the chunk and either applied within bounds or reported.
TEST_F(Sf2ChannelTest, DamagedModulatorsAreReadSafelyAndReported) {
    Sf2Writer w;
    w.samples = {sineSample()};
    w.zones = {{0,
                {{SAMPLE_MODES, 1}},
                {{VEL_CONCAVE_NEG, ATTENUATION, -32768},  // a boost of the default's place, kept finite
                 {0x0003 | (63 << 10), PAN, 100},          // curve 63
                 {VEL_LINEAR, 0x8001, 100},                // a linked destination
                 {KEY_LINEAR, ATTENUATION, 100, 0, 7},     // transform 7
                 {VEL_LINEAR, 200, 100},                   // no such generator
                 {0x000D, PAN, 500},                       // channel pressure
                 {VEL_LINEAR, 6, 1200},                    // velocity on the vibrato's depth
                 {0, ATTACK, 32767},                       // no source, the largest amount
                 {0x007F, ATTENUATION, 100}}}};            // source 127: a link
    // Past the first 64 of a zone, modulators are left out.
    for (int i = 0; i < 60; ++i) w.zones[0].mods.push_back({0, FINE_TUNE, 1});
    w.write(path("m.sf2"));
    std::vector<std::string> warnings;
    const InstrumentData data = Sf2Loader::read(path("m.sf2"), 0, 0, [&](const std::string &l) { warnings.push_back(l); });
    ASSERT_EQ(data.zones.size(), 1u);
    ASSERT_EQ(data.playing.velocityGain.size(), 128u);
    for (double g : data.playing.velocityGain) EXPECT_TRUE(std::isfinite(g));
    EXPECT_TRUE(std::isfinite(data.zones[0].gain));
    EXPECT_LE(data.zones[0].amp.attack, 102.0);  // timecents capped as for generators
    std::string all;
    for (const std::string &l : warnings) all += l + "\n";
    for (const char *expected : {"modulator velocity -> destination 32769", "modulator key -> initialAttenuation",
                                 "modulator key -> pan",
                                 "modulator velocity -> destination 200", "modulator channel pressure -> pan",
                                 "modulator velocity -> vibLfoToPitch", "modulator a linked modulator -> initialAttenuation",
                                 "more than 64 modulators in a zone are"})
        EXPECT_NE(all.find(expected), std::string::npos) << expected << " in\n" << all;
    EXPECT_EQ(all.find("modulator velocity -> initialAttenuation"), std::string::npos) << all;

    // Modulator indices past the chunk are a damaged file.
    std::string bytes = w.bytes();
    const size_t ibag = bytes.find("ibag");
    ASSERT_NE(ibag, std::string::npos);
    bytes[ibag + 8 + 4 + 2] = '\x7f';  // the end of zone 0's modulators
    EXPECT_THROW(Sf2Loader::readBytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                      [](const std::string &) {}),
                 velmora::formats::FormatError);
}

// The source curves and how levels combine, as numbers.
TEST(Sf2Modulators, SourcesCurvesAndLevels) {
    const struct {
        uint16_t source;
        int key, velocity;
        double expected;
    } cases[] = {
        {0x0002, 0, 127, 1.0},                                    // linear
        {0x0102, 0, 127, 0.0},                                    // negative
        {0x0502, 0, 40, -(40.0 / 96.0) * std::log10(40 / 127.0)}, // concave of 1 - v
        {0x0402, 0, 127, 1.0},                                    // concave reaches 1
        {0x0802, 0, 0, 0.0},                                      // convex starts at 0
        {0x0802, 0, 64, 1.0 + (40.0 / 96.0) * std::log10(64 / 127.0)},
        {0x0C02, 0, 63, 0.0},                                     // switch
        {0x0C02, 0, 64, 1.0},
        {0x0203, 0, 0, -1.0},                                     // bipolar key
        {0x0203, 127, 0, 1.0},
        {0x0000, 5, 5, 1.0},                                      // no source: 1
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_TRUE(Sf2Modulators::sourceValue(c.source, c.key, c.velocity).has_value());
        EXPECT_NEAR(*Sf2Modulators::sourceValue(c.source, c.key, c.velocity), c.expected, 1e-9);
    }
    EXPECT_FALSE(Sf2Modulators::sourceValue(0x0087, 60, 60).has_value()) << "a controller";
    EXPECT_FALSE(Sf2Modulators::sourceValue(0x000E, 60, 60).has_value()) << "the pitch wheel";
    EXPECT_FALSE(Sf2Modulators::sourceValue(0x1002, 60, 60).has_value()) << "curve 4";
    // 960 cB concave at velocity 40 is 20 dB.
    EXPECT_NEAR(*Sf2Modulators::valueAt(Sf2Modulators::defaults()[0], 60, 40), 200.7, 0.1);
}

// The modulation wheel (CC1) and channel pressure add 50 cents of vibrato
// each at their top values (the default modulators; a file's modulator in
// their place sets its own amount), on top of the zone's own vibLfoToPitch,
// at note-on and while the note plays.
TEST_F(Sf2ChannelTest, ModulationWheelAndPressureAddVibrato) {
    constexpr uint16_t VIB_LFO_TO_PITCH = 6, CC1 = 0x0081;
    // The note's events (seconds after its start, the message; negative:
    // before it), rendered through the synth for a second.
    auto play = [this](const std::vector<std::pair<double, MidiMessage>> &events) {
        FontSynth withFont(*host, font, synthOptions(441));
        velmora::MidiSynth &synth = *withFont.synth;
        for (const auto &e : events)
            if (e.first < 0.0) synth.handle(e.second);
        synth.handle(msg(MidiMessage::NOTE_ON, 69, 127));
        std::vector<float> out;
        for (int block = 0; block < 100; ++block) {
            for (const auto &e : events)
                if (e.first >= 0.0 && static_cast<int>(e.first * 100.0) == block) synth.handle(e.second);
            const float *f = synth.render(441);
            out.insert(out.end(), f, f + 882);
        }
        synth.releaseAll();
        return channel(out, 0);
    };
    // Half the swing of the pitch (cents) between two times, period by
    // period from the rising zero crossings (placed between frames).
    auto depth = [](const std::vector<float> &x, double from, double to) {
        double lo = 1e9, hi = 0.0, last = -1.0;
        for (size_t i = static_cast<size_t>(from * RATE); i < static_cast<size_t>(to * RATE) && i < x.size(); ++i) {
            if (!(x[i - 1] < 0 && x[i] >= 0)) continue;
            const double at = static_cast<double>(i) - x[i] / (x[i] - x[i - 1]);
            if (last >= 0.0) lo = std::min(lo, at - last), hi = std::max(hi, at - last);
            last = at;
        }
        return 0.5 * cents(hi, lo);
    };
    const MidiMessage pressure127 = msg(MidiMessage::CHANNEL_PRESSURE, 127, 0);
    const struct Case {
        const char *what;
        std::vector<std::pair<uint16_t, int16_t>> gens;
        std::vector<Mod> mods;
        std::vector<std::pair<double, MidiMessage>> events;
        double before, after;  // cents of depth before 0.3 s and from 0.4 s
    } cases[] = {
        {"at rest", {}, {}, {}, 0.0, 0.0},
        {"CC1 127", {}, {}, {{-1.0, msg(MidiMessage::CONTROL, 1, 127)}}, 50.0, 50.0},
        {"CC1 64", {}, {}, {{-1.0, msg(MidiMessage::CONTROL, 1, 64)}}, 50.0 * 64 / 127, 50.0 * 64 / 127},
        {"pressure 127", {}, {}, {{-1.0, pressure127}}, 50.0, 50.0},
        {"CC1 and pressure add", {}, {}, {{-1.0, msg(MidiMessage::CONTROL, 1, 127)}, {-1.0, pressure127}}, 100.0, 100.0},
        {"the zone's own 30 cents", {{VIB_LFO_TO_PITCH, 30}}, {}, {}, 30.0, 30.0},
        {"the zone's 30 and CC1 127", {{VIB_LFO_TO_PITCH, 30}}, {}, {{-1.0, msg(MidiMessage::CONTROL, 1, 127)}}, 80.0, 80.0},
        {"the file's CC1 modulator at 100 cents", {}, {{CC1, VIB_LFO_TO_PITCH, 100}}, {{-1.0, msg(MidiMessage::CONTROL, 1, 127)}},
         100.0, 100.0},
        {"the file's CC1 modulator at 0", {}, {{CC1, VIB_LFO_TO_PITCH, 0}}, {{-1.0, msg(MidiMessage::CONTROL, 1, 127)}}, 0.0, 0.0},
        {"CC1 moved while the note plays", {}, {}, {{0.3, msg(MidiMessage::CONTROL, 1, 127)}}, 0.0, 50.0},
        {"pressure let go while the note plays", {}, {}, {{-1.0, pressure127}, {0.3, msg(MidiMessage::CHANNEL_PRESSURE, 0, 0)}},
         50.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFont(c.gens, c.mods);
        const std::vector<float> out = play(c.events);
        EXPECT_NEAR(depth(out, 0.05, 0.3), c.before, 1.0 + 0.06 * c.before);
        EXPECT_NEAR(depth(out, 0.4, 0.95), c.after, 1.0 + 0.06 * c.after);
    }
}

// CC91 and CC93 send the channel to the reverb and the chorus at what their
// modulators give at 127 (the defaults 20 %, a file's in their place its own
// amount); the reverb's tail follows the send.
TEST_F(Sf2ChannelTest, ReverbAndChorusControllersSendAtTheirModulatorsAmounts) {
    constexpr uint16_t CC91 = 0x00DB, CC93 = 0x00DD, REVERB = 16, CHORUS = 15;
    // The reverb's tail (RMS from 0.3 to 0.8 s after a 0.1 s note) at CC91 `value`.
    auto tail = [this](int value) {
        velmora::MidiSynth::Options o = synthOptions(441);
        o.chorus = false;
        FontSynth withFont(*host, font, o);
        velmora::MidiSynth &synth = *withFont.synth;
        synth.handle(msg(MidiMessage::CONTROL, 91, value));
        synth.handle(msg(MidiMessage::NOTE_ON, 69, 127));
        std::vector<float> out;
        for (int block = 0; block < 100; ++block) {
            if (block == 10) synth.handle(msg(MidiMessage::NOTE_OFF, 69, 0));
            const float *f = synth.render(441);
            out.insert(out.end(), f, f + 882);
        }
        return rms(slice(channel(out, 0), 0.4, 0.9));
    };
    const struct Case {
        const char *what;
        std::vector<Mod> mods;
        int value;
        double dB;  // against the default modulator at 127
    } cases[] = {
        {"the default at 64", {}, 64, 20 * std::log10(64 / 127.0)},
        {"the file's at 100 %", {{CC91, REVERB, 1000}}, 127, 20 * std::log10(5.0)},
        {"the file's at 50 %", {{CC91, REVERB, 500}}, 127, 20 * std::log10(2.5)},
        {"the file's at 50 %, CC91 64", {{CC91, REVERB, 500}}, 64, 20 * std::log10(2.5 * 64 / 127.0)},
        {"the file's at 0", {{CC91, REVERB, 0}}, 127, -300.0},
    };
    writeFont({}, {});
    const double reference = tail(127);
    ASSERT_GT(reference, 1e-5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFont({}, c.mods);
        const double got = db(tail(c.value) / reference);
        if (c.dB < -100)
            EXPECT_LT(got, -100.0);
        else
            EXPECT_NEAR(got, c.dB, 0.2);
    }
    // What the loader leaves the synth, and that such modulators are no longer reported as ignored.
    writeFont({}, {{CC91, REVERB, 1000}, {CC93, CHORUS, 50}});
    std::vector<std::string> warnings;
    const InstrumentData d = Sf2Loader::read(font, 0, 0, [&](const std::string &w) { warnings.push_back(w); });
    EXPECT_DOUBLE_EQ(d.playing.reverbDepth, 1.0);
    EXPECT_DOUBLE_EQ(d.playing.chorusDepth, 0.05);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// The file's modulators of a controller (CC2, as MuseScore's "Expr."
// presets have), channel pressure and the pitch wheel on attenuation and
// the cutoff: evaluated from the channel's values at note-on and again when
// they move under a sounding note. Levels of a sine against the same note
// of a preset without them.
TEST_F(Sf2ChannelTest, ControllerModulatorsMoveTheLevelAndTheCutoff) {
    constexpr uint16_t FILTER_FC = 8;
    constexpr uint16_t CC2_CONCAVE_NEG = 0x0582, CC2_LINEAR_NEG = 0x0182, CC2_BIPOLAR = 0x0282, PRESSURE = 0x000D,
                       WHEEL_BIPOLAR = 0x020E;
    auto cc = [](int n, int v) { return msg(MidiMessage::CONTROL, n, v); };
    auto bend = [](int value) { return msg(MidiMessage::PITCH_BEND, value & 0x7F, value >> 7); };
    // The left side's RMS from 0.1 to 0.3 s; `after` comes 23 ms into the note.
    auto play = [this](const std::vector<MidiMessage> &before, const std::vector<MidiMessage> &after) {
        FontSynth withFont(*host, font, synthOptions(512));
        velmora::MidiSynth &synth = *withFont.synth;
        for (const MidiMessage &m : before) synth.handle(m);
        synth.handle(msg(MidiMessage::NOTE_ON, 69, 127));
        std::vector<float> out;
        for (int i = 0; i < 30; ++i) {
            if (i == 2)
                for (const MidiMessage &m : after) synth.handle(m);
            const float *f = synth.render(512);
            out.insert(out.end(), f, f + 1024);
        }
        synth.releaseAll();
        return rms(slice(channel(out, 0), 0.1, 0.3));
    };
    // 800 cB x concave(1 - v / 127) of CC2 v: 800 cB at 0, none at 127.
    auto concaveDb = [](int v) { return v == 0 ? -80.0 : 80.0 * (40.0 / 96.0) * std::log10(v / 127.0); };
    // Key 69 plays the sine (root key 60) at this frequency; a two-pole
    // low-pass there at the zone's 13500 cents moved by `cents`.
    const double hz = 441.0 * std::pow(2.0, 9.0 / 12.0);
    auto lowPassDb = [hz](double cents) {
        const double fc = 8.176 * std::pow(2.0, (13500.0 + cents) / 1200.0);
        return -10.0 * std::log10(1.0 + std::pow(hz / fc, 4.0));
    };
    const double toSine = 1200.0 * std::log2(hz / 8.176) - 13500.0;  // the cutoff moved to the sine
    const struct Case {
        const char *what;
        std::vector<Mod> mods, presetGlobalMods;
        std::vector<MidiMessage> before, after;
        double dB;
    } cases[] = {
        {"CC2 127 at note-on", {{CC2_CONCAVE_NEG, ATTENUATION, 800}}, {}, {cc(2, 127)}, {}, 0.0},
        {"CC2 64 at note-on", {{CC2_CONCAVE_NEG, ATTENUATION, 800}}, {}, {cc(2, 64)}, {}, concaveDb(64)},
        {"CC2 20 at note-on", {{CC2_CONCAVE_NEG, ATTENUATION, 800}}, {}, {cc(2, 20)}, {}, concaveDb(20)},
        {"CC2 never sent: 0, 80 dB down", {{CC2_CONCAVE_NEG, ATTENUATION, 800}}, {}, {}, {}, -80.0},
        {"CC2 moved from 127 to 64 while sounding", {{CC2_CONCAVE_NEG, ATTENUATION, 800}}, {}, {cc(2, 127)}, {cc(2, 64)},
         concaveDb(64)},
        {"in the preset's global zone", {}, {{CC2_CONCAVE_NEG, ATTENUATION, 800}}, {cc(2, 64)}, {}, concaveDb(64)},
        {"with CC11 after it", {{CC2_CONCAVE_NEG, ATTENUATION, 800}}, {}, {cc(2, 64)}, {cc(11, 64)},
         concaveDb(64) + 40.0 * std::log10(64 / 127.0)},
        {"bipolar at 127: +200 cB", {{CC2_BIPOLAR, ATTENUATION, 200}}, {}, {cc(2, 127)}, {}, -20.0},
        {"bipolar at 96", {{CC2_BIPOLAR, ATTENUATION, 200}}, {}, {cc(2, 96)}, {}, -20.0 * (2.0 * 96 / 127.0 - 1.0)},
        {"bipolar at 0: a boost, not played", {{CC2_BIPOLAR, ATTENUATION, 200}}, {}, {cc(2, 0)}, {}, 0.0},
        {"the magnitude (transform 2) of the boost", {{CC2_BIPOLAR, ATTENUATION, 200, 0, 2}}, {}, {cc(2, 0)}, {}, -20.0},
        {"CC2 times CC4", {{CC2_BIPOLAR, ATTENUATION, 200, 0x0084}}, {}, {cc(2, 127), cc(4, 64)}, {},
         -20.0 * 64 / 127.0},
        {"channel pressure", {{PRESSURE, ATTENUATION, 200}}, {}, {msg(MidiMessage::CHANNEL_PRESSURE, 127, 0)}, {}, -20.0},
        {"pressure while sounding", {{PRESSURE, ATTENUATION, 200}}, {}, {}, {msg(MidiMessage::CHANNEL_PRESSURE, 64, 0)},
         -20.0 * 64 / 127.0},
        {"the pitch wheel up", {{WHEEL_BIPOLAR, ATTENUATION, 200}}, {}, {bend(16383)}, {}, -20.0 * (2.0 * 16383 / 16384 - 1.0)},
        {"the wheel at rest", {{WHEEL_BIPOLAR, ATTENUATION, 200}}, {}, {bend(16383)}, {bend(8192)}, 0.0},
        {"cutoff at CC2 127: unmoved", {{CC2_LINEAR_NEG, FILTER_FC, static_cast<int16_t>(toSine)}}, {}, {cc(2, 127)}, {},
         lowPassDb(0.0)},
        {"cutoff at CC2 0: at the sine", {{CC2_LINEAR_NEG, FILTER_FC, static_cast<int16_t>(toSine)}}, {}, {}, {},
         lowPassDb(static_cast<int16_t>(toSine))},
        {"cutoff at CC2 64", {{CC2_LINEAR_NEG, FILTER_FC, static_cast<int16_t>(toSine)}}, {}, {cc(2, 64)}, {},
         lowPassDb(static_cast<int16_t>(toSine) * 63 / 127.0)},
        {"cutoff moved to an octave under the sine while sounding",
         {{CC2_LINEAR_NEG, FILTER_FC, static_cast<int16_t>(toSine - 1200)}}, {}, {cc(2, 127)}, {cc(2, 0)},
         lowPassDb(static_cast<int16_t>(toSine - 1200))},
    };
    writeFont({}, {});
    const double reference = play({}, {});
    ASSERT_GT(reference, 0.01);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeFont({}, c.mods, {}, c.presetGlobalMods);
        EXPECT_NEAR(db(play(c.before, c.after) / reference), c.dB, 0.15);
    }

    // Zones that differ in them: neither plays them, and they are reported.
    Sf2Writer w;
    w.samples = {sineSample()};
    w.zones = {{0, {{KEY_RANGE, 0 | (59 << 8)}, {SAMPLE_MODES, 1}}, {{CC2_CONCAVE_NEG, ATTENUATION, 800}}},
               {0, {{KEY_RANGE, 60 | (127 << 8)}, {SAMPLE_MODES, 1}}, {{CC2_CONCAVE_NEG, ATTENUATION, 400}}}};
    font = path("c.sf2");
    w.write(font);
    EXPECT_NEAR(db(play({cc(2, 0)}, {}) / reference), 0.0, 0.05);
    std::string all;
    Sf2Loader::read(font, 0, 0, [&](const std::string &l) { all += l + "\n"; });
    EXPECT_NE(all.find("modulator CC2 -> initialAttenuation (the preset's zones differ"), std::string::npos) << all;
    // Shared ones reach the synth and are not reported; CC7's own are not theirs.
    writeFont({}, {{CC2_CONCAVE_NEG, ATTENUATION, 800}, {0x0087, ATTENUATION, 300}});
    all.clear();
    const InstrumentData d = Sf2Loader::read(font, 0, 0, [&](const std::string &l) { all += l + "\n"; });
    ASSERT_EQ(d.playing.controllerModulators.size(), 1u);
    EXPECT_EQ(d.playing.controllerModulators[0].source, CC2_CONCAVE_NEG);
    EXPECT_EQ(all.find("CC2"), std::string::npos) << all;
    EXPECT_NE(all.find("modulator CC7 -> initialAttenuation"), std::string::npos) << all;
}
