// SoundFont 2 as it sounds: volume envelopes (attack straight in amplitude,
// decay and release straight in dB at 100 dB per their time, sustain as
// attenuation, key-scaled hold and decay), the pitch envelope's full-scale
// decay, attenuation, constant-power pan, stereo pairs and the tremolo
// depth, each rendered from a small font and measured.
#include "FormatsTestSupport.h"

namespace {

using velmora::formats::InstrumentData;
using velmora::formats::Sf2Loader;

// Generator numbers the cases use.
enum : uint16_t {
    MOD_LFO_TO_VOLUME = 13, PAN = 17, MOD_LFO_FREQ = 22, MOD_ENV_DECAY = 28, MOD_ENV_SUSTAIN = 29, MOD_ENV_TO_PITCH = 7,
    DELAY = 33, ATTACK = 34, HOLD = 35, DECAY = 36, SUSTAIN = 37, RELEASE = 38, KEY_HOLD = 39, KEY_DECAY = 40,
    ATTENUATION = 48, ROOT_KEY = 58,
};

// Timecents of a time in seconds.
int16_t tc(double seconds) { return static_cast<int16_t>(std::lround(1200.0 * std::log2(seconds))); }

constexpr int PERIOD = 100;  // frames of the test sine (441 Hz)
// The default delay, attack and hold (-12000 timecents each) before a decay starts.
const double DEFAULT_STAGE = std::pow(2.0, -10.0);

class Sf2SoundTest : public FormatsTest {
protected:
    // One looped sine zone (whole periods, root key 60) over all keys, with
    // `gens` before the loop mode; or the given samples and zones.
    void load(const std::vector<std::pair<uint16_t, int16_t>> &gens, const std::vector<Sf2Writer::Sample> &samples = {},
              const std::vector<Sf2Writer::Zone> &zones = {}) {
        Sf2Writer w;
        w.samples = samples.empty() ? std::vector<Sf2Writer::Sample>{sineSample()} : samples;
        w.zones = zones.empty() ? std::vector<Sf2Writer::Zone>{{0, gens}} : zones;
        for (Sf2Writer::Zone &z : w.zones) z.gens.push_back({54, 1});
        w.write(path("t.sf2"));
        data = Sf2Loader::read(path("t.sf2"), 0, 0, [](const std::string &) {});
        loadSf2(path("t.sf2"), 0, 0);
        // As the synth plays: the pan law's halving at the centre given back.
        makePlayer();
        vokhost::call(player, "setVolume", {2.0f * static_cast<float>(VOICES)});
    }

    static Sf2Writer::Sample sineSample(int type = 1, int link = 0) {
        Sf2Writer::Sample s;
        s.name = "sine";
        s.data = pcm16(sine(441.0, 0.2, 0.5));
        s.loopStart = 0;
        s.loopEnd = 88 * PERIOD;
        s.type = type;
        s.link = link;
        return s;
    }

    // RMS of one period of a channel centred on `seconds`, in dB against
    // the sample's own RMS (0.5 / sqrt 2) at full level on that side.
    static double levelDb(const std::vector<float> &mono, double seconds) {
        const size_t centre = static_cast<size_t>(seconds * RATE);
        const size_t from = centre > PERIOD / 2 ? centre - PERIOD / 2 : 0;
        const std::vector<float> w(mono.begin() + static_cast<long>(std::min(from, mono.size())),
                                   mono.begin() + static_cast<long>(std::min(from + PERIOD, mono.size())));
        return 20.0 * std::log10(rms(w) / (0.5 / std::sqrt(2.0)) + 1e-12);
    }

    // A note at `key`, held for `hold` seconds, then `after` seconds more; the left channel.
    std::vector<float> play(int key, double hold, double after) {
        const int k = start(key);
        std::vector<float> out = channel(render(hold), 0);
        noteOff(k);
        const std::vector<float> tail = channel(render(after), 0);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }

    InstrumentData data;
};

// The volume envelope as the format defines it, in dB under full level:
// silent during the delay, rising straight in amplitude over the attack,
// held, then falling 100 dB per decay time to the sustain attenuation; after
// the note-off falling 100 dB per release time from wherever it was.
struct EnvelopeCase {
    const char *what;
    std::vector<std::pair<uint16_t, int16_t>> gens;
    int key;
    double delay, attack, hold, decay, sustainDb, release;  // seconds, dB
    double noteOff;
    std::vector<double> times;

    double expectedDb(double t) const {
        auto held = [&](double u) {
            if (u < delay) return -200.0;
            if (u < delay + attack) return 20.0 * std::log10((u - delay) / attack);
            const double d = u - delay - attack - hold;
            return d <= 0 ? 0.0 : -std::min(sustainDb, 100.0 * d / decay);
        };
        if (t <= noteOff) return held(t);
        return held(noteOff) - 100.0 * (t - noteOff) / release;
    }
};

TEST_F(Sf2SoundTest, VolumeEnvelopesFollowTheFormatsCurves) {
    const double tiny = DEFAULT_STAGE;
    const std::vector<EnvelopeCase> cases = {
        {"decay to a sustain of 200 cB", {{DECAY, tc(1.0)}, {SUSTAIN, 200}}, 60,
         tiny, tiny, tiny, 1.0, 20.0, tiny, 0.6, {0.02, 0.05, 0.1, 0.15, 0.4}},
        {"decay to a sustain of 600 cB", {{DECAY, tc(1.0)}, {SUSTAIN, 600}}, 60,
         tiny, tiny, tiny, 1.0, 60.0, tiny, 0.9, {0.1, 0.3, 0.5, 0.8}},
        {"sustain alone", {{SUSTAIN, 300}}, 60, tiny, tiny, tiny, tiny, 30.0, tiny, 0.3, {0.05, 0.2}},
        {"hold, then a full fall", {{HOLD, tc(0.2)}, {DECAY, tc(0.5)}, {SUSTAIN, 1000}}, 60,
         tiny, tiny, 0.2, 0.5, 100.0, tiny, 0.9, {0.1, 0.19, 0.25, 0.3, 0.4}},
        {"attack straight in amplitude", {{ATTACK, tc(0.4)}}, 60,
         tiny, 0.4, tiny, tiny, 0.0, tiny, 0.6, {0.1, 0.2, 0.3, 0.5}},
        {"delay", {{DELAY, tc(0.2)}}, 60, 0.2, tiny, tiny, tiny, 0.0, tiny, 0.5, {0.25, 0.4}},
        {"release from full level", {{RELEASE, tc(1.0)}}, 60,
         tiny, tiny, tiny, tiny, 0.0, 1.0, 0.3, {0.2, 0.35, 0.5, 0.8}},
        {"release from the sustain level", {{DECAY, tc(0.2)}, {SUSTAIN, 400}, {RELEASE, tc(0.5)}}, 60,
         tiny, tiny, tiny, 0.2, 40.0, 0.5, 0.3, {0.05, 0.2, 0.35, 0.4, 0.5}},
        // keynumToVolEnvDecay 100: the decay halves an octave up, doubles an octave down.
        {"decay at key 72", {{KEY_DECAY, 100}, {DECAY, tc(0.5)}, {SUSTAIN, 1000}, {ROOT_KEY, 72}}, 72,
         tiny, tiny, tiny, 0.25, 100.0, tiny, 0.5, {0.02, 0.05, 0.1}},
        {"decay at key 48", {{KEY_DECAY, 100}, {DECAY, tc(0.5)}, {SUSTAIN, 1000}, {ROOT_KEY, 48}}, 48,
         tiny, tiny, tiny, 1.0, 100.0, tiny, 0.5, {0.05, 0.2, 0.4}},
        {"hold at key 72", {{KEY_HOLD, 100}, {HOLD, tc(0.2)}, {DECAY, tc(0.5)}, {SUSTAIN, 1000}, {ROOT_KEY, 72}}, 72,
         tiny, tiny, 0.1, 0.5, 100.0, tiny, 0.5, {0.05, 0.15, 0.25}},
    };
    for (const EnvelopeCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<uint16_t, int16_t>> gens = c.gens;
        gens.push_back({PAN, -500});  // the left side at full level
        load(gens);
        const std::vector<float> out = play(c.key, c.noteOff, 1.0);
        for (double t : c.times) {
            SCOPED_TRACE(t);
            const double expected = c.expectedDb(t);
            // Within half a dB of the curve above -80 dB, silent under -100 dB.
            if (expected > -80.0) {
                EXPECT_NEAR(levelDb(out, t), expected, 0.6);
            } else if (expected < -100.0) {
                EXPECT_LT(levelDb(out, t), -95.0);
            }
        }
        vokhost::call(player, "allNotesOff");
        render(0.05);
    }
}

TEST_F(Sf2SoundTest, KeyScaledEnvelopesMakeOneZonePerKeyOnOneSample) {
    load({{KEY_DECAY, 50}, {43, 0x4030}});  // keys 48..64
    ASSERT_EQ(data.zones.size(), 17u);
    ASSERT_EQ(data.samples.size(), 1u);
    for (const auto &z : data.zones) {
        EXPECT_EQ(z.keys.lo, z.keys.hi);
        EXPECT_EQ(z.sample, 0u);
        EXPECT_NEAR(z.amp.decay, std::pow(2.0, -10.0) * std::pow(2.0, 50 * (60.0 - z.keys.lo) / 1200.0), 1e-9);
    }
    // Without key scaling a zone stays one zone.
    load({{43, 0x4030}});
    EXPECT_EQ(data.zones.size(), 1u);
}

// The modulation envelope's decay is the time of a fall over the whole
// scale: with sustain at half, half the decay time reaches it.
TEST_F(Sf2SoundTest, PitchEnvelopeDecaysOverTheFullScale) {
    load({{MOD_ENV_TO_PITCH, 1200}, {MOD_ENV_DECAY, tc(1.0)}, {MOD_ENV_SUSTAIN, 500}});
    const std::vector<float> out = play(60, 1.0, 0.0);
    for (const auto &[t, octaves] : std::vector<std::pair<double, double>>{{0.25, 0.75}, {0.7, 0.5}}) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(cents(crossingHz(slice(out, t - 0.01, t + 0.01)), 441.0), 1200.0 * octaves, 25.0);
    }
}

// Sides under constant power: cos and sin of (pan + 1) pi / 4, with
// initialAttenuation at 0.4 cB per unit (below 0 a boost, of at most
// 4.5 dB) and a resonance lowering the pass band by half its peak, as
// FluidSynth plays them.
TEST_F(Sf2SoundTest, LevelsAndPanAreConstantPower) {
    enum : uint16_t { FILTER_Q = 9 };
    struct Case {
        int16_t pan, attenuation, q;
        double gainDb;
    };
    for (const Case c : {Case{0, 0, 0, 0.0}, Case{-500, 0, 0, 0.0}, Case{500, 0, 0, 0.0}, Case{-250, 0, 0, 0.0},
                         Case{250, 100, 0, -4.0}, Case{0, 200, 0, -8.0}, Case{0, -100, 0, 4.0}, Case{-250, -300, 0, 4.5},
                         Case{0, 0, 100, -5.0}, Case{500, 100, 400, -24.0}}) {
        SCOPED_TRACE(::testing::Message() << "pan " << c.pan << " attenuation " << c.attenuation << " Q " << c.q);
        load({{PAN, c.pan}, {ATTENUATION, c.attenuation}, {FILTER_Q, c.q}});
        start(60);
        const std::vector<float> out = render(0.3);
        const double angle = (c.pan / 500.0 + 1.0) * M_PI / 4.0;
        const double sample = 0.5 / std::sqrt(2.0), gain = std::pow(10.0, c.gainDb / 20);
        EXPECT_NEAR(rms(slice(channel(out, 0), 0.1, 0.3)), sample * std::cos(angle) * gain, 2e-3 * std::max(gain, 1.0));
        EXPECT_NEAR(rms(slice(channel(out, 1), 0.1, 0.3)), sample * std::sin(angle) * gain, 2e-3 * std::max(gain, 1.0));
        vokhost::call(player, "allNotesOff");
        render(0.05);
    }
}

// A left and a right half play as one note, each half on each side at the
// level its own pan gives that side (FluidSynth plays the halves as two
// voices). Halves panned to their own sides become one stereo zone; halves
// panned towards the centre stay two zones, so that each sounds on both
// sides (a stereo zone keeps its sides apart: a centred pair lost half of
// each side).
TEST_F(Sf2SoundTest, StereoPairsPlayEachHalfOnBothSidesAtItsPan) {
    struct Case {
        const char *what;
        int leftLink, rightLink;
        int16_t leftPan, rightPan;
        size_t zones;
    };
    // The amplitude of a sine of `hz` in x (whole periods of 441 and 551.25 Hz), in dB against the sample's.
    auto toneDb = [](const std::vector<float> &x, double hz) {
        double c = 0.0, q = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double a = 2.0 * M_PI * hz * static_cast<double>(i) / RATE;
            c += x[i] * std::cos(a), q += x[i] * std::sin(a);
        }
        return 20.0 * std::log10(2.0 * std::hypot(c, q) / static_cast<double>(x.size()) / 0.5 + 1e-12);
    };
    auto sideDb = [](int16_t pan, int side) {
        const double angle = (pan / 500.0 + 1.0) * M_PI / 4.0;
        return 20.0 * std::log10(std::max(1e-6, side == 0 ? std::cos(angle) : std::sin(angle)));
    };
    for (const Case &c : {Case{"linked, hard", 1, 0, -500, 500, 1}, Case{"linked, centred", 1, 0, 0, 0, 2},
                          Case{"linked, half apart", 1, 0, -250, 250, 2}, Case{"unlinked, hard", 0, 0, -500, 500, 1},
                          Case{"unlinked, centred", 0, 0, 0, 0, 2}}) {
        SCOPED_TRACE(c.what);
        Sf2Writer::Sample l = sineSample(4, c.leftLink), r = sineSample(2, c.rightLink);
        r.data = pcm16(sine(551.25, 0.2, 0.5));
        r.loopEnd = 80 * 80;  // whole periods of 80 frames
        l.loopEnd = r.loopEnd;
        load({}, {l, r}, {{0, {{PAN, c.leftPan}}}, {1, {{PAN, c.rightPan}}}});
        EXPECT_EQ(data.zones.size(), c.zones);
        EXPECT_EQ(data.samples[0].sound.channels, c.zones == 1 ? 2 : 1);
        start(60);
        const std::vector<float> out = render(0.3);
        for (int side : {0, 1}) {
            const std::vector<float> x = slice(channel(out, side), 0.1, 0.1 + 8800.0 / RATE);
            const double left = sideDb(c.leftPan, side), right = sideDb(c.rightPan, side);
            if (left > -60.0) EXPECT_NEAR(toneDb(x, 441.0), left, 0.1) << "left half on side " << side;
            else EXPECT_LT(toneDb(x, 441.0), -60.0) << "left half on side " << side;
            if (right > -60.0) EXPECT_NEAR(toneDb(x, 551.25), right, 0.1) << "right half on side " << side;
            else EXPECT_LT(toneDb(x, 551.25), -60.0) << "right half on side " << side;
        }
        vokhost::call(player, "allNotesOff");
        render(0.05);
    }
    // Mono samples at opposite pans stay two zones.
    load({}, {sineSample(), sineSample()}, {{0, {{PAN, -500}}}, {1, {{PAN, 500}}}});
    EXPECT_EQ(data.zones.size(), 2u);
}

// modLfoToVolume moves the level by +-half its cB: 60 cB swings 6 dB from
// the softest point to the loudest.
TEST_F(Sf2SoundTest, TremoloSwingsByTheGeneratorsCentibels) {
    load({{MOD_LFO_TO_VOLUME, 60}, {MOD_LFO_FREQ, 0}});  // 8.176 Hz
    const std::vector<float> out = play(60, 1.0, 0.0);
    double lo = 100, hi = -100;
    for (double t = 0.3; t < 0.9; t += static_cast<double>(PERIOD) / RATE) {
        lo = std::min(lo, levelDb(out, t));
        hi = std::max(hi, levelDb(out, t));
    }
    EXPECT_NEAR(hi - lo, 6.0, 0.3);
    EXPECT_NEAR(0.5 * (hi + lo), -3.01, 0.3);  // around the centred level
}

}  // namespace
