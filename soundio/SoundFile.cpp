#include "SoundFile.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "SoundError.h"
#include "SoundWriter.h"
#include "formats/RegularFile.h"

namespace velmora {

namespace {

// Closes the file on every path out.
class Handle {
public:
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

// The descriptor a sound file is read from, closed after libsndfile is done.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string reason(SNDFILE *file) {
    const char *r = sf_strerror(file);
    return r != nullptr ? r : "unknown error";
}

}  // namespace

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

bool SoundFile::parseSampleFormat(const std::string &name, Encoding &encoding) {
    if (name == "s16") {
        encoding = Encoding::PCM16;
    } else if (name == "s24") {
        encoding = Encoding::PCM24;
    } else if (name == "s32") {
        encoding = Encoding::PCM32;
    } else {
        return parseEncoding(name, encoding);
    }
    return true;
}

void SoundFile::refuseNul(const std::string &who, const std::string &path) {
    if (path.find('\0') != std::string::npos) throw SoundError(who + ": the path contains a NUL byte");
}

SoundFile::Contents SoundFile::read(const std::string &who, const std::string &path, uint32_t maxElements) {
    refuseNul(who, path);
    // A FIFO or a device would block or never end: only regular files.
    using formats::RegularFile;
    RegularFile::Status status = RegularFile::Status::OK;
    int error = 0;
    const Descriptor fd(RegularFile::open(path, status, error));
    if (status == RegularFile::Status::NOT_REGULAR)
        throw SoundError(who + ": cannot read '" + path + "': not a regular file");
    if (fd.get() < 0) throw SoundError(who + ": cannot read '" + path + "': " + std::strerror(error));
    SF_INFO info{};
    Handle file(sf_open_fd(fd.get(), SFM_READ, &info, SF_FALSE));
    if (file.get() == nullptr) throw SoundError(who + ": cannot read '" + path + "': " + reason(nullptr));
    if (info.channels <= 0 || info.samplerate <= 0)
        throw SoundError(who + ": cannot read '" + path + "': no channels or no sample rate");
    if (info.channels > MAX_CHANNELS)
        throw SoundError(who + ": cannot read '" + path + "': " + std::to_string(info.channels) +
                          " channels are more than " + std::to_string(MAX_CHANNELS));
    const std::string tooLong =
        who + ": '" + path + "' is too long (more than " + std::to_string(maxElements) + " samples)";
    const auto channels = static_cast<uint64_t>(info.channels);
    const uint64_t maxFrames = maxElements / channels;
    // The header's length bounds the storage; an unknown length grows it in
    // steps, never beyond the limit.
    const bool known = info.frames >= 0 && info.frames != SF_COUNT_MAX;
    if (known && static_cast<uint64_t>(info.frames) > maxFrames) throw SoundError(tooLong);

    Contents c;
    c.channels = info.channels;
    c.sampleRate = info.samplerate;
    // Reserved, not filled: a header that promises more than the file holds
    // costs address space, not memory.
    const uint64_t limit = known ? static_cast<uint64_t>(info.frames) : maxFrames + 1;
    if (known) c.samples.reserve(static_cast<size_t>(limit * channels));
    const uint64_t blockFrames = 65536 / channels + 1;
    uint64_t frames = 0;
    while (frames < limit) {
        const uint64_t want = std::min(blockFrames, limit - frames);
        c.samples.resize(static_cast<size_t>((frames + want) * channels));
        const sf_count_t got =
            sf_readf_float(file.get(), c.samples.data() + frames * channels, static_cast<sf_count_t>(want));
        if (got <= 0) break;
        frames += static_cast<uint64_t>(got);
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw SoundError(who + ": cannot read '" + path + "': " + reason(file.get()));
    if (frames > maxFrames) throw SoundError(tooLong);
    c.samples.resize(frames * channels);

    // libsndfile gives a loop's end as the frame after its last one (a
    // `smpl` chunk's dwEnd + 1). A loop that does not lie inside the
    // frames read is no loop.
    SF_INSTRUMENT instrument{};
    if (sf_command(file.get(), SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE &&
        instrument.loop_count > 0 && instrument.loops[0].mode != SF_LOOP_NONE &&
        instrument.loops[0].start < instrument.loops[0].end && instrument.loops[0].end <= frames) {
        c.loopStart = instrument.loops[0].start;
        c.loopEnd = instrument.loops[0].end;
    }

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
    SoundWriter::Options options;
    options.channels = channels;
    options.sampleRate = sampleRate;
    options.encoding = encoding;
    SoundWriter writer;
    writer.open(who, path, options);
    writer.write(samples, frames);
    writer.close();
}

}  // namespace velmora
