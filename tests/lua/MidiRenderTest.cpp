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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "MidiTestSupport.h"
#include "commands/RenderCommand.h"
#include "soundio/SoundFile.h"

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
    EXPECT_EQ(render({mid, "--instrument", inst.path, "-o", out, "--quiet", "--no-reverb", "--no-chorus"}), 0);
    return onset(mono(velmora::SoundFile::read("test", out, 1u << 26).samples), 0.0, RATE, SILENT);
}

// Renders the song through the instrument and checks it note by note: the
// dry sound, whose silences are exact (a SoundFont's own sends would fill
// them with reverb).
void checkSong(const Instrument &inst) {
    const std::string mid = scratch(std::string(inst.name) + ".mid"), out = scratch(std::string(inst.name) + ".wav");
    writeFile(mid, song(inst.program));
    std::remove(out.c_str());
    ASSERT_EQ(render({mid, "--instrument", inst.path, "-o", out, "--quiet", "--no-reverb", "--no-chorus"}), 0);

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
                const double hz = keyHz(note + (inst.programsShift ? n.programShift : 0));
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
    EXPECT_TRUE(sounds(x, keyHz(57), 6.05, 6.48, RATE)) << "channel 2 on the SFZ";
    EXPECT_TRUE(sounds(x, keyHz(72), 9.55, 9.98, RATE)) << "channel 1 on the Lua instrument's program 40";
}

// TimGM6mb's drawbar organ, violin and drums: sounds that hold their level
// and end within 0.3 s of their release, before the next note.
TEST(MidiRender, SongThroughASoundFont) {
    const std::string font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (access(font.c_str(), R_OK) != 0) GTEST_SKIP() << font << " is missing (Debian timgm6mb-soundfont)";
    checkSong({"sf2", font, 16, 0.3, false, false});
}

// A compressed SoundFont (Ogg Vorbis samples) plays as the plain kind does.
TEST(MidiRender, SongThroughACompressedSoundFont) {
    const std::string font = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";
    if (access(font.c_str(), R_OK) != 0) GTEST_SKIP() << font << " is missing (Debian musescore-general-soundfont-small)";
    const std::string mid = scratch("sf3.mid"), out = scratch("sf3.wav");
    writeFile(mid, song(16));
    ASSERT_EQ(render({mid, "--instrument", font, "-o", out, "--quiet"}), 0);
    const std::vector<float> x = mono(velmora::SoundFile::read("test", out, 1u << 28).samples);
    const Note &first = NOTES[0];
    for (int note : first.notes)
        EXPECT_TRUE(sounds(x, keyHz(note), first.on + 0.05, std::min(first.off, first.on + 1.0) - 0.02, RATE)) << note;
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
        {"bad format after =", "song.mid", good, {"--format=s16"}, 2, "--format s16: float, pcm16 or pcm24"},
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
        {"rate too low", "song.mid", good, {"-r", "4000"}, 2, "--rate 4000: a sample rate of 8000..384000 Hz"},
        {"gain past 10", "song.mid", good, {"-g", "11"}, 2, "--gain 11: a gain of 0..10"},
        {"negative gain", "song.mid", good, {"--gain=-1"}, 2, "--gain -1: a gain of 0..10"},
        {"gain not a number", "song.mid", good, {"-g", "loud"}, 2, "--gain loud:"},
        {"no polyphony", "song.mid", good, {"--polyphony", "0"}, 2, "--polyphony 0: a number of voices per channel of 1..256"},
        {"unknown type", "song.mid", good, {"-T", "mp3"}, 2, "--type mp3: wav, flac, ogg or aiff expected"},
        {"unknown sample format", "song.mid", good, {"-O", "s8"}, 2, "--sample-format s8: float, s16, s24 or s32"},
        {"float FLAC", "song.mid", good, {"-T", "flac", "-O", "float"}, 1, "FLAC holds 16- or 24-bit samples, not float"},
        {"32-bit FLAC", "song.mid", good, {"-T", "flac", "-O", "s32"}, 1, "FLAC holds 16- or 24-bit samples, not pcm32"},
        {"Ogg with a sample format", "song.mid", good, {"-T", "ogg", "-O", "s16"}, 1,
         "Ogg Vorbis is compressed and takes no sample format"},
        {"program without a bank", "song.mid", good, {"--program", "1=40"}, 2, "--program 1=40: CH=BANK:PROG expected"},
        {"program of channel 0", "song.mid", good, {"--program", "0=0:40"}, 2, "with a channel of 1..16"},
        {"program past 127", "song.mid", good, {"--program", "1=0:128"}, 2, "with a program of 0..127"},
        {"reverb neither on nor off", "song.mid", good, {"-R", "maybe"}, 2, "--reverb maybe: 0, 1, on or off expected"},
        {"chorus neither on nor off", "song.mid", good, {"--chorus=2"}, 2, "--chorus 2: 0, 1, on or off expected"},
        {"reverb level past 1", "song.mid", good, {"--reverb-level", "2"}, 2, "--reverb-level 2: a reverb level of 0..1"},
        {"chorus level below 0", "song.mid", good, {"--chorus-level=-1"}, 2, "--chorus-level -1: a chorus level of 0..10"},
        {"bank past 128", "song.mid", good, {"--program", "1=129:0"}, 2, "with a bank of 0..127 (128: drum kits)"},
        {"drum kit on a melodic channel", "song.mid", good, {"--program", "1=128:0"}, 2, "play on channel 10 only"},
        {"melodic bank on the drum channel", "song.mid", good, {"--program", "10=0:0"}, 2,
         "channel 10 plays the drum kits, bank 128"},
        {"option without its value", "song.mid", good, {"--polyphony"}, 2, "--polyphony needs a value"},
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

using testfiles::namesIn;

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

namespace {

// A chord of `notes` sine notes on channel 1 for a second, after a
// program change to program.
std::string chordSong(const std::string &name, int notes, int program = 0) {
    Track t;
    t.program(0, 0, program);
    for (int i = 0; i < notes; ++i) t.note(0, 960, 0, 57 + 2 * i, 127);
    const std::string mid = scratch(name + ".mid");
    writeFile(mid, smf(0, 480, {t}));
    return mid;
}

// Each test its own file: ctest runs them side by side.
std::string sineLua(const std::string &name) {
    const std::string path = scratch(name + "_sine.lua");
    writeFile(path, sineInstrument());
    return path;
}

velmora::SoundFile::Contents readSound(const std::string &path) { return velmora::SoundFile::read("test", path, 1u << 26); }

double peakOf(const std::vector<float> &x) {
    double p = 0;
    for (float v : x) p = std::max(p, double(std::fabs(v)));
    return p;
}

std::string bytesOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the render in a child whose standard output is a pipe: what came
// through it and the exit status.
std::string renderThroughPipe(std::vector<std::string> args, int &status) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        _exit(render(std::move(args)));
    }
    close(fds[1]);
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int raw = 0;
    waitpid(child, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

}  // namespace

// -r sets the file's rate and the pitch stays; -g scales the level;
// -T picks the container whatever the name says.
TEST(RenderOptions, RateGainAndType) {
    const std::string lua = sineLua("opt_rate"), mid = chordSong("opt_one", 1);
    const std::string plain = scratch("opt_plain.wav"), rated = scratch("opt_rated.wav"), louder = scratch("opt_louder.wav");
    ASSERT_EQ(render({mid, "--instrument", lua, "-o", plain, "-q"}), 0);
    ASSERT_EQ(render({mid, "--instrument", lua, "-o", rated, "-q", "-r", "44100"}), 0);
    ASSERT_EQ(render({mid, "--instrument", lua, "-o", louder, "-q", "-g2.5"}), 0);
    const velmora::SoundFile::Contents p = readSound(plain), r = readSound(rated), g = readSound(louder);
    EXPECT_EQ(r.sampleRate, 44100);
    EXPECT_TRUE(sounds(mono(r.samples), keyHz(57), 0.1, 0.9, 44100));
    ASSERT_EQ(g.samples.size(), p.samples.size());
    ASSERT_GT(peakOf(p.samples), 0.01);
    for (size_t i = 0; i < p.samples.size(); i += 97) ASSERT_NEAR(g.samples[i], 2.5f * p.samples[i], 1e-6) << i;
    // Gain 1 is the render without -g, sample for sample.
    const std::string same = scratch("opt_same.wav");
    ASSERT_EQ(render({mid, "--instrument", lua, "-o", same, "-q", "--gain", "1"}), 0);
    EXPECT_EQ(bytesOf(same), bytesOf(plain));

    for (const char *type : {"flac", "aiff", "ogg", "wav"}) {
        SCOPED_TRACE(type);
        const std::string out = scratch(std::string("opt_typed_") + type + ".snd");
        ASSERT_EQ(render({mid, "--instrument", lua, "-o", out, "-q", "-T", type}), 0);
        const std::string head = bytesOf(out).substr(0, 4);
        const std::string magic = std::string(type) == "flac" ? "fLaC" : std::string(type) == "aiff" ? "FORM"
                                  : std::string(type) == "ogg" ? "OggS" : "RIFF";
        EXPECT_EQ(head, magic);
        const velmora::SoundFile::Contents c = readSound(out);
        EXPECT_TRUE(sounds(mono(c.samples), keyHz(57), 0.1, 0.9, RATE));
    }
}

// Integer samples are dithered by a generator seeded alike every time:
// within a step and a half of the float render, not just rounded, and
// the same bytes on every render. --no-dither rounds; s32 needs no dither.
TEST(RenderOptions, IntegerSampleFormatsAreDitheredReproducibly) {
    const std::string lua = sineLua("opt_dither"), mid = chordSong("opt_dither", 1);
    const std::string ref = scratch("opt_ref.wav");
    ASSERT_EQ(render({mid, "--instrument", lua, "-o", ref, "-q"}), 0);
    const std::vector<float> x = readSound(ref).samples;
    const struct {
        const char *format;
        bool dither;
        double step;
    } cases[] = {{"s16", true, 1.0 / 32768}, {"s24", true, 1.0 / 8388608}, {"s16", false, 1.0 / 32768},
                 {"s32", true, 1.0 / 2147483648.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.dither ? " dithered" : " rounded"));
        const std::string a = scratch(std::string("opt_a_") + c.format + ".wav"), b = scratch(std::string("opt_b_") + c.format + ".wav");
        std::vector<std::string> args = {mid, "--instrument", lua, "-q", "-O", c.format};
        if (!c.dither) args.push_back("--no-dither");
        std::vector<std::string> first = args, second = args;
        first.insert(first.end(), {"-o", a});
        second.insert(second.end(), {"-o", b});
        ASSERT_EQ(render(first), 0);
        ASSERT_EQ(render(second), 0);
        EXPECT_EQ(bytesOf(a), bytesOf(b));
        const std::vector<float> y = readSound(a).samples;
        ASSERT_EQ(y.size(), x.size());
        double worst = 0;
        size_t changed = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            const double e = std::fabs(double(y[i]) - x[i]) / c.step;
            worst = std::max(worst, e);
            if (std::floor(double(x[i]) / c.step + 0.5) != std::floor(double(y[i]) / c.step + 0.5)) ++changed;
        }
        const bool dithered = c.dither && std::string(c.format) != "s32";
        EXPECT_LE(worst, dithered ? 1.5 : 0.5 + 1e-3);
        // Dither moves a good share of the samples off their rounded value.
        if (dithered) {
            EXPECT_GT(changed, x.size() / 4);
        } else if (std::string(c.format) == "s16") {
            EXPECT_EQ(changed, 0u);
        }
    }
}

// Samples past full scale are counted and their peak given; the integer
// file holds them at full scale, the float file keeps them.
TEST(RenderOptions, ClippingIsReported) {
    const std::string lua = sineLua("opt_clip"), loud = chordSong("opt_loud", 8);
    const struct {
        const char *format;
        const char *says;
    } cases[] = {{"float", "the file keeps them"}, {"s16", "the file holds them cut to full scale"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const std::string out = scratch(std::string("opt_clip_") + c.format + ".wav");
        testing::internal::CaptureStdout();
        const int status = render({loud, "--instrument", lua, "-o", out, "-g", "10", "-O", c.format});
        const std::string said = testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0);
        const std::vector<float> y = readSound(out).samples;
        const size_t over = static_cast<size_t>(std::count_if(y.begin(), y.end(), [](float v) { return std::fabs(v) > 1.0f; }));
        const double peak = peakOf(y);
        if (std::string(c.format) == "float") {
            ASSERT_GT(over, 100u);
            char expected[128];
            std::snprintf(expected, sizeof expected, "clipped: %zu samples past full scale, peak %.3f", over, peak);
            EXPECT_NE(said.find(expected), std::string::npos) << said;
        } else {
            EXPECT_LE(peak, 1.0);
            EXPECT_NE(said.find("clipped: "), std::string::npos) << said;
        }
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_NE(said.find("keeps the peak below full scale"), std::string::npos) << said;
    }
    // A render within full scale says nothing of clipping.
    testing::internal::CaptureStdout();
    ASSERT_EQ(render({chordSong("opt_soft", 1), "--instrument", lua, "-o", scratch("opt_soft.wav")}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("clipped"), std::string::npos);
}

// --program holds a channel on its preset through the song's program
// changes (the sine instrument's program 40 is an octave up); --polyphony
// limits the voices of a channel.
TEST(RenderOptions, FixedProgramAndPolyphony) {
    const std::string lua = sineLua("opt_program"), out = scratch("opt_program.wav");
    ASSERT_EQ(render({chordSong("opt_prog", 1, 0), "--instrument", lua, "-o", out, "-q", "--program", "1=0:40"}), 0);
    EXPECT_TRUE(sounds(mono(readSound(out).samples), keyHz(57 + 12), 0.1, 0.9, RATE));
    // The other channels keep following the song.
    Track t;
    t.program(0, 1, 40).note(0, 960, 1, 57).note(0, 960, 0, 50);
    const std::string two = scratch("opt_two.mid");
    writeFile(two, smf(0, 480, {t}));
    ASSERT_EQ(render({two, "--instrument", lua, "-o", out, "-q", "--program=1=0:40"}), 0);
    const std::vector<float> x = mono(readSound(out).samples);
    EXPECT_TRUE(sounds(x, keyHz(57 + 12), 0.1, 0.9, RATE)) << "channel 2 on the program the song gives it";
    EXPECT_TRUE(sounds(x, keyHz(50 + 12), 0.1, 0.9, RATE)) << "channel 1 on the fixed program";

    const std::string chord = chordSong("opt_poly", 3), all = scratch("opt_poly_all.wav"), one = scratch("opt_poly_one.wav");
    ASSERT_EQ(render({chord, "--instrument", lua, "-o", all, "-q"}), 0);
    ASSERT_EQ(render({chord, "--instrument", lua, "-o", one, "-q", "--polyphony", "1"}), 0);
    const std::vector<float> a = mono(readSound(all).samples), b = mono(readSound(one).samples);
    int heard = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(sounds(a, keyHz(57 + 2 * i), 0.1, 0.9, RATE)) << i;
        heard += level(b, keyHz(57 + 2 * i), 0.1, 0.9, RATE) > 0.1 * rms(b, 0.1, 0.9, RATE);
    }
    EXPECT_EQ(heard, 1);
}

// -o - streams FLAC and Ogg through a pipe with the summary on standard
// error; WAV through a pipe is refused, saying what streams.
TEST(RenderOptions, StandardOutput) {
    const std::string lua = sineLua("opt_pipe"), mid = chordSong("opt_pipe", 1);
    int status = 0;
    testing::internal::CaptureStderr();
    const std::string flac = renderThroughPipe({mid, "--instrument", lua, "-o", "-", "-T", "flac"}, status);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(flac.substr(0, 4), "fLaC");
    EXPECT_NE(err.find("wrote standard output"), std::string::npos) << err;
    const std::string file = scratch("opt_piped.flac");
    writeFile(file, flac);
    EXPECT_TRUE(sounds(mono(readSound(file).samples), keyHz(57), 0.1, 0.9, RATE));

    EXPECT_EQ(renderThroughPipe({mid, "--instrument", lua, "-o", "-", "-T", "ogg", "-q"}, status).substr(0, 4), "OggS");
    EXPECT_EQ(status, 0);

    for (const char *type : {"wav", "aiff"}) {
        SCOPED_TRACE(type);
        testing::internal::CaptureStderr();
        const std::string out = renderThroughPipe({mid, "--instrument", lua, "-o", "-", "-T", type, "-q"}, status);
        const std::string why = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        EXPECT_EQ(out, "");
        EXPECT_NE(why.find("cannot be streamed through a pipe"), std::string::npos) << why;
        EXPECT_NE(why.find("-T flac, -T ogg"), std::string::npos) << why;
    }
}

// A song asking for presets TimGM6mb lacks is warned about, once per
// channel and preset, naming what plays instead.
TEST(RenderOptions, SubstitutedPresetsAreWarnedAbout) {
    const std::string font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (access(font.c_str(), R_OK) != 0) GTEST_SKIP() << font << " is missing (Debian timgm6mb-soundfont)";
    Track t;
    t.control(0, 0, 0, 3).program(0, 0, 5).note(0, 240, 0, 60).note(240, 480, 0, 62);
    t.program(0, 9, 99).note(0, 240, 9, 38);
    const std::string mid = scratch("opt_substitute.mid"), out = scratch("opt_substitute.wav");
    writeFile(mid, smf(0, 480, {t}));
    testing::internal::CaptureStderr();
    ASSERT_EQ(render({mid, "--instrument", font, "-o", out, "--program", "2=7:0"}), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string bank3 = "channel 1: no preset bank 3 program 5, bank 0 program 5 plays instead";
    EXPECT_NE(err.find(bank3), std::string::npos) << err;
    EXPECT_EQ(err.find(bank3), err.rfind(bank3)) << "said twice: " << err;
    EXPECT_NE(err.find("channel 10: no preset bank 128 program 99, bank 128 program 0 plays instead"), std::string::npos) << err;
    // Channel 2 plays no note: nothing to say about its preset.
    EXPECT_EQ(err.find("channel 2:"), std::string::npos) << err;
    testing::internal::CaptureStderr();
    ASSERT_EQ(render({mid, "--instrument", font, "-o", out, "-q"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
