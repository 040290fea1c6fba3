/*
 * Turns interleaved samples into blocks of magnitude spectra. spectrogram takes the work mutex,
 * readies the sine and bit-reversal tables for the requested size, then runs analyse for each
 * channel of each block. analyse loads a windowed stretch of one channel into the work buffers,
 * has transform work on it in place, and writes the magnitudes in natural order. Tables and
 * buffers are shared, so the helpers rely on spectrogram holding the mutex.
 */
#include "model/SandeTukeyFFT.h"

#include <cmath>
#include <mutex>

namespace {

// One period of 65536 steps plus a quarter, so that cosine lookups
// (index + 16384) and the window never wrap.
constexpr uint32_t SINE_PERIOD = 65536;
constexpr uint32_t QUARTER = SINE_PERIOD / 4;
// The largest index analyse forms is 65535 + 16384 = 81919, the last entry.
constexpr uint32_t SINE_TABLE_SIZE = SINE_PERIOD + QUARTER;

float sineTable[SINE_TABLE_SIZE];
bool sineTableFilled = false;

int32_t bitReversal[SandeTukeyFFT::MAX_SIZE];
uint32_t bitReversalSize = 0;  // the N the table was built for; 0: none yet

float workRe[SandeTukeyFFT::MAX_SIZE];
float workIm[SandeTukeyFFT::MAX_SIZE];
float magnitudes[SandeTukeyFFT::MAX_SIZE];

// Held for a whole spectrogram call, so no other run can rebuild bitReversal for another N or
// overwrite the buffers midway.
std::mutex workMutex;

void fillSineTable() {
    if (sineTableFilled) return;
    for (uint32_t i = 0; i < SINE_TABLE_SIZE; ++i)
        sineTable[i] = static_cast<float>(std::sin(i * 6.283185307179586 * (1.0 / SINE_PERIOD)));
    sineTableFilled = true;
}

// Reverses the low log2Size bits of each index: with log2Size 3, 3 (011) maps to 6 (110). A repeat
// of the last size keeps the table.
void buildBitReversal(uint32_t log2Size) {
    const uint32_t n = 1u << log2Size;
    if (bitReversalSize == n) return;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t r = 0;
        for (uint32_t b = 0; b < log2Size; ++b) r |= ((i >> b) & 1u) << (log2Size - 1 - b);
        bitReversal[i] = static_cast<int32_t>(r);
    }
    bitReversalSize = n;
}

// Floor of the window; longer blocks get a lower one.
float windowFloor(uint32_t n) {
    if (n > 4096) return 0.0f;
    if (n > 2048) return 0.01f;
    if (n > 1024) return 0.0046f;
    if (n > 512) return 0.017f;
    if (n > 256) return 0.026f;
    if (n > 128) return 0.046f;
    if (n > 32) return 0.085f;
    if (n > 16) return 0.15f;
    return 0.33f;
}

// In-place radix-2 decimation in frequency; the result is the unnormalised
// forward DFT in bit-reversed order.
void transform(uint32_t n) {
    for (uint32_t span = n; span >= 2; span /= 2) {
        const uint32_t half = span / 2;
        // Divides evenly, as span is a power of two no larger than 16384: a span of 8 steps by
        // 8192, an eighth of a turn.
        const uint32_t angleStep = SINE_PERIOD / span;
        for (uint32_t j = 0; j < half; ++j) {
            const uint32_t a = j * angleStep;
            const double c = sineTable[(a + QUARTER) % SINE_PERIOD];
            const double s = sineTable[a % SINE_PERIOD];
            for (uint32_t l = j; l < n; l += span) {
                const uint32_t p = l + half;
                // Both differences are taken first, since the sums below overwrite element l.
                const float dRe = workRe[l] - workRe[p];
                const float dIm = workIm[l] - workIm[p];
                workRe[l] = workRe[l] + workRe[p];
                workIm[l] = workIm[l] + workIm[p];
                workRe[p] = static_cast<float>(dRe * c + dIm * s);
                workIm[p] = static_cast<float>(dIm * c - dRe * s);
            }
        }
    }
}

// Frames beyond this distance from the data lie wholly outside any block
// that could touch it, so clamping a centre there changes nothing.
constexpr int64_t FAR_AWAY = int64_t(1) << 40;

// One channel of one block: N/2 values into out.
void analyse(const SandeTukeyFFT::Input &input, uint32_t numFrames, uint32_t channel, int64_t centre,
             uint32_t log2Size, float *out) {
    const uint32_t n = 1u << log2Size;
    const uint32_t half = n / 2;
    const double base = windowFloor(n);
    if (centre > FAR_AWAY) centre = FAR_AWAY;
    if (centre < -FAR_AWAY) centre = -FAR_AWAY;
    const int64_t first = centre - half;
    for (uint32_t m = 0; m < n; ++m) {
        const int64_t frame = first + m;
        float value = 0.0f;
        if (frame >= 0 && frame < static_cast<int64_t>(numFrames)) {
            // Phase in 16.16 fixed point, a quarter period before 0.
            const uint32_t phase = m * 2u * n - (1u << 30);
            // At m = 0 the unsigned phase wraps to 3 x 2^30, so the index is 49152 + 16384 =
            // 65536, where the sine is about 0 and the weight is the floor.
            const float w = static_cast<float>(base + (1.0 - base) * sineTable[(phase >> 16) + QUARTER]);
            const float sample = input.samples[static_cast<size_t>(frame) * input.numChannels + channel];
            value = w * sample;
        }
        workRe[m] = value;
        workIm[m] = 0.0f;
    }
    transform(n);
    float maximum = 0.0f;
    for (uint32_t j = 1; j < n; ++j) {
        const float s = static_cast<float>(static_cast<double>(workRe[j]) * workRe[j] +
                                           static_cast<double>(workIm[j]) * workIm[j]);
        const float mag = static_cast<float>(std::sqrt(static_cast<double>(s)));
        // transform leaves bin bitReversal[j] at position j, so this restores natural order.
        // Position 0 is DC, which the loop skips; maximum still covers bin N/2, which gets no
        // output value of its own.
        magnitudes[bitReversal[j]] = mag;
        if (mag > maximum) maximum = mag;
    }
    out[0] = maximum;
    for (uint32_t j = 1; j < half; ++j) out[j] = magnitudes[j];
}

}  // namespace

void SandeTukeyFFT::spectrogram(const Input &input, float *out, uint32_t numBlocks, uint32_t log2Size,
                                int32_t frameStep, int32_t centerFrame) {
    if (log2Size < MIN_LOG2_SIZE || log2Size > MAX_LOG2_SIZE || input.numChannels == 0) return;
    std::lock_guard<std::mutex> guard(workMutex);
    fillSineTable();
    buildBitReversal(log2Size);
    const uint32_t half = (1u << log2Size) / 2;
    // Without samples no frame is in range, so the blocks come out as zeros.
    const uint32_t numFrames = input.samples != nullptr ? input.numElements / input.numChannels : 0;
    const size_t blockValues = static_cast<size_t>(input.numChannels) * half;
    for (uint32_t b = 0; b < numBlocks; ++b) {
        const int64_t centre = centerFrame + static_cast<int64_t>(b) * frameStep;
        // With 2 channels and N = 1024, blockValues is 1024: block 3 starts at out[3072] and its
        // second channel at out[3584].
        float *block = out + b * blockValues;
        for (uint32_t ch = 0; ch < input.numChannels; ++ch) analyse(input, numFrames, ch, centre, log2Size, block + ch * half);
    }
}
