// SoundWriter: writes interleaved float audio to a sound file block by
// block, as it is rendered. While it writes it can draw a progress line;
// when closed it can print the length and the peak and RMS level of each
// channel. The same samples always give the same bytes: no chunk with a
// time stamp is written. Failures throw SoundError naming the path.
//
// The file is written under a temporary name beside the path and renamed
// onto it when closed, so the path never holds half a file; a failure
// removes what was written (see PartialFile). A WAV file that may pass
// 4 GiB of sound data is written as RF64 (a plain WAV again if it stays
// smaller); a plain WAV or AIFF file refuses to grow past the size its
// header can state.
#ifndef VELMORA_SOUNDIO_SOUNDWRITER_H
#define VELMORA_SOUNDIO_SOUNDWRITER_H

#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "PartialFile.h"
#include "ProgressLine.h"
#include "SoundFile.h"

namespace velmora {

class SoundWriter {
public:
    struct Options {
        int sampleRate = 48000;
        int channels = 2;
        // DEFAULT: float where the container holds floats, else 24-bit PCM.
        SoundFile::Encoding encoding = SoundFile::Encoding::DEFAULT;
        // The frames expected in all, for the percentage; 0 when unknown
        // (the line shows the seconds written instead).
        uint64_t totalFrames = 0;
        // The most frames the file may come to hold; 0 when unknown. A WAV
        // file that may pass 4 GiB is written as RF64, an AIFF file that
        // may is refused.
        uint64_t maxFrames = 0;
        // Where the progress line is drawn; null for none.
        std::FILE *progress = nullptr;
        // Where close() prints the summary; null for none.
        std::FILE *summary = nullptr;
        // "wav", "flac", "ogg" (Vorbis) or "aiff"; empty: from the
        // extension.
        std::string type;
        // Writes to standard output instead of the path, which then only
        // names it in messages. A pipe takes the formats that stream (FLAC,
        // Ogg); WAV and AIFF need a file to seek in.
        bool standardOutput = false;
        // How floats become the samples of an integer encoding: as the sound
        // library converts them, rounded to the nearest step, or with
        // triangular (TPDF) dither of one step from a generator seeded the
        // same way every time, so equal samples still give equal files.
        // Either way samples past full scale are clipped to it.
        enum class Rounding { LIBRARY, NEAREST, TPDF };
        Rounding rounding = Rounding::LIBRARY;
    };

    SoundWriter() = default;
    // Finishes an open file silently and puts it in place.
    ~SoundWriter();
    SoundWriter(const SoundWriter &) = delete;
    SoundWriter &operator=(const SoundWriter &) = delete;

    // The container comes from options.type, else from the extension
    // (.wav, .flac, .ogg/.oga, .aiff/.aif).
    // `who` prefixes the messages ("who: ..."), unless it is empty.
    void open(const std::string &who, const std::string &path, const Options &options);
    // Appends whole interleaved frames.
    void write(const float *interleaved, uint64_t frames);
    // Appends frames of silence; where the container allows, as a hole
    // that takes no space on the disk (how tests make long files quickly).
    void writeSilence(uint64_t frames);
    // Finishes the file, puts it in place, ends the progress line and
    // prints the summary.
    void close();
    // Gives the file up: removes what was written and leaves the path as
    // it was.
    void discard();

    bool isOpen() const { return file_ != nullptr; }
    const std::string &path() const { return path_; }
    uint64_t frames() const { return frames_; }
    int channels() const { return options_.channels; }
    int sampleRate() const { return options_.sampleRate; }
    // Levels of the frames written so far (linear, 0..).
    double peak(int channel) const;
    double rms(int channel) const;
    // Samples written past full scale (|x| > 1) and the largest of them:
    // an integer encoding holds them clipped to full scale.
    uint64_t clipped() const { return clipped_; }
    double clipPeak() const { return clipPeak_; }
    // The encoding the file holds (DEFAULT for a compressed one).
    SoundFile::Encoding encoding() const { return encoding_; }

    // The stream when it is a terminal, else null: the default for the
    // progress line.
    static std::FILE *ifTerminal(std::FILE *stream);

private:
    void drawProgress(bool force);
    void printSummary() const;
    void checkRoom(uint64_t frames);
    void writeQuantized(const float *interleaved, uint64_t frames);
    void finish();
    [[noreturn]] void fail(const std::string &why);
    std::string lead() const;

    std::string who_;
    std::string path_;
    Options options_;
    SoundFile::Encoding encoding_ = SoundFile::Encoding::FLOAT;
    SNDFILE *file_ = nullptr;
    int fd_ = -1;  // the temporary file's, or standard output's
    PartialFile partial_;
    bool rf64_ = false;
    // The most frames the container's header can state; 0 for no limit.
    uint64_t limitFrames_ = 0;
    uint64_t frames_ = 0;
    int quantizeBits_ = 0;  // 0: the library converts
    bool dither_ = false;
    uint64_t ditherState_ = 0;
    std::vector<int> ditherBuffer_;
    uint64_t clipped_ = 0;
    double clipPeak_ = 0.0;
    std::vector<double> peak_;
    std::vector<double> sumSquares_;
    ProgressLine progress_;
};

}  // namespace velmora

#endif
