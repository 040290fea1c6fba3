/*
 * Reads whole sound files into interleaved float samples and writes such samples back, using
 * libsndfile. Both directions refuse a path with a NUL byte before opening anything, and report
 * failures as ScriptError with the caller's name in front. Reading trusts the header only as far
 * as the caller's limit on samples and what the file really delivers. Writing picks the container
 * from the file extension, then an encoding that suits it, and checks the pair before the file is
 * opened.
 */
#include "SoundFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "ScriptError.h"

namespace velmora {

namespace {

// Closes the file on every path out.
class Handle {
public:
    // Takes ownership of file, which may be null when opening failed. Copying is deleted because
    // two handles would close the same file twice.
    explicit Handle(SNDFILE *file) : file_(file) {}
    ~Handle() {
        if (file_ != nullptr) sf_close(file_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    SNDFILE *get() const { return file_; }

private:
    SNDFILE *file_;
};

// Pass null after a failed open, when there is no file to ask: libsndfile then describes the last
// open error.
std::string reason(SNDFILE *file) {
    const char *r = sf_strerror(file);
    return r != nullptr ? r : "unknown error";
}

std::string extensionOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory, so a.d/take has no extension, while
    // Take.WAV gives wav.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    // Taken as unsigned char because tolower is undefined for negative values, which bytes outside
    // ASCII can be in a plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace

// Names must match exactly, in lower case. For an unknown name encoding keeps its value.
bool SoundFile::parseEncoding(const std::string &name, Encoding &encoding) {
    if (name == "float") {
        encoding = Encoding::FLOAT;
    } else if (name == "pcm16") {
        encoding = Encoding::PCM16;
    } else if (name == "pcm24") {
        encoding = Encoding::PCM24;
    } else {
        return false;
    }
    return true;
}

void SoundFile::refuseNul(const std::string &who, const std::string &path) {
    // The C library would open the part before the NUL, a file nobody named.
    if (path.find('\0') != std::string::npos) throw ScriptError(who + ": the path contains a NUL byte");
}

SoundFile::Contents SoundFile::read(const std::string &who, const std::string &path, uint32_t maxElements) {
    refuseNul(who, path);
    // Zeroed because libsndfile expects the format field to be 0 when it opens a file for reading.
    SF_INFO info{};
    Handle file(sf_open(path.c_str(), SFM_READ, &info));
    if (file.get() == nullptr) throw ScriptError(who + ": cannot read '" + path + "': " + reason(nullptr));
    if (info.channels <= 0 || info.samplerate <= 0)
        throw ScriptError(who + ": cannot read '" + path + "': no channels or no sample rate");
    if (info.channels > MAX_CHANNELS)
        throw ScriptError(who + ": cannot read '" + path + "': " + std::to_string(info.channels) +
                          " channels are more than " + std::to_string(MAX_CHANNELS));
    const std::string tooLong =
        who + ": '" + path + "' is too long (more than " + std::to_string(maxElements) + " samples)";
    const auto channels = static_cast<uint64_t>(info.channels);
    // maxElements counts samples over all channels: a limit of 100000 allows 50000 stereo frames.
    // The channel count was checked above, so this cannot divide by zero.
    const uint64_t maxFrames = maxElements / channels;
    // The header's length bounds the storage; an unknown length grows it in
    // steps, never beyond the limit.
    const bool known = info.frames >= 0 && info.frames != SF_COUNT_MAX;
    if (known && static_cast<uint64_t>(info.frames) > maxFrames) throw ScriptError(tooLong);

    Contents c;
    c.channels = info.channels;
    c.sampleRate = info.samplerate;
    // Reserved, not filled: a header that promises more than the file holds
    // costs address space, not memory.
    const uint64_t limit = known ? static_cast<uint64_t>(info.frames) : maxFrames + 1;
    if (known) c.samples.reserve(static_cast<size_t>(limit * channels));
    // About 65536 samples a round, 32769 frames for stereo. The added 1 keeps the block from ever
    // being empty.
    const uint64_t blockFrames = 65536 / channels + 1;
    uint64_t frames = 0;
    while (frames < limit) {
        const uint64_t want = std::min(blockFrames, limit - frames);
        // Makes room for a full block after the frames read so far. A short read leaves unused
        // space at the end, which the next round reuses or the final resize cuts off.
        c.samples.resize(static_cast<size_t>((frames + want) * channels));
        const sf_count_t got =
            sf_readf_float(file.get(), c.samples.data() + frames * channels, static_cast<sf_count_t>(want));
        if (got <= 0) break;
        frames += static_cast<uint64_t>(got);
    }
    // Tells a read error from a file that merely ends before its header said; the latter is
    // accepted with the frames it had.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw ScriptError(who + ": cannot read '" + path + "': " + reason(file.get()));
    if (frames > maxFrames) throw ScriptError(tooLong);
    c.samples.resize(frames * channels);

    // NaN and infinities would reach every voice that plays the sound.
    size_t replaced = 0;
    for (float &v : c.samples) {
        if (!std::isfinite(v)) {
            v = 0.0f;
            ++replaced;
        }
    }
    if (replaced != 0)
        std::fprintf(stderr, "%s: '%s': %zu NaN or infinite samples replaced with 0\n", who.c_str(), path.c_str(),
                     replaced);
    return c;
}

void SoundFile::write(const std::string &who, const std::string &path, const float *samples, uint64_t frames,
                      int channels, int sampleRate, Encoding encoding) {
    refuseNul(who, path);
    // The name, format and encoding are all settled before the file is opened, since opening for
    // writing empties an existing file.
    const std::string ext = extensionOf(path);
    int container;
    if (ext == "wav") {
        container = SF_FORMAT_WAV;
    } else if (ext == "flac") {
        container = SF_FORMAT_FLAC;
    } else if (ext == "aiff" || ext == "aif") {
        container = SF_FORMAT_AIFF;
    } else {
        throw ScriptError(who + ": cannot tell the sound format of '" + path + "' (use .wav, .flac or .aiff)");
    }
    // FLAC stores only integers, so its default is 24-bit; the other containers default to float.
    // Float asked for by name with .flac is refused by the format check below.
    if (encoding == Encoding::DEFAULT) encoding = container == SF_FORMAT_FLAC ? Encoding::PCM24 : Encoding::FLOAT;
    const int subtype = encoding == Encoding::FLOAT   ? SF_FORMAT_FLOAT
                        : encoding == Encoding::PCM16 ? SF_FORMAT_PCM_16
                                                      : SF_FORMAT_PCM_24;
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sampleRate;
    info.format = container | subtype;
    if (!sf_format_check(&info))
        throw ScriptError(who + ": '" + path + "': this sound format cannot hold " + std::to_string(channels) +
                          " channels at " + std::to_string(sampleRate) + " Hz in that encoding");
    Handle file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (file.get() == nullptr) throw ScriptError(who + ": cannot write '" + path + "': " + reason(nullptr));
    // Integer encodings clip instead of wrapping around.
    if (subtype != SF_FORMAT_FLOAT) sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Counts frames, not single values, so samples must hold frames * channels floats.
    const sf_count_t written = sf_writef_float(file.get(), samples, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames))
        throw ScriptError(who + ": cannot write '" + path + "': " + reason(file.get()));
}

}  // namespace velmora
