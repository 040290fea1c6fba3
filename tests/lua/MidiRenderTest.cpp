// velmora render end to end: a two-track song with chords, the sustain
// pedal, a tempo change, a bend, program changes on two channels and drums
// on channel 10, rendered to a file whose notes start on their frame, sound
// at their pitch and end after their release; and files that cannot be
// played leave nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include "MidiTestSupport.h"
#include "RenderCommand.h"
#include "SoundFile.h"

using namespace miditest;

namespace {

const double RATE = 48000.0;

int render(std::vector<std::string> args) {
    args.insert(args.begin(), {"velmora", "render"});
    return velmora::RenderCommand::run(args, VELMORA_MODULE_PATH);
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// 480 ticks per beat, 120 bpm until beat 7, 60 bpm after it.
std::vector<uint8_t> song() {
    const uint32_t B = 480;
    Track conductor;
    conductor.tempo(0, 500000).timeSignature(0, 4, 2).tempo(7 * B, 1000000);
    Track t;
    t.program(0, 0, 0).program(0, 1, 40);
    t.note(0, B, 0, 69);
    for (int n : {60, 64, 67}) t.note(2 * B, 3 * B, 0, n);
    t.control(4 * B, 0, 64, 127).note(4 * B, 4 * B + B / 2, 0, 72).control(6 * B, 0, 64, 0);
    t.note(7 * B, 8 * B, 0, 69).bend(7 * B + B / 2, 0, 8192 + 4096).bend(9 * B, 0, 8192);
    t.note(9 * B + B / 2, 10 * B, 1, 57);
    t.note(10 * B + B / 2, 11 * B, 9, 64);
    t.program(11 * B + B / 2, 0, 40).note(12 * B, 12 * B + B / 2, 0, 60);
    return smf(1, B, {conductor, t});
}

struct Note {
    const char *what;
    double on, off;  // seconds; off is when the key (or the pedal) lets go
    std::vector<double> hz;
};

// The song's notes as the sine instrument plays them.
const Note NOTES[] = {
    {"A4", 0.0, 0.5, {440.0}},
    {"C major chord", 1.0, 1.5, {noteHz(60), noteHz(64), noteHz(67)}},
    {"C5 held by the pedal", 2.0, 3.0, {noteHz(72)}},
    {"A4 at 60 bpm", 3.5, 4.0, {440.0}},
    {"A4 bent up a semitone", 4.0, 4.5, {noteHz(70)}},
    {"A3 on channel 2, program 40 an octave up", 6.0, 6.5, {440.0}},
    {"drum key 64 from the kit", 7.0, 7.5, {noteHz(88)}},
    {"C4 after channel 1 changed to program 40", 8.5, 9.0, {noteHz(72)}},
};
const double RELEASE = 0.1;

}  // namespace

TEST(MidiRender, SongThroughALuaInstrument) {
    const std::string mid = scratch("song.mid"), inst = scratch("sine.lua"), out = scratch("song.wav");
    writeFile(mid, song());
    writeFile(inst, sineInstrument());
    std::remove(out.c_str());
    ASSERT_EQ(render({mid, "--instrument", inst, "-o", out, "--quiet"}), 0);

    const velmora::SoundFile::Contents c = velmora::SoundFile::read("test", out, 1u << 26);
    ASSERT_EQ(c.channels, 2);
    ASSERT_EQ(c.sampleRate, 48000);
    const std::vector<float> x = mono(c.samples);
    const double length = double(x.size()) / RATE;
    // The last note rings out through its release, and then the file ends.
    EXPECT_GT(length, 9.0 + RELEASE);
    EXPECT_LT(length, 9.0 + RELEASE + 0.1);

    double silentFrom = 0.0;
    for (const Note &n : NOTES) {
        SCOPED_TRACE(n.what);
        if (n.on > silentFrom) {
            EXPECT_LT(rms(x, silentFrom, n.on, RATE), 1e-4) << "silence before";
            const double start = onset(x, n.on - 0.01, RATE);
            EXPECT_GE(start, n.on - 1.0 / RATE);
            EXPECT_LE(start, n.on + 0.001);
        }
        for (double hz : n.hz) EXPECT_TRUE(sounds(x, hz, n.on + 0.05, n.off - 0.02, RATE)) << hz << " Hz";
        // Still sounding in the release, silent once it and the stop ramp are over.
        EXPECT_GT(rms(x, n.off + 0.005, n.off + 0.03, RATE), 1e-3) << "release";
        silentFrom = n.off + RELEASE + 0.03;
    }
}

TEST(MidiRender, FilesThatCannotBePlayedFailAndWriteNothing) {
    const std::string inst = scratch("bad_sine.lua"), out = scratch("bad.wav");
    writeFile(inst, sineInstrument());
    const std::vector<uint8_t> good = song();
    const struct {
        const char *name;
        std::string file;
        std::vector<uint8_t> bytes;
        std::vector<std::string> extra;
        int status;
        const char *message;
    } cases[] = {
        {"not MIDI", "text.mid", {'n', 'o', 't', ' ', 'm', 'i', 'd', 'i', '\n'}, {}, 1, "not a MIDI file"},
        {"truncated", "cut.mid", std::vector<uint8_t>(good.begin(), good.begin() + 60), {}, 1, "past the end of the file"},
        {"missing file", "", {}, {}, 1, "cannot open"},
        {"unknown instrument kind", "song.mid", good, {"--instrument", "piano.xyz"}, 2, "not an instrument"},
        {"bad rate", "song.mid", good, {"--rate", "fast"}, 2, "--rate fast"},
        {"bad format", "song.mid", good, {"--format", "mp3"}, 2, "float, pcm16 or pcm24"},
        {"channel out of range", "song.mid", good, {"--instrument", "17=" + inst}, 2, "1..16"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mid = scratch(c.file.empty() ? "no_such.mid" : "bad_" + c.file);
        if (!c.file.empty()) writeFile(mid, c.bytes);
        std::remove(out.c_str());
        std::vector<std::string> args = {mid, "--instrument", inst, "-o", out, "--quiet"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        testing::internal::CaptureStderr();
        const int status = render(args);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(exists(out));
    }
}
