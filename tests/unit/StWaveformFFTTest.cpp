// StWaveform's sandeTukeyFFT: block spectra written into a FloatArray.
#include <cmath>
#include <limits>
#include <random>

#include "ModuleFixture.h"

namespace {

// Marks elements that were not written. It differs from 0, so a block written as silence can be
// told from one that was skipped, and 7.5 is exact in a float, so == is reliable.
constexpr float kUntouched = 7.5f;
const double kPi = 3.141592653589793;

class StWaveformFFTTest : public ModuleTest {
protected:
    // A waveform holding the given interleaved frames.
    VOK_Object *wave(int32_t channels, const std::vector<float> &samples) {
        // The sample count should be a multiple of channels: the division drops a remainder, while
        // the copy below still writes every sample.
        VOK_Object *w = make("StWaveform");
        callI(w, "alloc", {channels, static_cast<int>(samples.size() / channels)});
        auto *data = static_cast<VOK_FloatArray *>(vokhost::call(w, "getSampleData").o);
        std::copy(samples.begin(), samples.end(), data->elements);
        return w;
    }

    // An output array of n elements, all kUntouched.
    VOK_FloatArray *output(uint32_t n) {
        auto *out = static_cast<VOK_FloatArray *>(make("FloatArray"));
        out->vokArrayAlloc(n, 0, 0, 0);
        std::fill(out->elements, out->elements + n, kUntouched);
        return out;
    }

    static std::vector<float> values(const VOK_FloatArray *out) {
        return std::vector<float>(out->elements, out->elements + out->numElements);
    }

    // Block b is centred on frame centre + b * step and covers N = 2^log2Size frames from N/2
    // before that point. With N = 16, centre 8 and step 16 the first two blocks are frames 0..15
    // and 16..31.
    static void fft(VOK_Object *w, VOK_Object *out, int ignored, int blocks, int log2Size, int step, int centre) {
        vokhost::call(w, "sandeTukeyFFT", {out, ignored, blocks, log2Size, step, centre});
    }

    // The signal makes bin full cycles in every n frames and may run longer than n, so any block
    // of n frames inside it has its peak at that bin.
    static std::vector<float> cosine(int frames, int bin, int n) {
        std::vector<float> s(frames);
        for (int m = 0; m < frames; ++m) s[m] = static_cast<float>(std::cos(2.0 * kPi * bin * m / n));
        return s;
    }

    static bool untouched(const VOK_FloatArray *out) {
        for (uint32_t i = 0; i < out->numElements; ++i)
            if (out->elements[i] != kUntouched) return false;
        return true;
    }
};

TEST_F(StWaveformFFTTest, SizesOutsideOneToFourteenWriteNothing) {
    VOK_Object *w = wave(1, cosine(64, 2, 16));
    VOK_FloatArray *out = output(64);
    // 0 and 15 are the nearest sizes outside the range; the negative and very large ones must be
    // rejected before they are used to compute a block length.
    for (int log2Size : {0, 15, -1, 31, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(log2Size);
        fft(w, out, 0, 2, log2Size, 16, 32);
        EXPECT_TRUE(untouched(out));
    }
    destroy(w);
    destroy(out);
}

TEST_F(StWaveformFFTTest, TwoPointBlocksWriteTheMagnitudeOfBinOne) {
    VOK_Object *w = wave(1, {1.0f, -1.0f, 0.5f, 0.5f});
    // Two-point blocks yield N/2 = 1 value each, so two blocks fill elements 0 and 1 and the third
    // shows that writing stops there. That single value is slot 0, which carries the maximum
    // instead of the DC bin.
    VOK_FloatArray *out = output(3);
    fft(w, out, 0, 2, 1, 2, 1);
    // Window weight 0.33: |0.33 - (-0.33)| and |0.165 - 0.165|.
    EXPECT_NEAR(out->elements[0], 0.66f, 1e-6);
    EXPECT_NEAR(out->elements[1], 0.0f, 1e-6);
    EXPECT_EQ(out->elements[2], kUntouched);
    destroy(w);
    destroy(out);
}

TEST_F(StWaveformFFTTest, CosineAtBinTwoPeaksThereAndInTheMaximumSlot) {
    VOK_Object *w = wave(1, cosine(16, 2, 16));
    VOK_FloatArray *out = output(8);
    fft(w, out, 0, 1, 4, 0, 8);
    const std::vector<float> v = values(out);
    // A unit cosine puts N/2 = 8 into its bin, and the window weight of 0.33 at this size makes
    // that 2.64. Slot 0 repeats it as the block's maximum.
    EXPECT_NEAR(v[0], 2.64f, 1e-5);  // bin 14 mirrors bin 2
    EXPECT_NEAR(v[2], 2.64f, 1e-5);
    for (int bin : {1, 3, 4, 5, 6, 7}) EXPECT_NEAR(v[bin], 0.0f, 1e-5) << bin;
    destroy(w);
    destroy(out);
}

// The maximum runs over every non-DC bin, also the Nyquist bin that is not
// written itself.
TEST_F(StWaveformFFTTest, MaximumCountsTheBinsThatAreNotWritten) {
    std::vector<float> alternating(16);
    for (int m = 0; m < 16; ++m) alternating[m] = m % 2 == 0 ? 1.0f : -1.0f;
    VOK_Object *w = wave(1, alternating);
    VOK_FloatArray *out = output(8);
    fft(w, out, 0, 1, 4, 0, 8);
    // The alternating signal lies wholly in bin 8, which has no slot among the eight written. Its
    // 16 * 0.33 = 5.28 shows up only as the maximum.
    EXPECT_NEAR(out->elements[0], 16 * 0.33f, 1e-5);
    for (int bin = 1; bin < 8; ++bin) EXPECT_NEAR(out->elements[bin], 0.0f, 1e-5) << bin;
    destroy(w);
    destroy(out);
}

TEST_F(StWaveformFFTTest, ConstantSignalGivesAllZeroBlocks) {
    VOK_Object *w = wave(1, std::vector<float>(64, 0.75f));
    VOK_FloatArray *out = output(24);
    fft(w, out, 0, 3, 4, 16, 16);  // blocks over frames 8..23, 24..39, 40..55
    // A constant has energy in the DC bin alone. Slot 0 would read 16 * 0.33 * 0.75 = 3.96 if the
    // maximum included that bin.
    for (float v : values(out)) EXPECT_NEAR(v, 0.0f, 1e-6);
    destroy(w);
    destroy(out);
}

TEST_F(StWaveformFFTTest, MatchesADirectTransformOfTheWindowedBlock) {
    // A block that starts before frame 0 and runs past the last frame.
    const int n = 2048, frames = 1200, centre = 500;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> s(frames);
    for (float &x : s) x = uniform(random);
    VOK_Object *w = wave(1, s);
    VOK_FloatArray *out = output(n / 2);
    fft(w, out, 0, 1, 11, 0, centre);

    const double g = 0.0046f;
    std::vector<double> x(n, 0.0);
    for (int m = 0; m < n; ++m) {
        const int f = centre - n / 2 + m;
        // The integer division is part of the expected window: for n = 2048 the table phase is m /
        // 16 rounded down, so the weight moves in steps of 16 samples, from 0.0046 to about 0.0167
        // at m = 2047.
        const double weight = g + (1.0 - g) * std::sin(2.0 * kPi * static_cast<double>((static_cast<int64_t>(n) * m) / 32768) / 65536.0);
        if (f >= 0 && f < frames) x[m] = weight * s[f];
    }
    std::vector<double> mag(n);
    for (int q = 0; q < n; ++q) {
        double re = 0.0, im = 0.0;
        for (int m = 0; m < n; ++m) {
            // Reducing q * m modulo n while still an integer keeps the angle within one turn, so
            // the reference loses no precision at high bins.
            const double a = -2.0 * kPi * static_cast<double>((static_cast<int64_t>(q) * m) % n) / n;
            re += x[m] * std::cos(a);
            im += x[m] * std::sin(a);
        }
        mag[q] = std::sqrt(re * re + im * im);
    }
    // Skips DC but runs on through the Nyquist bin and the mirrored upper half, matching what slot
    // 0 is expected to cover.
    const double maximum = *std::max_element(mag.begin() + 1, mag.end());
    const double tolerance = 1e-4 * maximum;
    EXPECT_NEAR(out->elements[0], maximum, tolerance);
    for (int q = 1; q < n / 2; ++q) ASSERT_NEAR(out->elements[q], mag[q], tolerance) << "bin " << q;
    destroy(w);
    destroy(out);
}

TEST_F(StWaveformFFTTest, LargestSizeWritesHalfABlock) {
    const int n = 16384;
    VOK_Object *w = wave(1, cosine(n, 100, n));
    VOK_FloatArray *out = output(n / 2 + 1);
    fft(w, out, 0, 1, 14, 0, n / 2);
    const std::vector<float> v = values(out);
    // The search starts behind slot 0, since that slot holds the same value as the peak and
    // max_element returns the first of equals.
    EXPECT_EQ(std::max_element(v.begin() + 1, v.begin() + n / 2) - v.begin(), 100);
    EXPECT_EQ(v[0], v[100]);
    EXPECT_EQ(v[n / 2], kUntouched);
    destroy(w);
    destroy(out);
}

TEST_F(StWaveformFFTTest, TooSmallOutputWritesNoBlockAtAll) {
    VOK_Object *w = wave(1, cosine(64, 2, 16));
    struct Case {
        int blocks, log2Size;
        uint32_t capacity;
    };
    // A block needs 2^log2Size / 2 elements per channel, so the first case asks for 2 * 8 = 16
    // with 15 available and the last for 8192 with 8191.
    const Case refused[] = {
        {2, 4, 15},
        {-1, 4, 64},        // block count taken unsigned
        {524288, 14, 64},   // 8192 x 2^19 wraps to 0 in 32 bits
        {1, 14, 8191},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks of 2^" << c.log2Size << " into " << c.capacity);
        VOK_FloatArray *out = output(c.capacity);
        fft(w, out, 0, c.blocks, c.log2Size, 0, 8);
        EXPECT_TRUE(untouched(out));
        destroy(out);
    }
    // Exactly 2 * 8 elements are enough, so the size check must accept equality.
    VOK_FloatArray *exact = output(16);
    fft(w, exact, 0, 2, 4, 16, 8);
    EXPECT_NEAR(exact->elements[2], 2.64f, 1e-5);
    EXPECT_NEAR(exact->elements[8 + 2], 2.64f, 1e-5);
    destroy(exact);
    VOK_FloatArray *none = output(8);
    fft(w, none, 0, 0, 4, 16, 8);
    EXPECT_TRUE(untouched(none));
    destroy(none);
    destroy(w);
}

TEST_F(StWaveformFFTTest, BlocksOutsideTheDataAreZero) {
    VOK_Object *w = wave(1, cosine(32, 2, 16));
    struct Case {
        int step, centre;
    };
    // The first two cases touch the data's edges: centre -8 covers frames -16..-1 and centre 40
    // covers 32..47. The extreme ones catch 32-bit wrapping for the second block: the doubled
    // maximum would wrap to centre -2 and the doubled minimum to 0, and both would overlap real
    // samples and give non-zero bins.
    const Case cases[] = {
        {-100, -8},  // wholly before frame 0
        {100, 40},   // wholly after the last frame
        {std::numeric_limits<int>::max(), std::numeric_limits<int>::max()},
        {std::numeric_limits<int>::min(), std::numeric_limits<int>::min()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.centre << " step " << c.step);
        VOK_FloatArray *out = output(16);
        fft(w, out, 0, 2, 4, c.step, c.centre);
        for (float v : values(out)) EXPECT_EQ(v, 0.0f);
        destroy(out);
    }
    destroy(w);
}

TEST_F(StWaveformFFTTest, WithoutDataBlocksAreZeroAndWithoutChannelsNothingIsWritten) {
    VOK_Object *w = make("StWaveform");
    // A channel count without allocated samples still fixes the size of a block, so 2 * 8 zeros
    // are written. With 0 channels a block has no values and the output keeps its marker.
    vokhost::call(w, "setNumChannels", {1});
    VOK_FloatArray *out = output(16);
    fft(w, out, 0, 2, 4, 16, 8);
    for (float v : values(out)) EXPECT_EQ(v, 0.0f);
    destroy(out);
    vokhost::call(w, "setNumChannels", {0});
    callI(w, "alloc", {0, 16});
    out = output(16);
    fft(w, out, 0, 2, 4, 16, 8);
    EXPECT_TRUE(untouched(out));
    destroy(out);
    destroy(w);
}

TEST_F(StWaveformFFTTest, SecondArgumentIsIgnored) {
    VOK_Object *w = wave(1, cosine(64, 3, 16));
    VOK_FloatArray *reference = output(24);
    // Step 13 and centre 5 give overlapping blocks at frames -3..12, 10..25 and 23..38, so the
    // comparison also takes in a partly empty block. Equality is exact because the same
    // computation is repeated.
    fft(w, reference, 0, 3, 4, 13, 5);
    for (int ignored : {1, -1, 12345, std::numeric_limits<int>::min()}) {
        VOK_FloatArray *out = output(24);
        fft(w, out, ignored, 3, 4, 13, 5);
        EXPECT_EQ(values(out), values(reference)) << ignored;
        destroy(out);
    }
    destroy(reference);
    destroy(w);
}

// Changing the size in between must not leave a stale bit-reversal order.
TEST_F(StWaveformFFTTest, SizeChangesGiveTheSameResultsAsBefore) {
    VOK_Object *w = wave(1, cosine(64, 3, 16));
    VOK_FloatArray *first = output(8), *other = output(16), *again = output(8);
    fft(w, first, 0, 1, 4, 0, 20);
    fft(w, other, 0, 1, 5, 0, 20);
    fft(w, again, 0, 1, 4, 0, 20);
    EXPECT_EQ(values(again), values(first));
    // The weight at 32 points is 0.15, so the peak is 32 * 0.15 / 2 = 2.4.
    EXPECT_NEAR(other->elements[6], 32 * 0.15f / 2, 1e-4);  // bin 3 of 16 is bin 6 of 32
    destroy(first);
    destroy(other);
    destroy(again);
    destroy(w);
}

// Each block holds every channel's N/2 values, the channels one after the
// other; blocks are spaced by that amount and the size check counts it.
TEST_F(StWaveformFFTTest, StereoBlocksHoldBothChannelsInTurn) {
    // Different bins per channel make swapped or mixed channels visible.
    const std::vector<float> left = cosine(48, 2, 16), right = cosine(48, 3, 16);
    std::vector<float> interleaved;
    for (size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    VOK_Object *w = wave(2, interleaved);
    // Two blocks of two channels with 8 values each need 32 elements: 31 is refused outright, and
    // the 33 used below leaves the last one unwritten.
    VOK_FloatArray *small = output(31);
    fft(w, small, 0, 2, 4, 16, 8);
    EXPECT_TRUE(untouched(small));
    destroy(small);

    VOK_FloatArray *out = output(33);
    fft(w, out, 0, 2, 4, 16, 8);
    const std::vector<float> v = values(out);
    for (int block = 0; block < 2; ++block) {
        SCOPED_TRACE(block);
        const int o = block * 16;
        for (int bin = 0; bin < 8; ++bin) {
            EXPECT_NEAR(v[o + bin], bin == 0 || bin == 2 ? 2.64f : 0.0f, 1e-5) << "left " << bin;
            EXPECT_NEAR(v[o + 8 + bin], bin == 0 || bin == 3 ? 2.64f : 0.0f, 1e-5) << "right " << bin;
        }
    }
    EXPECT_EQ(v[32], kUntouched);
    destroy(out);
    destroy(w);
}

TEST_F(StWaveformFFTTest, AnOutputThatIsNotAFloatArrayIsIgnored) {
    VOK_Object *w = wave(1, cosine(16, 2, 16));
    VOK_Object *range = make("StRange");
    // Unlike the voice's render, a wrong or null output raises nothing here; the call just
    // returns.
    fft(w, range, 0, 1, 4, 0, 8);
    fft(w, nullptr, 0, 1, 4, 0, 8);
    EXPECT_FALSE(host->takeException().has_value());
    destroy(range);
    destroy(w);
}

// Channel counts far beyond the data (here from alloc(-1, ...)) are refused
// by the size check instead of reading past the samples.
TEST_F(StWaveformFFTTest, HugeChannelCountWritesNothing) {
    VOK_Object *w = make("StWaveform");
    callI(w, "alloc", {-1, 5});
    // 1024 elements would hold one 16-point block for up to 128 channels, so it is the channel
    // count that makes the block too large.
    VOK_FloatArray *out = output(1024);
    fft(w, out, 0, 1, 4, 0, 8);
    EXPECT_TRUE(untouched(out));
    destroy(out);
    destroy(w);
}

}  // namespace
