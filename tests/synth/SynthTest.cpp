// velmora::Synth as a program uses it: a note from each kind of instrument
// at its pitch, channels with instruments and programs of their own, the
// errors the command reports, and no heap call while events and render run
// (the tests' allocation counter, linked into this binary, counts them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "AllocationCounter.h"
#include "MidiTestSupport.h"
#include "velmora/Synth.h"

namespace {

const double RATE = 48000.0;
const char *const TIMGM6MB = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// A file of the running test's own: CTest runs the tests of this suite at
// the same time, each in a process of its own.
std::string scratch(const std::string &name) {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(SYNTH_TEST_SCRATCH) + "/" + (test != nullptr ? std::string(test->name()) + "_" : "") + name;
}

// A mono 32-bit float WAV file.
void writeWav(const std::string &path, const std::vector<float> &samples, int rate) {
    auto u32 = [](std::ofstream &o, uint32_t v) { o.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [](std::ofstream &o, uint16_t v) { o.write(reinterpret_cast<const char *>(&v), 2); };
    std::ofstream o(path, std::ios::binary);
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 4);
    o.write("RIFF", 4);
    u32(o, 36 + bytes);
    o.write("WAVEfmt ", 8);
    u32(o, 16);
    u16(o, 3);  // IEEE float
    u16(o, 1);
    u32(o, static_cast<uint32_t>(rate));
    u32(o, static_cast<uint32_t>(rate * 4));
    u16(o, 4);
    u16(o, 32);
    o.write("data", 4);
    u32(o, bytes);
    o.write(reinterpret_cast<const char *>(samples.data()), bytes);
}

// An SFZ of one looped 440 Hz sine at key 69.
std::string sfzInstrument() {
    const int frames = 48000;  // 440 whole cycles
    std::vector<float> sine(frames);
    for (int i = 0; i < frames; ++i) sine[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * i / 48000.0));
    const std::string wav = scratch("a440.wav");
    writeWav(wav, sine, 48000);
    const std::string path = scratch("a440.sfz");
    miditest::writeFile(path, "<region> sample=" + wav.substr(wav.rfind('/') + 1) +
                                  " pitch_keycenter=69 loop_mode=loop_continuous loop_start=0 loop_end=47999"
                                  " ampeg_release=0.05\n");
    return path;
}

// The program table of MidiTestSupport: program 0 at the key's pitch, 40 an
// octave up, drums two octaves up.
std::string luaProgramTable() {
    const std::string path = scratch("programs.lua");
    miditest::writeFile(path, miditest::sineInstrument());
    return path;
}

// An instrument of the Lua layer (found beside the library): one zone of a
// 600 Hz sine at key 60, keys 0..100.
std::string luaLayerInstrument() {
    const std::string path = scratch("layer.lua");
    miditest::writeFile(path, R"(
local instrument = require "velmora.instrument"
local t = {}
for i = 0, 47999 do t[i + 1] = 0.5 * math.sin(2 * math.pi * i / 80) end
return instrument.new{
  name = "sine", release = 0.05,
  zones = {{sound = FloatArray.from(t), root = 60, keys = {0, 100}, loop = {0, 48000}}},
}
)");
    return path;
}

// Renders seconds of sound in calls of block frames; the mono mix.
std::vector<float> render(velmora::Synth &synth, double seconds, size_t block = 512) {
    const size_t frames = static_cast<size_t>(seconds * RATE);
    std::vector<float> left(frames), right(frames), mono(frames);
    for (size_t at = 0; at < frames; at += block) {
        const size_t n = std::min(block, frames - at);
        synth.render(left.data() + at, right.data() + at, n);
    }
    for (size_t i = 0; i < frames; ++i) mono[i] = 0.5f * (left[i] + right[i]);
    return mono;
}

// What sounds of a note played on a channel for half a second.
std::vector<float> playNote(velmora::Synth &synth, int channel, int key) {
    synth.noteOn(channel, key, 100);
    std::vector<float> out = render(synth, 0.5);
    synth.noteOff(channel, key);
    render(synth, 0.3);
    return out;
}

void expectSounds(const std::vector<float> &x, double hz, const std::string &what) {
    EXPECT_GT(miditest::rms(x, 0.1, 0.45, RATE), 0.001) << what << ": silent";
    EXPECT_TRUE(miditest::sounds(x, hz, 0.1, 0.45, RATE)) << what << ": no " << hz << " Hz";
}

TEST(Synth, EachKindOfInstrumentPlaysANoteAtItsPitch) {
    struct Case {
        const char *what;
        std::string path;
        int key;
        double hz;
    };
    const Case cases[] = {
        {"SoundFont", TIMGM6MB, 69, 440.0},
        {"SFZ", sfzInstrument(), 81, 880.0},
        {"Lua program table", luaProgramTable(), 67, keyHz(67)},
        {"Lua layer instrument", luaLayerInstrument(), 64, 600.0 * std::pow(2.0, 4.0 / 12.0)},
    };
    for (const Case &c : cases) {
        velmora::Synth synth(RATE);
        synth.loadInstrument(c.path);
        expectSounds(playNote(synth, 0, c.key), c.hz, c.what);
        EXPECT_LT(miditest::rms(render(synth, 0.2), 0.0, 0.2, RATE), 1e-4) << c.what << ": rings after its release";
    }
}

TEST(Synth, ChannelsKeepTheirInstrumentsProgramsAndBend) {
    velmora::Synth synth(RATE);
    synth.loadInstrument(luaProgramTable());
    synth.setChannelInstrument(2, sfzInstrument());
    synth.programChange(1, 40);
    expectSounds(playNote(synth, 0, 60), keyHz(60), "channel 0, program 0");
    expectSounds(playNote(synth, 1, 60), keyHz(72), "channel 1, program 40");
    expectSounds(playNote(synth, 2, 69), 440.0, "channel 2, the SFZ");
    expectSounds(playNote(synth, 9, 60), keyHz(84), "channel 9, the drums");
    // The default bend range is two semitones.
    synth.pitchBend(0, 8192 + 4096);
    expectSounds(playNote(synth, 0, 60), keyHz(61), "channel 0 bent");
    synth.pitchBend(0, 8192);
    // A later load for every channel replaces the channel's own.
    synth.loadInstrument(luaProgramTable());
    expectSounds(playNote(synth, 2, 69), keyHz(69), "channel 2 after loading for all");
    // Volume 0 silences the channel; a bad channel is ignored.
    synth.controlChange(0, 7, 0);
    synth.noteOn(16, 60, 100);
    synth.noteOn(-1, 60, 100);
    EXPECT_LT(miditest::rms(playNote(synth, 0, 60), 0.1, 0.45, RATE), 1e-4);
}

TEST(Synth, ErrorsCarryTheCommandsMessages) {
    const std::string missing = scratch("no_such_font.sf2");
    struct Case {
        const char *what;
        std::function<void()> call;
        std::string pattern;
    };
    velmora::Synth synth(RATE);
    synth.loadInstrument(luaProgramTable());
    const Case cases[] = {
        {"missing file", [&] { synth.loadInstrument(missing); }, "^sf2: cannot read " + missing + ": no such file"},
        {"not an instrument", [&] { synth.loadInstrument("notes.txt"); },
         "^notes.txt: not an instrument \\(.lua, .sf2, .sf3 or .sfz expected\\)$"},
        {"channel 16", [&] { synth.setChannelInstrument(16, TIMGM6MB); }, "^channel 16: the channel must be 0..15$"},
        {"channel -1", [&] { synth.setChannelInstrument(-1, TIMGM6MB); }, "^channel -1: the channel must be 0..15$"},
        {"no module", [] { velmora::Synth::Options o; o.modulePath = "/nonexistent/libvelmora.so"; velmora::Synth(RATE, o); },
         "^cannot load the module /nonexistent/libvelmora.so: .*No such file.*"},
        {"bad rate", [] { velmora::Synth(0.0); }, "^sample rate .*: a sample rate of 8000..384000 Hz expected$"},
    };
    for (const Case &c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const velmora::Error &e) {
            EXPECT_TRUE(std::regex_search(e.what(), std::regex(c.pattern))) << c.what << ": " << e.what();
        }
    }
    // The failed loads left every channel its instrument.
    expectSounds(playNote(synth, 0, 60), keyHz(60), "after the errors");
}

TEST(Synth, EventsAndRenderAllocateNothing) {
    velmora::Synth synth(RATE);
    synth.loadInstrument(TIMGM6MB);
    synth.setChannelInstrument(1, luaProgramTable());
    std::vector<float> left(3000), right(3000);
    // Each path once before counting: what a first call sets up is not the
    // steady state.
    synth.noteOn(0, 60, 100);
    synth.render(left.data(), right.data(), left.size());
    synth.allNotesOff();
    synth.render(left.data(), right.data(), left.size());
    const long before = allocation_counter::calls();
    allocation_counter::start();
    for (int round = 0; round < 4; ++round) {
        for (int key = 48; key < 72; key += 3) {
            synth.noteOn(round % 2, key, 90);
            synth.noteOn(9, 36 + key % 12, 100);
        }
        synth.programChange(0, round * 10);
        synth.controlChange(0, 7, 90);
        synth.controlChange(1, 64, round % 2 == 0 ? 127 : 0);
        synth.pitchBend(1, 8192 + round * 1000);
        // The reverb and the chorus at work, their levels moving.
        synth.controlChange(round % 2, 91, 127 - round * 20);
        synth.controlChange(round % 2, 93, 40 + round * 20);
        synth.setReverbLevel(0.2f * static_cast<float>(round));
        synth.setChorusLevel(1.0f + static_cast<float>(round));
        synth.render(left.data(), right.data(), left.size());  // more than one chunk
        for (int key = 48; key < 72; key += 3) synth.noteOff(round % 2, key);
        synth.render(left.data(), right.data(), 64);
        synth.activeVoices();
    }
    synth.allNotesOff();
    synth.render(left.data(), right.data(), left.size());
    allocation_counter::stop();
    EXPECT_EQ(allocation_counter::calls() - before, 0);
    // The counter sees the library's allocations: a load makes some.
    const std::string sfz = sfzInstrument();
    const long beforeLoad = allocation_counter::calls();
    allocation_counter::start();
    synth.setChannelInstrument(2, sfz);
    allocation_counter::stop();
    EXPECT_GT(allocation_counter::calls() - beforeLoad, 0);
}

// An SFZ instrument whose regions choose at note-on (round robins, random
// layers, release samples, key switches, a controller window, chokes and a
// note limit) is played zone by zone by the synth: that path allocates
// nothing either, however many notes its voice entries have seen.
TEST(Synth, ChoosingSfzRegionsAllocateNothing) {
    const std::string sfz = sfzInstrument();
    const std::string folder = sfz.substr(0, sfz.rfind('/') + 1), wav = scratch("a440.wav").substr(folder.size());
    const std::string path = scratch("choosing.sfz");
    miditest::writeFile(path, "<global> sw_lokey=24 sw_hikey=25 sw_default=24 pitch_keycenter=69 sample=" + wav + "\n"
                              "<group> sw_last=24 seq_length=2 group=1 off_by=2\n<region> seq_position=1\n"
                              "<region> seq_position=2 hirand=0.5\n<region> seq_position=2 lorand=0.5 tune=10\n"
                              "<group> sw_last=25 group=2 note_polyphony=1 loop_mode=one_shot\n<region> locc1=64\n"
                              "<region> hicc1=63 tune=-10\n"
                              "<group> trigger=release rt_decay=6 end=4799\n<region>\n");
    velmora::Synth synth(RATE);
    synth.loadInstrument(path);
    std::vector<float> left(3000), right(3000);
    synth.noteOn(0, 60, 100);
    synth.render(left.data(), right.data(), left.size());
    synth.allNotesOff();
    synth.render(left.data(), right.data(), left.size());
    const long before = allocation_counter::calls();
    allocation_counter::start();
    for (int round = 0; round < 40; ++round) {
        synth.noteOn(0, 24 + round % 2, 100);  // a key switch
        synth.noteOff(0, 24 + round % 2);
        synth.controlChange(0, 1, round * 3 % 128);
        synth.controlChange(0, 64, round % 3 == 0 ? 127 : 0);
        for (int key = 48; key < 72; key += 3) synth.noteOn(0, key, 90);
        synth.render(left.data(), right.data(), left.size());
        for (int key = 48; key < 72; key += 3) synth.noteOff(0, key);
        synth.render(left.data(), right.data(), 64);
    }
    synth.allNotesOff();
    synth.render(left.data(), right.data(), left.size());
    allocation_counter::stop();
    EXPECT_EQ(allocation_counter::calls() - before, 0);
    EXPECT_GT(synth.activeVoices(), 0);  // the release samples of the last notes
}

}  // namespace
