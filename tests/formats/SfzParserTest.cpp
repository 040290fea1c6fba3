// The SFZ parser on text: headers and inheritance, #define and #include,
// default_path, comments, values with spaces, and how bad input fails.
#include "FormatsTestSupport.h"

namespace {

using velmora::formats::FormatError;
using velmora::formats::InstrumentData;
using velmora::formats::LoopMode;
using velmora::formats::SfzLoader;

// Every test here hands the parser text under the name t.sfz in a scratch folder, so includes,
// sample paths and the places quoted in messages all resolve against dir.
class SfzParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::string(FORMATS_TEST_SCRATCH) + "/parser";
        // The -p creates dir along with sub and accepts folders that exist already, so each test
        // can run this again. The quotes keep a path with spaces in one piece.
        std::system(("mkdir -p '" + dir + "/sub'").c_str());
    }

    InstrumentData parse(const std::string &text) {
        // None of these tests writes t.sfz: the path only gives the parser a folder and a name.
        // What it reports lands in warnings in the order it comes, and a second parse in the same
        // test would add to the list.
        return SfzLoader::parseText(text, dir + "/t.sfz", [this](const std::string &l) { warnings.push_back(l); });
    }

    // Zones hold an index into samples, not a name, because several zones may play the same file.
    std::string sampleOf(const InstrumentData &d, size_t zone) { return d.samples[d.zones[zone].sample].name; }

    std::string dir;
    std::vector<std::string> warnings;
};

TEST_F(SfzParserTest, RegionsInheritFromGroupMasterAndGlobal) {
    const InstrumentData d = parse(R"(
// a comment line
<control> default_path=samples
<global> volume=-6 ampeg_release=0.5
<master> pan=-50
<group> lovel=1 hivel=63 /* a block
   comment over lines */ tune=10
<region> sample=Grand Piano C4.wav key=c4 pan=20
<region> sample=sub\Grand Piano D4.wav lokey=61 hikey=d#4 pitch_keycenter=62
<group> lovel=64
<region> sample=Grand Piano C4.wav lokey=a0 hikey=127
<global>
<region> sample=/abs/x.wav
)");
    // ASSERT stops the test here, since the checks below index the zones.
    ASSERT_EQ(d.zones.size(), 4u);
    // Samples resolve from the file's folder and default_path; one entry per file.
    EXPECT_EQ(sampleOf(d, 0), dir + "/samples/Grand Piano C4.wav");
    // The backslash in the opcode has become a slash, while the spaces stay.
    EXPECT_EQ(sampleOf(d, 1), dir + "/samples/sub/Grand Piano D4.wav");
    // The third region names the same file as the first and shares its entry, so four zones need
    // three samples.
    EXPECT_EQ(d.zones[2].sample, d.zones[0].sample);
    EXPECT_EQ(sampleOf(d, 3), "/abs/x.wav");
    EXPECT_EQ(d.samples.size(), 3u);

    const auto &a = d.zones[0];
    // key= alone sets both ends of the range and the root: c4 is 60.
    EXPECT_EQ(a.keys.lo, 60);
    EXPECT_EQ(a.keys.hi, 60);
    EXPECT_EQ(a.rootKey, 60);
    // Inherited from the first <global>: -6 dB is a factor of about 0.501.
    EXPECT_NEAR(a.gain, std::pow(10.0, -6.0 / 20), 1e-9);
    EXPECT_DOUBLE_EQ(a.pan, 0.2);  // the region's own value wins
    EXPECT_EQ(a.velocities.lo, 1);
    EXPECT_EQ(a.velocities.hi, 63);
    // Ten cents are 0.1 semitones. This opcode follows a block comment that spans two lines, so it
    // also proves that reading resumes right after the comment's end.
    EXPECT_DOUBLE_EQ(a.tune, 0.1);
    EXPECT_DOUBLE_EQ(a.amp.release, 0.5);

    const auto &b = d.zones[1];
    EXPECT_EQ(b.keys.lo, 61);
    // With c4 at 60, d#4 is 63.
    EXPECT_EQ(b.keys.hi, 63);
    EXPECT_EQ(b.rootKey, 62);
    // This region sets no pan, so the master's -50 percent comes through.
    EXPECT_DOUBLE_EQ(b.pan, -0.5);

    // A new group forgets the old one's opcodes, not the master's.
    const auto &c = d.zones[2];
    // a0 is 21, counting down from c4 = 60 by three octaves and three semitones.
    EXPECT_EQ(c.keys.lo, 21);
    EXPECT_EQ(c.keys.hi, 127);
    EXPECT_EQ(c.velocities.lo, 64);
    // hivel falls back to 127 instead of keeping the 63 of the group before.
    EXPECT_EQ(c.velocities.hi, 127);
    EXPECT_DOUBLE_EQ(c.tune, 0.0);
    EXPECT_DOUBLE_EQ(c.pan, -0.5);

    // A new global forgets everything above.
    const auto &e = d.zones[3];
    EXPECT_DOUBLE_EQ(e.gain, 1.0);
    EXPECT_DOUBLE_EQ(e.pan, 0.0);
    EXPECT_DOUBLE_EQ(e.amp.release, 0.001);
    // The message is evaluated only when the check fails, and then warnings has a first element.
    EXPECT_TRUE(warnings.empty()) << warnings[0];
}

TEST_F(SfzParserTest, DefinesAndIncludes) {
    // The nested include is written from the folder of t.sfz, not from sub where this file lies:
    // sub/more.sfzh would otherwise be looked for in sub/sub.
    writeFile(dir + "/sub/regions.sfzh", "<region> sample=$NAME.wav key=$KEY\n#include \"sub/more.sfzh\"\n");
    writeFile(dir + "/sub/more.sfzh", "<region> sample=more.wav key=$KEYS\n");
    // The text starts with a UTF-8 byte order mark, which must not hide the first #define. $NAME
    // is followed by a comment, and neither that nor the space before it may end up in the value.
    const InstrumentData d = parse("\xEF\xBB\xBF#define $KEY 40\n#define $KEYS 41\n#define $NAME kick // the name\n"
                                   "#include \"sub/regions.sfzh\"\n<region> sample=after.wav lokey=$KEY hikey=$KEYS\n");
    ASSERT_EQ(d.zones.size(), 3u);
    // Samples of an included region resolve from the folder of t.sfz as well, not from sub.
    EXPECT_EQ(sampleOf(d, 0), dir + "/kick.wav");
    EXPECT_EQ(d.zones[0].keys.lo, 40);
    EXPECT_EQ(d.zones[1].keys.lo, 41);  // $KEYS, not $KEY followed by "S"
    EXPECT_EQ(sampleOf(d, 1), dir + "/more.wav");
    // The definitions still hold after the include has returned.
    EXPECT_EQ(d.zones[2].keys.lo, 40);
    EXPECT_EQ(d.zones[2].keys.hi, 41);
}

TEST_F(SfzParserTest, MappedOpcodes) {
    const InstrumentData d = parse(
        "<region> sample=a.wav lokey=36 hikey=47 pitch_keycenter=40 pitch_keytrack=0 transpose=-12 tune=-25\n"
        " amplitude=50 offset=100 end=999 loop_mode=loop_sustain loop_start=200 loop_end=799\n"
        " ampeg_delay=0.1 ampeg_attack=0.2 ampeg_hold=0.3 ampeg_decay=0.4 ampeg_sustain=25 ampeg_release=0.6\n"
        " amp_veltrack=40 xfin_lokey=36 xfin_hikey=40 xfout_lovel=100 xfout_hivel=127\n"
        " amplfo_freq=3 amplfo_depth=6 amplfo_delay=0.5 pitchlfo_freq=5 pitchlfo_depth=50 pitchlfo_delay=0.25\n"
        " pitcheg_attack=0.01 pitcheg_decay=0.2 pitcheg_sustain=0 pitcheg_depth=1200 group=2 off_by=3\n"
        " effect1=30 effect2=150\n"
        "<region> sample=b.wav loop_start=10 loop_end=19\n"
        "<region> sample=c.wav group=3 loop_mode=one_shot\n");
    ASSERT_EQ(d.zones.size(), 3u);
    const auto &z = d.zones[0];
    EXPECT_EQ(z.rootKey, 40);
    EXPECT_DOUBLE_EQ(z.keyTrack, 0.0);
    // Both opcodes add up in semitones: -12 from transpose and -25 cents from tune.
    EXPECT_DOUBLE_EQ(z.tune, -12.25);
    // amplitude is a percentage of full level.
    EXPECT_DOUBLE_EQ(z.gain, 0.5);
    EXPECT_EQ(z.offset, 100u);
    EXPECT_EQ(z.end, 1000u);  // the frame after the last one played
    EXPECT_EQ(z.loopMode, LoopMode::SUSTAIN);
    EXPECT_EQ(z.loopStart, 200u);
    EXPECT_EQ(z.loopEnd, 800u);  // the loop's last frame is 799
    EXPECT_DOUBLE_EQ(z.amp.delay, 0.1);
    EXPECT_DOUBLE_EQ(z.amp.attack, 0.2);
    EXPECT_DOUBLE_EQ(z.amp.hold, 0.3);
    EXPECT_DOUBLE_EQ(z.amp.decay, 0.4);
    // The sustain level is given in percent and stored as a fraction, unlike the times around it,
    // which stay in seconds.
    EXPECT_DOUBLE_EQ(z.amp.sustain, 0.25);
    EXPECT_DOUBLE_EQ(z.amp.release, 0.6);
    EXPECT_DOUBLE_EQ(z.velocityTrack, 0.4);
    EXPECT_DOUBLE_EQ(z.keys.fadeInLo, 36);
    EXPECT_DOUBLE_EQ(z.keys.fadeInHi, 40);
    EXPECT_DOUBLE_EQ(z.velocities.fadeOutLo, 100);
    EXPECT_DOUBLE_EQ(z.velocities.fadeOutHi, 127);
    // A depth of 6 dB swings both ways, so the loudest and softest points are 12 dB apart, a ratio
    // of about 3.98. That makes the stored depth about 0.6.
    EXPECT_NEAR((1 + z.ampLfo.depth) / (1 - z.ampLfo.depth), std::pow(10.0, 12.0 / 20), 1e-9);
    EXPECT_DOUBLE_EQ(z.ampLfo.freq, 3);
    EXPECT_DOUBLE_EQ(z.ampLfo.delay, 0.5);
    // 50 cents are stored as half a semitone.
    EXPECT_DOUBLE_EQ(z.pitchLfo.depth, 0.5);
    EXPECT_DOUBLE_EQ(z.pitchLfo.freq, 5);
    EXPECT_DOUBLE_EQ(z.pitchLfo.delay, 0.25);
    EXPECT_TRUE(z.pitch.set);
    // 1200 cents are stored as 12 semitones.
    EXPECT_DOUBLE_EQ(z.pitch.depth, 12);
    EXPECT_DOUBLE_EQ(z.pitch.decay, 0.2);
    EXPECT_DOUBLE_EQ(z.reverbSend, 0.3);  // percent
    EXPECT_DOUBLE_EQ(z.chorusSend, 1.0);  // at most all of it
    EXPECT_DOUBLE_EQ(d.zones[1].reverbSend, 0.0);
    // Loop points alone make a continuous loop.
    EXPECT_EQ(d.zones[1].loopMode, LoopMode::CONTINUOUS);
    EXPECT_EQ(d.zones[2].loopMode, LoopMode::ONE_SHOT);
    // off_by links groups 2 and 3 into one choke group; b has none.
    EXPECT_GE(z.mutexGroup, 0);
    EXPECT_EQ(d.zones[2].mutexGroup, z.mutexGroup);
    // -1 stands for no choke group.
    EXPECT_EQ(d.zones[1].mutexGroup, -1);
}

TEST_F(SfzParserTest, UnsupportedOpcodesAreReportedOncePerFileWithTheirPlace) {
    writeFile(dir + "/inc.sfzh", "<region> sample=x.wav eq1_freq=300\n");
    const InstrumentData d =
        parse("<region> sample=a.wav eq1_freq=500 eq1_gain=2\n<region> sample=b.wav eq1_freq=800\n#include \"inc.sfzh\"\n"
              "<effect> type=reverb\n<region> sample=*pulse\n<region> key=60\n");
    // a, b and the included x remain. The generated sample and the region without a sample are
    // reported and yield no zone.
    EXPECT_EQ(d.zones.size(), 3u);
    const std::vector<std::string> expected = {
        "sfz: opcode 'eq1_freq' not supported, ignored (" + dir + "/t.sfz:1)",
        "sfz: opcode 'eq1_gain' not supported, ignored (" + dir + "/t.sfz:1)",
        "sfz: opcode 'eq1_freq' not supported, ignored (" + dir + "/inc.sfzh:1)",
        "sfz: header '<effect>' not supported, ignored (" + dir + "/t.sfz:4)",
        "sfz: generated sample '*pulse' not supported, ignored (" + dir + "/t.sfz:5)",
        "sfz: region without 'sample' is not supported, ignored (" + dir + "/t.sfz:6)",
    };
    EXPECT_EQ(warnings, expected);
}

TEST_F(SfzParserTest, NoteOnOpcodesReachTheRulesAndTheRestIsReported) {
    // Every opcode here is either stored for the synth or reported; the
    // <group> without regions reports its opcode too.
    const InstrumentData d = parse(
        "<group> polyphony=2 ampeg_sustain_oncc1=10 ampeg_vel2sustain=20 delay_random=0.1\n"
        "<region> sample=a.wav xfin_locc1=20 xfin_hicc1=100 xfout_locc2=64 xfout_hicc2=127 xf_cccurve=gain\n"
        " ampeg_attack=0.1 ampeg_attack_oncc1=0.5 ampeg_vel2attack=-0.05 ampeg_release_oncc7=2 ampeg_vel2decay=1\n"
        " pitcheg_vel2depth=-600 lotimer=0.5 hitimer=2 sw_vel=previous bend_step=50 off_mode=time off_time=0.2\n"
        "<region> sample=b.wav polyphony=3 pitcheg_attack=0.1\n"
        "<group> shape=3\n");
    ASSERT_EQ(d.zones.size(), 2u);
    const auto &r = d.zones[0].rules;
    // The fades are kept one per controller, so xfin on 1 and xfout on 2 give two entries.
    // Controller values 0 to 127 are stored as 0 to 1.
    ASSERT_EQ(r.fades.size(), 2u);
    EXPECT_EQ(r.fades[0].controller, 1);
    EXPECT_DOUBLE_EQ(r.fades[0].inLo, 20 / 127.0);
    EXPECT_DOUBLE_EQ(r.fades[0].inHi, 100 / 127.0);
    EXPECT_DOUBLE_EQ(r.fades[1].outLo, 64 / 127.0);
    EXPECT_DOUBLE_EQ(r.fades[1].outHi, 1.0);
    EXPECT_FALSE(r.fadePower);
    // The envelope is built at the longest times controllers and velocity reach.
    EXPECT_TRUE(r.ampTimed);
    EXPECT_DOUBLE_EQ(r.ampTimes[velmora::formats::ENV_ATTACK], 0.1);
    // 0.1 s of its own plus up to 0.5 s from controller 1. The velocity's -0.05 can only shorten
    // the attack, so it does not count towards the longest time.
    EXPECT_DOUBLE_EQ(d.zones[0].amp.attack, 0.6);
    EXPECT_DOUBLE_EQ(d.zones[0].amp.decay, 1.0);
    // The region sets no release of its own, so controller 7's 2 s add to the default of 0.001 s.
    EXPECT_DOUBLE_EQ(d.zones[0].amp.release, 0.001 + 2.0);
    // A pitch envelope of velocity alone: 0 deep at rest, built at the velocity's depth.
    EXPECT_DOUBLE_EQ(r.pitchEnvDepth, 0.0);
    EXPECT_DOUBLE_EQ(r.pitchBuiltDepth, -600.0);
    // The same -600 cents, in semitones.
    EXPECT_DOUBLE_EQ(d.zones[0].pitch.depth, -6.0);
    EXPECT_DOUBLE_EQ(d.zones[1].pitch.depth, 0.0);
    EXPECT_DOUBLE_EQ(r.timerLo, 0.5);
    EXPECT_DOUBLE_EQ(r.timerHi, 2.0);
    EXPECT_TRUE(r.previousVelocity);
    EXPECT_DOUBLE_EQ(r.bendStep, 50.0);
    EXPECT_EQ(r.offMode, velmora::formats::OffMode::TIME);
    EXPECT_DOUBLE_EQ(r.offTime, 0.2);
    EXPECT_TRUE(r.choose());
    // The group's polyphony is shared; a region's own stays its own.
    EXPECT_EQ(r.groupPolyphony, 2);
    // This region's own polyphony=3 replaces the inherited value, so it takes no part in the
    // group's limit.
    EXPECT_EQ(d.zones[1].rules.groupPolyphony, -1);
    EXPECT_EQ(d.zones[1].polyphony, 3);
    const std::string at = " not supported, ignored (" + dir + "/t.sfz:";
    // The group's three opcodes appear once, at the line of the group, although two regions
    // inherit them.
    EXPECT_EQ(warnings, (std::vector<std::string>{"sfz: opcode 'ampeg_sustain_oncc1'" + at + "1)",
                                                  "sfz: opcode 'ampeg_vel2sustain'" + at + "1)",
                                                  "sfz: opcode 'delay_random'" + at + "1)",
                                                  "sfz: opcode 'shape'" + at + "6)"}));
}

TEST_F(SfzParserTest, BadInputFailsWithFileAndLine) {
    const std::string at = dir + "/t.sfz";
    const struct {
        const char *text;
        std::string message;
    } cases[] = {
        {"<region> sample=a.wav\n lokey=x", "sfz: 'lokey' needs a note (" + at + ":2)"},
        {"<region> sample=a.wav key=h4", "sfz: 'key' needs a note (" + at + ":1)"},
        {"<region> sample=a.wav hikey=128", "sfz: 'hikey' needs a note (" + at + ":1)"},
        {"<region> sample=a.wav lovel=200", "sfz: 'lovel' needs a velocity (" + at + ":1)"},
        {"<region> sample=a.wav volume=loud", "sfz: 'volume' needs a number (" + at + ":1)"},
        {"<region> sample=a.wav offset=-5", "sfz: 'offset' needs a frame number (" + at + ":1)"},
        {"<region> sample=a.wav loop_mode=forever",
         "sfz: 'loop_mode' needs no_loop, one_shot, loop_continuous or loop_sustain (" + at + ":1)"},
        {"<group> lokey=zz\n<region> sample=a.wav", "sfz: 'lokey' needs a note (" + at + ":1)"},
        {"<region sample=a.wav", "sfz: unclosed header (" + at + ":1)"},
        {"<region>\nsample", "sfz: expected an opcode (" + at + ":2)"},
        {"#include \"missing.sfzh\"", "sfz: cannot open " + dir + "/missing.sfzh (" + at + ":1)"},
        {"#include missing", "sfz: #include needs a \"file\" (" + at + ":1)"},
        {"#pragma once", "sfz: unknown directive '#pragma' (" + at + ":1)"},
        {"#define NAME 1", "sfz: #define needs a $name (" + at + ":1)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse(c.text);
            // Without this, a text that parses by mistake would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const FormatError &e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST_F(SfzParserTest, IncludesThatIncludeThemselvesStop) {
    // The file is found again from the same folder each time, so only a stop in the loader ends
    // the chain. The test checks the kind of error, not its wording.
    writeFile(dir + "/self.sfzh", "#include \"self.sfzh\"\n");
    EXPECT_THROW(parse("#include \"self.sfzh\""), FormatError);
}

}  // namespace
