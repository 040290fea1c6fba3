// velmora::Synth as a program uses it: a note from each kind of instrument
// at its pitch, channels with instruments and programs of their own, the
// errors the command reports, and no heap call while events and render run
// (the tests' allocation counter, linked into this binary, counts them).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include <unistd.h>

#include "AllocationCounter.h"
#include "MidiTestSupport.h"
#include "TestInstruments.h"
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

// An SFZ of one looped 440 Hz sine at key 69.
std::string sfzInstrument() { return testinstruments::a440Sfz(scratch("")); }

// The program table of MidiTestSupport: program 0 at the key's pitch, 40 an
// octave up, drums two octaves up.
std::string luaProgramTable() {
    const std::string path = scratch("programs.lua");
    miditest::writeFile(path, miditest::sineInstrument());
    return path;
}

// An instrument of the Lua layer (found beside the library): one zone of a
// 600 Hz sine at key 60, keys 0..100.
std::string luaLayerInstrument() { return testinstruments::luaSine(scratch("")); }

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

// A SoundFont's other presets are built when a program change asks for
// them: waitForLoads() waits for them and throws for those that failed
// (here: the font cut short under the synth), once; the rest plays on.
TEST(Synth, ProgramChangesBuildTheirPresetsAndWaitForLoadsReportsFailures) {
    const std::string font = scratch("font.sf2");
    {
        std::ifstream in(TIMGM6MB, std::ios::binary);
        std::ofstream(font, std::ios::binary) << in.rdbuf();
    }
    velmora::Synth synth(RATE);
    synth.loadInstrument(font);
    expectSounds(playNote(synth, 0, 69), 440.0, "program 0, built by the load");
    synth.programChange(0, 19);
    synth.waitForLoads();
    EXPECT_GT(miditest::rms(playNote(synth, 0, 69), 0.1, 0.45, RATE), 0.001) << "program 19";

    ASSERT_EQ(::truncate(font.c_str(), 4096), 0);
    synth.programChange(0, 48);
    try {
        synth.waitForLoads();
        ADD_FAILURE() << "no failure reported";
    } catch (const velmora::Error &e) {
        EXPECT_EQ(std::string(e.what()), "sf2: cannot read " + font +
                                             ": the sample data is cut short or cannot be read (bank 0 program 48 stays silent)");
    }
    EXPECT_NO_THROW(synth.waitForLoads());
    EXPECT_LT(miditest::rms(playNote(synth, 0, 69), 0.1, 0.45, RATE), 1e-4) << "program 48";
    synth.programChange(0, 0);
    expectSounds(playNote(synth, 0, 69), 440.0, "program 0 after the failure");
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

// The module is one per process (a second dlopen returns the same one, and
// its state is global): synths made at the same time share it, and each
// keeps its own instruments, playing on while another loads or goes.
TEST(Synth, SynthsLiveSideBySideInOneProcess) {
    auto first = std::make_unique<velmora::Synth>(RATE);
    first->loadInstrument(sfzInstrument());
    {
        velmora::Synth second(RATE);
        second.loadInstrument(luaProgramTable());
        expectSounds(playNote(second, 0, 60), keyHz(60), "the second synth");
        expectSounds(playNote(*first, 0, 69), 440.0, "the first synth beside the second");
    }
    expectSounds(playNote(*first, 0, 69), 440.0, "the first synth after the second went");
    // Another name of the module's file is the same module; another file
    // cannot be loaded beside it.
    const std::string link = scratch("libvelmora-link.so"), copy = scratch("libvelmora-copy.so");
    std::remove(link.c_str());
    ASSERT_EQ(symlink(VELMORA_MODULE_PATH, link.c_str()), 0);
    {
        std::ifstream in(VELMORA_MODULE_PATH, std::ios::binary);
        std::ofstream(copy, std::ios::binary) << in.rdbuf();
    }
    velmora::Synth::Options options;
    options.modulePath = link;
    velmora::Synth(RATE, options).loadInstrument(sfzInstrument());
    options.modulePath = copy;
    try {
        velmora::Synth other(RATE, options);
        ADD_FAILURE() << "a second module file was loaded";
    } catch (const velmora::Error &e) {
        EXPECT_TRUE(std::regex_search(e.what(), std::regex("^cannot load the module " + copy + ": this process plays ")))
            << e.what();
    }
    // One renders on a thread of its own while another is made, loads and
    // goes: in turns that never wait on those (a refused turn is a block
    // not rendered), and with plain render calls that may.
    std::atomic<bool> done{false};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        first->noteOn(0, 69, 100);
        for (long block = 0; !done.load(); ++block) {
            if (block % 2 == 0) {
                if (!first->tryBeginBlock()) continue;
                first->render(left.data(), right.data(), left.size());
                first->endBlock();
            } else {
                first->render(left.data(), right.data(), left.size());
            }
            for (size_t i = 0; i < left.size(); ++i)
                if (!std::isfinite(left[i]) || !std::isfinite(right[i])) finite.store(false);
        }
        first->allNotesOff();
    });
    for (int round = 0; round < 2; ++round) {
        velmora::Synth third(RATE);
        third.loadInstrument(round == 0 ? std::string(TIMGM6MB) : luaLayerInstrument());
    }
    done.store(true);
    audio.join();
    EXPECT_TRUE(finite.load());
    // Nothing loads now: every turn is granted.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(first->tryBeginBlock());
        first->endBlock();
    }
    velmora::Synth fourth(RATE);
    fourth.loadInstrument(luaLayerInstrument());
    first.reset();
    expectSounds(playNote(fourth, 0, 64), 600.0 * std::pow(2.0, 4.0 / 12.0), "a synth made after the others went");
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
// layers, release samples, key switches, a controller window, chokes, note
// and group limits, controller crossfades, envelopes timed by controllers
// and velocity, timers) is played zone by zone by the synth: that path allocates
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
                              "<group> sw_last=24 polyphony=3 group=3 off_by=3 off_mode=time off_time=0.01 xfin_locc1=10\n"
                              "xfin_hicc1=100 ampeg_attack_oncc1=0.1 ampeg_vel2release=0.2 pitcheg_vel2depth=100 bend_step=50\n"
                              "lotimer=0 hitimer=10 sw_vel=previous\n<region>\n"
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
        synth.pitchBend(0, 8192 + (round % 5) * 700);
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
