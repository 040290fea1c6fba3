// Presets built on demand: the synth asks for a preset when a channel gets
// it (instrument, program change), skips notes on it until it is built
// without waiting or allocating, and plays it from the moment its bank is
// published; the loader thread builds exactly what was asked for while the
// player renders, reports a build that fails and leaves nothing behind when
// stopped in the middle of one. Builds before playing (render) keep to the
// song's presets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>

#include "AllocationCounter.h"
#include "formats/BankBuilder.h"
#include "formats/MidiFile.h"
#include "synth/InstrumentLoader.h"
#include "synth/MidiSynth.h"
#include "vokhost/Host.h"
#include "vokhost/Module.h"

namespace {

using velmora::InstrumentLoader;
using velmora::MidiInstrument;
using velmora::MidiMessage;
using velmora::MidiSynth;

const double RATE = 48000.0;
const char *const TIMGM6MB = "/usr/share/sounds/sf2/TimGM6mb.sf2";

MidiMessage message(MidiMessage::Type type, int channel, int data1, int data2 = 0) {
    MidiMessage m;
    m.type = type;
    m.channel = static_cast<uint8_t>(channel);
    m.data1 = static_cast<uint8_t>(data1);
    m.data2 = static_cast<uint8_t>(data2);
    return m;
}

// Wakes counted, builds left to the test.
struct CountingBuilder : MidiInstrument::Builder {
    std::atomic<int> wakes{0};
    void wake() noexcept override { wakes.fetch_add(1); }
};

class LoadOnDemandTest : public ::testing::Test {
protected:
    void SetUp() override {
        module = std::make_unique<vokhost::Module>(host, VELMORA_MODULE_PATH);
        ASSERT_TRUE(module->ok()) << module->error();
        MidiSynth::Options o;
        o.sampleRate = RATE;
        o.voicesPerChannel = 8;
        o.maxFrames = 1024;
        synth = std::make_unique<MidiSynth>(host, o);
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::string(LOADING_TEST_SCRATCH) + "/" + test->name();
        std::system(("mkdir -p '" + dir + "'").c_str());
    }

    void TearDown() override {
        if (loader != nullptr) loader->stopLoading();
        synth.reset();
        loader.reset();
        velmora::formats::BankBuilder::release(host, sine);
        EXPECT_EQ(host.liveObjectCount(), 0u);
        module->unload();
    }

    // A copy of TimGM6mb of the test's own (some tests cut it short).
    std::string font() {
        const std::string path = dir + "/font.sf2";
        std::ifstream in(TIMGM6MB, std::ios::binary);
        std::ofstream(path, std::ios::binary) << in.rdbuf();
        return path;
    }

    // A bank of one looped 440 Hz sine over every key.
    VOK_Object *sineBank() {
        velmora::formats::InstrumentData d;
        velmora::formats::SampleData s;
        s.name = "sine";
        s.sound.channels = 1;
        s.sound.sampleRate = RATE;
        for (int i = 0; i < 48000; ++i) s.sound.samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * i / RATE)));
        d.samples.push_back(s);
        velmora::formats::ZoneData z;
        z.rootKey = 69;
        z.loopMode = velmora::formats::LoopMode::CONTINUOUS;
        z.loopEnd = 48000;
        d.zones.push_back(z);
        sine = velmora::formats::BankBuilder::build(host, d, "test");
        return sine.bank;
    }

    // The level of the next `seconds` the synth renders.
    double level(double seconds) {
        double sum = 0.0;
        size_t n = 0;
        for (size_t left = static_cast<size_t>(seconds * RATE); left > 0;) {
            const uint32_t frames = static_cast<uint32_t>(std::min<size_t>(left, synth->maxFrames()));
            const float *x = synth->render(frames);
            for (uint32_t i = 0; i < 2 * frames; ++i) sum += x[i] * x[i];
            n += 2 * frames;
            left -= frames;
        }
        return std::sqrt(sum / static_cast<double>(n));
    }

    // A note struck and held for `seconds`, then released and let fade: its level.
    double note(int channel, int key, double seconds = 0.1) {
        synth->handle(message(MidiMessage::NOTE_ON, channel, key, 100));
        const double l = level(seconds);
        synth->handle(message(MidiMessage::NOTE_OFF, channel, key));
        level(1.0);
        return l;
    }

    // Renders until the preset has left the loader's hands (the build runs
    // beside the renders), at most a minute.
    void renderUntilSettled(const MidiInstrument::Slot &slot) {
        for (int i = 0; i < 60000; ++i) {
            const MidiInstrument::Slot::State s = slot.state();
            if (s == MidiInstrument::Slot::READY || s == MidiInstrument::Slot::FAILED) return;
            level(0.001);
            usleep(1000);
        }
        FAIL() << "the preset was never built";
    }

    vokhost::Host host;
    std::unique_ptr<vokhost::Module> module;
    std::unique_ptr<MidiSynth> synth;
    std::unique_ptr<InstrumentLoader> loader;
    velmora::formats::LoadedBank sine;
    std::string dir;
};

TEST_F(LoadOnDemandTest, NotesOnAPresetNotBuiltAreSkippedWithoutWaitingAndItPlaysOnceBuilt) {
    CountingBuilder builder;
    MidiInstrument instrument;
    MidiInstrument::Slot &first = instrument.offer(0, 0, builder);
    MidiInstrument::Slot &other = instrument.offer(0, 5, builder);
    VOK_Object *bank = sineBank();

    // Given to a channel, the preset is asked for once, however many notes come.
    synth->setInstrument(0, &instrument);
    EXPECT_EQ(first.state(), MidiInstrument::Slot::REQUESTED);
    EXPECT_EQ(builder.wakes.load(), 1);
    allocation_counter::start();
    const long before = allocation_counter::calls();
    synth->handle(message(MidiMessage::NOTE_ON, 0, 69, 100));
    synth->handle(message(MidiMessage::NOTE_ON, 0, 72, 100));
    synth->render(256);
    allocation_counter::stop();
    EXPECT_EQ(allocation_counter::calls() - before, 0);
    EXPECT_EQ(synth->activeVoices(), 0);
    EXPECT_EQ(builder.wakes.load(), 1);

    ASSERT_TRUE(first.take());
    first.publish(bank);
    EXPECT_GT(note(0, 69), 0.01);
    EXPECT_EQ(first.ticket(), 1u);  // the builder takes the oldest request first

    // A program change to a preset not built asks for it; its notes wait
    // for nothing, and a failed build stays silent and is not asked for again.
    allocation_counter::start();
    const long beforeChange = allocation_counter::calls();
    synth->handle(message(MidiMessage::PROGRAM, 0, 5));
    EXPECT_LT(note(0, 69), 1e-6);
    allocation_counter::stop();
    EXPECT_EQ(allocation_counter::calls() - beforeChange, 0);
    EXPECT_EQ(other.state(), MidiInstrument::Slot::REQUESTED);
    EXPECT_EQ(other.ticket(), 2u);
    EXPECT_EQ(builder.wakes.load(), 2);
    ASSERT_TRUE(other.take());
    other.fail();
    synth->handle(message(MidiMessage::PROGRAM, 0, 5));
    EXPECT_LT(note(0, 69), 1e-6);
    EXPECT_EQ(builder.wakes.load(), 2);

    synth->handle(message(MidiMessage::PROGRAM, 0, 0));
    EXPECT_GT(note(0, 69), 0.01);
}

TEST_F(LoadOnDemandTest, TheLoaderThreadBuildsWhatIsAskedForWhileThePlayerRendersAndReportsAFailure) {
    const std::string path = font();
    loader = std::make_unique<InstrumentLoader>(host);
    loader->setQuiet(true);
    loader->setOnDemand(true);
    const MidiInstrument &instrument = loader->instrument(path);
    const MidiInstrument::Slot *piano = instrument.preset(0, 0, 0, false);
    const MidiInstrument::Slot *organ = instrument.preset(0, 0, 19, false);
    const MidiInstrument::Slot *strings = instrument.preset(0, 0, 48, false);
    ASSERT_NE(piano, nullptr);
    ASSERT_NE(organ, nullptr);
    ASSERT_NE(strings, nullptr);
    EXPECT_EQ(piano->state(), MidiInstrument::Slot::IDLE);  // listed, nothing built

    synth->setInstrument(0, &instrument);
    renderUntilSettled(*piano);
    EXPECT_EQ(piano->state(), MidiInstrument::Slot::READY);
    EXPECT_GT(note(0, 60), 0.002);
    EXPECT_EQ(organ->state(), MidiInstrument::Slot::IDLE);  // never asked for
    {
        // The bank comes with its sends and curves, those a build before
        // playing gives it.
        InstrumentLoader before(host);
        before.setQuiet(true);
        const velmora::MidiFile song;
        const MidiInstrument &built = before.instrument(TIMGM6MB, &song);
        const MidiInstrument::Sends a = instrument.sends(0, 0, 0, false), b = built.sends(0, 0, 0, false);
        EXPECT_GT(b.reverb + b.chorus, 0.0f);
        EXPECT_EQ(a.reverb, b.reverb);
        EXPECT_EQ(a.chorus, b.chorus);
        EXPECT_EQ(a.scale, b.scale);
        const velmora::ChannelCurves *ours = piano->curves(), *theirs = built.curvesOf(built.find(0, 0, 0, false));
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(theirs, nullptr);
        EXPECT_EQ(ours->velocityGain, theirs->velocityGain);
        EXPECT_EQ(ours->constantPowerPan, theirs->constantPowerPan);
        EXPECT_LT(theirs->velocityGain[64], 1.0f);  // a curve of its own
    }

    synth->handle(message(MidiMessage::PROGRAM, 0, 19));
    renderUntilSettled(*organ);
    EXPECT_GT(note(0, 60), 0.002);
    EXPECT_TRUE(loader->takeFailures().empty());

    // The font cut short under the loader: the next preset's samples are
    // gone. Its build fails and is reported; what was built plays on.
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
    synth->handle(message(MidiMessage::PROGRAM, 0, 48));
    renderUntilSettled(*strings);
    EXPECT_EQ(strings->state(), MidiInstrument::Slot::FAILED);
    EXPECT_LT(note(0, 60), 1e-6);
    const std::vector<std::string> failures = loader->takeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "sf2: cannot read " + path +
                               ": the sample data is cut short or cannot be read (bank 0 program 48 stays silent)");
    synth->handle(message(MidiMessage::PROGRAM, 0, 19));
    EXPECT_GT(note(0, 60), 0.002);
}

// Stopped while a build runs, the loader abandons it and deletes what it
// had made (the fixture checks that no object is left).
TEST_F(LoadOnDemandTest, StoppingTheLoaderInTheMiddleOfABuildLeavesNothingBehind) {
    loader = std::make_unique<InstrumentLoader>(host);
    loader->setQuiet(true);
    loader->setOnDemand(true);
    const MidiInstrument &instrument = loader->instrument(font());
    for (int program = 0; program < 128; ++program) {
        synth->setInstrument(0, &instrument);
        synth->handle(message(MidiMessage::PROGRAM, 0, program));
    }
    synth->render(256);
    loader->stopLoading();
    synth.reset();
    loader.reset();
}

// Before playing (velmora render), a song's presets are built and no others.
TEST_F(LoadOnDemandTest, ABuildBeforePlayingMakesTheSongsPresetsOnly) {
    velmora::MidiFile song;
    for (const MidiMessage &m : {message(MidiMessage::PROGRAM, 1, 40), message(MidiMessage::NOTE_ON, 1, 60, 100),
                                 message(MidiMessage::NOTE_ON, 0, 60, 100)}) {
        velmora::MidiEvent e;
        e.message = m;
        song.events.push_back(e);
    }
    loader = std::make_unique<InstrumentLoader>(host);
    loader->setQuiet(true);
    const MidiInstrument &instrument = loader->instrument(font(), &song);
    EXPECT_NE(instrument.find(0, 0, 0, false), nullptr);
    EXPECT_NE(instrument.find(0, 0, 40, false), nullptr);
    EXPECT_NE(instrument.find(0, 0, 0, true), nullptr);  // channel 10 starts on kit 0
    EXPECT_EQ(instrument.preset(0, 0, 19, false), nullptr);
    EXPECT_EQ(instrument.preset(0, 0, 41, false), nullptr);
}

}  // namespace
