// velmora render end to end: a two-track song with chords, the sustain
// pedal, a tempo change, a bend, program changes on two channels and drums
// on channel 10, rendered to a file whose notes start on their frame, sound
// at their pitch and end after their release; files that cannot be played,
// songs longer than the limit and renders cut short by a signal leave
// nothing behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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

// 480 ticks per beat, 120 bpm until beat 7, 60 bpm after it. Channel 1
// starts on `program` and changes to 40 near the end; channel 2 plays 40.
std::vector<uint8_t> song(int program = 0) {
    const uint32_t B = 480;
    Track conductor;
    conductor.tempo(0, 500000).timeSignature(0, 4, 2).tempo(7 * B, 1000000);
    Track t;
    t.program(0, 0, program).program(0, 1, 40);
    t.note(0, B, 0, 69);
    for (int n : {60, 64, 67}) t.note(2 * B, 3 * B, 0, n);
    t.control(4 * B, 0, 64, 127).note(4 * B, 4 * B + B / 2, 0, 72).control(6 * B, 0, 64, 0);
    t.note(7 * B, 8 * B, 0, 69).bend(7 * B + B / 2, 0, 8192 + 4096).bend(9 * B, 0, 8192);
    t.note(9 * B + B / 2, 10 * B, 1, 57);
    t.note(10 * B + B / 2, 11 * B, 9, 64);
    t.program(11 * B + B / 2, 0, 40).note(13 * B, 13 * B + B / 2, 0, 60);
    return smf(1, B, {conductor, t});
}

struct Note {
    const char *what;
    double on, off;  // seconds; off is when the key (or the pedal) lets go
    std::vector<int> notes;
    int channel, program;  // program 0 stands for the instrument's first program
    int programShift;  // semitones the sine instrument's program or kit adds
};

const Note NOTES[] = {
    {"A4", 0.0, 0.5, {69}, 0, 0, 0},
    {"C major chord", 1.0, 1.5, {60, 64, 67}, 0, 0, 0},
    {"C5 held by the pedal", 2.0, 3.0, {72}, 0, 0, 0},
    {"A4 at 60 bpm", 3.5, 4.0, {69}, 0, 0, 0},
    {"A4 bent up a semitone", 4.0, 4.5, {70}, 0, 0, 0},
    {"A3 on channel 2, program 40", 6.0, 6.5, {57}, 1, 40, 12},
    {"drum key 64", 7.0, 7.5, {64}, 9, 0, 24},
    {"C4 after channel 1 changed to program 40", 9.5, 10.0, {60}, 0, 40, 12},
};

// Rendered output is exactly 0 where nothing sounds.
const float SILENT = 1e-7f;

struct Instrument {
    const char *name;
    std::string path;
    int program;         // channel 1's first program
    double tail;         // seconds after a release starts until silence
    bool programsShift;  // the sine instrument's programs and kit transpose
    bool drumPitch;      // its drums have a pitch to check
};

// When the note first leaves silence if it starts a file: samples may
// begin with a few quiet frames of their own.
double leadIn(const Instrument &inst, const Note &n) {
    const std::string mid = scratch(std::string(inst.name) + "_lead.mid"), out = scratch(std::string(inst.name) + "_lead.wav");
    Track t;
    t.program(0, n.channel, n.program == 0 ? inst.program : n.program);
    for (int note : n.notes) t.note(0, 480, n.channel, note);
    writeFile(mid, smf(0, 480, {t}));
    EXPECT_EQ(render({mid, "--instrument", inst.path, "-o", out, "--quiet"}), 0);
    return onset(mono(velmora::SoundFile::read("test", out, 1u << 26).samples), 0.0, RATE, SILENT);
}

// Renders the song through the instrument and checks it note by note.
void checkSong(const Instrument &inst) {
    const std::string mid = scratch(std::string(inst.name) + ".mid"), out = scratch(std::string(inst.name) + ".wav");
    writeFile(mid, song(inst.program));
    std::remove(out.c_str());
    ASSERT_EQ(render({mid, "--instrument", inst.path, "-o", out, "--quiet"}), 0);

    const velmora::SoundFile::Contents c = velmora::SoundFile::read("test", out, 1u << 28);
    ASSERT_EQ(c.channels, 2);
    ASSERT_EQ(c.sampleRate, 48000);
    const std::vector<float> x = mono(c.samples);
    const double length = double(x.size()) / RATE;
    // The last note rings out through its release, and then the file ends.
    EXPECT_GT(length, 10.0 + 0.05);
    EXPECT_LT(length, 10.0 + inst.tail + 0.1);

    double silentFrom = 0.0;
    for (const Note &n : NOTES) {
        SCOPED_TRACE(n.what);
        const double on = n.on, off = n.off;
        if (on > silentFrom) {
            EXPECT_LT(rms(x, silentFrom, on, RATE), SILENT) << "silence before";
            const double lead = leadIn(inst, n);
            EXPECT_LT(lead, 0.01);
            EXPECT_NEAR(onset(x, silentFrom, RATE, SILENT), on + lead, 0.001);
        }
        const bool pitched = n.channel != 9 || inst.drumPitch;
        if (pitched)
            for (int note : n.notes) {
                const double hz = noteHz(note + (inst.programsShift ? n.programShift : 0));
                EXPECT_TRUE(sounds(x, hz, on + 0.05, std::min(off, on + 1.0) - 0.02, RATE)) << hz << " Hz";
            }
        // Still sounding after the stop ramp would have ended: a release
        // (drum sounds of a sound font end by themselves).
        if (pitched) {
            EXPECT_GT(rms(x, off + 0.02, off + 0.05, RATE), SILENT) << "release";
        }
        // A sound font's drums ring out on their own, for up to two seconds.
        silentFrom = off + (pitched ? inst.tail : 1.9);
    }
}

}  // namespace

TEST(MidiRender, SongThroughALuaInstrument) {
    const std::string inst = scratch("sine.lua");
    writeFile(inst, sineInstrument());
    checkSong({"lua", inst, 0, 0.13, true, true});
}

// One looped sine sample with a 100 ms release, on every channel.
std::string sineSfz(const std::string &name) {
    std::vector<float> cycle(2 * 480);
    for (size_t i = 0; i < 480; ++i) cycle[2 * i] = cycle[2 * i + 1] = static_cast<float>(0.8 * std::sin(2 * M_PI * double(i) / 480));
    velmora::SoundFile::write("test", scratch(name + ".wav"), cycle.data(), 480, 2, 48000, velmora::SoundFile::Encoding::FLOAT);
    // 480 frames at 48 kHz is 100 Hz, 35 cents below G2.
    writeFile(scratch(name + ".sfz"), "<region> sample=midi_" + name + ".wav pitch_keycenter=43 tune=-35 loop_mode=loop_continuous\n"
                                      "loop_start=0 loop_end=479 ampeg_release=0.1 ampeg_attack=0\n");
    return scratch(name + ".sfz");
}

TEST(MidiRender, SongThroughAnSfzInstrument) { checkSong({"sfz", sineSfz("sfz_sine"), 0, 0.13, false, true}); }

// Channel 2 on the SFZ, whose programs change nothing, the rest on the Lua
// instrument, whose program 40 plays an octave up.
TEST(MidiRender, InstrumentsPerChannel) {
    const std::string mid = scratch("channels.mid"), lua = scratch("channels_sine.lua"), out = scratch("channels.wav");
    writeFile(mid, song());
    writeFile(lua, sineInstrument());
    ASSERT_EQ(render({mid, "--instrument", lua, "--instrument", "2=" + sineSfz("channels_sfz"), "-o", out, "--quiet"}), 0);
    const std::vector<float> x = mono(velmora::SoundFile::read("test", out, 1u << 26).samples);
    EXPECT_TRUE(sounds(x, noteHz(57), 6.05, 6.48, RATE)) << "channel 2 on the SFZ";
    EXPECT_TRUE(sounds(x, noteHz(72), 9.55, 9.98, RATE)) << "channel 1 on the Lua instrument's program 40";
}

// TimGM6mb's drawbar organ, violin and drums: sounds that hold their level
// and end within 0.3 s of their release, before the next note.
TEST(MidiRender, SongThroughASoundFont) {
    const std::string font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (access(font.c_str(), R_OK) != 0) GTEST_SKIP() << font << " is missing (Debian timgm6mb-soundfont)";
    checkSong({"sf2", font, 16, 0.3, false, false});
}

TEST(MidiRender, FilesThatCannotBePlayedFailAndWriteNothing) {
    const std::string inst = scratch("bad_sine.lua"), out = scratch("bad.wav");
    writeFile(inst, sineInstrument());
    const std::vector<uint8_t> good = song();
    // 142 years in 40 bytes: the longest delta time at the slowest tempo.
    Track slow;
    slow.tempo(0, 0xFFFFFF).noteOn(0x0FFFFFFF, 0, 60);
    const std::vector<uint8_t> years = smf(0, 1, {slow});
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
        {"longer than the default limit", "years.mid", years, {}, 1,
         "years.mid: the song lasts 1250999:49:02.15, longer than the limit of 24:00:00 (--max-length)"},
        {"longer than the limit given", "song.mid", good, {"--max-length", "0:09.5"}, 1,
         "the song lasts 0:00:10, longer than the limit of 0:00:09.50 (--max-length)"},
        {"limit as seconds", "song.mid", good, {"--max-length", "9"}, 1, "longer than the limit of 0:00:09 (--max-length)"},
        {"limit of seconds past 59", "song.mid", good, {"--max-length", "1:60"}, 2,
         "--max-length 1:60: a length of H:MM:SS, M:SS or seconds"},
        {"limit of nothing", "song.mid", good, {"--max-length", "0"}, 2, "--max-length 0: a length of"},
        {"limit not a length", "song.mid", good, {"--max-length", "1h"}, 2, "--max-length 1h: a length of"},
        {"output folder missing", "song.mid", good, {"-o", "/nonexistent/dir/x.wav"}, 1,
         "velmora render: cannot write '/nonexistent/dir/x.wav': No such file or directory"},
        {"output of no sound format", "song.mid", good, {"-o", scratch("x.mp3")}, 1,
         "velmora render: cannot tell the sound format of"},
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
        EXPECT_EQ(err.find("velmora render: velmora render"), std::string::npos) << err;
        EXPECT_FALSE(exists(out));
    }
}

// A song that fits the limit given renders.
TEST(MidiRender, SongWithinTheLimitGiven) {
    const std::string inst = scratch("limit_sine.lua"), mid = scratch("limit.mid"), out = scratch("limit.wav");
    writeFile(inst, sineInstrument());
    writeFile(mid, song());
    for (const char *limit : {"10", "0:10", "0:00:10.0"}) {
        SCOPED_TRACE(limit);
        std::remove(out.c_str());
        EXPECT_EQ(render({mid, "--instrument", inst, "-o", out, "--quiet", "--max-length", limit}), 0);
        EXPECT_TRUE(exists(out));
    }
}

std::vector<std::string> namesIn(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A render interrupted by SIGINT or SIGTERM ends by the signal and leaves
// the output path as it was: no partial file, no temporary file.
TEST(MidiRender, SignalsLeaveNoPartialFile) {
    const std::string inst = scratch("signal_sine.lua"), mid = scratch("signal.mid");
    const std::string dir = scratch("signals"), out = dir + "/out.wav";
    writeFile(inst, sineInstrument());
    // Two hours of one held note.
    Track t;
    t.note(0, 2 * 3600 * 960, 0, 69);
    writeFile(mid, smf(0, 480, {t}));
    mkdir(dir.c_str(), 0755);
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        for (const std::string &n : namesIn(dir)) std::remove((dir + "/" + n).c_str());
        writeFile(out, std::string("old"));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(render({mid, "--instrument", inst, "-o", out, "--quiet", "--rate", "8000"}));
        // Once sound is on its way to the disk, the signal.
        bool writing = false;
        for (int i = 0; i < 20000 && !writing; ++i) {
            for (const std::string &n : namesIn(dir)) {
                struct stat st = {};
                if (stat((dir + "/" + n).c_str(), &st) == 0 && st.st_size > 65536) writing = true;
            }
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(writing);
        kill(child, writing ? sig : SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.wav"});
        std::ifstream in(out, std::ios::binary);
        const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(kept == "old") << "the path holds " << kept.size() << " bytes";
    }
}
