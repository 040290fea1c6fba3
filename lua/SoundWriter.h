// SoundWriter: writes interleaved float audio to a sound file block by
// block, as it is rendered. While it writes it can draw a progress line;
// when closed it can print the length and the peak and RMS level of each
// channel. The same samples always give the same bytes: no chunk with a
// time stamp is written. Failures throw ScriptError naming the path.
//
// From scripts: velmora.openSound(path [, {rate=, channels=, format=,
// progress=, total=, summary=}]) returns a writer with write(floatArray
// [, frames]), close() and frames().
#ifndef VELMORA_LUA_SOUNDWRITER_H
#define VELMORA_LUA_SOUNDWRITER_H

#include <lua.hpp>
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
        // Where the progress line is drawn; null for none.
        std::FILE *progress = nullptr;
        // Where close() prints the summary; null for none.
        std::FILE *summary = nullptr;
    };

    SoundWriter() = default;
    // Finishes an open file silently.
    ~SoundWriter();
    SoundWriter(const SoundWriter &) = delete;
    SoundWriter &operator=(const SoundWriter &) = delete;

    // The container comes from the extension (.wav, .flac, .aiff/.aif).
    // `who` prefixes the messages.
    void open(const std::string &who, const std::string &path, const Options &options);
    // Appends whole interleaved frames.
    void write(const float *interleaved, uint64_t frames);
    // Finishes the file, ends the progress line and prints the summary.
    void close();

    bool isOpen() const { return file_ != nullptr; }
    const std::string &path() const { return path_; }
    uint64_t frames() const { return frames_; }
    int channels() const { return options_.channels; }
    int sampleRate() const { return options_.sampleRate; }
    // Levels of the frames written so far (linear, 0..).
    double peak(int channel) const;
    double rms(int channel) const;

    // The stream when it is a terminal, else null: the default for the
    // progress line.
    static std::FILE *ifTerminal(std::FILE *stream);

    // Adds openSound to the table on top of the stack.
    static void addLuaFunctions(lua_State *L);

private:
    void drawProgress(bool force);
    void printSummary() const;
    void finish();

    std::string who_;
    std::string path_;
    Options options_;
    SoundFile::Encoding encoding_ = SoundFile::Encoding::FLOAT;
    SNDFILE *file_ = nullptr;
    uint64_t frames_ = 0;
    std::vector<double> peak_;
    std::vector<double> sumSquares_;
    int shownPercent_ = -1;
    uint64_t shownSeconds_ = UINT64_MAX;
    bool drewProgress_ = false;
};

}  // namespace velmora

#endif
