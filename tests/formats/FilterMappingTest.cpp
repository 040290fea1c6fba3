// Filters from instrument files: SFZ instruments the tests write and small
// SoundFonts, over a saw whose harmonics the tests measure against the same
// note unfiltered.
#include <complex>

#include "FormatsTestSupport.h"
#include "synth/MidiInstrument.h"
#include "synth/MidiSynth.h"

namespace {

using velmora::formats::InstrumentData;
using velmora::formats::Sf2Loader;

constexpr double SAW_HZ = 441.0;  // a period of 100 frames

// A band-limited saw, amplitude about 0.5.
std::vector<float> saw(double seconds) {
    return samplesOf(static_cast<size_t>(seconds * RATE), [](size_t i) {
        double v = 0.0;
        for (int h = 1; SAW_HZ * h < 20000.0; ++h) v += std::sin(2 * M_PI * SAW_HZ * h * static_cast<double>(i) / RATE) / h;
        return static_cast<float>(0.3 * v);
    });
}

// Level of one frequency in dB (Goertzel over the whole signal).
double levelDb(const std::vector<float> &x, double hz) {
    const double c = 2.0 * std::cos(2 * M_PI * hz / RATE);
    double s1 = 0.0, s2 = 0.0;
    for (float v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double n = static_cast<double>(x.size());
    return 10.0 * std::log10((s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n) + 1e-30);
}

// The designed 2-pole response in dB at f for cutoff fc (the engine's
// trapezoidal filter: the analogue prototype at the prewarped frequency).
double lowPassDb(double f, double fc, double dB, bool high = false) {
    const double W = std::tan(M_PI * f / RATE) / std::tan(M_PI * fc / RATE);
    const double P = std::pow(10.0, dB / 20.0);
    const double k = P > 1.0 ? 1.0 / std::sqrt(0.5 * P * (P + std::sqrt(P * P - 1.0))) : std::sqrt(2.0);
    const std::complex<double> s(0.0, W);
    const std::complex<double> h = (high ? s * s : 1.0) / (s * s + k * s + 1.0);
    return 20.0 * std::log10(std::abs(h));
}

// The saw as a SoundFont sample at key 69, looped whole.
Sf2Writer::Sample sawSample() {
    Sf2Writer::Sample s;
    s.name = "saw";
    s.data = pcm16(saw(0.5));
    s.loopStart = 0;
    s.loopEnd = 22000;
    s.root = 69;
    return s;
}

// The 2-pole response in dB at f for cutoff fc and quality q (the response
// at the cutoff), as FluidSynth's filter for initialFilterQ gives a quality
// of the generator's dB less 3.01.
double qualityDb(double f, double fc, double q) {
    const double W = std::tan(M_PI * f / RATE) / std::tan(M_PI * fc / RATE);
    const std::complex<double> s(0.0, W);
    return 20.0 * std::log10(std::abs(1.0 / (s * s + s / q + 1.0)));
}
double qualityOf(double filterQ) { return std::pow(10.0, (filterQ / 10.0 - 3.01) / 20.0); }

class FilterMappingTest : public FormatsTest {
protected:
    void SetUp() override {
        FormatsTest::SetUp();
        writeWav(path("saw.wav"), saw(1.0));
    }

    // Harmonic h of a note (after its first 50 ms) relative to the same
    // harmonic of the plain saw at that key.
    double relative(int key, int velocity, int h, double from = 0.05, double to = 0.45) {
        const double hz = SAW_HZ * std::pow(2.0, (key - 69) / 12.0) * h;
        const int k = start(key, velocity);
        const std::vector<float> x = slice(channel(render(to), 0), from, to);
        noteOff(k);
        render(0.05);
        return levelDb(x, hz) - plain(key, velocity, hz, from, to);
    }

    double plain(int key, int velocity, double hz, double from, double to) {
        velmora::formats::LoadedBank keep = loaded;
        writeFile(path("plain.sfz"), "<region> sample=saw.wav pitch_keycenter=69 loop_mode=loop_continuous loop_start=0 loop_end=44099\n");
        loaded = velmora::formats::LoadedBank{};
        loadSfz(path("plain.sfz"));
        const int k = start(key, velocity);
        const std::vector<float> x = slice(channel(render(to), 0), from, to);
        noteOff(k);
        render(0.05);
        velmora::formats::BankBuilder::release(*host, loaded);
        loaded = keep;
        return levelDb(x, hz);
    }

    void sfz(const std::string &opcodes) {
        writeFile(path("i.sfz"), "<region> sample=saw.wav pitch_keycenter=69 loop_mode=loop_continuous loop_start=0 loop_end=44099 " +
                                     opcodes + "\n");
        loadSfz(path("i.sfz"));
    }
};

TEST_F(FilterMappingTest, SfzFilterOpcodesDoWhatTheySay) {
    const struct {
        const char *opcodes;
        int key, velocity, harmonic;
        double cutoff, dB;  // the cutoff the opcodes give this note
        bool high;
    } cases[] = {
        {"cutoff=1500", 69, 127, 1, 1500, 0, false},
        {"cutoff=1500", 69, 127, 8, 1500, 0, false},
        {"cutoff=1500 fil_type=lpf_2p resonance=12", 69, 127, 3, 1500, 12, false},
        {"cutoff=1500 fil_type=lpf_2p resonance=12", 69, 127, 4, 1500, 12, false},
        {"cutoff=1500 fil_type=hpf_2p", 69, 127, 1, 1500, 0, true},
        {"cutoff=1500 fil_type=hpf_2p", 69, 127, 8, 1500, 0, true},
        // Velocity: full tracking at 127, a third of it at 42 (of 127).
        {"cutoff=500 fil_veltrack=2400", 69, 127, 6, 2000, 0, false},
        {"cutoff=500 fil_veltrack=2400", 69, 42, 6, 500 * std::pow(2.0, 2.0 * 42 / 127), 0, false},
        // Key tracking from its centre: an octave up doubles the cutoff.
        {"cutoff=800 fil_keytrack=100 fil_keycenter=69", 81, 127, 4, 1600, 0, false},
        {"cutoff=800 fil_keytrack=100 fil_keycenter=81", 69, 127, 4, 400, 0, false},
        // A held envelope at its depth; a type the engine lacks plays unfiltered.
        {"cutoff=500 fileg_attack=0 fileg_sustain=100 fileg_depth=1200", 69, 127, 4, 1000, 0, false},
        {"cutoff=500 fil_type=pkf_2p", 69, 127, 4, 1e9, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.opcodes) + " key " + std::to_string(c.key) + " velocity " + std::to_string(c.velocity) +
                     " harmonic " + std::to_string(c.harmonic));
        sfz(c.opcodes);
        const double hz = SAW_HZ * std::pow(2.0, (c.key - 69) / 12.0) * c.harmonic;
        const double want = c.cutoff > 1e8 ? 0.0 : lowPassDb(hz, c.cutoff, c.dB, c.high);
        EXPECT_NEAR(relative(c.key, c.velocity, c.harmonic), want, 0.75);
    }
}

TEST_F(FilterMappingTest, SfzFilterEnvelopeAndLfoMoveTheCutoff) {
    // The envelope falls from two octaves above the cutoff to it in 0.2 s.
    sfz("cutoff=600 fileg_attack=0 fileg_decay=0.2 fileg_sustain=0 fileg_depth=2400");
    const double early = relative(69, 127, 6, 0.0, 0.03), late = relative(69, 127, 6, 0.3, 0.45);
    EXPECT_NEAR(early, lowPassDb(6 * SAW_HZ, 2100, 0), 2.5);  // the first 30 ms: near 2.4 kHz
    EXPECT_NEAR(late, lowPassDb(6 * SAW_HZ, 600, 0), 0.75);
    // An LFO of an octave swings the level of a harmonic above the cutoff.
    sfz("cutoff=800 fillfo_freq=5 fillfo_depth=1200");
    const int k = start(69);
    const std::vector<float> x = channel(render(0.4), 0);
    noteOff(k);
    double lo = 1e9, hi = -1e9;
    for (double t = 0.05; t + 0.02 < 0.4; t += 0.02) {
        const double l = levelDb(slice(x, t, t + 0.02), 8 * SAW_HZ);
        lo = std::min(lo, l), hi = std::max(hi, l);
    }
    EXPECT_GT(hi - lo, 15.0);
}

TEST_F(FilterMappingTest, SoundFontFilterGenerators) {
    // initialFilterFc 9018 absolute cents (1500 Hz) and 9310 (1764 Hz,
    // harmonic 4), initialFilterQ 0, 100 and 200 cB: each harmonic against
    // the fundamental as FluidSynth's filter of that quality shapes it.
    const struct {
        int fc, q;
    } filters[] = {{9018, 0}, {9018, 100}, {9310, 100}, {9310, 200}};
    for (const auto &c : filters) {
        Sf2Writer w;
        w.samples = {sawSample()};
        w.zones = {{0, {{8, static_cast<int16_t>(c.fc)}, {9, static_cast<int16_t>(c.q)}, {54, 1}}}};
        w.write(path("t.sf2"));
        const InstrumentData d = Sf2Loader::read(path("t.sf2"), 0, 0, [](const std::string &) {});
        ASSERT_EQ(d.zones.size(), 1u);
        const velmora::formats::Filter &f = d.zones[0].filter;
        EXPECT_TRUE(f.set);
        const double fc = 8.176 * std::pow(2.0, c.fc / 1200.0);
        EXPECT_NEAR(f.cutoff, fc, 0.01);
        const double q = c.q == 0 ? std::sqrt(0.5) : qualityOf(c.q);
        loadSf2(path("t.sf2"), 0, 0);
        // Soft notes play the same filter: the default velocity-to-cutoff
        // modulator is not played, as FluidSynth plays none.
        for (int velocity : {127, 20}) {
            for (int h : {1, 2, 3, 4, 8}) {
                SCOPED_TRACE(::testing::Message() << "fc " << c.fc << " Q " << c.q << " velocity " << velocity << " harmonic " << h);
                const double hz = SAW_HZ * h;
                const int k = start(69, velocity);
                const std::vector<float> x = slice(channel(render(0.45), 0), 0.05, 0.45);
                noteOff(k);
                render(0.05);
                EXPECT_NEAR(levelDb(x, hz) - levelDb(x, SAW_HZ),
                            20 * std::log10(1.0 / h) + qualityDb(hz, fc, q) - qualityDb(SAW_HZ, fc, q), 1.0);
            }
        }
    }
    // A zone without filter generators gets no filter.
    Sf2Writer w;
    w.samples = {sawSample()};
    w.zones = {{0, {{54, 1}}}};
    w.write(path("t.sf2"));
    EXPECT_FALSE(Sf2Loader::read(path("t.sf2"), 0, 0, [](const std::string &) {}).zones[0].filter.set);
}

// The file's modulators of the key and velocity on the cutoff, the
// resonance and the modulation envelope's depth on the cutoff: each zone
// made for a key and a band of velocities has the filter its note asks for
// (within half a band: 16 bands at most over the velocities).
TEST_F(FilterMappingTest, SoundFontModulatorsOfKeyAndVelocityReachTheFilter) {
    enum : uint16_t { FC = 8, Q = 9, ENV_TO_FC = 11, VEL = 0x0002, VEL_NEG = 0x0102, KEY = 0x0003 };
    using Mod = Sf2Writer::Mod;
    const auto hz = [](double cents) { return 8.176 * std::pow(2.0, cents / 1200.0); };
    const struct Case {
        const char *what;
        std::vector<std::pair<uint16_t, int16_t>> gens;
        std::vector<Mod> mods;
        int key, velocity;
        double cutoff;     // Hz (0: no filter)
        int resonance;     // the initialFilterQ (cB) whose resonance the zone has
        double envDepth;   // cents
    } cases[] = {
        // The format's default velocity modulator, set by the file: played.
        {"velocity closes the cutoff: 127", {{FC, 9000}}, {{VEL_NEG, FC, -2400}}, 60, 127, hz(9000), 0, 0},
        {"velocity 40", {{FC, 9000}}, {{VEL_NEG, FC, -2400}}, 60, 40, hz(9000 - 2400 * 87 / 127.0), 0, 0},
        {"from the open default, velocity 1", {}, {{VEL_NEG, FC, -1500}}, 60, 1, hz(13500 - 1500 * 126 / 127.0), 0, 0},
        {"a zone with no filter of its own", {}, {}, 60, 1, 0, 0, 0},
        {"the key opens it: key 96", {{FC, 6000}}, {{KEY, FC, 1270}}, 96, 100, hz(6000 + 960), 0, 0},
        {"key 12", {{FC, 6000}}, {{KEY, FC, 1270}}, 12, 100, hz(6000 + 120), 0, 0},
        {"key x velocity", {{FC, 6000}}, {{KEY, FC, 1270, VEL}}, 96, 127, hz(6000 + 960), 0, 0},
        {"velocity on the resonance", {{FC, 9000}}, {{VEL, Q, 200}}, 60, 127, hz(9000), 200, 0},
        {"velocity on the envelope's depth", {{FC, 6000}, {ENV_TO_FC, 1200}}, {{VEL, ENV_TO_FC, 2400}}, 60, 127, hz(6000), 0,
         3600},
        {"... at velocity 0, the envelope's own", {{FC, 6000}, {ENV_TO_FC, 1200}}, {{VEL, ENV_TO_FC, 2400}}, 60, 0, hz(6000),
         0, 1200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sf2Writer w;
        w.samples = {sawSample()};
        w.zones = {{0, c.gens, c.mods}};
        w.zones[0].gens.push_back({54, 1});
        w.write(path("m.sf2"));
        std::vector<std::string> warnings;
        const InstrumentData d = Sf2Loader::read(path("m.sf2"), 0, 0, [&](const std::string &l) { warnings.push_back(l); });
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        const velmora::formats::ZoneData *zone = nullptr;
        for (const auto &z : d.zones)
            if (z.keys.lo <= c.key && c.key <= z.keys.hi && z.velocities.lo <= c.velocity && c.velocity <= z.velocities.hi)
                zone = &z;
        ASSERT_NE(zone, nullptr);
        const velmora::formats::Filter &f = zone->filter;
        if (c.cutoff == 0) {
            EXPECT_FALSE(f.set);
            continue;
        }
        ASSERT_TRUE(f.set);
        EXPECT_NEAR(1200 * std::log2(f.cutoff / c.cutoff), 0.0, 80.0);
        w.zones = {{0, {{Q, static_cast<int16_t>(c.resonance)}, {54, 1}}}};
        w.write(path("q.sf2"));
        const InstrumentData q = Sf2Loader::read(path("q.sf2"), 0, 0, [](const std::string &) {});
        EXPECT_NEAR(f.resonance, c.resonance == 0 ? 0.0 : q.zones[0].filter.resonance, 0.5);
        EXPECT_NEAR(f.envDepth, c.envDepth, 80.0);
        EXPECT_DOUBLE_EQ(f.velTrack, 0.0);
    }

    // Played: a soft note two octaves darker than a hard one, harmonic 8
    // against the fundamental.
    Sf2Writer w;
    w.samples = {sawSample()};
    w.zones = {{0, {{FC, 9018}, {54, 1}}, {{VEL_NEG, FC, -2400}}}};
    w.write(path("p.sf2"));
    loadSf2(path("p.sf2"), 0, 0);
    for (int velocity : {127, 1}) {
        SCOPED_TRACE("velocity " + std::to_string(velocity));
        const double fc = hz(9018 - 2400 * (127 - velocity) / 127.0);
        const int k = start(69, velocity);
        const std::vector<float> x = slice(channel(render(0.45), 0), 0.05, 0.45);
        noteOff(k);
        render(0.05);
        EXPECT_NEAR(levelDb(x, 8 * SAW_HZ) - levelDb(x, SAW_HZ),
                    20 * std::log10(1.0 / 8) + lowPassDb(8 * SAW_HZ, fc, 0.0) - lowPassDb(SAW_HZ, fc, 0.0), 1.5);
    }
}

TEST_F(FilterMappingTest, ChannelControllersMoveTheCutoff) {
    // cutoff_oncc20 of two octaves, and the channel's brightness (CC74,
    // two octaves either side of 64), on a low-pass at 500 Hz.
    sfz("cutoff=500 cutoff_oncc20=2400");
    ASSERT_EQ(loaded.cutoffControls.size(), 1u);
    velmora::MidiInstrument instrument;
    instrument.setDefault(loaded.bank);
    instrument.setCutoffControls(loaded.cutoffControls);
    auto control = [](int cc, int value) {
        velmora::MidiMessage m;
        m.type = velmora::MidiMessage::CONTROL, m.channel = 0, m.data1 = static_cast<uint8_t>(cc), m.data2 = static_cast<uint8_t>(value);
        return m;
    };
    // Harmonic 6 against the fundamental with the controllers sent first.
    auto sixth = [&](std::vector<velmora::MidiMessage> controls) {
        velmora::MidiSynth::Options o;
        o.sampleRate = RATE;
        o.maxFrames = 512;
        velmora::MidiSynth synth(*host, o);
        synth.setInstrument(0, &instrument);
        for (const velmora::MidiMessage &m : controls) synth.handle(m);
        velmora::MidiMessage on;
        on.type = velmora::MidiMessage::NOTE_ON, on.channel = 0, on.data1 = 69, on.data2 = 127;
        synth.handle(on);
        std::vector<float> left;
        for (int i = 0; i < 40; ++i) {
            const float *f = synth.render(512);
            for (int j = 0; j < 512; ++j) left.push_back(f[2 * j]);
        }
        const std::vector<float> x = slice(left, 0.1, 0.45);
        return levelDb(x, 6 * SAW_HZ) - levelDb(x, SAW_HZ) - 20 * std::log10(1.0 / 6);
    };
    auto want = [](double fc) { return lowPassDb(6 * SAW_HZ, fc, 0) - lowPassDb(SAW_HZ, fc, 0); };
    EXPECT_NEAR(sixth({}), want(500), 0.75);
    EXPECT_NEAR(sixth({control(20, 127)}), want(2000), 0.75);
    EXPECT_NEAR(sixth({control(20, 64)}), want(500 * std::pow(2.0, 2.0 * 64 / 127)), 0.75);
    EXPECT_NEAR(sixth({control(74, 96)}), want(1000), 0.75);
    EXPECT_NEAR(sixth({control(74, 96), control(121, 0)}), want(500), 0.75);
}

}  // namespace
