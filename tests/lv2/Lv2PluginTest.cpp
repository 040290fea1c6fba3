// urn:velmora:sampler in a host of the tests' own (LilvHost.h), found in a
// tree installed into a DESTDIR: each kind of instrument loads through the
// instrument property and plays like velmora::Synth given the same events
// at the same frames (onset on the event's frame within the block, pitch,
// level, the gain control); bank and program come from the properties and
// MIDI program changes; the reverb and chorus levels reach the synth; a failed load leaves the instrument playing; state
// saved and restored through lilv plays the same; run() allocates and frees
// nothing while instruments load and swap on a worker thread.
//
// The test binary links the C++ API for its reference renders, so the
// installed plugin shares that library, and the module, with it: the
// plugin's synths and the reference live side by side in one process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "AllocationCounter.h"
#include "LilvHost.h"
#include "MidiTestSupport.h"
#include "TestInstruments.h"
#include "velmora/Synth.h"

using lv2test::Event;
using lv2test::Instance;

namespace {

const double RATE = 48000.0;
const uint32_t BLOCK = 256;
const char *const TIMGM6MB = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string scratch(const std::string &name) {
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(LV2_TEST_SCRATCH) + "/" + (test != nullptr ? std::string(test->name()) + "_" : "") + name;
}

// The program table of MidiTestSupport: program 0 at the key's pitch, 40 an
// octave up, drums two octaves up.
std::string luaProgramTable() {
    const std::string path = scratch("programs.lua");
    miditest::writeFile(path, miditest::sineInstrument());
    return path;
}

struct Note {
    uint32_t on, off;
    int key;
    int channel = 0;
};

struct Midi {
    uint32_t frame;
    uint8_t status, data1, data2;
};

// Note ons and offs (and the extra messages) in frame order.
std::vector<Midi> eventsOf(const std::vector<Note> &notes, const std::vector<Midi> &extra = {}) {
    std::vector<Midi> events = extra;
    for (const Note &n : notes) {
        events.push_back({n.on, uint8_t(0x90 | n.channel), uint8_t(n.key), 100});
        events.push_back({n.off, uint8_t(0x80 | n.channel), uint8_t(n.key), 0});
    }
    std::stable_sort(events.begin(), events.end(), [](const Midi &a, const Midi &b) { return a.frame < b.frame; });
    return events;
}

// Plays the events in cycles of block frames; the mono mix of what sounded.
std::vector<float> play(Instance &p, const std::vector<Midi> &events, uint32_t frames, uint32_t block = BLOCK) {
    p.recorded.clear();
    p.recorded.reserve(2 * frames + 2 * block);
    for (uint32_t at = 0; at < frames; at += block) {
        const uint32_t n = std::min(block, frames - at);
        std::vector<Event> cycle;
        for (const Midi &m : events)
            if (m.frame >= at && m.frame < at + n) cycle.push_back(Event::note(m.frame - at, m.status, m.data1, m.data2));
        p.cycle(n, cycle);
    }
    return miditest::mono(p.recorded);
}

// The same events through velmora::Synth, rendered up to each one.
struct Levels {
    float reverb = 0.9f, chorus = 2.0f;  // velmora render's
};

std::vector<float> reference(const std::string &instrument, const std::vector<Midi> &events, uint32_t frames,
                             const std::vector<Midi> &before = {}, Levels levels = {}) {
    velmora::Synth synth(RATE);
    synth.loadInstrument(instrument);
    synth.setReverbLevel(levels.reverb);
    synth.setChorusLevel(levels.chorus);
    auto send = [&](const Midi &m) {
        const int ch = m.status & 0x0F;
        switch (m.status & 0xF0) {
            case 0x90: synth.noteOn(ch, m.data1, m.data2); break;
            case 0x80: synth.noteOff(ch, m.data1); break;
            case 0xB0: synth.controlChange(ch, m.data1, m.data2); break;
            case 0xC0: synth.programChange(ch, m.data1); break;
            default: break;
        }
    };
    for (const Midi &m : before) send(m);
    synth.waitForLoads();  // an offline render: the presets asked for are built first
    std::vector<float> left(frames), right(frames), mono(frames);
    uint32_t done = 0;
    for (const Midi &m : events) {
        synth.render(left.data() + done, right.data() + done, m.frame - done);
        done = m.frame;
        send(m);
    }
    synth.render(left.data() + done, right.data() + done, frames - done);
    for (uint32_t i = 0; i < frames; ++i) mono[i] = 0.5f * (left[i] + right[i]);
    return mono;
}

std::string realPath(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    const std::string out = real != nullptr ? real : "(no file " + path + ")";
    std::free(real);
    return out;
}

double maxDifference(const std::vector<float> &a, const std::vector<float> &b, double scale = 1.0, size_t from = 0) {
    double d = 0.0;
    for (size_t i = from; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::fabs(a[i] - scale * b[i]));
    return d;
}

// A new instance playing instrument (the load done through the property).
std::unique_ptr<Instance> playing(lv2test::World &world, const std::string &instrument, bool threaded = false) {
    auto p = std::make_unique<Instance>(world, RATE, threaded);
    p->cycle(BLOCK, {Event::setPath(17, lv2test::INSTRUMENT, instrument)});
    EXPECT_TRUE(p->cycleUntilPlaying(instrument)) << instrument << ": " << p->logged();
    return p;
}

class Lv2Plugin : public ::testing::Test {
protected:
    lv2test::World world{LV2_TEST_ROOT};
};

TEST_F(Lv2Plugin, EachKindOfInstrumentLoadsThroughThePropertyAndPlaysLikeTheSynth) {
    struct Case {
        const char *what;
        std::string path;
        int key;
        double hz;
        float gainDb;
    };
    const Case cases[] = {
        {"SoundFont", TIMGM6MB, 69, 440.0, 0.0f},
        {"SFZ", testinstruments::a440Sfz(scratch("")), 81, 880.0, -6.0206f},
        {"Lua", testinstruments::luaSine(scratch("")), 72, 1200.0, 6.0206f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Instance> p = playing(world, c.path);
        p->control(Instance::GAIN) = c.gainDb;
        p->cycle(BLOCK);  // the gain ramps to its value within a block
        // The note falls inside a block, at frame 37 of it.
        const Note note{4 * BLOCK + 37, 4 * BLOCK + 37 + 14400, c.key};
        const uint32_t frames = static_cast<uint32_t>(0.6 * RATE);
        const std::vector<float> x = play(*p, eventsOf({note}), frames);
        const std::vector<float> ref = reference(c.path, eventsOf({note}), frames);
        const double on = note.on / RATE, off = note.off / RATE;
        const double gain = std::pow(10.0, c.gainDb / 20.0);

        EXPECT_LT(miditest::rms(x, 0.0, on, RATE), 1e-5);
        const double start = miditest::onset(x, 0.0, RATE, 0.001f);
        EXPECT_GE(start, on - 0.5 / RATE);
        EXPECT_LE(start, miditest::onset(ref, 0.0, RATE, static_cast<float>(0.001 / gain)) + 0.5 / RATE);
        EXPECT_TRUE(miditest::sounds(x, c.hz, on + 0.05, off - 0.02, RATE)) << c.hz << " Hz";
        const double level = miditest::rms(x, on, off, RATE), refLevel = miditest::rms(ref, on, off, RATE);
        EXPECT_GT(refLevel, 0.005);  // sounding (the SoundFont velocity curve puts the piano near 0.009)
        EXPECT_NEAR(level / refLevel, gain, 0.001 * gain);
        EXPECT_LT(maxDifference(x, ref, gain), 1e-4 * gain);
        EXPECT_EQ(p->instrument, c.path);
    }
}

TEST_F(Lv2Plugin, BankAndProgramComeFromThePropertiesAndProgramChanges) {
    // A program table: the property gives every channel but 10 program 40
    // (an octave up); a program change gives channel 2 program 0 again.
    std::unique_ptr<Instance> p = playing(world, luaProgramTable());
    p->cycle(BLOCK, {Event::setInt(3, lv2test::BANK, 0), Event::setInt(9, lv2test::PROGRAM, 40)});
    EXPECT_EQ(p->program, 40);
    EXPECT_EQ(p->bank, 0);
    const uint32_t frames = static_cast<uint32_t>(0.5 * RATE);
    struct Case {
        int channel;
        std::vector<Midi> extra;
        double hz;
    } cases[] = {{0, {}, keyHz(72)}, {2, {{0, 0xC2, 0, 0}}, keyHz(60)}, {9, {}, keyHz(84)}};
    for (const Case &c : cases) {
        const std::vector<float> x = play(*p, eventsOf({{1000, 20000, 60, c.channel}}, c.extra), frames);
        EXPECT_TRUE(miditest::sounds(x, c.hz, 0.1, 0.4, RATE)) << "channel " << c.channel;
    }

    // A SoundFont's preset by bank and program, as the synth plays it after
    // the bank selects and the program change.
    std::unique_ptr<Instance> sf2 = playing(world, TIMGM6MB);
    sf2->cycle(BLOCK, {Event::setInt(0, lv2test::PROGRAM, 40)});
    const std::vector<Midi> notes = eventsOf({{1000, 16000, 69}});
    const std::vector<float> x = play(*sf2, notes, frames);
    const std::vector<float> violin = reference(TIMGM6MB, notes, frames, {{0, 0xB0, 0, 0}, {0, 0xB0, 32, 0}, {0, 0xC0, 40, 0}});
    const std::vector<float> piano = reference(TIMGM6MB, notes, frames);
    EXPECT_LT(maxDifference(x, violin), 1e-4);
    EXPECT_GT(maxDifference(x, piano), 0.01);
}

TEST_F(Lv2Plugin, TheReverbAndChorusLevelsReachTheSynth) {
    // Full sends on channel 1, so that both effects sound.
    const std::vector<Midi> notes = eventsOf({{1000, 12000, 60}, {1500, 12000, 67}}, {{0, 0xB0, 91, 127}, {0, 0xB0, 93, 127}});
    const uint32_t frames = static_cast<uint32_t>(0.6 * RATE);
    const std::vector<float> usual = reference(TIMGM6MB, notes, frames);
    const Levels cases[] = {{0.9f, 2.0f}, {0.3f, 2.0f}, {0.9f, 6.0f}, {0.3f, 6.0f}, {0.0f, 0.0f}};
    for (const Levels &c : cases) {
        std::unique_ptr<Instance> p = playing(world, TIMGM6MB);
        p->control(Instance::REVERB) = c.reverb;
        p->control(Instance::CHORUS) = c.chorus;
        p->cycle(BLOCK);
        const std::vector<float> x = play(*p, notes, frames);
        // A level ramps in across the first render call the effect has
        // sound in, and the plugin's calls end at its blocks: compared
        // from the second note's block on.
        EXPECT_LT(maxDifference(x, reference(TIMGM6MB, notes, frames, {}, c), 1.0, 1536), 1e-4)
            << c.reverb << " " << c.chorus;
        if (c.reverb != 0.9f) {
            EXPECT_GT(maxDifference(x, usual), 1e-3) << c.reverb << " " << c.chorus;
        }
    }
}

TEST_F(Lv2Plugin, AFailedLoadSaysWhyAndKeepsTheInstrument) {
    const std::string sfz = testinstruments::a440Sfz(scratch(""));
    std::unique_ptr<Instance> p = playing(world, sfz);
    const std::string missing = scratch("missing.sf2");
    p->cycle(BLOCK, {Event::setPath(0, lv2test::INSTRUMENT, missing)});
    for (int i = 0; i < 4; ++i) p->cycle(BLOCK);
    EXPECT_NE(p->logged().find("sf2: cannot read " + missing), std::string::npos) << p->logged();
    p->cycle(BLOCK, {Event::get(0)});
    EXPECT_EQ(p->instrument, sfz);
    const std::vector<float> x = play(*p, eventsOf({{100, 20000, 69}}), 24000);
    EXPECT_TRUE(miditest::sounds(x, 440.0, 0.05, 0.4, RATE));
}

TEST_F(Lv2Plugin, ARestoredInstancePlaysLikeTheSavedOne) {
    const std::string dir = scratch("state");
    std::string saved;
    std::vector<float> before;
    const std::vector<Midi> notes = eventsOf({{300, 15000, 60}, {16000, 20000, 64, 9}, {17000, 22000, 67, 3}});
    const uint32_t frames = static_cast<uint32_t>(0.5 * RATE);
    {
        std::unique_ptr<Instance> a = playing(world, luaProgramTable());
        a->control(Instance::GAIN) = -6.0f;
        a->control(Instance::POLYPHONY) = 8.0f;  // a synth of 8 voices a channel, built on the worker
        a->control(Instance::REVERB) = 0.25f;
        a->control(Instance::CHORUS) = 0.5f;
        a->cycle(BLOCK, {Event::setInt(0, lv2test::PROGRAM, 40)});
        for (int i = 0; i < 4; ++i) a->cycle(BLOCK);
        a->save(dir);
        saved = a->instrument;
        before = play(*a, notes, frames);
    }
    std::ifstream in(dir + "/state.ttl");
    std::stringstream text;
    text << in.rdbuf();
    for (const char *key : {lv2test::INSTRUMENT, lv2test::PROGRAM, "urn:velmora:polyphony", "urn:velmora:reverb"})
        EXPECT_NE(text.str().find(key), std::string::npos) << key << " not in " << text.str();

    Instance b(world, RATE);
    b.restore(dir);
    EXPECT_FLOAT_EQ(b.control(Instance::GAIN), -6.0f);
    EXPECT_FLOAT_EQ(b.control(Instance::POLYPHONY), 8.0f);
    EXPECT_FLOAT_EQ(b.control(Instance::CHORUS), 0.5f);
    for (int i = 0; i < 4; ++i) b.cycle(BLOCK);
    // lilv keeps a link to the file in the state's directory.
    EXPECT_EQ(realPath(b.instrument), realPath(saved)) << b.logged();
    EXPECT_EQ(b.program, 40);
    const std::vector<float> after = play(b, notes, frames);
    EXPECT_GT(miditest::rms(after, 0.05, 0.3, RATE), 0.01);
    EXPECT_TRUE(miditest::sounds(after, keyHz(72), 0.05, 0.3, RATE));  // program 40: an octave up
    EXPECT_LT(maxDifference(after, before), 1e-6);
}

TEST_F(Lv2Plugin, RunAllocatesAndFreesNothingWhileInstrumentsLoadAndSwap) {
    const std::string sfz = testinstruments::a440Sfz(scratch("")), lua = testinstruments::luaSine(scratch(""));
    std::unique_ptr<Instance> p = playing(world, TIMGM6MB, true);
    // Each path once before counting.
    play(*p, eventsOf({{10, 3000, 60}, {20, 3000, 36, 9}}), 4096);
    p->cycle(BLOCK, {Event::setInt(0, lv2test::PROGRAM, 0), Event::get(1)});

    const long before = allocation_counter::calls();
    p->countAllocations = true;
    int finite = 1;
    auto playWhile = [&](auto done) {
        for (int i = 0; i < 4000 && !done(); ++i) {
            p->recorded.clear();
            const uint8_t key = static_cast<uint8_t>(48 + i % 24);
            p->cycle(BLOCK, {Event::note(i % 200, 0x90, key, 100), Event::note(201, 0x80, key, 0),
                             Event::note(230, 0xE0, 0, 70), Event::note(240, 0xB0, 7, 100)});
            for (float v : p->recorded) finite &= std::isfinite(v) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    };
    p->cycle(BLOCK, {Event::setPath(0, lv2test::INSTRUMENT, sfz), Event::setInt(5, lv2test::PROGRAM, 3)});
    playWhile([&] { return p->instrument == sfz; });
    EXPECT_EQ(p->instrument, sfz);
    const int jobs = p->jobsRun.load();
    p->control(Instance::POLYPHONY) = 4.0f;               // rebuilt on the worker
    p->control(Instance::GAIN) = std::nanf("");           // taken as 0 dB
    playWhile([&] { return p->jobsRun.load() >= jobs + 2; });  // the build and the free of the old synth
    p->cycle(BLOCK, {Event::setPath(0, lv2test::INSTRUMENT, lua)});
    playWhile([&] { return p->instrument == lua; });
    EXPECT_EQ(p->instrument, lua);
    p->countAllocations = false;
    EXPECT_EQ(allocation_counter::calls() - before, 0);
    EXPECT_TRUE(finite);
    EXPECT_GE(p->jobsRun.load(), jobs + 2);

    // The counter sees the plugin: a worker's load on this thread counts.
    p.reset();
    Instance q(world, RATE);
    const long beforeLoad = allocation_counter::calls();
    allocation_counter::start();
    q.cycle(BLOCK, {Event::setPath(0, lv2test::INSTRUMENT, sfz)});
    allocation_counter::stop();
    EXPECT_GT(allocation_counter::calls() - beforeLoad, 0);
}

}  // namespace
