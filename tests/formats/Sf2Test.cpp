// SoundFont 2: the generator mapping on small files the tests write, and
// Debian's TimGM6mb: its presets, a piano and the drum kit played and
// measured for pitch, loops, release and exclusive classes.
#include "FormatsTestSupport.h"

namespace {

using velmora::formats::InstrumentData;
using velmora::formats::LoopMode;
using velmora::formats::Sf2Loader;
using velmora::formats::ZoneData;

class Sf2Test : public FormatsTest {
protected:
    InstrumentData read(const Sf2Writer &w) {
        w.write(path("t.sf2"));
        return Sf2Loader::read(path("t.sf2"), w.bank, w.program, [this](const std::string &l) { warnings.push_back(l); });
    }

    static Sf2Writer::Sample sineSample(const std::string &name, int type = 1, int link = 0) {
        Sf2Writer::Sample s;
        s.name = name;
        s.data = pcm16(sine(441.0, 0.5));
        s.loopStart = 4410;
        s.loopEnd = 8820;
        s.type = type;
        s.link = link;
        return s;
    }

    // The TimGM6mb zone that a note of a preset plays.
    static ZoneData zoneFor(const InstrumentData &d, int key) {
        for (const ZoneData &z : d.zones)
            if (z.keys.lo <= key && key <= z.keys.hi && z.velocities.lo <= 127 && 127 <= z.velocities.hi) return z;
        ADD_FAILURE() << "no zone for key " << key;
        return {};
    }

    // A zone's level on each side under the engine's linear pan law, which
    // the synth doubles back so that a centred zone plays its gain on each side.
    static std::pair<double, double> sides(const ZoneData &z) {
        return {z.gain * (1.0 - z.pan), z.gain * (1.0 + z.pan)};
    }
    // The constant-power levels of a pan (-1..1) at a gain.
    static void expectSides(const ZoneData &z, double gain, double pan) {
        const double angle = (pan + 1.0) * M_PI / 4.0;
        EXPECT_NEAR(sides(z).first, gain * std::cos(angle), 1e-9);
        EXPECT_NEAR(sides(z).second, gain * std::sin(angle), 1e-9);
    }

    std::vector<std::string> warnings;
};

TEST_F(Sf2Test, GeneratorsMapOntoZones) {
    Sf2Writer w;
    w.samples = {sineSample("s")};
    w.samples[0].root = 57;
    w.samples[0].correction = -10;
    w.zones = {
        // Defaults: the sample's root and correction, no loop, full level.
        {0, {{43, 0x4030}}},  // keys 48..64
        // Overrides and offsets.
        {0, {{43, 0x5041}, {44, 0x7f40}, {58, 70}, {51, -2}, {52, 25}, {56, 0}, {48, 60}, {17, -250}, {54, 3},
             {0, 100}, {1, -50}, {2, 10}, {3, -10}, {57, 5}, {34, 1200}, {37, 200}, {38, -1200}, {16, 300}, {15, 1200}}},
    };
    w.presetGens = {{43, 0x5000}, {51, 1}, {16, 100}};  // keys 0..80, a semitone up, 10 % more reverb
    const InstrumentData d = read(w);
    ASSERT_EQ(d.zones.size(), 2u);
    const ZoneData &a = d.zones[0];
    EXPECT_EQ(a.keys.lo, 48);
    EXPECT_EQ(a.keys.hi, 64);
    EXPECT_EQ(a.rootKey, 57);
    EXPECT_NEAR(a.tune, 1 - 0.1, 1e-9);
    EXPECT_DOUBLE_EQ(a.keyTrack, 1.0);
    expectSides(a, 1.0, 0.0);
    EXPECT_EQ(a.loopMode, LoopMode::NONE);
    EXPECT_EQ(a.offset, 0u);
    EXPECT_EQ(a.end, 22050u);
    EXPECT_EQ(a.mutexGroup, -1);
    EXPECT_NEAR(a.amp.release, 0.001, 1e-4);
    EXPECT_DOUBLE_EQ(a.reverbSend, 0.1);
    EXPECT_DOUBLE_EQ(a.chorusSend, 0.0);

    const ZoneData &b = d.zones[1];
    EXPECT_EQ(b.keys.lo, 65);  // the instrument's 65..80 cut by the preset's 0..80
    EXPECT_EQ(b.keys.hi, 80);
    EXPECT_EQ(b.velocities.lo, 64);
    EXPECT_EQ(b.velocities.hi, 127);
    EXPECT_EQ(b.rootKey, 70);
    EXPECT_NEAR(b.tune, -2 + 1 + (25 - 10) / 100.0, 1e-9);
    EXPECT_DOUBLE_EQ(b.keyTrack, 0.0);
    expectSides(b, std::pow(10.0, -0.4 * 60 / 200.0), -0.5);  // 0.4 cB per unit of initialAttenuation
    EXPECT_EQ(b.loopMode, LoopMode::SUSTAIN);
    EXPECT_EQ(b.offset, 100u);
    EXPECT_EQ(b.end, 22000u);
    EXPECT_EQ(b.loopStart, 4420u);
    EXPECT_EQ(b.loopEnd, 8810u);
    EXPECT_EQ(b.mutexGroup, 5);
    EXPECT_NEAR(b.amp.attack, 2.0, 1e-9);
    EXPECT_NEAR(b.amp.sustain, 0.1, 1e-9);
    EXPECT_NEAR(b.amp.release, 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(b.reverbSend, 0.4);  // tenths of a percent, the preset's added
    EXPECT_DOUBLE_EQ(b.chorusSend, 1.0);  // 120 % is all of it
}

TEST_F(Sf2Test, GlobalZonesGiveDefaultsThatZonesOverride) {
    Sf2Writer w;
    w.samples = {sineSample("s")};
    w.zones = {{-1, {{48, 100}, {17, 200}, {51, 2}}},  // instrument global: attenuation, pan, tune
               {0, {{43, 0x3b00}}},                    // keys 0..59, takes all three
               {0, {{43, 0x7f3c}, {48, 0}, {51, -1}}}}; // keys 60..127, overrides two
    w.presetGlobal = {{52, 50}, {48, 20}};  // preset global: +50 cents, 2 dB less
    w.presetGens = {{48, 10}};              // the preset zone overrides the preset global's attenuation
    const InstrumentData d = read(w);
    ASSERT_EQ(d.zones.size(), 2u);
    expectSides(d.zones[0], std::pow(10.0, -0.4 * (100 + 10) / 200.0), 0.4);
    EXPECT_NEAR(d.zones[0].tune, 2.5, 1e-9);
    expectSides(d.zones[1], std::pow(10.0, -0.4 * 10 / 200.0), 0.4);
    EXPECT_NEAR(d.zones[1].tune, -0.5, 1e-9);
}

TEST_F(Sf2Test, StereoLinksBecomeStereoWaveformsWhenBothHalvesPlayAlike) {
    Sf2Writer w;
    w.samples = {sineSample("L", 4, 1), sineSample("R", 2, 0)};
    w.samples[1].data = pcm16(sine(551.25, 0.5));
    w.zones = {{0, {{17, -500}, {54, 1}}}, {1, {{17, 500}, {54, 1}}}};
    InstrumentData d = read(w);
    ASSERT_EQ(d.zones.size(), 1u);
    ASSERT_EQ(d.samples.size(), 1u);
    EXPECT_EQ(d.samples[0].sound.channels, 2);
    EXPECT_DOUBLE_EQ(d.zones[0].pan, 0.0);

    // Played, each side has its own half.
    loadSf2(path("t.sf2"), 0, 0);
    start(60);
    const std::vector<float> out = render(0.4);
    EXPECT_NEAR(peakHz(slice(channel(out, 0), 0.05, 0.4), 300, 700, 8192), 441.0 * std::pow(2.0, 0.0), 4.0);
    EXPECT_NEAR(peakHz(slice(channel(out, 1), 0.05, 0.4), 300, 700, 8192), 551.25, 4.0);

    // Halves whose loops differ stay two zones, each panned.
    w.zones[1].gens.push_back({2, 1});
    d = read(w);
    ASSERT_EQ(d.zones.size(), 2u);
    EXPECT_DOUBLE_EQ(d.zones[0].pan, -1.0);
    EXPECT_DOUBLE_EQ(d.zones[1].pan, 1.0);
    EXPECT_EQ(d.samples[d.zones[0].sample].sound.channels, 1);
}

TEST_F(Sf2Test, UnsupportedGeneratorsAndModulatorsAreReportedOnce) {
    Sf2Writer w;
    w.samples = {sineSample("s")};
    w.zones = {{0, {{46, 60}, {47, 100}}}, {0, {{46, 64}}}};
    read(w);
    const std::string at = " not supported, ignored (" + path("t.sf2") + ")";
    EXPECT_EQ(warnings, (std::vector<std::string>{"sf2: generator 'keynum'" + at,
                                                  "sf2: generator 'velocity'" + at}));
}

TEST_F(Sf2Test, TimGM6mbListsItsPresets) {
    const std::vector<velmora::formats::Sf2Preset> presets = Sf2Loader::presets(TIMGM6MB);
    EXPECT_GT(presets.size(), 128u);
    auto find = [&](int bank, int program) {
        for (const auto &p : presets)
            if (p.bank == bank && p.program == program) return p.name;
        return std::string("(none)");
    };
    EXPECT_NE(find(0, 0), "(none)");
    EXPECT_EQ(find(128, 0), "Standard");
    EXPECT_NE(find(0, 127), "(none)");
    EXPECT_EQ(eval("local p = velmora.sf2Presets('" + std::string(TIMGM6MB) +
                   "') for _, e in ipairs(p) do if e.bank == 128 and e.program == 0 then return e.name end end"),
              "Standard");
}

TEST_F(Sf2Test, TimGM6mbPianoPlaysInTuneLoopsAndReleases) {
    const InstrumentData data = Sf2Loader::read(TIMGM6MB, 0, 0, [](const std::string &) {});
    loadSf2(TIMGM6MB, 0, 0);
    for (int note : {48, 60, 72}) {
        SCOPED_TRACE(note);
        const ZoneData z = zoneFor(data, note);
        const auto &sound = data.samples[z.sample].sound;
        const double seconds = static_cast<double>(sound.samples.size()) / sound.channels / sound.sampleRate * std::pow(2.0, (z.rootKey - note) / 12.0);
        ASSERT_NE(z.loopMode, LoopMode::NONE);
        const int key = start(note, 100);
        const std::vector<float> held = channel(render(seconds + 0.5), 0);
        EXPECT_NEAR(cents(peakHz(slice(held, 0.1, 0.9), keyHz(note) / 1.05, keyHz(note) * 1.05), keyHz(note)), 0.0, 5.0);
        // Past the sample's end the loop still sounds.
        EXPECT_GT(rms(slice(held, seconds + 0.3, seconds + 0.5)), 1e-4);
        noteOff(key);
        const std::vector<float> released = channel(render(z.amp.release + 0.1), 0);
        EXPECT_LT(rms(slice(released, z.amp.release * 0.9, z.amp.release)), 0.5 * rms(slice(released, 0.0, 0.02)));
        EXPECT_EQ(activeVoices(), 0);
    }
}

TEST_F(Sf2Test, TimGM6mbDrumKitPlaysAndItsHiHatsChoke) {
    const InstrumentData data = Sf2Loader::read(TIMGM6MB, 128, 0, [](const std::string &) {});
    const ZoneData closed = zoneFor(data, 42), open = zoneFor(data, 46), tom = zoneFor(data, 41);
    ASSERT_GE(open.mutexGroup, 0);
    EXPECT_EQ(closed.mutexGroup, open.mutexGroup);
    EXPECT_EQ(tom.mutexGroup, -1);

    loadSf2(TIMGM6MB, 128, 0);
    start(46);
    render(0.05);
    start(41);
    const std::vector<float> both = channel(render(0.05), 0);
    EXPECT_GT(rms(both), 1e-3);
    EXPECT_EQ(activeVoices(), 2);
    start(42);  // the closed hat cuts the open one; the tom plays on
    render(0.05);
    EXPECT_EQ(activeVoices(), 2);
}

}  // namespace
