// Sample data is stored once: the waveforms a bank plays a sample through
// (one per key where key tracking is not 100 cents, one per tuning) and the
// banks of several presets of one SoundFont share its frames, while every
// note keeps its pitch. And instruments of many zones load in time linear
// in their size.
#include "FormatsTestSupport.h"

#include <chrono>
#include <set>

#include "vokhost/NumberArray.h"

namespace {

using velmora::formats::BankBuilder;
using velmora::formats::LoadedBank;
using velmora::formats::Sf2Loader;

constexpr double SINE_HZ = 441.0;

// Sanitizers make everything several times slower, the quadratic walks too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double LINEAR_LOAD_BOUND = 90.0;
#else
constexpr double LINEAR_LOAD_BOUND = 30.0;
#endif

class SampleSharingTest : public FormatsTest {
protected:
    // Bytes of sample data the waveforms hold between them, each block once.
    size_t distinctBytes(const std::vector<VOK_Object *> &waveforms) {
        std::set<const float *> seen;
        size_t bytes = 0;
        for (VOK_Object *w : waveforms) {
            const auto *a = static_cast<const VOK_FloatArray *>(vokhost::call(w, "getSampleData").o);
            if (a != nullptr && seen.insert(a->elements).second) bytes += a->numElements * sizeof(float);
        }
        return bytes;
    }

    // The pitch a note sounds at, in Hz.
    double pitchOf(int note, int velocity, double expected) {
        const int key = start(note, velocity);
        const std::vector<float> left = channel(render(0.5), 0);
        noteOff(key);
        vokhost::call(player, "resetVoices");
        return peakHz(slice(left, 0.05, 0.5), expected / 1.1, expected * 1.1);
    }

    // A font of one looped sine sample, root key 60, played by two zones
    // over every key: soft notes with scaleTuning 50 and a fine tune,
    // loud ones with scaleTuning 0 and a coarse tune.
    void writeScaleTuningFont(const std::string &file) {
        Sf2Writer w;
        Sf2Writer::Sample s;
        s.name = "sine";
        s.data = pcm16(sine(SINE_HZ, 1.0));
        s.loopStart = 4410;
        s.loopEnd = 4410 + 22000;  // whole periods of the sine
        w.samples = {s};
        w.zones = {
            {0, {{44, 0x3f00}, {56, 50}, {52, 30}, {54, 1}}},  // velocities 0..63
            {0, {{44, 0x7f40}, {56, 0}, {51, 2}, {54, 1}}},    // velocities 64..127
        };
        w.write(file);
    }

    static size_t frameBytes(double seconds) { return static_cast<size_t>(seconds * RATE) * sizeof(float); }
};

// Before, each key of a zone with scaleTuning got a copy of the sample: 256
// copies here, 128 MB of data for one 1 s sample.
TEST_F(SampleSharingTest, KeyTrackingAndTuningsShareOneCopyOfTheSample) {
    writeScaleTuningFont(path("scale.sf2"));
    loadSf2(path("scale.sf2"), 0, 0);
    EXPECT_GT(loaded.waveforms.size(), 128u);
    EXPECT_EQ(distinctBytes(loaded.waveforms), frameBytes(1.0));

    const struct {
        int key, velocity;
        double semitones;  // above the sample's own pitch
    } cases[] = {
        {60, 40, 0.3},  {36, 40, -12 + 0.3},        {101, 40, 20.5 + 0.3},
        {60, 100, 2.0}, {24, 100, 2.0},             {127, 100, 2.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key) + " velocity " + std::to_string(c.velocity));
        const double hz = SINE_HZ * std::pow(2.0, c.semitones / 12.0);
        EXPECT_NEAR(cents(pitchOf(c.key, c.velocity, hz), hz), 0.0, 1.0);
    }
}

TEST_F(SampleSharingTest, SfzKeyTrackingAndTunesShareOneCopyOfEachSample) {
    writeWav(path("a.wav"), sine(SINE_HZ, 1.0));
    writeWav(path("b.wav"), sine(SINE_HZ, 0.5));
    writeFile(path("i.sfz"), R"(<group> pitch_keycenter=60 loop_mode=loop_continuous loop_start=4410 loop_end=26410
<region> sample=a.wav lokey=0 hikey=63 pitch_keytrack=30 tune=-20
<region> sample=a.wav lokey=64 hikey=127 pitch_keytrack=0 tune=15
<region> sample=b.wav lokey=0 hikey=127 lovel=1 hivel=10 pitch_keytrack=150
)");
    loadSfz(path("i.sfz"));
    EXPECT_GT(loaded.waveforms.size(), 128u);
    EXPECT_EQ(distinctBytes(loaded.waveforms), frameBytes(1.0) + frameBytes(0.5));

    const struct {
        int key;
        double semitones;
    } cases[] = {{60, -0.2}, {40, -6 - 0.2}, {63, 0.9 - 0.2}, {64, 0.15}, {120, 0.15}};
    for (const auto &c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        const double hz = SINE_HZ * std::pow(2.0, c.semitones / 12.0);
        EXPECT_NEAR(cents(pitchOf(c.key, 100, hz), hz), 0.0, 1.0);
    }
}

// Presets loaded through one Font share the frames of the samples they both
// play; each bank's waveforms keep them alive, and a waveform given new data
// by a script lets go of them without touching the others'.
TEST_F(SampleSharingTest, PresetsOfOneFontShareFramesThatOutliveEachBank) {
    writeScaleTuningFont(path("scale.sf2"));
    Sf2Loader::Font font(path("scale.sf2"), [](const std::string &) {});
    LoadedBank first = font.load(*host, 0, 0);
    loaded = font.load(*host, 0, 0);
    std::vector<VOK_Object *> both = first.waveforms;
    both.insert(both.end(), loaded.waveforms.begin(), loaded.waveforms.end());
    EXPECT_EQ(distinctBytes(both), frameBytes(1.0));

    VOK_Object *renewed = first.waveforms.front();
    vokhost::call(renewed, "alloc", {1, 100});
    EXPECT_EQ(distinctBytes(loaded.waveforms), frameBytes(1.0));
    EXPECT_EQ(distinctBytes({renewed}), 100 * sizeof(float));
    BankBuilder::release(*host, first);

    const double hz = SINE_HZ * std::pow(2.0, 2.0 / 12.0);
    EXPECT_NEAR(cents(pitchOf(60, 100, hz), hz), 0.0, 1.0);
}

TEST_F(SampleSharingTest, ArraysShowingOneBlockWriteThroughItAndLetGoOnResize) {
    auto *a = dynamic_cast<vokhost::FloatArray *>(host->newObject("FloatArray"));
    auto *b = dynamic_cast<vokhost::FloatArray *>(host->newObject("FloatArray"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto block = std::make_shared<std::vector<float>>(std::vector<float>{1, 2, 3, 4});
    const std::weak_ptr<std::vector<float>> watch = block;
    a->share(block);
    b->share(block);
    block.reset();
    ASSERT_EQ(a->numElements, 4u);
    EXPECT_EQ(a->elements, b->elements);
    a->elements[0] = 10;
    EXPECT_EQ(b->elements[0], 10);

    // Shrinking keeps showing the block; growing copies what is shown.
    ASSERT_EQ(b->vokArrayRealloc(2, 0, 0, 0), 1u);
    EXPECT_EQ(b->elements, a->elements);
    ASSERT_EQ(b->vokArrayRealloc(6, 0, 0, 0), 1u);
    EXPECT_NE(b->elements, a->elements);
    EXPECT_EQ(std::vector<float>(b->elements, b->elements + 6), (std::vector<float>{10, 2, 0, 0, 0, 0}));
    b->elements[1] = 20;
    EXPECT_EQ(a->elements[1], 2);

    host->hostDeleteObject(b);
    EXPECT_FALSE(watch.expired());
    ASSERT_EQ(a->vokArrayAlloc(3, 0, 0, 0), 1u);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(std::vector<float>(a->elements, a->elements + 3), (std::vector<float>{0, 0, 0}));
    host->hostDeleteObject(a);
}

// Instruments of many zones. Appending a zone walked the bank's list, a zone
// deleted searched every live zone, and off_by chains were followed from
// every region: 100,000 regions took a minute to load and free, a chain of
// 20,000 off_by links half a minute. The bound is far above what a linear
// load takes (about a second, several under the sanitizers) and far below
// what the quadratic one took (70 s in the release build).
TEST_F(SampleSharingTest, ManyRegionsLoadAndGoInTimeLinearInTheirNumber) {
    writeWav(path("s.wav"), sine(SINE_HZ, 0.01));
    const struct {
        const char *what;
        int regions;
        const char *format;  // of region i, given i % 128, i + 1 and i + 2
    } cases[] = {
        {"regions", 100000, "<region> sample=s.wav key=%d\n"},
        {"off_by chain", 20000, "<region> sample=s.wav key=%d group=%d off_by=%d\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        char line[128];
        for (int i = 0; i < c.regions; ++i) {
            std::snprintf(line, sizeof line, c.format, i % 128, i + 1, i + 2);
            text += line;
        }
        writeFile(path("many.sfz"), text);
        const auto begin = std::chrono::steady_clock::now();
        loadSfz(path("many.sfz"));
        EXPECT_EQ(vokhost::call(loaded.bank, "getNumSamples").i, c.regions);
        BankBuilder::release(*host, loaded);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_LT(seconds, LINEAR_LOAD_BOUND);
    }
}

}  // namespace
