/*
 * Writes interleaved float frames as WAV, AIFF, FLAC or Ogg Vorbis through libsndfile, measuring
 * peak, level and clipping on the way. open() settles container, encoding and header kind, then
 * sets up the shared state. write() and writeSilence() check the room left, pass frames on and
 * advance frames_, which the size limit, the progress line and the rms read. file_ is non-null
 * just while a file is open. close() and the destructor go through finish(), which completes the
 * header and moves the temporary file onto its target; write errors go through fail(), which drops
 * the file before throwing.
 */
#include "SoundWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#include "SoundError.h"

namespace velmora {

namespace {

// The text after the last dot of the last path component, in lower case: "/a/Take.WAV" gives
// "wav", while "mix.d/take" gives "" because its dot lies before the last slash. The lambda takes
// an unsigned char because tolower is undefined for most negative values.
std::string extensionOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Returns a copy, so the text outlives the handle it came from. A null file asks for the error of
// a failed open.
std::string reason(SNDFILE *file) {
    const char *r = sf_strerror(file);
    return r != nullptr ? r : "unknown error";
}

const char *encodingName(SoundFile::Encoding e) {
    switch (e) {
    case SoundFile::Encoding::PCM16:
        return "pcm16";
    case SoundFile::Encoding::PCM24:
        return "pcm24";
    case SoundFile::Encoding::PCM32:
        return "pcm32";
    // After open() DEFAULT stands for Ogg Vorbis alone; for the other containers it has been
    // replaced by a real encoding.
    case SoundFile::Encoding::DEFAULT:
        return "vorbis";
    default:
        return "float";
    }
}

std::string channelsName(int channels) {
    if (channels == 1) return "mono";
    if (channels == 2) return "stereo";
    return std::to_string(channels) + " channels";
}

std::string channelName(int channels, int c) {
    if (channels == 1) return "mono";
    if (channels == 2) return c == 0 ? "left" : "right";
    return "ch " + std::to_string(c + 1);
}

// Amplitude to decibels relative to 1.0: 0.5 gives about -6.0, and 0, from a silent channel, gives
// minus infinity.
double dB(double x) { return 20.0 * std::log10(x); }

// The sound data a plain WAV or AIFF header can count, with room to spare
// for the chunks before it.
const uint64_t PLAIN_DATA_BYTES = 0xFFFFFFFFull - 65536;

// FLOAT and PCM32 take 4 bytes. DEFAULT lands there too, without effect for Ogg Vorbis, which gets
// no frame limit in open().
uint64_t bytesPerSample(SoundFile::Encoding e) {
    return e == SoundFile::Encoding::PCM16 ? 2 : e == SoundFile::Encoding::PCM24 ? 3 : 4;
}

// 0 means the samples are not stored as integers: open() then leaves quantizing off, and
// printSummary() words its clipping line differently.
int bitsOf(SoundFile::Encoding e) {
    switch (e) {
    case SoundFile::Encoding::PCM16:
        return 16;
    case SoundFile::Encoding::PCM24:
        return 24;
    case SoundFile::Encoding::PCM32:
        return 32;
    default:
        return 0;
    }
}

// Sockets count as well, since neither kind can seek. When fstat fails the answer is false and
// open() goes on.
bool isPipe(int fd) {
    struct stat st = {};
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

std::string gib(double bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", bytes / (1024.0 * 1024.0 * 1024.0));
    return text;
}

// Each byte is widened before its shift, so a top byte of 0x80 or more does not overflow an int.
uint32_t littleEndian32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The sound library's RF64 writer always adds a PEAK chunk, which holds the
// time of writing: it becomes a JUNK chunk of zeros, so equal samples give
// equal files here too. Only the chunks before the sound data are looked at.
void blankPeakChunk(int fd) {
    unsigned char head[12];
    if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return;
    // Both marks are accepted because the library may have turned the RF64 header into a plain
    // RIFF one on closing.
    if ((std::memcmp(head, "RF64", 4) != 0 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return;
    off_t at = 12;
    while (at < 65536) {
        unsigned char chunk[8];
        if (pread(fd, chunk, sizeof chunk, at) != static_cast<ssize_t>(sizeof chunk)) return;
        const uint32_t size = littleEndian32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) return;
        if (std::memcmp(chunk, "PEAK", 4) == 0 && size < 65536) {
            // The size field is left as it is, so the chunks that follow keep their places. The
            // payload starts 8 bytes in, after the chunk's name and size.
            const std::vector<unsigned char> zeros(size, 0);
            if (pwrite(fd, "JUNK", 4, at) != 4) return;
            if (size > 0 && pwrite(fd, zeros.data(), size, at + 8) != static_cast<ssize_t>(size)) return;
            return;
        }
        // Chunks are padded to an even length: one of size 5 moves on by 8 + 5 + 1 = 14 bytes.
        at += 8 + static_cast<off_t>(size) + (size & 1);
    }
}

}  // namespace

// A writer destroyed while open completes its file and puts it in place as close() does, but
// prints no summary. A caller who wants the file dropped must call discard() first.
SoundWriter::~SoundWriter() {
    if (file_ == nullptr) return;
    try {
        finish();
    } catch (...) {
        // The file is gone; a destructor has no one to tell.
    }
}

std::FILE *SoundWriter::ifTerminal(std::FILE *stream) { return ProgressLine::ifTerminal(stream); }

std::string SoundWriter::lead() const { return who_.empty() ? "" : who_ + ": "; }

// The format checks come before the file is created, so a refused format leaves nothing on disk.
// The members are assigned only after the library has opened the file: a failed open() leaves the
// writer closed, with the figures of the previous file untouched. The local lead stands in for
// lead() because who_ is not set yet.
void SoundWriter::open(const std::string &who, const std::string &path, const Options &options) {
    const std::string lead = who.empty() ? "" : who + ": ";
    if (file_ != nullptr) throw SoundError(lead + "'" + path_ + "' is still open");
    if (path.find('\0') != std::string::npos) throw SoundError(lead + "the path contains a NUL byte");
    const std::string ext = options.type.empty() ? extensionOf(path) : options.type;
    int container;
    if (ext == "wav") {
        container = SF_FORMAT_WAV;
    } else if (ext == "flac") {
        container = SF_FORMAT_FLAC;
    } else if (ext == "ogg" || ext == "oga") {
        container = SF_FORMAT_OGG;
    } else if (ext == "aiff" || ext == "aif") {
        container = SF_FORMAT_AIFF;
    } else if (!options.type.empty()) {
        throw SoundError(lead + "no sound format '" + options.type + "' (wav, flac, ogg or aiff)");
    } else {
        throw SoundError(lead + "cannot tell the sound format of '" + path + "' (use .wav, .flac, .ogg or .aiff)");
    }
    const std::string typeName = container == SF_FORMAT_WAV    ? "WAV"
                                 : container == SF_FORMAT_FLAC ? "FLAC"
                                 : container == SF_FORMAT_OGG  ? "Ogg Vorbis"
                                                               : "AIFF";
    SoundFile::Encoding encoding = options.encoding;
    if (container == SF_FORMAT_OGG) {
        // Vorbis is compressed: it has no sample format to choose.
        if (encoding != SoundFile::Encoding::DEFAULT)
            throw SoundError(lead + "'" + path + "': Ogg Vorbis is compressed and takes no sample format (" +
                              encodingName(encoding) + ")");
    } else if (encoding == SoundFile::Encoding::DEFAULT) {
        encoding = container == SF_FORMAT_FLAC ? SoundFile::Encoding::PCM24 : SoundFile::Encoding::FLOAT;
    }
    if (container == SF_FORMAT_FLAC &&
        (encoding == SoundFile::Encoding::FLOAT || encoding == SoundFile::Encoding::PCM32))
        throw SoundError(lead + "'" + path + "': FLAC holds 16- or 24-bit samples, not " + encodingName(encoding));
    const int subtype = container == SF_FORMAT_OGG                 ? SF_FORMAT_VORBIS
                        : encoding == SoundFile::Encoding::FLOAT   ? SF_FORMAT_FLOAT
                        : encoding == SoundFile::Encoding::PCM16   ? SF_FORMAT_PCM_16
                        : encoding == SoundFile::Encoding::PCM32   ? SF_FORMAT_PCM_32
                                                                   : SF_FORMAT_PCM_24;
    SF_INFO info{};
    info.channels = options.channels;
    info.samplerate = options.sampleRate;
    info.format = container | subtype;
    if (options.channels <= 0 || options.sampleRate <= 0 || !sf_format_check(&info))
        throw SoundError(lead + "'" + path + "': this sound format cannot hold " + std::to_string(options.channels) +
                          " channels at " + std::to_string(options.sampleRate) + " Hz in that encoding");

    // The sizes in a WAV or AIFF header are 32 bits: past that, RF64.
    const uint64_t frameBytes = bytesPerSample(encoding) * static_cast<uint64_t>(options.channels);
    // Stereo float takes 8 bytes a frame, so 4294901759 / 8 = 536862719 frames fit, a little over
    // three hours at 48000 Hz.
    const uint64_t plainLimit = PLAIN_DATA_BYTES / frameBytes;
    // The header kind is fixed here from the announced maximum, before the real length is known;
    // checkRoom() later holds a plain file to plainLimit.
    const bool mayPassLimit = options.maxFrames > plainLimit;
    bool rf64 = false;
    if (container == SF_FORMAT_WAV && mayPassLimit) {
        rf64 = true;
        info.format = SF_FORMAT_RF64 | subtype;
        if (!sf_format_check(&info))
            throw SoundError(lead + "'" + path + "': RF64 cannot hold " + std::to_string(options.channels) +
                              " channels at " + std::to_string(options.sampleRate) + " Hz in that encoding");
    } else if (container == SF_FORMAT_AIFF && mayPassLimit) {
        // The product is formed in double because a very large maxFrames could overflow 64-bit
        // integers.
        throw SoundError(lead + "'" + path + "': " + gib(static_cast<double>(options.maxFrames) * static_cast<double>(frameBytes)) +
                          " GiB of sound data are more than the 4 GiB an AIFF file holds (write .wav or .flac)");
    }

    int fd = STDOUT_FILENO;
    if (options.standardOutput) {
        if (isatty(fd)) throw SoundError(lead + "standard output is a terminal, not a place for sound");
        // The header of a WAV or AIFF file states the length, which is known
        // only at the end: the writer goes back to it, which a pipe cannot.
        if ((container == SF_FORMAT_WAV || container == SF_FORMAT_AIFF) && isPipe(fd))
            throw SoundError(lead + typeName +
                              " cannot be streamed through a pipe (its header, written last, needs a file to seek "
                              "in): stream FLAC or Ogg Vorbis (-T flac, -T ogg), or redirect to a file");
    } else {
        try {
            fd = partial_.create(path);
        } catch (const std::system_error &e) {
            throw SoundError(lead + "cannot write '" + path + "': " + e.code().message());
        }
    }
    // SF_FALSE keeps the descriptor open when the library closes the sound file: finish() still
    // needs it for blankPeakChunk(), partial_ closes its own, and standard output stays open for
    // the process.
    SNDFILE *file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        // The reason is fetched before the clean-up, ahead of anything that could change the
        // library's last error.
        const std::string why = reason(nullptr);
        if (!options.standardOutput) partial_.discard();
        throw SoundError(lead + "cannot write '" + path + "': " + why);
    }
    // The PEAK chunk carries the time of writing; without it equal samples
    // give equal files. (RF64 writes one regardless: close() blanks it.)
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // RF64 was chosen on the announced maximum alone; if the sound turns out to fit, the library
    // writes a plain WAV header on closing.
    if (rf64) sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    // Integer encodings clip instead of wrapping around.
    if (subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_VORBIS) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    file_ = file;
    fd_ = fd;
    who_ = who;
    path_ = path;
    options_ = options;
    encoding_ = container == SF_FORMAT_OGG ? SoundFile::Encoding::DEFAULT : encoding;
    rf64_ = rf64;
    // 0 means no limit for checkRoom(): FLAC, Ogg Vorbis and RF64 are not bound by a 32-bit data
    // size.
    limitFrames_ = container == SF_FORMAT_FLAC || container == SF_FORMAT_OGG || rf64 ? 0 : plainLimit;
    frames_ = 0;
    // Above 0, write() rounds samples itself instead of leaving that to the library. PCM16 with
    // TPDF gives 16 and dither, PCM32 gives 32 without dither, and FLOAT gives 0.
    quantizeBits_ = options.rounding != Options::Rounding::LIBRARY ? bitsOf(encoding_) : 0;
    // 32-bit samples are finer than a float's: they need no dither.
    dither_ = options.rounding == Options::Rounding::TPDF && quantizeBits_ > 0 && quantizeBits_ < 32;
    // The generator needs a state other than zero, since xorshift would stay at zero for good.
    // Restarting from the same value for each file makes the dither repeat, so equal input gives
    // equal samples.
    ditherState_ = 0x9E3779B97F4A7C15ull;
    clipped_ = 0;
    clipPeak_ = 0.0;
    peak_.assign(static_cast<size_t>(options.channels), 0.0);
    sumSquares_.assign(static_cast<size_t>(options.channels), 0.0);
    progress_ = ProgressLine(options_.progress, "rendering");
    drawProgress(false);
}

// Refuses frames the header could not count, before any is written.
void SoundWriter::checkRoom(uint64_t frames) {
    // Written as a subtraction so that frames_ + frames cannot overflow; the min keeps the
    // difference from going below zero. With a limit of 1000 and 900 written, 100 more pass and
    // 101 fail.
    if (limitFrames_ == 0 || frames <= limitFrames_ - std::min(frames_, limitFrames_)) return;
    fail(extensionOf(path_) == "wav"
             ? "more than the 4 GiB of sound data a WAV file holds (announced in advance, a longer one is written as RF64)"
             : "more than the 4 GiB of sound data an AIFF file holds (write .wav or .flac)");
}

// Peaks and squares are taken from the input, before rounding or clipping, so the reported peak
// can exceed 1.0 even for an integer file. A failed write drops the whole file through fail(), and
// the writer is then closed.
void SoundWriter::write(const float *interleaved, uint64_t frames) {
    if (file_ == nullptr) throw SoundError(lead() + "the sound file is closed");
    if (frames == 0) return;
    checkRoom(frames);
    const size_t channels = static_cast<size_t>(options_.channels);
    for (uint64_t f = 0; f < frames; ++f) {
        const float *frame = interleaved + f * channels;
        for (size_t c = 0; c < channels; ++c) {
            const double v = frame[c];
            const double a = std::fabs(v);
            peak_[c] = std::max(peak_[c], a);
            sumSquares_[c] += v * v;
            // Counts samples, not frames: a stereo frame past full scale on both sides adds 2. A
            // value of exactly 1.0 is not counted.
            if (a > 1.0) {
                ++clipped_;
                clipPeak_ = std::max(clipPeak_, a);
            }
        }
    }
    if (quantizeBits_ > 0) {
        writeQuantized(interleaved, frames);
    } else {
        const sf_count_t written = sf_writef_float(file_, interleaved, static_cast<sf_count_t>(frames));
        if (written != static_cast<sf_count_t>(frames)) fail(reason(file_));
    }
    frames_ += frames;
    drawProgress(false);
}

// Each sample (plus, with dither, the difference of two uniform values of
// one step: triangular noise of ±1 step) rounded to the nearest step and
// clipped at full scale, written as the top bits of 32-bit integers.
void SoundWriter::writeQuantized(const float *interleaved, uint64_t frames) {
    const size_t channels = static_cast<size_t>(options_.channels);
    const uint64_t blockFrames = 4096;
    ditherBuffer_.resize(static_cast<size_t>(blockFrames) * channels);
    // For 16 bits scale is 32768, top 32767 and shift 16. A sample of 0.5 without dither becomes
    // 16384 and is written as 16384 * 65536 = 1073741824.
    const double scale = std::ldexp(1.0, quantizeBits_ - 1);
    const double top = scale - 1.0;
    const int shift = 32 - quantizeBits_;
    // The state is a member and carries on from block to block and call to call, so the noise does
    // not restart at each write().
    auto uniform = [this] {
        // xorshift64*: the top 53 bits as a value in [0, 1).
        ditherState_ ^= ditherState_ >> 12;
        ditherState_ ^= ditherState_ << 25;
        ditherState_ ^= ditherState_ >> 27;
        return static_cast<double>((ditherState_ * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
    };
    for (uint64_t done = 0; done < frames;) {
        const uint64_t n = std::min(blockFrames, frames - done);
        const float *in = interleaved + done * channels;
        for (size_t i = 0; i < n * channels; ++i) {
            const double noise = dither_ ? uniform() - uniform() : 0.0;
            const double x = std::floor(static_cast<double>(in[i]) * scale + noise + 0.5);
            // The range is one step shorter above than below: 1.0 in 16 bits gives 32768 and is
            // cut to 32767, while -1.0 gives -32768 and fits.
            const double q = std::clamp(x, -scale, top);
            // The 64-bit multiplication stands in for a left shift, which must not be relied on
            // for negative values; the result fits an int because q was clamped.
            ditherBuffer_[i] = static_cast<int>(static_cast<int64_t>(q) * (int64_t(1) << shift));
        }
        if (sf_writef_int(file_, ditherBuffer_.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
            fail(reason(file_));
        done += n;
    }
}

// The zeros bypass writeQuantized(), so silence gets no dither even when the rest of the file
// does. Peaks and sums need no update, but the added frames lower the rms.
void SoundWriter::writeSilence(uint64_t frames) {
    if (file_ == nullptr) throw SoundError(lead() + "the sound file is closed");
    if (frames == 0) return;
    checkRoom(frames);
    const size_t channels = static_cast<size_t>(options_.channels);
    const std::vector<float> zeros(channels * 4096, 0.0f);
    // Past the end and one frame written there: the file system fills the
    // hole with zeros, which are silence in every encoding written here.
    uint64_t left = frames;
    // With 100 frames written and 50 wanted, the seek goes to frame 149 and one frame is written
    // there, leaving 100 to 148 as the hole. If the seek fails, left stays at 50 and all the zeros
    // are written in blocks.
    if (frames > 1 && sf_seek(file_, static_cast<sf_count_t>(frames_ + frames - 1), SEEK_SET) >= 0) left = 1;
    while (left > 0) {
        const uint64_t n = std::min<uint64_t>(left, 4096);
        if (sf_writef_float(file_, zeros.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
            fail(reason(file_));
        left -= n;
    }
    frames_ += frames;
    drawProgress(false);
}

// The progress line ends first, so that an error message or the summary starts on its own line.
// The summary comes after finish(), which throws on failure, so "wrote" is printed only once the
// file is complete. A second call does nothing.
void SoundWriter::close() {
    if (file_ == nullptr) return;
    drawProgress(false);
    progress_.end();
    finish();
    printSummary();
}

// The result of sf_close is ignored because the file is being given up. On standard output nothing
// can be taken back: what was already sent stays.
void SoundWriter::discard() {
    if (file_ == nullptr) return;
    sf_close(file_);
    file_ = nullptr;
    if (!options_.standardOutput) partial_.discard();
}

// Completes the header and puts the file in place, or removes it.
void SoundWriter::finish() {
    // Callers check that file_ is not null. It is cleared before anything can throw, so the
    // destructor does not close the same handle again.
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0) {
        if (!options_.standardOutput) partial_.discard();
        throw SoundError(lead() + "cannot write '" + path_ + "': " + sf_error_number(closed));
    }
    // This has to follow sf_close, which completes the header, and precede commit(), which closes
    // the descriptor.
    if (rf64_ && encoding_ == SoundFile::Encoding::FLOAT) blankPeakChunk(fd_);
    if (options_.standardOutput) return;
    try {
        partial_.commit();
    } catch (const std::system_error &e) {
        throw SoundError(lead() + "cannot write '" + path_ + "': " + e.code().message());
    }
}

// Gives up the file, then throws.
void SoundWriter::fail(const std::string &why) {
    // By now why holds its own copy of the library's message, so closing the handle here does not
    // lose it; who_ and path_ also survive discard().
    discard();
    throw SoundError(lead() + "cannot write '" + path_ + "': " + why);
}

double SoundWriter::peak(int channel) const {
    if (channel < 0 || static_cast<size_t>(channel) >= peak_.size()) return 0.0;
    return peak_[static_cast<size_t>(channel)];
}

// Works after close() too, as the sums and frames_ last until the next successful open(). One
// frame at 1.0 followed by three silent ones gives sqrt(1 / 4) = 0.5.
double SoundWriter::rms(int channel) const {
    if (channel < 0 || static_cast<size_t>(channel) >= sumSquares_.size() || frames_ == 0) return 0.0;
    return std::sqrt(sumSquares_[static_cast<size_t>(channel)] / static_cast<double>(frames_));
}

// Redrawn only when the figure shown changes, so a terminal is not flooded.
void SoundWriter::drawProgress(bool force) {
    // Without a known total the line shows whole seconds: 120000 frames at 48000 Hz read as 2.
    // open() has refused rates of 0 or less, so the division is defined.
    if (options_.totalFrames > 0)
        progress_.show(frames_, options_.totalFrames, force);
    else
        progress_.showSeconds(frames_ / static_cast<uint64_t>(options_.sampleRate), force);
}

void SoundWriter::printSummary() const {
    std::FILE *out = options_.summary;
    if (out == nullptr) return;
    const int channels = options_.channels;
    std::fprintf(out, "duration %.2f s, %llu frames at %d Hz, %s %s%s\n",
                 static_cast<double>(frames_) / options_.sampleRate, static_cast<unsigned long long>(frames_),
                 options_.sampleRate, channelsName(channels).c_str(), encodingName(encoding_),
                 dither_ ? ", TPDF dither" : "");
    for (int c = 0; c < channels; ++c) {
        const double p = peak(c);
        const double r = rms(c);
        std::fprintf(out, "%-5s  peak %.3f (%.1f dBFS)  rms %.3f (%.1f dBFS)\n", channelName(channels, c).c_str(), p,
                     dB(p), r, dB(r));
    }
    if (clipped_ > 0) {
        // Integer encodings were clipped on writing, by writeQuantized() or by the library; float
        // and Vorbis were passed on without clipping here.
        const bool integer = bitsOf(encoding_) > 0;
        std::fprintf(out, "clipped: %llu samples past full scale, peak %.3f (%+.1f dBFS); %s\n",
                     static_cast<unsigned long long>(clipped_), clipPeak_, dB(clipPeak_),
                     integer ? "the file holds them cut to full scale"
                             : "the file keeps them, players cut them to full scale");
    }
    std::fprintf(out, "wrote %s\n", path_.c_str());
    std::fflush(out);
}

}  // namespace velmora
