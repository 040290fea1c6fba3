// Loop seams: a sine looped over whole periods through each importer. At
// an area's end the engine holds the last frame, so a loop placed one
// frame off either way shows as a kink or a jump at every wrap; placed
// right, the wraps change the signal no more than its ordinary steps do.
#include "FormatsTestSupport.h"

namespace {

constexpr double HZ = 441.0;            // 100 frames a period
constexpr uint32_t LOOP_START = 4400;   // 44 periods
constexpr uint32_t LOOP_END = 8800;     // the frame after the loop: it repeats the start

class LoopSeamTest : public FormatsTest, public ::testing::WithParamInterface<const char *> {
protected:
    void load() {
        const std::vector<float> s = sine(HZ, 0.5);
        if (std::string(GetParam()) == "sfz") {
            writeWav(path("sine.wav"), s);
            writeFile(path("sine.sfz"), "<region> sample=sine.wav pitch_keycenter=60 loop_mode=loop_continuous loop_start=" +
                                            std::to_string(LOOP_START) + " loop_end=" + std::to_string(LOOP_END - 1) + "\n");
            loadSfz(path("sine.sfz"));
        } else {
            Sf2Writer w;
            Sf2Writer::Sample sample;
            sample.name = "sine";
            sample.data = pcm16(s);
            sample.loopStart = LOOP_START;
            sample.loopEnd = LOOP_END;
            w.samples = {sample};
            w.zones = {{0, {{54, 1}}}};
            w.write(path("sine.sf2"));
            loadSf2(path("sine.sf2"), 0, 0);
        }
    }

    // The largest first and second differences of a stretch of output.
    static std::pair<double, double> steps(const std::vector<float> &x) {
        double d1 = 0, d2 = 0;
        for (size_t i = 2; i < x.size(); ++i) {
            d1 = std::max(d1, std::fabs(static_cast<double>(x[i]) - x[i - 1]));
            d2 = std::max(d2, std::fabs(static_cast<double>(x[i]) - 2.0 * x[i - 1] + x[i - 2]));
        }
        return {d1, d2};
    }
};

TEST_P(LoopSeamTest, WrapsAreNoLargerThanTheSineOwnSteps) {
    load();
    // Output amplitude of the sample's 0.5 on each side: half of it under
    // SFZ's linear pan law, 1/sqrt(2) of it under SoundFont's constant power.
    const double amplitude = std::string(GetParam()) == "sfz" ? 0.25 : 0.5 * std::sqrt(0.5), w = 2 * M_PI * HZ / RATE;
    // At the root key the loop plays frame by frame: every wrap must be
    // as smooth as the sine itself (four wraps in the second measured).
    start(60);
    const std::pair<double, double> root = steps(slice(channel(render(1.2), 0), 0.05, 1.2));
    EXPECT_LT(root.first, 1.01 * amplitude * w);
    EXPECT_LT(root.second, 1.2 * amplitude * w * w + 1e-4);

    // Transposed, positions fall between frames; the held last frame may
    // add up to one source frame's change at a wrap, never more.
    vokhost::call(player, "allNotesOff");
    render(0.1);
    const double ratio = std::pow(2.0, 7 / 12.0);
    start(67);
    const std::vector<float> up = slice(channel(render(1.2), 0), 0.05, 1.2);
    EXPECT_LT(steps(up).first, (ratio + 1.0) * amplitude * w * 1.01);
    EXPECT_NEAR(peakHz(up, 500, 800), HZ * ratio, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Importers, LoopSeamTest, ::testing::Values("sfz", "sf2"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

}  // namespace
