#include "SoundFile.h"

#include "ScriptError.h"
#include "SoundWriter.h"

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

SoundFile::Contents SoundFile::read(const std::string &who, const std::string &path, uint32_t maxElements) {
    SF_INFO info{};
    Handle file(sf_open(path.c_str(), SFM_READ, &info));
    if (file.get() == nullptr) throw ScriptError(who + ": cannot read '" + path + "': " + reason(nullptr));
    if (info.channels <= 0 || info.samplerate <= 0)
        throw ScriptError(who + ": cannot read '" + path + "': no channels or no sample rate");

    Contents c;
    c.channels = info.channels;
    c.sampleRate = info.samplerate;
    // Read in blocks until the end: the header's frame count is not trusted.
    const sf_count_t blockFrames = 65536;
    const size_t blockSamples = static_cast<size_t>(blockFrames) * static_cast<size_t>(info.channels);
    size_t used = 0;
    for (;;) {
        if (used > maxElements) break;
        c.samples.resize(used + blockSamples);
        const sf_count_t got = sf_readf_float(file.get(), c.samples.data() + used, blockFrames);
        if (got <= 0) break;
        used += static_cast<size_t>(got) * static_cast<size_t>(info.channels);
        if (got < blockFrames) break;
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw ScriptError(who + ": cannot read '" + path + "': " + reason(file.get()));
    if (used > maxElements)
        throw ScriptError(who + ": '" + path + "' is too long (more than " + std::to_string(maxElements) + " samples)");
    c.samples.resize(used);
    c.samples.shrink_to_fit();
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
