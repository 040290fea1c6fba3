// SFZ instruments written by the tests over sine samples they generate,
// loaded, played and measured: which region sounds, at what pitch and
// level, with what envelope, loop and choke behaviour.
#include "FormatsTestSupport.h"

namespace {

class SfzRenderTest : public SfzSinesTest {
protected:
    // The amplitude of the sine near hz relative to a lone full-scale one:
    // the energy of the bins around it, so that where the frequency falls
    // between bins does not matter.
    static double share(const std::vector<float> &x, double hz) {
        auto around = [](const std::vector<float> &signal, double f) {
            const std::vector<double> m = spectrum(signal, 16384);
            const size_t bin = static_cast<size_t>(f * 16384 / RATE + 0.5);
            double energy = 0;
            for (size_t i = bin - 3; i <= bin + 3; ++i) energy += m[i] * m[i];
            return std::sqrt(energy);
        };
        return around(x, hz) / around(sine(A, 0.4, FULL * std::sqrt(2.0)), A);
    }
};

TEST_F(SfzRenderTest, EachNoteSoundsItsRegionAtItsPitchAndLevel) {
    instrument(R"(<group> pitch_keycenter=69
<region> sample=a.wav lokey=0 hikey=59 lovel=1 hivel=64
<region> sample=b.wav lokey=0 hikey=59 lovel=65 hivel=127
<region> sample=a.wav lokey=60 hikey=71 transpose=12 tune=-50
<region> sample=a.wav key=80 pitch_keytrack=0 pitch_keycenter=69 tune=100
<region> sample=b.wav lokey=90 hikey=127 pitch_keycenter=100 pitch_keytrack=50
<region> sample=a.wav key=85 amp_veltrack=0
<region> sample=b.wav key=85 amp_veltrack=0
)");
    const struct {
        int key, velocity;
        double hz, level;
    } cases[] = {
        {57, 40, A / 2, 40 / 127.0},  // the soft layer below the split, level following velocity
        {57, 127, B / 2, 1.0},        // the loud layer
        {64, 127, A * std::pow(2.0, (64 - 69 + 12 - 0.5) / 12), 1.0},
        {80, 127, A * std::pow(2.0, 1 / 12.0), 1.0},   // no key tracking: the sample's pitch plus the tune
        {94, 127, B * std::pow(2.0, -3 / 12.0), 1.0},  // half key tracking, 6 keys below the centre
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key) + " velocity " + std::to_string(c.velocity));
        const int key = start(c.key, c.velocity);
        const std::vector<float> left = channel(render(0.6), 0);
        noteOff(key);
        render(0.05);
        EXPECT_NEAR(cents(peakHz(slice(left, 0.05, 0.6), c.hz / 1.1, c.hz * 1.1), c.hz), 0.0, 3.0);
        EXPECT_NEAR(rms(slice(left, 0.1, 0.5)) / FULL, c.level, 0.03);
    }
    // No region for key 75; both layers for key 85.
    start(75);
    EXPECT_EQ(peak(render(0.2)), 0.0);
    start(85);
    const std::vector<float> both = channel(render(0.5), 0);
    EXPECT_NEAR(share(slice(both, 0.1, 0.5), std::pow(2.0, 16 / 12.0) * A), 1.0, 0.1);
    EXPECT_NEAR(share(slice(both, 0.1, 0.5), std::pow(2.0, 16 / 12.0) * B), 1.0, 0.1);
}

TEST_F(SfzRenderTest, LevelAndPanOpcodes) {
    const struct {
        const char *opcodes;
        int velocity;
        double left, right;  // relative to a centred full-scale sine
    } cases[] = {
        {"", 127, 1.0, 1.0},
        {"volume=-6", 127, 0.501, 0.501},
        {"amplitude=25", 127, 0.25, 0.25},
        {"", 64, 64 / 127.0, 64 / 127.0},
        {"amp_veltrack=0", 64, 1.0, 1.0},
        {"amp_veltrack=50", 1, 0.5 + 0.5 / 127, 0.5 + 0.5 / 127},
        {"pan=-100", 127, 2.0, 0.0},
        {"pan=50", 127, 0.5, 1.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.opcodes) + " velocity " + std::to_string(c.velocity));
        instrument(std::string("<region> sample=a.wav pitch_keycenter=60 ") + c.opcodes + "\n");
        const int key = start(60, c.velocity);
        const std::vector<float> out = render(0.5);
        noteOff(key);
        render(0.05);
        EXPECT_NEAR(rms(slice(channel(out, 0), 0.1, 0.5)) / FULL, c.left, 0.02);
        EXPECT_NEAR(rms(slice(channel(out, 1), 0.1, 0.5)) / FULL, c.right, 0.02);
    }
}

TEST_F(SfzRenderTest, EdgeKeysOfASplitKeepSoundingUnderBendsOfLessThanASemitone) {
    // The voice measures the key window at the bent pitch.
    instrument("<region> sample=a.wav lokey=60 hikey=64 pitch_keycenter=60\n");
    const struct {
        int key;
        float bend;
    } cases[] = {{60, -0.9f}, {64, 0.9f}, {62, 0.0f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const int key = start(c.key);
        vokhost::call(player, "updateFreqByKey", {key, c.bend});
        const std::vector<float> out = channel(render(0.3), 0);
        noteOff(key);
        render(0.05);
        EXPECT_NEAR(rms(slice(out, 0.05, 0.3)) / FULL, 1.0, 0.02);
    }
}

TEST_F(SfzRenderTest, AmplitudeEnvelopeFollowsItsStages) {
    instrument("<region> sample=a.wav pitch_keycenter=60 loop_mode=loop_continuous loop_start=0 loop_end=44099\n"
               " ampeg_delay=0.05 ampeg_attack=0.1 ampeg_hold=0.05 ampeg_decay=0.1 ampeg_sustain=50 ampeg_release=0.2\n");
    const int key = start(60);
    const std::vector<float> held = channel(render(0.6), 0);
    noteOff(key);
    const std::vector<float> released = channel(render(0.4), 0);
    auto level = [](const std::vector<float> &x, double at) { return rms(slice(x, at - 0.005, at + 0.005)) / FULL; };
    const struct {
        const std::vector<float> &signal;
        double at, level;
    } points[] = {
        {held, 0.025, 0.0},    // delay
        {held, 0.10, 0.5},     // half way up the attack
        {held, 0.175, 1.0},    // hold
        {held, 0.25, 0.75},    // half way down the decay
        {held, 0.45, 0.5},     // sustain
        {released, 0.1, 0.25}, // half way through the release
        {released, 0.3, 0.0},  // over
    };
    for (const auto &p : points) {
        SCOPED_TRACE(p.at);
        EXPECT_NEAR(level(p.signal, p.at), p.level, 0.04);
    }
    EXPECT_EQ(activeVoices(), 0);
}

TEST_F(SfzRenderTest, LoopModes) {
    const struct {
        const char *opcodes;
        double noteOff;       // seconds after the start
        double soundingUntil; // last moment with sound, roughly
    } cases[] = {
        // Ends with the sample (0.5 s) although the note is held.
        {"loop_mode=no_loop", 1.0, 0.5},
        // The note-off is ignored: the sample plays out.
        {"loop_mode=one_shot", 0.1, 0.5},
        // Loops while held; the release ends it.
        {"loop_mode=loop_continuous loop_start=4410 loop_end=8819 ampeg_release=0.05", 1.0, 1.05},
        // Loops while held, then finishes the pass, plays the loop once more
        // (0.1 s each at most) and goes on through the tail (0.3 s).
        {"loop_mode=loop_sustain loop_start=4410 loop_end=8819 ampeg_release=5", 1.0, 1.4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.opcodes);
        instrument(std::string("<region> sample=ab.wav pitch_keycenter=60 ") + c.opcodes + "\n");
        const int key = start(60);
        std::vector<float> out = channel(render(c.noteOff), 0);
        noteOff(key);
        const std::vector<float> after = channel(render(2.0 - c.noteOff), 0);
        out.insert(out.end(), after.begin(), after.end());
        EXPECT_GT(rms(slice(out, c.soundingUntil - 0.1, c.soundingUntil - 0.05)), 0.3 * FULL);
        EXPECT_EQ(peak(slice(out, c.soundingUntil + 0.12, 2.0)), 0.0);
        EXPECT_EQ(activeVoices(), 0);
    }
    // A one-shot two octaves below its centre lasts four times its sample
    // (2 s): it plays out, then its voice ends.
    {
        instrument("<region> sample=ab.wav pitch_keycenter=84 loop_mode=one_shot\n");
        const int key = start(60);
        std::vector<float> out = channel(render(0.1), 0);
        noteOff(key);
        const std::vector<float> after = channel(render(2.4), 0);
        out.insert(out.end(), after.begin(), after.end());
        EXPECT_GT(rms(slice(out, 1.85, 1.95)), 0.3 * FULL);
        EXPECT_EQ(peak(slice(out, 2.1, 2.5)), 0.0);
        EXPECT_EQ(activeVoices(), 0);
    }
    // The sustain loop's tail is the sample's second half.
    instrument("<region> sample=ab.wav pitch_keycenter=60 loop_mode=loop_sustain loop_start=4410 loop_end=8819 ampeg_release=5\n");
    const int key = start(60);
    const std::vector<float> held = channel(render(0.6), 0);
    EXPECT_NEAR(peakHz(slice(held, 0.3, 0.6), 300, 700), A, 2.0);
    noteOff(key);
    const std::vector<float> tail = channel(render(0.5), 0);
    EXPECT_NEAR(peakHz(slice(tail, 0.2, 0.45), 300, 700, 8192), B, 4.0);
}

TEST_F(SfzRenderTest, ChokeGroupsCutOffTheirMembersOnly) {
    instrument(R"(<group> loop_mode=one_shot group=1 off_by=1
<region> sample=a.wav key=42 pitch_keycenter=42
<region> sample=b.wav key=46 pitch_keycenter=46
<group> loop_mode=one_shot
<region> sample=a.wav key=36 pitch_keycenter=48
)");
    start(46);
    render(0.1);
    start(36);
    render(0.1);
    EXPECT_EQ(activeVoices(), 2);
    start(42);  // cuts the open hat, not the kick
    render(0.1);
    EXPECT_EQ(activeVoices(), 2);
    const std::vector<float> out = channel(render(0.3), 0);
    EXPECT_LT(share(out, B), 0.01);
    EXPECT_GT(share(out, A), 0.5);
    EXPECT_GT(share(out, A / 2), 0.5);
}

TEST_F(SfzRenderTest, CrossfadesBlendNeighbouringRegions) {
    const std::string byVelocity = R"(<group> amp_veltrack=0 pitch_keycenter=60
<region> sample=a.wav lokey=0 hikey=127 hivel=80 xfout_lovel=40 xfout_hivel=80
<region> sample=b.wav lokey=0 hikey=127 lovel=40 xfin_lovel=40 xfin_hivel=80
)";
    const std::string byKey = R"(<group> amp_veltrack=0 pitch_keycenter=60
<region> sample=a.wav lokey=0 hikey=72 xfout_lokey=60 xfout_hikey=72
<region> sample=b.wav lokey=60 hikey=127 xfin_lokey=60 xfin_hikey=72
)";
    // Key tracking other than 100 cents gives a zone per key: each keeps
    // the fade's level at its key.
    const std::string byKeyTracked = R"(<group> amp_veltrack=0 pitch_keycenter=60 pitch_keytrack=50
<region> sample=a.wav lokey=0 hikey=72 xfout_lokey=60 xfout_hikey=72
<region> sample=b.wav lokey=60 hikey=127 xfin_lokey=60 xfin_hikey=72
)";
    const struct {
        const std::string &text;
        int key, velocity;
        double a, b;
        double track = 1.0;
    } cases[] = {
        {byVelocity, 60, 20, 1.0, 0.0},         {byVelocity, 60, 60, 0.5, 0.5},         {byVelocity, 60, 100, 0.0, 1.0},
        {byKey, 55, 100, 1.0, 0.0},             {byKey, 66, 100, 0.5, 0.5},             {byKey, 80, 100, 0.0, 1.0},
        {byKeyTracked, 55, 100, 1.0, 0.0, 0.5}, {byKeyTracked, 66, 100, 0.5, 0.5, 0.5}, {byKeyTracked, 80, 100, 0.0, 1.0, 0.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key) + " velocity " + std::to_string(c.velocity));
        instrument(c.text);
        const int key = start(c.key, c.velocity);
        const std::vector<float> out = channel(render(0.4), 0);
        noteOff(key);
        render(0.05);
        const double transpose = std::pow(2.0, (c.key - 60) * c.track / 12.0);
        EXPECT_NEAR(share(slice(out, 0.05, 0.4), A * transpose), c.a, 0.06);
        EXPECT_NEAR(share(slice(out, 0.05, 0.4), B * transpose), c.b, 0.06);
    }
}

TEST_F(SfzRenderTest, LfosAndPitchEnvelope) {
    // 100 cents of vibrato at 5 Hz: the pitch swings a semitone each way.
    instrument("<region> sample=a.wav pitch_keycenter=60 pitchlfo_freq=5 pitchlfo_depth=100\n");
    start(60);
    std::vector<float> out = channel(render(0.6), 0);
    double lo = 1e9, hi = 0;
    for (double t = 0.05; t < 0.55; t += 0.01) {
        const double f = crossingHz(slice(out, t, t + 0.02));
        lo = std::min(lo, f), hi = std::max(hi, f);
    }
    EXPECT_NEAR(cents(hi, A), 80, 25);
    EXPECT_NEAR(cents(lo, A), -80, 25);

    // The same after a delay of 0.3 s: steady until then.
    instrument("<region> sample=a.wav pitch_keycenter=60 pitchlfo_freq=5 pitchlfo_depth=100 pitchlfo_delay=0.3\n");
    start(60);
    out = channel(render(0.6), 0);
    EXPECT_NEAR(cents(crossingHz(slice(out, 0.02, 0.28)), A), 0, 2);
    EXPECT_GT(std::fabs(cents(crossingHz(slice(out, 0.33, 0.37)), A)), 30);

    // A tremolo of +-6 dB: loudest and softest 12 dB apart.
    instrument("<region> sample=a.wav pitch_keycenter=60 amplfo_freq=4 amplfo_depth=6\n");
    start(60);
    out = channel(render(0.6), 0);
    lo = 1e9, hi = 0;
    for (double t = 0.05; t < 0.55; t += 0.005) {
        const double r = rms(slice(out, t, t + 0.01));
        lo = std::min(lo, r), hi = std::max(hi, r);
    }
    EXPECT_NEAR(20 * std::log10(hi / lo), 12.0, 1.5);

    // A pitch envelope an octave deep that decays to nothing in 0.2 s.
    instrument("<region> sample=a.wav pitch_keycenter=60 pitcheg_depth=1200 pitcheg_decay=0.2 pitcheg_sustain=0\n");
    start(60);
    out = channel(render(0.5), 0);
    EXPECT_NEAR(cents(crossingHz(slice(out, 0.0, 0.02)), A), 1150, 60);
    EXPECT_NEAR(cents(crossingHz(slice(out, 0.1, 0.12)), A), 600, 60);
    EXPECT_NEAR(cents(crossingHz(slice(out, 0.3, 0.4)), A), 0, 5);
}

TEST_F(SfzRenderTest, OffsetAndEndChooseThePartPlayed) {
    instrument("<region> sample=ab.wav pitch_keycenter=60 offset=8820\n");
    start(60);
    std::vector<float> out = channel(render(0.5), 0);
    EXPECT_NEAR(peakHz(slice(out, 0.0, 0.3), 300, 700, 8192), B, 4.0);
    EXPECT_EQ(peak(slice(out, 0.31, 0.5)), 0.0);

    instrument("<region> sample=ab.wav pitch_keycenter=60 end=8819\n");
    start(60);
    out = channel(render(0.5), 0);
    EXPECT_NEAR(peakHz(slice(out, 0.0, 0.2), 300, 700, 8192), A, 4.0);
    EXPECT_GT(rms(slice(out, 0.15, 0.19)), 0.5 * FULL);
    EXPECT_EQ(peak(slice(out, 0.22, 0.5)), 0.0);
}

}  // namespace

// The synth sends per channel: a bank sends the root mean square of its
// zones' sends, each weighted by its zone's power.
TEST_F(SfzRenderTest, ABankSendsTheRootMeanSquareOfItsZonesSends) {
    instrument("<region> sample=a.wav key=60 effect1=20\n<region> sample=b.wav key=62 effect1=60 effect2=10\n");
    EXPECT_NEAR(loaded.reverbSend, std::sqrt((0.2 * 0.2 + 0.6 * 0.6) / 2), 1e-12);
    EXPECT_NEAR(loaded.chorusSend, std::sqrt(0.1 * 0.1 / 2), 1e-12);
    EXPECT_EQ(loaded.sendScale, 1.0);
    instrument("<region> sample=a.wav key=60 effect1=100 amplitude=50\n<region> sample=b.wav key=62\n");
    EXPECT_NEAR(loaded.reverbSend, std::sqrt(0.25 / 1.25), 1e-12);
    // Stereo zones by their share of the power: the mono sum carries half
    // the energy of their two sides.
    std::vector<float> stereo(2 * 4800, 0.25f);
    writeWav(path("st.wav"), stereo, 2);
    instrument("<region> sample=st.wav key=60\n<region> sample=a.wav key=62\n");
    EXPECT_NEAR(loaded.sendScale, std::sqrt(1.5), 1e-12);
    instrument("<region> sample=st.wav\n");
    EXPECT_NEAR(loaded.sendScale, std::sqrt(2.0), 1e-12);
    instrument("<region> sample=a.wav\n");
    EXPECT_EQ(loaded.reverbSend, 0.0);
    EXPECT_EQ(loaded.chorusSend, 0.0);
}
