// The MIDI controls on the engine: levels, pan, the pedals, the bend range,
// the all-off controllers, and which bank a program and bank select pick.
#include <gtest/gtest.h>

#include "MidiTestSupport.h"
#include "commands/CommandSession.h"
#include "synth/MidiSynth.h"

using velmora::MidiInstrument;
using velmora::MidiMessage;
using namespace miditest;

namespace {

// Plays short timed lists of MIDI messages into a synth and measures the rendered samples: a level
// for the controllers that change loudness, the presence of a frequency for pitch and note length.
// The fixture writes a sine instrument and loads it into a session, and each rendering gets a
// synth of its own, so controller state cannot leak from one case into the next. Measuring windows
// leave a gap after an event so that attacks and releases do not count. Two further tests skip the
// audio and check bank lookup and the reports of replaced programs directly.
const double RATE = 48000.0;

// Time is in seconds from the start of the rendering. Lists must be in time order, since play()
// walks them once without sorting; an entry earlier than its predecessor would be handled late.
struct Timed {
    double time;
    MidiMessage m;
};

MidiMessage msg(uint8_t type, uint8_t data1, uint8_t data2 = 0, uint8_t channel = 0) {
    MidiMessage m;
    m.type = type;
    m.channel = channel;
    m.data1 = data1;
    m.data2 = data2;
    return m;
}
// The velocity is fixed, so level differences between renderings come from the controllers alone.
MidiMessage on(int note) { return msg(MidiMessage::NOTE_ON, uint8_t(note), 100); }
MidiMessage off(int note) { return msg(MidiMessage::NOTE_OFF, uint8_t(note), 0); }
MidiMessage cc(int controller, int value) { return msg(MidiMessage::CONTROL, uint8_t(controller), uint8_t(value)); }

class MidiSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests run side by side: one file each.
        const std::string inst = scratch(std::string("synth_") + testing::UnitTest::GetInstance()->current_test_info()->name() + ".lua");
        // The file has to exist before loadInstruments is given its path.
        writeFile(inst, sineInstrument());
        session = std::make_unique<velmora::CommandSession>(VELMORA_MODULE_PATH);
        session->host().setConsoleEcho(false);
        session->loadInstruments({inst}, nullptr);
    }

    // Plays the events and returns `seconds` of interleaved stereo.
    std::vector<float> play(const std::vector<Timed> &events, double seconds) {
        // The block limit matches the 256 frame cap in the loop below; change both together.
        velmora::MidiSynth::Options o;
        o.maxFrames = 256;
        velmora::MidiSynth synth(session->host(), o);
        session->assignTo(synth);
        std::vector<float> out;
        const size_t total = static_cast<size_t>(seconds * RATE);
        size_t frame = 0, next = 0;
        while (frame < total) {
            while (next < events.size() && static_cast<size_t>(events[next].time * RATE) <= frame) synth.handle(events[next++].m);
            // A block ends where the next event falls, so the event takes effect on its exact
            // frame. An event at 0.05 s is frame 2400: nine blocks of 256 reach 2304, then one of
            // 96 reaches 2400. Events due by now are already handled, so the block is never empty.
            size_t end = next < events.size() ? static_cast<size_t>(events[next].time * RATE) : total;
            end = std::min({end, total, frame + 256});
            const float *f = synth.render(static_cast<uint32_t>(end - frame));
            // Two floats per frame, copied out before the next render call.
            out.insert(out.end(), f, f + 2 * (end - frame));
            frame = end;
        }
        return out;
    }

    // The synths in the tests are built on this session's host, so it has to outlive them.
    std::unique_ptr<velmora::CommandSession> session;
};

std::vector<float> channel(const std::vector<float> &stereo, int c) {
    std::vector<float> x(stereo.size() / 2);
    for (size_t i = 0; i < x.size(); ++i) x[i] = stereo[2 * i + static_cast<size_t>(c)];
    return x;
}

}  // namespace

TEST_F(MidiSynthTest, VolumeExpressionAndPanScaleTheChannel) {
    // With the note centred the mono mix has the level of either side, so it serves as the
    // reference for left and right alike. The window starts at 0.1 s, past the attack and past the
    // expression change at 0.05 s.
    const double full = rms(mono(play({{0.0, cc(7, 127)}, {0.0, on(69)}}, 0.3)), 0.1, 0.3, RATE);
    // Guards the divisions below: a silent reference would make the ratios meaningless.
    ASSERT_GT(full, 0.01);
    // The gain expected is the square of the controller's fraction: 64/127 squared is about 0.254.
    const double quarter = (64.0 / 127) * (64.0 / 127);
    const struct {
        const char *name;
        std::vector<Timed> events;
        double left, right;  // rms relative to the centred note at full volume
    } cases[] = {
        {"volume 64", {{0.0, cc(7, 64)}, {0.0, on(69)}}, quarter, quarter},
        {"expression 64, changed while the note sounds", {{0.0, cc(7, 127)}, {0.0, on(69)}, {0.05, cc(11, 64)}}, quarter, quarter},
        {"hard left", {{0.0, cc(7, 127)}, {0.0, cc(10, 0)}, {0.0, on(69)}}, -1, 0},
        {"hard right", {{0.0, cc(7, 127)}, {0.0, cc(10, 127)}, {0.0, on(69)}}, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> s = play(c.events, 0.3);
        const double l = rms(channel(s, 0), 0.1, 0.3, RATE) / full, r = rms(channel(s, 1), 0.1, 0.3, RATE) / full;
        // -1: louder than centred (the whole note on one side).
        if (c.left < 0) {
            EXPECT_GT(l, 1.2);
        } else {
            EXPECT_NEAR(l, c.left, 0.02);
        }
        if (c.right < 0) {
            EXPECT_GT(r, 1.2);
        } else {
            EXPECT_NEAR(r, c.right, 0.02);
        }
    }
}

TEST_F(MidiSynthTest, ModulationReachesTheModInput) {
    // Program 1 plays only where the modulation is at least 0.5.
    const MidiMessage program1 = msg(MidiMessage::PROGRAM, 1);
    // One note is held throughout, so the modulation has to open and close the zone while the key
    // is down. 32 of 127 is about 0.25, below the limit of 0.5.
    const std::vector<float> x = mono(play({{0.0, program1}, {0.0, on(69)}, {0.2, cc(1, 127)}, {0.4, cc(1, 32)}}, 0.6));
    EXPECT_LT(rms(x, 0.01, 0.2, RATE), 1e-6);
    EXPECT_TRUE(sounds(x, 440.0, 0.21, 0.4, RATE));
    EXPECT_LT(rms(x, 0.41, 0.6, RATE), 1e-6);
}

TEST_F(MidiSynthTest, PedalsHoldTheNotesTheyShould) {
    const struct {
        const char *name;
        std::vector<Timed> events;
        double heldUntil;  // A4 (69) sounds until then
        double e5Until;    // E5 (76) sounds until then, 0: never starts
    } cases[] = {
        {"sustain holds both until pedal up", {{0.0, cc(64, 127)}, {0.0, on(69)}, {0.05, on(76)}, {0.35, off(69)}, {0.35, off(76)}, {0.8, cc(64, 0)}}, 0.8, 0.8},
        {"sostenuto holds only the note down when pressed",
         {{0.0, on(69)}, {0.02, cc(66, 127)}, {0.05, on(76)}, {0.35, off(69)}, {0.35, off(76)}, {0.8, cc(66, 0)}}, 0.8, 0.35},
        {"all notes off releases through the pedal", {{0.0, cc(64, 127)}, {0.0, on(69)}, {0.05, on(76)}, {0.35, cc(123, 0)}}, 0.35, 0.35},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x = mono(play(c.events, 1.2));
        // For a hold until 0.8 s the window is 0.5 to 0.79 s, wholly after the key went up at 0.35
        // s, so only the pedal can explain the tone.
        EXPECT_TRUE(sounds(x, 440.0, c.heldUntil - 0.3, c.heldUntil - 0.01, RATE));
        // E5 starts at 0.05 s, so the window may not open before 0.06 s.
        EXPECT_TRUE(sounds(x, keyHz(76), std::max(0.06, c.e5Until - 0.3), c.e5Until - 0.01, RATE));
        // After the 100 ms release nothing is left of either.
        EXPECT_LT(rms(x, std::max(c.heldUntil, c.e5Until) + 0.13, 1.2, RATE), 1e-4);
        // Only the sostenuto case gets here: from 0.48 to 0.79 s A4 is still held while E5 has to
        // be gone.
        if (c.e5Until < c.heldUntil) {
            EXPECT_FALSE(sounds(x, keyHz(76), c.e5Until + 0.13, c.heldUntil - 0.01, RATE));
        }
    }
    // All sound off ends the notes in the stop ramp, without their release.
    const std::vector<float> x = mono(play({{0.0, on(69)}, {0.2, cc(120, 0)}}, 0.4));
    // Measured from 20 ms after the controller, when a normal 100 ms release would still be
    // clearly audible.
    EXPECT_LT(rms(x, 0.22, 0.4, RATE), 1e-4);
}

TEST_F(MidiSynthTest, PitchBendFollowsTheRegisteredBendRange) {
    // The two 7-bit halves make 16383, and the centre is 8192.
    const MidiMessage up = msg(MidiMessage::PITCH_BEND, 0x7F, 0x7F);  // 8191 steps above the centre
    const struct {
        const char *name;
        std::vector<Timed> events;
        double semitones;
    } cases[] = {
        {"default range of 2", {{0.0, on(69)}, {0.0, up}}, 2.0},
        {"RPN 0 set to 12", {{0.0, cc(101, 0)}, {0.0, cc(100, 0)}, {0.0, cc(6, 12)}, {0.0, on(69)}, {0.0, up}}, 12.0},
        {"RPN 0 set to 1 semitone and 50 cents", {{0.0, cc(101, 0)}, {0.0, cc(100, 0)}, {0.0, cc(6, 1)}, {0.0, cc(38, 50)}, {0.0, on(69)}, {0.0, up}}, 1.5},
        {"an NRPN in between leaves the range", {{0.0, cc(99, 0)}, {0.0, cc(98, 0)}, {0.0, cc(6, 12)}, {0.0, on(69)}, {0.0, up}}, 2.0},
        {"reset all controllers centres the bend", {{0.0, on(69)}, {0.0, up}, {0.0, cc(121, 0)}}, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x = mono(play(c.events, 0.3));
        // Full bend stops one step short of the range: with a range of 12, A4 reaches about 879.9
        // Hz, not 880.
        EXPECT_TRUE(sounds(x, keyHz(69 + c.semitones * 8191.0 / 8192.0), 0.05, 0.3, RATE));
    }
}

TEST(MidiInstrument, ProgramsAndBankSelectFallBackToWhatTheInstrumentHas) {
    // No object stands behind these addresses. They only have to be distinct and not null, and set
    // and find must treat them as plain values.
    VOK_Object *banks = reinterpret_cast<VOK_Object *>(alignof(VOK_Object) * 1000);
    auto b = [&](int i) { return banks + i; };
    MidiInstrument inst;
    inst.set(0, 0, b(0));
    inst.set(0, 40, b(1));
    inst.set(8, 40, b(2));
    // A bank with an LSB is numbered MSB * 128 + LSB, here 1027, while plain 8 above stands for
    // MSB 8 alone. So 8/5 falls back to bank 8, and 9/0 to bank 0.
    inst.set(8 * 128 + 3, 40, b(3));
    inst.set(MidiInstrument::DRUM_BANK, 0, b(4));
    // A missing drum program falls back to drum program 0, as 26 does below; a missing melodic
    // program gives null instead.
    inst.set(MidiInstrument::DRUM_BANK, 25, b(5));
    const struct {
        int msb, lsb, program;
        bool drums;
        VOK_Object *expected;
    } cases[] = {
        {0, 0, 40, false, b(1)},  {8, 0, 40, false, b(2)},  {8, 3, 40, false, b(3)}, {8, 5, 40, false, b(2)},
        {9, 0, 40, false, b(1)},  {0, 0, 41, false, nullptr}, {0, 0, 25, true, b(5)}, {0, 0, 26, true, b(4)},
    };
    for (const auto &c : cases) EXPECT_EQ(inst.find(c.msb, c.lsb, c.program, c.drums), c.expected) << c.msb << "/" << c.lsb << "/" << c.program;
    // Set only after the loop, because a default would hide the null expected for program 41.
    inst.setDefault(b(6));
    EXPECT_EQ(inst.find(0, 0, 41, false), b(6));
}

// A program the instrument lacks is left for another thread to report,
// once per change, with the preset that plays instead or none.
TEST_F(MidiSynthTest, SubstitutedProgramsAreLeftToReport) {
    velmora::MidiSynth::Options o;
    o.maxFrames = 256;
    velmora::MidiSynth synth(session->host(), o);
    session->assignTo(synth);
    velmora::MidiSynth::Substitution s;
    EXPECT_FALSE(synth.takeSubstitution(s)) << "program 0 is there";
    // The rows run in order on one synth, so each is a change from the row before; the last
    // returns from a silent program to one that exists.
    const struct {
        int msb, program;
        bool reported;
        int playedBank, playedProgram;
        bool silent;
    } cases[] = {
        {0, 40, false, 0, 0, false},  // there
        {8, 40, true, 0, 40, false},  // bank 8 lacks it: bank 0's plays
        {0, 5, true, 0, 0, true},     // no program 5 anywhere
        {0, 1, false, 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.msb) + ":" + std::to_string(c.program));
        // The bank select goes first, so that the program change looks in the new bank. Channel 2
        // rather than 0 shows that the report carries the channel.
        synth.handle(msg(MidiMessage::CONTROL, 0, uint8_t(c.msb), 2));
        synth.handle(msg(MidiMessage::PROGRAM, uint8_t(c.program), 0, 2));
        // Nothing is rendered in this test, so handling the messages alone must leave the report.
        ASSERT_EQ(synth.takeSubstitution(s), c.reported);
        if (!c.reported) continue;
        EXPECT_EQ(s.channel, 2);
        EXPECT_EQ(s.wantedBank, c.msb);
        EXPECT_EQ(s.wantedProgram, c.program);
        EXPECT_EQ(s.silent, c.silent);
        // With no preset playing, the played bank and program are not checked.
        if (!c.silent) {
            EXPECT_EQ(s.playedBank, c.playedBank);
            EXPECT_EQ(s.playedProgram, c.playedProgram);
        }
        EXPECT_FALSE(synth.takeSubstitution(s)) << "taken once";
    }
}
