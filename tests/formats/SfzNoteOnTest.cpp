// SFZ choices at note-on through the MIDI synth: round robins, random
// layers, triggers, key switches, controller, bend and aftertouch windows,
// chokes, note limits and start delays. Every region plays a sine of its
// own pitch (the keys do not move it), so which regions a note started is
// read from the spectrum of what the synth rendered.
#include <memory>

#include "FormatsTestSupport.h"
#include "synth/MidiSynth.h"

using velmora::MidiMessage;

namespace {

// The regions' tones, far enough apart to tell apart in 50 ms.
const double TONES[] = {400, 700, 1000, 1300, 1600, 1900};
// Must match the length of TONES: heard() loops this far and SetUp() writes one file per tone,
// t0.wav to t5.wav.
constexpr int NTONES = 6;

// The casts keep only the low eight bits, so callers must pass data in MIDI's 0..127 range;
// nothing here clamps it.
MidiMessage msg(uint8_t type, int data1, int data2 = 0) {
    MidiMessage m;
    m.type = type;
    m.data1 = static_cast<uint8_t>(data1);
    m.data2 = static_cast<uint8_t>(data2);
    return m;
}
MidiMessage on(int note, int velocity = 100) { return msg(MidiMessage::NOTE_ON, note, velocity); }
MidiMessage off(int note) { return msg(MidiMessage::NOTE_OFF, note); }
MidiMessage cc(int controller, int value) { return msg(MidiMessage::CONTROL, controller, value); }
// Splits a 14-bit position into low and high seven bits, so value runs from 0 (fully down) over
// 8192 (centre, sent as 0 and 64) to 16383 (fully up, 127 and 127).
MidiMessage bend(int value) { return msg(MidiMessage::PITCH_BEND, value & 0x7F, value >> 7); }
MidiMessage pressure(int value) { return msg(MidiMessage::CHANNEL_PRESSURE, value); }

// The amplitude of a sine of hz in x (Hann-windowed DFT at hz).
double amplitudeAt(const std::vector<float> &x, double hz) {
    double re = 0, im = 0, weights = 0;
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i) {
        // The window fades both ends to zero, so a tone that does not fit a whole number of cycles
        // into x leaks little into the others. Its main lobe reaches 2 / duration to each side:
        // about 13 Hz for 0.15 s, but 400 Hz for 5 ms, which is wider than the gap between two
        // tones.
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        const double p = 2 * M_PI * hz * static_cast<double>(i) / RATE;
        re += w * x[i] * std::cos(p), im += w * x[i] * std::sin(p);
        weights += w;
    }
    // A sine of amplitude A correlates to A / 2 per unit of weight whatever its phase, hence the
    // factor 2. An empty x divides zero by zero, and the resulting NaN fails the comparisons made
    // with it.
    return 2.0 * std::sqrt(re * re + im * im) / weights;
}

// Each test loads an instrument, sends messages with synth->handle() and lets time pass with
// run(). Time moves only while rendering, so messages sent without a run() between them fall at
// the same instant.
class SfzNoteOnTest : public FormatsTest {
protected:
    // Has to be longer than the 0.2 s that steps() renders before its last run(). The longest case
    // has seven steps, 1.75 s, which still fits into the 2 s samples.
    static constexpr double STEP = 0.25;  // seconds between the steps of a case

    // The samples are 2 s long at amplitude 0.5, which bounds how long one note can be measured
    // before a new one is needed.
    void SetUp() override {
        FormatsTest::SetUp();
        for (int t = 0; t < NTONES; ++t) writeWav(path("t" + std::to_string(t) + ".wav"), sine(TONES[t], 2.0, 0.5));
    }

    // The synth holds the address of an instrument obtained from the loader, and both were built
    // on the host, so they are torn down in that order before the base fixture.
    void TearDown() override {
        synth.reset();
        loader.reset();
        FormatsTest::TearDown();
    }

    // A new synth playing i.sfz on channel 1; `text` goes on after the
    // <global> header, whose opcode keeps every region at its sample's own
    // pitch on every key.
    void instrument(const std::string &text, uint64_t seed = 1) { load("<global> pitch_keytrack=0 " + text, seed); }

    // The same for the whole text.
    void load(const std::string &text, uint64_t seed = 1) {
        // Dropping the old synth first also drops its voices, controller values, bend and random
        // state, so every load starts from the same beginning. The loader is renewed too, because
        // the text under the same path i.sfz has changed.
        synth.reset();
        loader.reset();
        writeFile(path("i.sfz"), text);
        loader = std::make_unique<velmora::InstrumentLoader>(*host);
        loader->setQuiet(true);
        const velmora::MidiInstrument &i = loader->instrument(path("i.sfz"));
        velmora::MidiSynth::Options o;
        o.sampleRate = RATE;
        // run() relies on this limit and asks for no more than 256 frames at a time.
        o.maxFrames = 256;
        o.seed = seed;
        synth = std::make_unique<velmora::MidiSynth>(*host, o);
        // Channels count from 0 here, so this is MIDI channel 1.
        synth->setInstrument(0, &i);
    }

    // One channel (0 left, 1 right) of `seconds` more.
    std::vector<float> run(double seconds, int side = 0) {
        std::vector<float> out;
        // The frame count is cut to a whole number and rendered in blocks of 256 with a shorter
        // last one; a duration of 0 renders nothing.
        for (size_t left = static_cast<size_t>(seconds * RATE); left > 0;) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(left, 256));
            const float *f = synth->render(n);
            // The rendered frames are interleaved, left then right, so frame i of a side lies at 2
            // * i + side.
            for (uint32_t i = 0; i < n; ++i) out.push_back(f[2 * i + static_cast<uint32_t>(side)]);
            left -= n;
        }
        return out;
    }

    // Which tones sound in x: bit t for TONES[t].
    static unsigned heard(const std::vector<float> &x) {
        unsigned mask = 0;
        for (int t = 0; t < NTONES; ++t)
            if (amplitudeAt(x, TONES[t]) > 0.01) mask |= 1u << t;
        return mask;
    }

    // Each step's messages, then STEP seconds of which the middle is heard.
    std::vector<unsigned> steps(const std::vector<std::vector<MidiMessage>> &events) {
        std::vector<unsigned> out;
        for (const auto &step : events) {
            // All messages of a step go in before any rendering, in their listed order, so a
            // note-off and the following note-on have no time between them.
            for (const MidiMessage &m : step) synth->handle(m);
            // Skips the first 50 ms, in which ended or choked voices die away, so that the mask
            // shows only what the step leaves sounding.
            run(0.05);
            out.push_back(heard(run(0.15)));
            run(STEP - 0.2);
        }
        return out;
    }

    // Declared before the synth so that the synth, which points into what the loader gave out, is
    // also destroyed first when members go in reverse order.
    std::unique_ptr<velmora::InstrumentLoader> loader;
    std::unique_ptr<velmora::MidiSynth> synth;
};

// The bits that heard() sets, 1 << t for TONES[t]: a printed 9 means T0 | T3.
constexpr unsigned T0 = 1, T1 = 2, T2 = 4, T3 = 8, T4 = 16, T5 = 32;

// Runs a table of small instruments. In the round robin case key 60 gives T0 and T1, key 62 gives
// T3, and key 60 then goes on with T2, which shows that the groups count separately. In the
// release case end=8819 leaves 0.2 s of sample, less than a step, so a release sample heard in one
// step is gone in the next.
TEST_F(SfzNoteOnTest, EachChoiceStartsTheRegionsItAdmits) {
    const struct Case {
        const char *what;
        // Follows the opcode of the <global> header directly, so text before the first header,
        // such as sw_lokey=36 or lokey=48, applies to all regions. The texts that start with a
        // line break and a header add nothing to it.
        std::string sfz;
        // One inner list per step. Order inside a list matters: in the bend case the wheel returns
        // to 8192 after the note-on, and the region chosen at bend 0 must keep sounding. In the
        // timer case 62 comes 0.25 s after the last note and starts T1, while 64 comes 0 s after
        // it and starts T0.
        std::vector<std::vector<MidiMessage>> events;
        // One mask per step, so it needs as many entries as events. Values near a limit are
        // deliberate: for lohdcc2=0.5, 64 / 127 = 0.504 is admitted and 63 / 127 = 0.496 is not.
        std::vector<unsigned> heard;
    } cases[] = {
        {"round robin, counted per group",
         "<group> key=60 seq_length=3\n<region> seq_position=1 sample=t0.wav\n<region> seq_position=2 sample=t1.wav\n"
         "<region> seq_position=3 sample=t2.wav\n"
         "<group> key=62 seq_length=2\n<region> seq_position=1 sample=t3.wav\n<region> seq_position=2 sample=t4.wav\n",
         {{on(60)}, {off(60), on(60)}, {off(60), on(62)}, {off(62), on(60)}, {off(60), on(60)}, {off(60), on(62)}, {off(62), on(62)}},
         {T0, T1, T3, T2, T0, T4, T3}},
        {"release samples after the note, and while the pedal holds it",
         "\n<region> sample=t0.wav\n<group> end=8819\n<region> trigger=release sample=t1.wav\n"
         "<region> trigger=release_key sample=t2.wav\n",
         {{on(60)}, {off(60)}, {cc(64, 127), on(62)}, {off(62)}, {cc(64, 0)}},
         {T0, T1 | T2, T0, T0 | T2, T1}},
        {"first and legato",
         "\n<region> trigger=first sample=t0.wav\n<region> trigger=legato sample=t1.wav\n<region> sample=t2.wav\n",
         {{on(60)}, {on(64)}, {off(60), off(64)}, {on(67)}},
         {T0 | T2, T0 | T1 | T2, 0, T0 | T2}},
        {"key switches select, persist and do not sound",
         "sw_lokey=36 sw_hikey=39 sw_default=36\n<region> sw_last=36 sample=t0.wav\n"
         "<region> sw_last=37 sample=t1.wav\n<region> lokey=30 hikey=40 sample=t2.wav\n"
         "<region> sw_lolast=38 sw_hilast=39 sample=t3.wav\n",
         {{on(60)}, {off(60), on(37)}, {off(37), on(60)}, {off(60), on(61)}, {off(61), on(36), off(36), on(60)},
          {off(60), on(39), off(39), on(60)}},
         {T0, 0, T1, T1, T0, T3}},
        {"keys down, up and before",
         "lokey=48 hikey=72\n<region> sw_down=38 sample=t0.wav\n<region> sw_up=38 sample=t1.wav\n"
         "<region> sw_previous=50 sample=t2.wav\n",
         {{on(60)}, {off(60), on(38), on(60)}, {off(60), off(38), on(50)}, {off(50), on(60)}},
         {T1, T0, T1, T1 | T2}},
        {"controllers from set_cc and from messages",
         "<control> set_cc1=100\n<region> locc1=64 sample=t0.wav\n<region> hicc1=63 sample=t1.wav\n"
         "<region> lohdcc2=0.5 sample=t2.wav\n",
         {{on(60)}, {off(60), cc(1, 10), on(60)}, {off(60), cc(2, 64), on(60)}, {off(60), cc(2, 63), on(60)}},
         {T0, T1, T1 | T2, T1}},
        {"bend and aftertouch at the note-on",
         "\n<region> hibend=-1 sample=t0.wav\n<region> lobend=0 sample=t1.wav\n<region> lochanaft=64 sample=t2.wav\n",
         {{on(60)}, {off(60), bend(0), on(60), bend(8192)}, {off(60), pressure(100), on(60)}},
         {T1, T0, T1 | T2}},
        {"off_by chokes other notes one way, never the note's own layers",
         "<group> group=1 off_by=2 lokey=60 hikey=61\n<region> sample=t0.wav\n<region> sample=t1.wav\n"
         "<group> group=2 key=62\n<region> sample=t2.wav\n"
         "<group> group=3 off_by=3 loop_mode=one_shot lokey=64 hikey=65\n<region> key=64 sample=t3.wav\n"
         "<region> key=65 sample=t4.wav\n",
         {{on(60)}, {on(62)}, {on(61)}, {on(64)}, {on(65)}},
         {T0 | T1, T2, T0 | T1 | T2, T0 | T1 | T2 | T3, T0 | T1 | T2 | T4}},
        {"note_polyphony keeps the newest voices of a key",
         "<group> key=60 loop_mode=one_shot note_polyphony=1\n<region> hivel=63 sample=t0.wav\n<region> lovel=64 sample=t1.wav\n"
         "<group> loop_mode=one_shot\n<region> key=62 hivel=63 sample=t2.wav\n<region> key=62 lovel=64 sample=t3.wav\n",
         {{on(60, 100)}, {on(60, 30)}, {on(62, 100)}, {on(62, 30)}},
         {T1, T0, T0 | T3, T0 | T2 | T3}},
        {"a group's polyphony is shared by its regions",
         "<group> polyphony=2 loop_mode=one_shot\n<region> key=60 sample=t0.wav\n<region> key=62 sample=t1.wav\n"
         "<region> key=64 sample=t2.wav\n<group> loop_mode=one_shot\n<region> key=65 sample=t3.wav\n",
         {{on(60)}, {on(62)}, {on(65)}, {on(64)}},
         {T0, T0 | T1, T0 | T1 | T3, T1 | T2 | T3}},
        {"time since the last note-on (the first sees an endless one)",
         "\n<region> hitimer=0.1 sample=t0.wav\n<region> lotimer=0.1 sample=t1.wav\n",
         {{on(60)}, {off(60), on(62), on(64)}, {off(62), off(64), on(60)}},
         {T1, T0 | T1, T1}},
        {"velocity windows of the note before",
         "sw_vel=previous\n<region> hivel=63 sample=t0.wav\n<region> lovel=64 sample=t1.wav\n",
         {{on(60, 100)}, {off(60), on(60, 30)}, {off(60), on(60, 100)}, {off(60), on(60, 100)}},
         {T1, T1, T0, T1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        instrument(c.sfz);
        EXPECT_EQ(steps(c.events), c.heard);
    }
}

TEST_F(SfzNoteOnTest, RandomLayersKeepTheirWeightsAndRepeatWithTheSeed) {
    const std::string sfz = "\n<region> hirand=0.25 sample=t0.wav\n<region> lorand=0.25 sample=t1.wav\n";
    constexpr int NOTES = 300;
    auto choices = [&](uint64_t seed) {
        // Rebuilding the synth restarts its random sequence from the seed; without that, the
        // second run with seed 7 would continue the first instead of repeating it.
        instrument(sfz, seed);
        std::vector<unsigned> out;
        for (int n = 0; n < NOTES; ++n) {
            synth->handle(on(60));
            out.push_back(heard(run(0.03)));
            synth->handle(off(60));
            run(0.01);
        }
        return out;
    };
    const std::vector<unsigned> first = choices(7);
    int low = 0;
    for (unsigned h : first) {
        ASSERT_TRUE(h == T0 || h == T1) << h;  // one number per note: exactly one of the two
        low += h == T0;
    }
    // 75 expected, 7.5 the deviation.
    EXPECT_GT(low, 50);
    // The bounds lie 25 from the expected 75, over three deviations, and a given seed yields the
    // same count each time.
    EXPECT_LT(low, 100);
    EXPECT_EQ(choices(7), first);
    EXPECT_NE(choices(8), first);
}

TEST_F(SfzNoteOnTest, ReleaseSamplesFallWithTheTimeHeld) {
    // At the attack region's level when the note was short, 20 dB per second less for every second held.
    instrument("\n<region> sample=t0.wav\n<region> trigger=release rt_decay=20 sample=t1.wav\n");
    // Plays one note for the given time and measures only the release tone, from 0.02 to 0.12 s
    // after the note-off. With held 0 the note-on and note-off fall at the same instant.
    auto releaseLevel = [&](double held) {
        synth->handle(on(60));
        run(held);
        synth->handle(off(60));
        run(0.02);
        const double level = amplitudeAt(run(0.1), TONES[1]);
        // Controller 120 is All Sound Off: it clears the held note's remains and the release
        // sample, so the next measurement starts from silence.
        synth->handle(cc(120, 0));
        run(0.05);
        return level;
    };
    synth->handle(on(60));
    run(0.05);
    const double attack = amplitudeAt(run(0.1), TONES[0]);
    synth->handle(cc(120, 0));
    run(0.05);
    // The ratios below divide by this level, so a silent attack has to stop the test here.
    ASSERT_GT(attack, 0.02);
    const double short_ = releaseLevel(0.0), long_ = releaseLevel(0.5);
    EXPECT_NEAR(short_ / attack, 1.0, 0.03);
    // Half a second at 20 dB per second is 10 dB, a factor of 10^(-10/20) = 0.316.
    EXPECT_NEAR(long_ / short_, std::pow(10.0, -10.0 / 20.0), 0.02);
}

TEST_F(SfzNoteOnTest, DelayAndOffModeTimeTheRegions) {
    // delay: silent for 0.1 s, then the region.
    instrument("\n<region> delay=0.1 sample=t0.wav\n");
    synth->handle(on(60));
    EXPECT_EQ(heard(run(0.09)), 0u);
    // Passes over the onset at 0.1 s: the silent window ends at 0.09 s and the sounding one starts
    // at 0.11 s.
    run(0.02);
    EXPECT_EQ(heard(run(0.1)), T0);
    // A choke in normal mode lets the voice's release run (0.3 s here); fast ends it at once.
    for (const char *mode : {"normal", "fast", "time off_time=0.02", "time off_time=0.02 loop_mode=one_shot"}) {
        SCOPED_TRACE(mode);
        // The mode is pasted into the region's text, so an entry can bring further opcodes along,
        // as off_time and loop_mode do.
        instrument(std::string("\n<region> key=60 group=1 off_by=2 ampeg_release=0.3 off_mode=") + mode +
                   " sample=t0.wav\n<region> key=62 group=2 sample=t1.wav\n");
        synth->handle(on(60));
        run(0.1);
        synth->handle(on(62));
        run(0.05);
        const bool normal = std::string(mode) == "normal";
        // Listens from 0.05 to 0.15 s after the choke, when a 0.3 s release is still running but
        // an off_time of 0.02 s is long over.
        EXPECT_EQ(heard(run(0.1)), normal ? T0 | T1 : T1);
    }
}

TEST_F(SfzNoteOnTest, ControllersMoveTheVoicesTheyReach) {
    // Uses load(), without the pitch_keytrack opcode: key 60 is the SFZ default pitch centre, so
    // the sample keeps its 400 Hz.
    load("<region> amplitude=0 amplitude_oncc20=100 volume_oncc21=-20 pan_oncc22=100 tune_oncc23=1200 sample=t0.wav\n");
    synth->handle(on(60));
    // Each call uses 0.13 s of the one held note. The eleven calls below, with the last two
    // reading the sample at double speed, take about 1.7 of its 2 s, so further calls need a new
    // note.
    auto level = [&](int controller, int value, double hz = TONES[0], int side = 0) {
        synth->handle(cc(controller, value));
        run(0.03);
        return amplitudeAt(run(0.1, side), hz);
    };
    EXPECT_LT(level(20, 0), 1e-4);  // amplitude 0 until the controller raises it
    const double full = level(20, 127);
    ASSERT_GT(full, 0.02);
    EXPECT_NEAR(level(20, 64) / full, 64 / 127.0, 0.01);
    // Back to full, since controllers keep their values and the later checks all compare with
    // full.
    level(20, 127);
    EXPECT_NEAR(level(21, 127) / full, 0.1, 0.005);  // -20 dB
    level(21, 0);
    EXPECT_LT(level(22, 127, TONES[0], 0), 0.01 * full);  // all right
    EXPECT_GT(level(22, 127, TONES[0], 1), 0.5 * full);
    level(22, 0);
    EXPECT_LT(level(23, 127), 0.01 * full);  // an octave up
    EXPECT_GT(level(23, 127, 2 * TONES[0]), 0.5 * full);
}

TEST_F(SfzNoteOnTest, VelocityBendAndChanceMoveThePitchAndLevel) {
    // A region of one key: bent an octave up, its voice keeps sounding.
    load("<region> key=60 bend_up=1200 bend_down=-100 sample=t0.wav\n<region> key=62 pitch_veltrack=1200 amp_veltrack=0 sample=t1.wav\n"
         "<region> key=64 amp_random=6 sample=t2.wav\n");
    // One semitone down from 400 Hz is about 377.6 Hz, 22 Hz away, which the 0.15 s window below
    // can still tell apart. The key opcode also sets a region's pitch centre, so notes 60, 62 and
    // 64 play their samples at their own pitch.
    const double down = TONES[0] * std::pow(2.0, -1 / 12.0);
    const struct {
        std::vector<MidiMessage> events;
        // The tone that must sound and one that must not, so a pitch that failed to move is caught
        // as well as a missing one. Velocity 1 adds 1200 / 127 = 9.4 cents, which takes 700 Hz to
        // about 703.8 Hz.
        double hz, silent;
    } cases[] = {
        {{on(60)}, TONES[0], 2 * TONES[0]},
        {{on(60), bend(16383)}, 2 * TONES[0], TONES[0]},
        {{on(60), bend(0)}, down, TONES[0]},
        {{bend(0), on(60)}, down, TONES[0]},  // bent before the note
        {{on(62, 127)}, 2 * TONES[1], TONES[1]},
        {{on(62, 1)}, TONES[1] * std::pow(2.0, 12.0 / 127 / 12), 2 * TONES[1]},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hz);
        for (const MidiMessage &m : c.events) synth->handle(m);
        run(0.03);
        const std::vector<float> x = run(0.15);
        EXPECT_GT(amplitudeAt(x, c.hz), 0.02);
        EXPECT_LT(amplitudeAt(x, c.silent), 0.002);
        synth->handle(cc(120, 0));
        // The bend belongs to the channel and outlasts the note, and all rows share one synth, so
        // it has to be centred again for the next row.
        synth->handle(bend(8192));
        run(0.03);
    }
    // amp_random: each note up to 6 dB louder, not all alike.
    double lo = 1e9, hi = 0;
    for (int n = 0; n < 20; ++n) {
        synth->handle(on(64));
        run(0.03);
        const double a = amplitudeAt(run(0.05), TONES[2]);
        lo = std::min(lo, a), hi = std::max(hi, a);
        synth->handle(off(64));
        run(0.02);
    }
    // Two levels within a 6 dB range differ by at most 10^(6/20) = 1.995. The lower bound asks for
    // a spread of about 1.6 dB among the 20 notes.
    EXPECT_LT(hi / lo, 2.0);
    EXPECT_GT(hi / lo, 1.2);
}

TEST_F(SfzNoteOnTest, StartOffsetsFollowTheControllerAndChance) {
    // 0.2 s of the first tone, then the second.
    std::vector<float> ab = sine(TONES[0], 0.2, 0.5), rest = sine(TONES[1], 1.0, 0.5);
    ab.insert(ab.end(), rest.begin(), rest.end());
    writeWav(path("ab.wav"), ab);
    load("<region> key=60 offset_oncc24=8820 sample=ab.wav\n<region> key=62 offset_random=4410 sample=ab.wav\n");
    // When the second tone takes over, in seconds after the note-on (0.005 s steps).
    auto takeOver = [&](int note) {
        synth->handle(on(note));
        double at = 0;
        // Counts the 5 ms windows before the one in which the second tone is louder, so the result
        // has that resolution. If the second tone never wins, the loop ends at about 0.4, outside
        // every expected range.
        for (; at < 0.4; at += 0.005) {
            const std::vector<float> x = run(0.005);
            // Such short windows cannot separate tones 300 Hz apart, so the two amplitudes are
            // compared with each other and not with a threshold.
            if (amplitudeAt(x, TONES[1]) > amplitudeAt(x, TONES[0])) break;
        }
        synth->handle(cc(120, 0));
        run(0.03);
        return at;
    };
    EXPECT_NEAR(takeOver(60), 0.2, 0.01);
    // Sent before the note because the offset is fixed when the voice starts. At 127 it skips all
    // 8820 frames, 0.2 s; at 64 it skips 64 / 127 of them, leaving about 0.099 s.
    synth->handle(cc(24, 127));
    EXPECT_NEAR(takeOver(60), 0.0, 0.01);
    synth->handle(cc(24, 64));
    EXPECT_NEAR(takeOver(60), 0.2 * (1 - 64 / 127.0), 0.01);
    double lo = 1, hi = 0;
    for (int n = 0; n < 12; ++n) {
        const double at = takeOver(62);
        lo = std::min(lo, at), hi = std::max(hi, at);
    }
    // A random offset of up to 4410 frames skips at most 0.1 s, so the takeover falls between 0.1
    // and 0.2 s, give or take 0.01 s.
    EXPECT_GE(lo, 0.09);
    EXPECT_LE(hi, 0.21);
    EXPECT_GT(hi - lo, 0.02);
}

TEST_F(SfzNoteOnTest, ControllersSetTheDepthOfTheLfos) {
    // Vibrato from the modulation wheel (100 cents at its top), tremolo from CC2 (6 dB).
    load("<region> pitchlfo_freq=5 pitchlfo_depthcc1=100 amplfo_freq=5 amplfo_depthcc2=6 sample=t0.wav\n");
    synth->handle(on(60));
    // The spread of the pitch (Hz) and of the level (max / min) over 0.4 s in 20 ms windows.
    auto spread = [&](int controller, int value) {
        synth->handle(cc(controller, value));
        run(0.05);
        double lo = 1e9, hi = 0, quiet = 1e9, loud = 0;
        for (int w = 0; w < 20; ++w) {
            const std::vector<float> x = run(0.02);
            const double hz = crossingHz(x), a = rms(x);
            lo = std::min(lo, hz), hi = std::max(hi, hz);
            quiet = std::min(quiet, a), loud = std::max(loud, a);
        }
        return std::make_pair(hi - lo, loud / quiet);
    };
    EXPECT_LT(spread(1, 0).first, 3.0);
    const double full = spread(1, 127).first;  // 400 Hz +-100 cents: up to 48 Hz apart
    EXPECT_GT(full, 30.0);
    EXPECT_LT(full, 50.0);
    EXPECT_NEAR(spread(1, 64).first / full, 0.5, 0.15);
    // Stops the vibrato before the tremolo is measured, as the controller's value would carry over
    // to the new note.
    spread(1, 0);
    synth->handle(cc(120, 0));  // a new note: the sample lasts 2 s
    synth->handle(on(60));
    EXPECT_LT(spread(2, 0).second, 1.05);
    // 12 dB would be a ratio of about 4; the bound is lower because each window averages over a
    // moving level.
    EXPECT_GT(spread(2, 127).second, 2.5);  // +-6 dB: up to 12 dB apart
}

TEST_F(SfzNoteOnTest, ControllerCrossfadesFollowTheController) {
    // t0 fades in and t1 out as CC1 goes from 20 to 100, while the note plays.
    for (const char *curve : {"gain", "power"}) {
        SCOPED_TRACE(curve);
        const bool power = std::string(curve) == "power";
        load(std::string("<global> xf_cccurve=") + curve + " amp_veltrack=0\n<region> key=60 xfin_locc1=20 xfin_hicc1=100 sample=t0.wav\n"
             "<region> key=60 xfout_locc1=20 xfout_hicc1=100 sample=t1.wav\n");
        synth->handle(on(60));
        auto levels = [&](int value) {
            synth->handle(cc(1, value));
            run(0.03);
            const std::vector<float> x = run(0.1);
            return std::make_pair(amplitudeAt(x, TONES[0]), amplitudeAt(x, TONES[1]));
        };
        // At 127 only t0 sounds, at its full level. It serves as the reference for t1 too, since
        // both samples have the same amplitude.
        const double full = levels(127).first;
        ASSERT_GT(full, 0.02);
        // The fade-in share is (value - 20) / 80, held at 0 and 1 outside the range: 40 gives
        // 0.25. The row for 80 follows the one for 0, so t0 must come back from silence within the
        // same note.
        const struct {
            int value;
            double in, out;
        } cases[] = {
            {127, 1.0, 0.0}, {100, 1.0, 0.0}, {60, 0.5, 0.5}, {40, 0.25, 0.75}, {20, 0.0, 1.0}, {0, 0.0, 1.0}, {80, 0.75, 0.25},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.value);
            const auto l = levels(c.value);
            // The power curve takes the square root of the share, so the squares of both gains add
            // up to 1: at 60 each is 0.707.
            EXPECT_NEAR(l.first / full, power ? std::sqrt(c.in) : c.in, 0.01);
            EXPECT_NEAR(l.second / full, power ? std::sqrt(c.out) : c.out, 0.01);
        }
    }
}

TEST_F(SfzNoteOnTest, ControllersAndVelocityTimeTheVolumeEnvelope) {
    load("<region> sample=t0.wav\n");
    synth->handle(on(60, 127));
    run(0.2);
    // The reference level, taken at velocity 127 without any envelope opcodes.
    const double full = amplitudeAt(run(0.1), TONES[0]);
    ASSERT_GT(full, 0.02);
    // The level 0.2..0.3 s after the note-on, or after its note-off 0.2 s in
    // (straight segments: an attack of 1 s is at a quarter there).
    const struct Case {
        const char *sfz;
        int cc1, velocity;
        bool off;
        // The share of full at the middle of the window, 0.25 s in, which the symmetric window
        // reads off a straight ramp. With CC1 at 64 the 1 s attack lasts 0.504 s, so 0.25 / 0.504
        // = 0.496 is reached. A 1 s release or decay has fallen to 0.75 there.
        double level;
    } cases[] = {
        {"ampeg_attack_oncc1=1", 127, 127, false, 0.25},
        {"ampeg_attack_oncc1=1", 0, 127, false, 1.0},
        {"ampeg_attack_oncc1=1", 64, 127, false, 0.25 / (64 / 127.0)},
        {"ampeg_attack=0.5 ampeg_attack_oncc1=-0.5", 0, 127, false, 0.5},
        {"ampeg_attack=0.5 ampeg_attack_oncc1=-0.5", 127, 127, false, 1.0},
        {"ampeg_vel2attack=1", 0, 127, false, 0.25},
        {"ampeg_vel2attack=1", 0, 64, false, 0.25 / (64 / 127.0)},
        {"ampeg_delay_oncc1=0.5", 127, 127, false, 0.0},
        {"ampeg_delay_oncc1=0.5", 0, 127, false, 1.0},
        {"ampeg_sustain=0 ampeg_decay_oncc1=1", 127, 127, false, 0.75},
        {"ampeg_sustain=0 ampeg_decay_oncc1=1", 0, 127, false, 0.0},
        {"ampeg_hold_oncc1=0.5 ampeg_decay=0.01 ampeg_sustain=0", 127, 127, false, 1.0},
        {"ampeg_hold_oncc1=0.5 ampeg_decay=0.01 ampeg_sustain=0", 0, 127, false, 0.0},
        {"ampeg_release_oncc1=1", 127, 127, true, 0.75},
        {"ampeg_release_oncc1=1", 0, 127, true, 0.0},
        {"ampeg_vel2release=1", 0, 127, true, 0.75},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sfz) + " cc1=" + std::to_string(c.cc1) + " velocity=" + std::to_string(c.velocity));
        load(std::string("<region> amp_veltrack=0 ") + c.sfz + " sample=t0.wav\n");
        // Goes before the note-on so that the controller already has its value when the voice and
        // its envelope start.
        synth->handle(cc(1, c.cc1));
        synth->handle(on(60, c.velocity));
        run(0.2);
        if (c.off) synth->handle(off(60)), run(0.2);
        EXPECT_NEAR(amplitudeAt(run(0.1), TONES[0]) / full, c.level, 0.03);
    }
}

TEST_F(SfzNoteOnTest, PitchEnvelopeDepthByVelocityAndBendSteps) {
    const double semitone = std::pow(2.0, 1 / 12.0);
    const struct Case {
        const char *sfz;
        std::vector<MidiMessage> events;
        // Velocity 64 scales a 1200 cent depth to 64 / 127 of an octave, about 567 Hz. Half the
        // bend with bend_up=1200 is 600 cents, already a multiple of the step, so it passes
        // unrounded.
        double hz;
    } cases[] = {
        // Without a depth the envelope moves nothing; without a sustain it falls back.
        {"pitcheg_attack=0.01", {on(60)}, TONES[0]},
        {"pitcheg_depth=1200 pitcheg_decay=0.02", {on(60)}, TONES[0]},
        {"pitcheg_depth=1200 pitcheg_sustain=100", {on(60)}, 2 * TONES[0]},
        {"pitcheg_sustain=100 pitcheg_vel2depth=1200", {on(60, 127)}, 2 * TONES[0]},
        {"pitcheg_sustain=100 pitcheg_vel2depth=1200", {on(60, 64)}, TONES[0] * std::pow(2.0, 64 / 127.0)},
        {"pitcheg_sustain=100 pitcheg_depth=1200 pitcheg_vel2depth=-1200", {on(60, 127)}, TONES[0]},
        {"pitcheg_sustain=100 pitcheg_depth=1200 pitcheg_vel2depth=-1200", {on(60, 64)}, TONES[0] * std::pow(2.0, 1 - 64 / 127.0)},
        // The channel's 200 cents in steps of 100: a quarter of the way rounds to none, three eighths to a semitone.
        {"bend_step=100", {on(60), bend(8192 + 1000)}, TONES[0]},
        {"bend_step=100", {on(60), bend(8192 + 3000)}, TONES[0] * semitone},
        {"bend_step=100", {bend(8192 - 3000), on(60)}, TONES[0] / semitone},
        {"bend_step=100 bend_up=1200", {on(60), bend(8192 + 4096)}, TONES[0] * std::pow(2.0, 0.5)},
        {"", {on(60), bend(8192 + 1000)}, TONES[0] * std::pow(2.0, 1000 / 8192.0 / 6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sfz);
        load(std::string("<region> ") + c.sfz + " sample=t0.wav\n");
        for (const MidiMessage &m : c.events) synth->handle(m);
        // Lets the attack of 0.01 s and the decay of 0.02 s finish, so that the pitch is steady
        // while measured.
        run(0.1);
        // One percent is about 17 cents, less than the 24.4 cents of the last row's bend, so that
        // row fails if the bend is rounded away.
        EXPECT_NEAR(crossingHz(run(0.2)), c.hz, 0.01 * c.hz);
    }
}

}  // namespace
