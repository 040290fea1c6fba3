// SandeTukeyFFT: block-wise magnitude spectra of interleaved sample data
// through a radix-2 decimation-in-frequency FFT. The sine table, the
// bit-reversal table and the work buffers are process-wide and fixed at the
// largest size, so a transform allocates nothing.
#ifndef VELMORA_MODEL_SANDETUKEYFFT_H
#define VELMORA_MODEL_SANDETUKEYFFT_H

#include <cstdint>

class SandeTukeyFFT {
public:
    static constexpr uint32_t MIN_LOG2_SIZE = 1;
    static constexpr uint32_t MAX_LOG2_SIZE = 14;
    static constexpr uint32_t MAX_SIZE = 1u << MAX_LOG2_SIZE;

    // Where the frames come from: numElements floats interleaved by frame,
    // numChannels per frame (a trailing partial frame does not count).
    struct Input {
        const float *samples;
        uint32_t numElements;
        uint32_t numChannels;
    };

    // Writes numBlocks blocks of numChannels x N/2 values each, N being
    // 2^log2Size (1 to 14): block b is centred at centerFrame + b x frameStep
    // and starts at out[b x numChannels x N/2]; within a block the channels
    // follow one another, each as its largest non-DC magnitude followed by
    // the magnitudes of bins 1 to N/2 - 1. The caller has checked that out
    // holds numBlocks x numChannels x N/2 values. Runs are serialised, since
    // they share the work buffers.
    static void spectrogram(const Input &input, float *out, uint32_t numBlocks, uint32_t log2Size, int32_t frameStep,
                            int32_t centerFrame);
};

#endif
