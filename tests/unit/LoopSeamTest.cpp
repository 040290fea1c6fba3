// Loops that hold whole cycles of a sine play as one continuous sine: at
// the end of an area the interpolation reads on into the area that plays
// next (the same one repeating, or another one the program goes on or
// jumps to), in the resampling paths and in the timestretch's grains.
// Each case renders such a loop at its own pitch and transposed, measures
// the THD+N of the output and looks for isolated ticks.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"

namespace {

constexpr int32_t PERIOD = 100;  // frames per cycle of the sine: 480 Hz at 48 kHz
constexpr int32_t WAVE_FRAMES = 48000;
constexpr uint32_t RENDER_FRAMES = 72000;
// The start (its ramp-in) is left out of the measurement.
constexpr uint32_t SETTLE_FRAMES = 2048;
constexpr double PI = 3.14159265358979323846;

// How a tone came out: THD+N against the sine that fits it best, and the
// frames whose error stands out from the error around them.
struct Tone {
    double thdn = 0.0;  // dB
    int ticks = 0;
    uint32_t firstTick = 0;
};

// Fits a sine of f cycles per frame to each short segment of x (its
// amplitude and phase) and measures what the fits leave.
Tone measure(const std::vector<float> &x, double f) {
    constexpr uint32_t SEGMENT = 512;
    std::vector<double> err(x.size(), 0.0);
    double signal = 0.0, noise = 0.0;
    const double w = 2.0 * PI * f;
    for (uint32_t s = SETTLE_FRAMES; s + SEGMENT <= x.size(); s += SEGMENT) {
        double ss = 0.0, sc = 0.0, cc = 0.0, ys = 0.0, yc = 0.0;
        for (uint32_t k = s; k < s + SEGMENT; ++k) {
            const double sn = std::sin(w * k), cs = std::cos(w * k);
            ss += sn * sn;
            sc += sn * cs;
            cc += cs * cs;
            ys += x[k] * sn;
            yc += x[k] * cs;
        }
        const double det = ss * cc - sc * sc;
        const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        for (uint32_t k = s; k < s + SEGMENT; ++k) {
            const double fit = a * std::sin(w * k) + b * std::cos(w * k);
            err[k] = x[k] - fit;
            signal += fit * fit;
            noise += err[k] * err[k];
        }
    }
    Tone tone;
    tone.thdn = 10.0 * std::log10(noise / signal);
    // A tick: an error above -80 dB of the full scale and four times any
    // error 8 to 64 frames either side of it.
    const uint32_t end = static_cast<uint32_t>(x.size()) / SEGMENT * SEGMENT;
    for (uint32_t i = SETTLE_FRAMES + 64; i + 64 < end; ++i) {
        const double e = std::fabs(err[i]);
        if (e < 1e-4) continue;
        double around = 0.0;
        for (uint32_t d = 8; d <= 64; ++d) around = std::fmax(around, std::fmax(std::fabs(err[i - d]), std::fabs(err[i + d])));
        if (e > 4.0 * around) {
            if (tone.ticks++ == 0) tone.firstTick = i;
        }
    }
    return tone;
}

// The loop programs, over a sine that fades in over its first cycles:
// the whole waveform, then a loop over all of it after the fade; and an
// onset of 20 cycles, then two areas that continue the waveform, each
// played by its count, the second followed by a jump back to the first.
// Every area holds whole cycles, so every step between them is seamless.
enum class Program { WholeWave, OnsetAndJumps };

struct Case {
    Program program;
    int32_t channels;
    int32_t interpolation;  // STSAMPLE_INTERPOL_*
    int32_t note;           // 69 plays the waveform at its own pitch
    bool stretch;
};

std::string describe(const Case &c) {
    char text[128];
    std::snprintf(text, sizeof text, "%s, %s, %s, note %d%s",
                  c.program == Program::WholeWave ? "whole wave looped" : "onset and jumps",
                  c.channels == 1 ? "mono" : "stereo", c.interpolation != 0 ? "linear" : "none", c.note,
                  c.stretch ? ", timestretch" : "");
    return text;
}

class LoopSeamTest : public PlayerTest {
protected:
    // A sine at PERIOD frames a cycle that fades in over FADE frames, the
    // left side an eighth of a cycle on and the right side three eighths
    // (so that no area begins at a zero crossing); at 48 kHz, based on
    // 440 Hz, so that note 69 steps a frame a frame. Frames past the end of
    // an area that were read from its own start would find the fade.
    static constexpr int32_t FADE = 3 * PERIOD;
    VOK_Object *sineWave(int32_t channels) {
        VOK_Object *w = make("StWaveform");
        vokhost::call(w, "alloc", {channels, WAVE_FRAMES});
        auto *data = static_cast<VOK_FloatArray *>(vokhost::call(w, "getSampleData").o);
        for (int32_t i = 0; i < WAVE_FRAMES; ++i) {
            const double level = i < FADE ? static_cast<double>(i) / FADE : 1.0;
            for (int32_t ch = 0; ch < channels; ++ch)
                data->elements[i * channels + ch] =
                    static_cast<float>(level * std::sin(2.0 * PI * (i + (1 + 2 * ch) * PERIOD / 8.0) / PERIOD));
        }
        vokhost::call(w, "setSampleRate", {static_cast<float>(RATE)});
        vokhost::call(w, "setBaseFrequency", {440.0f});
        return w;
    }

    static void loops(VOK_Object *z, const std::vector<int32_t> &words) {
        auto *a = static_cast<VOK_IntArray *>(vokhost::call(z, "allocSampleLoops").o);
        a->vokArrayAlloc(static_cast<uint32_t>(words.size()), 0, 0, 0);
        for (size_t i = 0; i < words.size(); ++i) a->elements[i] = words[i];
    }

    // Renders the case; the worse side's measurement.
    Tone play(const Case &c) {
        VOK_Object *w = sineWave(c.channels);
        VOK_Object *z = zoneOf(w, WAVE_FRAMES);
        vokhost::call(z, "setInterpolType", {c.interpolation});
        const int32_t JMP = 0x10000000;
        if (c.program == Program::WholeWave) {
            loops(z, {4 * PERIOD, WAVE_FRAMES - 4 * PERIOD, 0});
        } else {
            vokhost::call(z, "setLen", {20 * PERIOD});
            loops(z, {20 * PERIOD, 48 * PERIOD, 2,  // twice
                      68 * PERIOD, 24 * PERIOD, 1,  // on into the next area
                      0, 0, JMP | 0});              // and back
        }
        // Tone frequency in cycles per output frame: the step the voice
        // takes, as it works it out. The steps transposed are a few bits
        // long, so that every position the voice adds up is exact and the
        // tone keeps its frequency (float positions round longer steps,
        // which moves the pitch a little wherever the position's exponent
        // changes; that is not what this test measures).
        VOK_FloatArray *table = freqTable();
        table->elements[76] = 440.0f * 105.0f / 64.0f;
        table->elements[62] = 440.0f * 43.0f / 64.0f;
        const float step = table->elements[c.note] / 440.0f;
        if (c.stretch) {
            // Static cycles of one period read the same phase in both
            // grains, so the grains give the sine whatever their weights;
            // the read position moves at half the speed.
            vokhost::call(z, "setEnableTimestretch", {1});
            vokhost::call(z, "setEnableStaticCyclelen", {1});
            vokhost::call(z, "setTimestretchGranularity", {PERIOD});
            vokhost::call(z, "setTimestretch", {0.5f});
        }
        VOK_Object *p = player(1, table);
        vokhost::call(p, "setDefaultMixRate", {static_cast<float>(RATE)});
        play(p, z, c.note);
        const std::vector<float> out = render(p, RENDER_FRAMES);
        Tone worst;
        worst.thdn = -HUGE_VAL;
        for (int side = 0; side < 2; ++side) {
            std::vector<float> x(RENDER_FRAMES);
            for (uint32_t i = 0; i < RENDER_FRAMES; ++i) x[i] = out[2 * i + side];
            const Tone t = measure(x, static_cast<double>(step) / PERIOD);
            if (t.thdn > worst.thdn) worst.thdn = t.thdn;
            if (t.ticks > worst.ticks) worst = Tone{worst.thdn, t.ticks, t.firstTick};
        }
        destroy(p);
        destroy(table);
        destroy(z);
        destroy(w);
        return worst;
    }
    using PlayerTest::play;
};

TEST_F(LoopSeamTest, PerfectLoopsPlayAsOneSine) {
    std::vector<Case> cases;
    for (bool stretch : {false, true})
        for (Program program : {Program::WholeWave, Program::OnsetAndJumps})
            for (int32_t channels : {1, 2})
                for (int32_t interpolation : {1, 0})
                    for (int32_t note : {69, 76, 62}) cases.push_back({program, channels, interpolation, note, stretch});
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c));
        const Tone t = play(c);
        std::printf("    %-52s THD+N %7.1f dB, %d ticks\n", describe(c).c_str(), t.thdn, t.ticks);
        EXPECT_EQ(t.ticks, 0) << "the first at frame " << t.firstTick;
        // Frames read at their own pitch come out as they are; linear
        // interpolation of a sine at 480 Hz leaves its images about 80 dB
        // down. The frames alone, transposed, jitter in time.
        if (c.note == 69 || c.interpolation != 0)
            EXPECT_LT(t.thdn, -75.0);
        else
            EXPECT_LT(t.thdn, -30.0);
    }
}

}  // namespace
