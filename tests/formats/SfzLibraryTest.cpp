// SFZ opcodes that sampled libraries lean on and that the loader settles
// before anything plays: loops crossfaded into the waveform and loops the
// WAV file stores, reversed and counted samples, generated tones, velocity
// curves, level key tracking and velocity crossfade shapes. Instruments
// and their samples (sines of distinct pitches) are written by the tests.
#include <set>

#include "FormatsTestSupport.h"
#include "vokhost/NumberArray.h"

namespace {

using velmora::formats::InstrumentData;
using velmora::formats::SfzLoader;

// A 16-bit mono WAV file with a `smpl` chunk holding one forward loop
// (dwStart, dwEnd: the loop's first and last frame).
void writeWavWithLoop(const std::string &file, const std::vector<float> &x, uint32_t first, uint32_t last) {
    std::string data, smpl, body;
    for (int16_t v : pcm16(x)) Sf2Writer::put16(data, static_cast<uint16_t>(v));
    for (uint32_t v : {0u, 0u, 22676u, 60u, 0u, 0u, 0u, 1u, 0u}) Sf2Writer::put32(smpl, v);
    for (uint32_t v : {0u, 0u, first, last, 0u, 0u}) Sf2Writer::put32(smpl, v);
    std::string fmt;
    Sf2Writer::put16(fmt, 1), Sf2Writer::put16(fmt, 1), Sf2Writer::put32(fmt, RATE), Sf2Writer::put32(fmt, 2 * RATE);
    Sf2Writer::put16(fmt, 2), Sf2Writer::put16(fmt, 16);
    body = "WAVE" + Sf2Writer::chunk("fmt ", fmt) + Sf2Writer::chunk("data", data) + Sf2Writer::chunk("smpl", smpl);
    std::ofstream(file, std::ios::binary) << Sf2Writer::chunk("RIFF", body);
}

class SfzLibraryTest : public SfzSinesTest {
protected:
    // Left channel of a note held for `held` seconds, then `after` more.
    std::vector<float> play(int note, int velocity, double held, double after = 0.0) {
        const int key = start(note, velocity);
        std::vector<float> out = channel(render(held), 0);
        noteOff(key);
        const std::vector<float> rest = channel(render(after > 0.0 ? after : 0.05), 0);
        if (after > 0.0) out.insert(out.end(), rest.begin(), rest.end());
        vokhost::call(player, "resetVoices");
        return out;
    }

    // The largest change from one output frame to the next.
    static double largestStep(const std::vector<float> &x) {
        double d = 0;
        for (size_t i = 1; i < x.size(); ++i) d = std::max(d, std::fabs(static_cast<double>(x[i]) - x[i - 1]));
        return d;
    }
};

TEST_F(SfzLibraryTest, LoopCrossfadeHidesTheJumpAtTheSeam) {
    // 44.25 periods: the wrap jumps from a zero crossing to the peak.
    const std::string loop = "<region> sample=a.wav pitch_keycenter=60 loop_mode=loop_continuous loop_start=4425 loop_end=8849 ";
    const double sineStep = 0.25 * 2 * M_PI * A / RATE;  // the output sine's own largest step
    instrument(loop + "\n");
    EXPECT_GT(largestStep(slice(play(60, 127, 1.2), 0.05, 1.2)), 5.0 * sineStep);
    for (const char *fade : {"loop_crossfade=0.01", "loop_crossfade=0.05"}) {
        SCOPED_TRACE(fade);
        instrument(loop + fade + "\n");
        const std::vector<float> out = slice(play(60, 127, 1.2), 0.05, 1.2);
        EXPECT_LT(largestStep(out), 1.1 * sineStep);
        // 44 periods in a loop of 44.25 once the fade closes the gap: 0.6 % flat.
        EXPECT_NEAR(peakHz(out, 300, 600), A * 44 / 44.25, 1.0);
    }
    // Zones without the crossfade, and the crossfaded ones, each share one
    // copy of the frames: the sample is copied for the loop only.
    instrument(loop + "key=60 loop_crossfade=0.01\n" + loop + "key=61 loop_crossfade=0.01\n"
               "<region> sample=a.wav key=62\n<region> sample=a.wav key=63 tune=10\n");
    std::set<const float *> blocks;
    for (VOK_Object *w : loaded.waveforms)
        blocks.insert(static_cast<const VOK_FloatArray *>(vokhost::call(w, "getSampleData").o)->elements);
    EXPECT_EQ(loaded.waveforms.size(), 3u);
    EXPECT_EQ(blocks.size(), 2u);
}

TEST_F(SfzLibraryTest, LoopsStoredInTheWavFileAreUsedWhereTheRegionGivesNone) {
    // 0.2 s of A looped over whole periods (4400 .. 8799), then 0.3 s of B.
    std::vector<float> ab = sine(A, 0.2, AMPLITUDE), tail = sine(B, 0.3, AMPLITUDE);
    ab.insert(ab.end(), tail.begin(), tail.end());
    writeWavWithLoop(path("looped.wav"), ab, 4400, 8799);
    const struct {
        const char *opcodes;
        double hz;  // what a note held for a second still plays at 0.7 s; 0: silence
    } cases[] = {
        {"", A},                                         // the file's loop, continuous
        {"loop_mode=no_loop", 0.0},                      // played once, ends at 0.5 s
        {"loop_start=13230 loop_end=17639", B},          // the region's own loop
        {"loop_mode=loop_sustain ampeg_release=0.01", A},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.opcodes);
        instrument(std::string("<region> sample=looped.wav pitch_keycenter=60 ") + c.opcodes + "\n");
        const std::vector<float> out = play(60, 127, 1.0);
        if (c.hz == 0.0) {
            EXPECT_EQ(peak(slice(out, 0.6, 1.0)), 0.0);
        } else {
            EXPECT_NEAR(peakHz(slice(out, 0.6, 1.0), 300, 700, 16384), c.hz, 4.0);
            EXPECT_NEAR(rms(slice(out, 0.6, 1.0)) / FULL, 1.0, 0.05);
        }
    }
    // The wrap of the file's loop is as smooth as the sine.
    instrument("<region> sample=looped.wav pitch_keycenter=60\n");
    EXPECT_LT(largestStep(slice(play(60, 127, 1.0), 0.05, 1.0)), 1.05 * 0.25 * 2 * M_PI * A / RATE);
}

TEST_F(SfzLibraryTest, ReverseAndCountChangeWhatThePassPlays) {
    // ab.wav backwards: 0.3 s of B, then 0.2 s of A.
    instrument("<region> sample=ab.wav pitch_keycenter=60 direction=reverse\n");
    std::vector<float> out = play(60, 127, 0.7);
    EXPECT_NEAR(peakHz(slice(out, 0.02, 0.28), 300, 700, 8192), B, 4.0);
    EXPECT_NEAR(peakHz(slice(out, 0.32, 0.48), 300, 700, 4096), A, 8.0);
    EXPECT_EQ(peak(slice(out, 0.52, 0.7)), 0.0);
    // The last 0.1 s of the sample (B), reversed: end is counted backwards from it.
    instrument("<region> sample=ab.wav pitch_keycenter=60 direction=reverse offset=17640 end=22049\n");
    out = play(60, 127, 0.3);
    EXPECT_NEAR(peakHz(slice(out, 0.0, 0.1), 300, 700, 4096), B, 8.0);
    EXPECT_EQ(peak(slice(out, 0.11, 0.3)), 0.0);

    // count=3 plays 0.1 s of A three times and ignores the early note-off.
    instrument("<region> sample=a.wav pitch_keycenter=60 end=4409 count=3\n");
    out = play(60, 127, 0.05, 0.5);
    EXPECT_NEAR(rms(slice(out, 0.05, 0.29)) / FULL, 1.0, 0.05);
    EXPECT_EQ(peak(slice(out, 0.31, 0.55)), 0.0);
}

TEST_F(SfzLibraryTest, GeneratedSamplesSoundAtTheirNotesPitch) {
    const struct {
        const char *opcodes;
        int key;
        double hz;        // the fundamental
        bool evenHarmonic;  // a saw has a second harmonic, a square none
    } cases[] = {
        {"sample=*sine", 69, 440.0, false},
        {"sample=*sine pitch_keycenter=69 transpose=-12", 69, 220.0, false},
        {"sample=*saw", 57, 220.0, true},
        {"sample=*square", 64, keyHz(64), false},
        {"sample=*triangle loop_mode=one_shot", 60, keyHz(60), false},  // a generator sounds while held
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.opcodes);
        instrument(std::string("<region> ") + c.opcodes + " ampeg_release=0.01\n");
        const std::vector<float> out = play(c.key, 127, 1.0, 0.2);
        const std::vector<float> held = slice(out, 0.2, 0.95);
        EXPECT_NEAR(cents(peakHz(held, c.hz / 1.1, c.hz * 1.1), c.hz), 0.0, 2.0);
        EXPECT_GT(rms(held), 0.1);
        const std::vector<double> m = spectrum(held, 32768);
        auto at = [&](double hz) {
            const size_t bin = static_cast<size_t>(hz * 32768 / RATE + 0.5);
            return *std::max_element(m.begin() + static_cast<long>(bin - 3), m.begin() + static_cast<long>(bin + 4));
        };
        EXPECT_EQ(at(2 * c.hz) > 0.1 * at(c.hz), c.evenHarmonic);
        EXPECT_EQ(peak(slice(out, 1.05, 1.2)), 0.0);
    }
    instrument("<region> sample=*noise hikey=69\n<region> sample=*silence key=70\n");
    EXPECT_GT(rms(slice(play(60, 127, 0.5), 0.1, 0.5)), 0.05);
    EXPECT_EQ(peak(play(70, 127, 0.5)), 0.0);
}

TEST_F(SfzLibraryTest, VelocityCurvesAndCrossfadeShapesMatchTheirPoints) {
    const std::string rising = "amp_velcurve_64=0.8";                     // 0 .. 0.8 .. 1: two straight stretches
    const std::string falling = "amp_velcurve_0=1 amp_velcurve_127=0.25";  // softer as velocity rises
    const std::string bent = "amp_velcurve_32=0.5 amp_velcurve_96=0.6";
    const struct {
        std::string opcodes;
        int velocity;
        double level;
    } cases[] = {
        {rising, 32, 0.4},  {rising, 64, 0.8},  {rising, 96, 0.8 + 0.2 * 32 / 63.0},  {rising, 127, 1.0},
        {falling, 1, 1.0 - 0.75 / 127}, {falling, 64, 1.0 - 0.75 * 64 / 127}, {falling, 127, 0.25},
        {bent, 16, 0.25}, {bent, 64, 0.55}, {bent, 112, 0.6 + 0.4 * 16 / 31.0},
        {rising + " amp_veltrack=50", 32, 0.7},  // halfway between the curve and full level
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.opcodes + " velocity " + std::to_string(c.velocity));
        instrument("<region> sample=a.wav pitch_keycenter=60 " + c.opcodes + "\n");
        EXPECT_NEAR(rms(slice(play(60, c.velocity, 0.4), 0.1, 0.4)) / FULL, c.level, 0.01);
    }

    // Velocity crossfades: gain fades the level straight, power keeps the
    // sum of the squares (amp_veltrack=0: velocity does nothing else).
    const std::string pair = R"(<group> amp_veltrack=0 pitch_keycenter=60
<region> sample=a.wav hivel=80 xfout_lovel=40 xfout_hivel=80
<region> sample=b.wav lovel=40 xfin_lovel=40 xfin_hivel=80
)";
    const struct {
        const char *curve;
        int velocity;
        double a, b;
    } fades[] = {
        {"gain", 50, 0.75, 0.25}, {"gain", 60, 0.5, 0.5}, {"power", 50, std::sqrt(0.75), 0.5},
        {"power", 60, std::sqrt(0.5), std::sqrt(0.5)}, {"power", 30, 1.0, 0.0}, {"power", 100, 0.0, 1.0},
    };
    for (const auto &f : fades) {
        SCOPED_TRACE(std::string(f.curve) + " velocity " + std::to_string(f.velocity));
        instrument("<global> xf_velcurve=" + std::string(f.curve) + "\n" + pair);
        const std::vector<float> out = slice(play(60, f.velocity, 0.45), 0.05, 0.45);
        auto level = [&](double hz) {
            const std::vector<float> alone = sine(hz, 0.4, FULL * std::sqrt(2.0));
            const std::vector<double> m = spectrum(out, 16384), r = spectrum(alone, 16384);
            const size_t bin = static_cast<size_t>(hz * 16384 / RATE + 0.5);
            double e = 0, er = 0;
            for (size_t i = bin - 3; i <= bin + 3; ++i) e += m[i] * m[i], er += r[i] * r[i];
            return std::sqrt(e / er);
        };
        EXPECT_NEAR(level(A), f.a, 0.02);
        EXPECT_NEAR(level(B), f.b, 0.02);
    }

    // Without xf_velcurve a region keeps the engine's own crossfade, also
    // where a velocity curve splits it into bands of velocities.
    const std::string fadeIn = "<region> sample=b.wav amp_veltrack=0 pitch_keycenter=60 lovel=40 xfin_lovel=40 xfin_hivel=80";
    for (int velocity : {45, 50, 60, 70}) {
        SCOPED_TRACE("engine fade, velocity " + std::to_string(velocity));
        instrument(fadeIn + "\n");
        const double plain = rms(slice(play(60, velocity, 0.4), 0.1, 0.4));
        instrument(fadeIn + " amp_velcurve_127=1\n");
        const double curved = rms(slice(play(60, velocity, 0.4), 0.1, 0.4));
        EXPECT_LT(plain, 0.9 * FULL);
        EXPECT_NEAR(curved / plain, 1.0, 0.03);
    }
}

TEST_F(SfzLibraryTest, AmpKeytrackScalesTheLevelPerKey) {
    instrument("<region> sample=a.wav hikey=79 pitch_keycenter=60 amp_veltrack=0 amp_keytrack=0.5 amp_keycenter=64\n"
               "<region> sample=b.wav lokey=80 hikey=90 pitch_keycenter=85 amp_veltrack=0 amp_keytrack=-1 amp_keycenter=84 "
               "xfin_lokey=80 xfin_hikey=84\n");
    const struct {
        int key;
        double level;
    } cases[] = {{64, 1.0}, {52, 0.5012}, {70, 1.4125}, {85, 0.8913}, {82, 1.2589 * 0.5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_NEAR(rms(slice(play(c.key, 127, 0.4), 0.1, 0.4)) / FULL, c.level, 0.01 * c.level);
    }
}

class SfzStructureTest : public ::testing::Test {
protected:
    InstrumentData parse(const std::string &text) {
        std::system(("mkdir -p '" + std::string(FORMATS_TEST_SCRATCH) + "/structure'").c_str());
        return SfzLoader::parseText(text, std::string(FORMATS_TEST_SCRATCH) + "/structure/t.sfz",
                                    [this](const std::string &l) { warnings.push_back(l); });
    }
    std::vector<std::string> warnings;
};

TEST_F(SfzStructureTest, CurvesControllersAndNoteOffsets) {
    const InstrumentData d = parse(R"(<control> set_cc7=100 set_hdcc11=0.25 label_cc7=Volume label_cc64=Sustain pedal
note_offset=2 octave_offset=-1
<curve> curve_index=3 v000=0 v064=1 v127=0.5
<curve> curve_index=4 v032=0.5 shape=1
<curve> v010=1
<region> sample=a.wav key=62 xfin_lokey=50 xfin_hikey=52
<control> note_offset=0 octave_offset=0
<region> sample=a.wav lokey=10 hikey=20 pitch_keycenter=15
)");
    EXPECT_EQ(d.initialControllers, (std::map<int, double>{{7, 100 / 127.0}, {11, 0.25}}));
    EXPECT_EQ(d.controllerLabels, (std::map<int, std::string>{{7, "Volume"}, {64, "Sustain pedal"}}));
    ASSERT_EQ(d.curves.size(), 2u);
    const std::vector<double> &c3 = d.curves.at(3), &c4 = d.curves.at(4);
    ASSERT_EQ(c3.size(), 128u);
    EXPECT_DOUBLE_EQ(c3[32], 0.5);
    EXPECT_DOUBLE_EQ(c3[64], 1.0);
    EXPECT_NEAR(c3[96], 1.0 - 0.5 * 32 / 63.0, 1e-12);
    EXPECT_DOUBLE_EQ(c3[127], 0.5);
    EXPECT_DOUBLE_EQ(c4[16], 0.25);  // the default ends 0 and 1
    EXPECT_NEAR(c4[127], 1.0, 1e-12);
    // Incoming notes move up 2 - 12 keys: the regions' keys move down as much.
    ASSERT_EQ(d.zones.size(), 2u);
    EXPECT_EQ(d.zones[0].keys.lo, 72);
    EXPECT_EQ(d.zones[0].keys.hi, 72);
    EXPECT_EQ(d.zones[0].rootKey, 72.0);
    EXPECT_EQ(d.zones[0].keys.fadeInLo, 60.0);
    EXPECT_EQ(d.zones[1].keys.lo, 10);
    EXPECT_EQ(d.zones[1].rootKey, 15.0);
    const std::string at = std::string(FORMATS_TEST_SCRATCH) + "/structure/t.sfz:";
    EXPECT_EQ(warnings, (std::vector<std::string>{"sfz: opcode 'shape' not supported, ignored (" + at + "4)",
                                                  "sfz: <curve> without 'curve_index' is not supported, ignored (" + at + "5)"}));
}

TEST_F(SfzStructureTest, LoadTimeOpcodesRefuseBadValues) {
    const struct {
        const char *text, *message;
    } cases[] = {
        {"<region> sample=a.wav direction=sideways", "'direction' needs forward or reverse"},
        {"<region> sample=a.wav xf_velcurve=loud", "'xf_velcurve' needs gain or power"},
        {"<region> sample=a.wav count=-1", "'count' needs a frame number"},
        {"<region> sample=a.wav amp_velcurve_64=x", "'amp_velcurve_64' needs a number"},
        {"<curve> curve_index=1 v010=y", "'v010' needs a number"},
        {"<control> set_cc7=much", "'set_cc7' needs a number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse(c.text);
            ADD_FAILURE() << "no error";
        } catch (const velmora::formats::FormatError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // A velocity curve the engine cannot follow in one zone becomes one zone per velocity.
    warnings.clear();
    EXPECT_EQ(parse("<region> sample=a.wav amp_velcurve_0=1 amp_velcurve_127=0").zones.size(), 128u);
    EXPECT_EQ(parse("<region> sample=a.wav lovel=100 amp_velcurve_64=0.6").zones.size(), 1u);
    EXPECT_TRUE(warnings.empty());
    // Splits are bounded: a short file cannot make millions of zones.
    std::string many;
    for (int i = 0; i < 17; ++i) many += "<region> sample=a.wav amp_keytrack=1 amp_velcurve_0=1 amp_velcurve_127=0\n";
    try {
        parse(many);
        ADD_FAILURE() << "no error";
    } catch (const velmora::formats::FormatError &e) {
        EXPECT_EQ(std::string(e.what()), "sfz: key tracking of the level, velocity curves, sustain levels and random delays make more than 262144 zones (" +
                                             std::string(FORMATS_TEST_SCRATCH) + "/structure/t.sfz:17)");
    }
}

}  // namespace
