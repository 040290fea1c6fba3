#include "formats/Sf2File.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "formats/FormatError.h"
#include "formats/RegularFile.h"

namespace velmora::formats {

class Sf2File::Source {
public:
    virtual ~Source() = default;
    size_t size() const { return size_; }
    // Bytes [at, at + n) into `to`; false when they cannot all be read (a
    // file cut short since it was opened, or a read error).
    virtual bool read(size_t at, size_t n, char *to) const = 0;

protected:
    size_t size_ = 0;
};

namespace {

class MemorySource final : public Sf2File::Source {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) { size_ = bytes_.size(); }
    bool read(size_t at, size_t n, char *to) const override {
        if (at > size_ || n > size_ - at) return false;
        std::memcpy(to, bytes_.data() + at, n);
        return true;
    }

private:
    std::string bytes_;
};

// An open file read with pread, which leaves no position to share: any
// thread may read at once.
class FileSource final : public Sf2File::Source {
public:
    FileSource(int fd, size_t size) : fd_(fd) { size_ = size; }
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

    bool read(size_t at, size_t n, char *to) const override {
        if (at > size_ || n > size_ - at) return false;
        while (n > 0) {
            const ssize_t got = ::pread(fd_, to, n, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            to += got, at += static_cast<size_t>(got), n -= static_cast<size_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

uint16_t u16(const std::string &b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
uint32_t u32(const std::string &b, size_t at) { return u16(b, at) | (static_cast<uint32_t>(u16(b, at + 2)) << 16); }

std::string text20(const std::string &b, size_t at) {
    std::string s = b.substr(at, 20);
    const size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

// A chunk id as the messages show it: its text when all four bytes are
// printable, else its bytes in hex (a damaged file's ids are arbitrary).
std::string shownId(const std::string &id) {
    if (std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) return "'" + id + "'";
    std::string hex = "0x";
    for (char c : id) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<uint8_t>(c));
        hex += two;
    }
    return hex;
}

// --- compressed samples (SF3) -------------------------------------------------

// What a compressed sample's stream is, from its first and last Ogg pages
// (the file is listed without decoding anything): empty when it is a mono
// Ogg Vorbis stream, whose length the last page's granule position gives,
// else why it cannot be played. `read` fetches bytes of the stream
// (offset, count, destination) and throws when it cannot.
template <typename Read>
std::string oggVorbisLength(const Read &read, size_t size, uint32_t &frames) {
    char data[512];
    read(0, std::min(size, sizeof data), data);
    auto at = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
    if (size >= 4 && std::memcmp(data, "fLaC", 4) == 0) return "compressed as FLAC; only Ogg Vorbis is supported";
    if (size < 28 || std::memcmp(data, "OggS", 4) != 0) return "not an Ogg Vorbis stream";
    const size_t packet = 27 + at(26);
    if (packet + 12 > size) return "not an Ogg Vorbis stream";
    if (std::memcmp(data + packet, "OpusHead", 8) == 0) return "compressed as Opus; only Ogg Vorbis is supported";
    if (std::memcmp(data + packet, "\x7f" "FLAC", 5) == 0) return "compressed as FLAC; only Ogg Vorbis is supported";
    if (at(packet) != 1 || std::memcmp(data + packet + 1, "vorbis", 6) != 0)
        return "an Ogg stream of a codec other than Vorbis, the only one supported";
    if (at(packet + 11) != 1) return "a stream of " + std::to_string(at(packet + 11)) + " channels, not one";
    // The last page that ends a packet holds the stream's length: pages are
    // looked for from the end, a window at a time (a page header is 27 bytes,
    // its granule position bytes 6..13).
    const size_t WINDOW = 65536;
    std::vector<char> window;
    for (size_t top = size - 27;;) {
        const size_t lo = top >= WINDOW ? top - WINDOW + 1 : 0;
        window.resize(top + 14 - lo);
        read(lo, window.size(), window.data());
        for (size_t i = top + 1; i-- > lo;) {
            const char *page = window.data() + (i - lo);
            if (std::memcmp(page, "OggS", 4) != 0) continue;
            uint64_t granule = 0;
            for (int k = 7; k >= 0; --k) granule = granule << 8 | static_cast<uint8_t>(page[6 + k]);
            if (granule == ~uint64_t{0}) continue;
            if (granule > UINT32_MAX) return "a stream of an impossible length";
            frames = static_cast<uint32_t>(granule);
            return {};
        }
        if (lo == 0) break;
        top = lo - 1;
    }
    return "not an Ogg Vorbis stream";
}

// A compressed sample's stream, read by libsndfile from the file's bytes.
class VorbisStream {
public:
    VorbisStream(const char *data, size_t size) : data_(data), size_(static_cast<sf_count_t>(size)) {
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void *self) { return static_cast<VorbisStream *>(self)->size_; };
        io.seek = [](sf_count_t offset, int whence, void *self) {
            VorbisStream &v = *static_cast<VorbisStream *>(self);
            const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? v.at_ : v.size_;
            v.at_ = std::clamp<sf_count_t>(base + offset, 0, v.size_);
            return v.at_;
        };
        io.read = [](void *to, sf_count_t count, void *self) {
            VorbisStream &v = *static_cast<VorbisStream *>(self);
            const sf_count_t n = std::clamp<sf_count_t>(count, 0, v.size_ - v.at_);
            std::memcpy(to, v.data_ + v.at_, static_cast<size_t>(n));
            v.at_ += n;
            return n;
        };
        io.write = [](const void *, sf_count_t, void *) -> sf_count_t { return 0; };
        io.tell = [](void *self) { return static_cast<VorbisStream *>(self)->at_; };
        io_ = io;
        file_ = sf_open_virtual(&io_, SFM_READ, &info_, this);
    }
    ~VorbisStream() {
        if (file_ != nullptr) sf_close(file_);
    }
    VorbisStream(const VorbisStream &) = delete;
    VorbisStream &operator=(const VorbisStream &) = delete;

    // Empty when the stream is a mono Ogg Vorbis stream, else why not.
    std::string unsupported() const {
        if (file_ == nullptr) return "not a stream libsndfile reads (" + std::string(sf_strerror(nullptr)) + ")";
        if ((info_.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG || (info_.format & SF_FORMAT_SUBMASK) != SF_FORMAT_VORBIS)
            return "compressed in a form other than Ogg Vorbis, the only one supported";
        if (info_.channels != 1) return "a stream of " + std::to_string(info_.channels) + " channels, not one";
        if (info_.frames < 0 || info_.frames > UINT32_MAX) return "a stream of an impossible length";
        return {};
    }
    uint32_t frames() const { return static_cast<uint32_t>(info_.frames); }

    // Up to `count` frames; fewer when the stream ends early.
    std::vector<float> read(uint32_t count) {
        std::vector<float> out(std::min(count, frames()));
        const sf_count_t got = sf_readf_float(file_, out.data(), static_cast<sf_count_t>(out.size()));
        out.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)));
        return out;
    }

private:
    const char *data_;
    sf_count_t size_, at_ = 0;
    SF_VIRTUAL_IO io_{};
    SF_INFO info_{};
    SNDFILE *file_ = nullptr;
};

// A RIFF file's size field has 32 bits: no SoundFont is larger.
constexpr uint64_t MAX_FILE_BYTES = 8 + 0xFFFFFFFFull;

struct Chunk {
    size_t at = 0, size = 0;  // body
    bool found = false;
};

class Parser {
public:
    // Chunks are walked in `source`; the records are those of `pdta`, the
    // preset data's body (offsets from its start).
    Parser(const Sf2File::Source &source, const std::string &pdta, const std::string &name)
        : src_(source), b_(pdta), name_(name) {}

    [[noreturn]] void fail(const std::string &why) const { throw FormatError("sf2: cannot read " + name_ + ": " + why); }

    // Bytes of the source, which the walk has already found inside it.
    std::string bytes(size_t at, size_t n) const {
        std::string out(n, '\0');
        if (!src_.read(at, n, out.data())) fail("read error");
        return out;
    }
    uint32_t u32At(size_t at) const { return u32(bytes(at, 4), 0); }

    // The sub-chunks of [at, end) of the source by id; a LIST is known by its type.
    std::vector<std::pair<std::string, Chunk>> chunks(size_t at, size_t end) const {
        std::vector<std::pair<std::string, Chunk>> out;
        while (at + 8 <= end) {
            const std::string header = bytes(at, 8);
            std::string id = header.substr(0, 4);
            const size_t size = u32(header, 4);
            if (size > end - at - 8) fail("chunk " + shownId(id) + " runs past its end");
            Chunk c{at + 8, size, true};
            if (id == "LIST") {
                if (size < 4) fail("a LIST without type");
                id = bytes(at + 8, 4);
                c.at += 4, c.size -= 4;
            }
            out.emplace_back(id, c);
            // An odd body is followed by a pad byte, but some writers (the
            // SF3 fonts MuseScore ships) leave it out: then a chunk starts
            // right after the body, and none after the pad.
            at += 8 + size;
            if ((size & 1) != 0 && !(!looksLikeChunk(at + 1, end) && looksLikeChunk(at, end))) at += 1;
        }
        return out;
    }

    // A printable id and a size that fits before `end`.
    bool looksLikeChunk(size_t at, size_t end) const {
        if (at + 8 > end) return false;
        const std::string header = bytes(at, 8);
        return u32(header, 4) <= end - at - 8 &&
               std::all_of(header.begin(), header.begin() + 4, [](char c) { return c >= 0x20 && c < 0x7f; });
    }

    static Chunk find(const std::vector<std::pair<std::string, Chunk>> &list, const char *id) {
        for (const auto &c : list)
            if (c.first == id) return c.second;
        return {};
    }

    // A record chunk of the preset data: whole records, at least `least`.
    Chunk records(const std::vector<std::pair<std::string, Chunk>> &pdta, const char *id, size_t size, size_t least) const {
        const Chunk c = find(pdta, id);
        if (!c.found) fail(std::string("no '") + id + "' chunk");
        if (c.size % size != 0 || c.size / size < least) fail(std::string("a damaged '") + id + "' chunk");
        return c;
    }

    // Zones from bag indices [first, last) of a bag chunk over its generator
    // and modulator chunks; `linkId` is the generator that ends a zone.
    std::vector<Sf2File::Zone> zones(size_t first, size_t last, const Chunk &bag, const Chunk &gen, const Chunk &mod,
                                     uint16_t linkId, size_t links) const {
        const size_t bags = bag.size / 4, gens = gen.size / 4, mods = mod.size / 10;
        if (first > last || last >= bags) fail("zone indices out of order");
        std::vector<Sf2File::Zone> out;
        for (size_t z = first; z < last; ++z) {
            const size_t g0 = u16(b_, bag.at + 4 * z), g1 = u16(b_, bag.at + 4 * (z + 1));
            const size_t m0 = u16(b_, bag.at + 4 * z + 2), m1 = u16(b_, bag.at + 4 * (z + 1) + 2);
            if (g0 > g1 || g1 > gens || m0 > m1 || m1 > mods) fail("generator or modulator indices out of order");
            Sf2File::Zone zone;
            // Bounded by the chunk (checked above), however many zones share them.
            zone.modulatorsLeftOut = m1 - m0 > Sf2File::MAX_ZONE_MODULATORS ? m1 - m0 - Sf2File::MAX_ZONE_MODULATORS : 0;
            for (size_t m = m0; m < m1 - zone.modulatorsLeftOut; ++m) {
                const size_t at = mod.at + 10 * m;
                zone.modulators.push_back({u16(b_, at), u16(b_, at + 2), static_cast<int16_t>(u16(b_, at + 4)),
                                           u16(b_, at + 6), u16(b_, at + 8)});
            }
            for (size_t g = g0; g < g1; ++g) {
                const Sf2File::Generator gg{u16(b_, gen.at + 4 * g), u16(b_, gen.at + 4 * g + 2)};
                if (gg.id == linkId) {
                    // The link ends the zone; what follows it is ignored.
                    if (gg.amount >= links) fail("a zone names a missing " + std::string(linkId == 41 ? "instrument" : "sample"));
                    zone.link = gg.amount;
                    break;
                }
                zone.generators.push_back(gg);
            }
            // Only the first zone may go without a link: the global zone.
            if (zone.link < 0 && z != first) continue;
            out.push_back(std::move(zone));
        }
        return out;
    }

private:
    const Sf2File::Source &src_;
    const std::string &b_;
    const std::string &name_;
};

}  // namespace

Sf2File Sf2File::read(const std::string &path) {
    auto failed = [&](const char *why) { return FormatError("sf2: cannot read " + path + ": " + why); };
    RegularFile::Status status;
    int error = 0;
    const int fd = RegularFile::open(path, status, error);
    if (fd < 0) {
        if (status == RegularFile::Status::NOT_REGULAR) throw failed("not a regular file");
        throw failed("no such file or no access");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        throw failed("read error");
    }
    // Offsets must fit this build's sizes and file offsets.
    const uint64_t limit = std::min<uint64_t>({MAX_FILE_BYTES, std::numeric_limits<size_t>::max() / 2,
                                               static_cast<uint64_t>(std::numeric_limits<off_t>::max())});
    if (static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        throw failed("larger than a SoundFont can be");
    }
    if (st.st_size > 0) return parse(std::make_shared<FileSource>(fd, static_cast<size_t>(st.st_size)), path);
    // A file that reports no size (as those under /proc do) is read whole.
    ::close(fd);
    std::string bytes;
    switch (RegularFile::read(path, limit, bytes, error)) {
    case RegularFile::Status::OK: break;
    case RegularFile::Status::CANNOT_OPEN: throw failed("no such file or no access");
    case RegularFile::Status::NOT_REGULAR: throw failed("not a regular file");
    case RegularFile::Status::TOO_LARGE: throw failed("larger than a SoundFont can be");
    case RegularFile::Status::READ_ERROR: throw failed("read error");
    }
    return parse(std::move(bytes), path);
}

Sf2File Sf2File::parse(std::string bytes, const std::string &name) {
    return parse(std::make_shared<MemorySource>(std::move(bytes)), name);
}

Sf2File Sf2File::parse(std::shared_ptr<const Source> source, const std::string &name) {
    Sf2File f;
    f.source_ = std::move(source);
    f.name_ = name;
    const Source &src = *f.source_;
    std::string b;  // the preset data, once found
    const Parser p(src, b, name);
    if (src.size() < 12) p.fail("not a SoundFont 2 file");
    const std::string riff = p.bytes(0, 12);
    if (riff.compare(0, 4, "RIFF") != 0 || riff.compare(8, 4, "sfbk") != 0) p.fail("not a SoundFont 2 file");
    const size_t riffEnd = static_cast<size_t>(std::min<uint64_t>(src.size(), 8 + uint64_t{u32(riff, 4)}));
    const auto top = p.chunks(12, riffEnd);
    const Chunk sdta = Parser::find(top, "sdta"), pdtaList = Parser::find(top, "pdta");
    if (!sdta.found || !pdtaList.found) p.fail("no sample or preset data");

    const auto samples = p.chunks(sdta.at, sdta.at + sdta.size);
    const Chunk smpl = Parser::find(samples, "smpl"), sm24 = Parser::find(samples, "sm24");
    if (!smpl.found) p.fail("no 'smpl' chunk");
    f.smpl_ = smpl.at;
    f.smplBytes_ = smpl.size;
    f.smplFrames_ = smpl.size / 2;
    f.has24_ = sm24.found && sm24.size >= f.smplFrames_;
    f.sm24_ = sm24.at;

    // The preset data is read whole; its chunks are found in the file and
    // their records read from that copy.
    auto pdta = p.chunks(pdtaList.at, pdtaList.at + pdtaList.size);
    b = p.bytes(pdtaList.at, pdtaList.size);
    for (auto &c : pdta) c.second.at -= pdtaList.at;
    const Chunk phdr = p.records(pdta, "phdr", 38, 1), pbag = p.records(pdta, "pbag", 4, 1),
                pmod = p.records(pdta, "pmod", 10, 0), pgen = p.records(pdta, "pgen", 4, 0),
                inst = p.records(pdta, "inst", 22, 1), ibag = p.records(pdta, "ibag", 4, 1),
                imod = p.records(pdta, "imod", 10, 0), igen = p.records(pdta, "igen", 4, 0),
                shdr = p.records(pdta, "shdr", 46, 1);

    // Sample headers (the last record ends the list).
    const size_t numSamples = shdr.size / 46 - 1;
    for (size_t i = 0; i < numSamples; ++i) {
        const size_t at = shdr.at + 46 * i;
        Sample s;
        s.name = text20(b, at);
        s.start = u32(b, at + 20), s.end = u32(b, at + 24);
        s.loopStart = u32(b, at + 28), s.loopEnd = u32(b, at + 32);
        s.rate = u32(b, at + 36);
        s.root = static_cast<uint8_t>(b[at + 40]);
        s.correction = static_cast<int8_t>(b[at + 41]);
        s.link = u16(b, at + 42);
        s.type = u16(b, at + 44);
        if (s.type & COMPRESSED) {
            // SF3: start and end are bytes of the sample data; the length is
            // the stream's, and the loop points are already relative.
            if (s.start > s.end || s.end > f.smplBytes_) p.fail("sample '" + s.name + "' lies outside the sample data");
            s.byteStart = s.start, s.byteEnd = s.end;
            uint32_t frames = 0;
            const size_t base = f.smpl_ + s.start;
            const std::string why = oggVorbisLength(
                [&](size_t offset, size_t n, char *to) {
                    if (!src.read(base + offset, n, to)) p.fail("read error");
                }, s.end - s.start, frames);
            if (!why.empty()) p.fail("sample '" + s.name + "' is " + why);
            s.start = 0, s.end = frames;
        } else if (s.start > s.end || s.end > f.smplFrames_) {
            p.fail("sample '" + s.name + "' lies outside the sample data");
        }
        if (s.root > 127) s.root = 60;  // 255 stands for "unpitched"
        if (s.link >= static_cast<int>(numSamples)) s.link = -1;
        f.samples.push_back(s);
    }

    const size_t numInstruments = inst.size / 22 - 1;
    for (size_t i = 0; i < numInstruments; ++i) {
        const size_t at = inst.at + 22 * i;
        Instrument in;
        in.name = text20(b, at);
        in.zones = p.zones(u16(b, at + 20), u16(b, at + 22 + 20), ibag, igen, imod, 53, numSamples);
        f.instruments.push_back(std::move(in));
    }

    const size_t numPresets = phdr.size / 38 - 1;
    for (size_t i = 0; i < numPresets; ++i) {
        const size_t at = phdr.at + 38 * i;
        Preset pr;
        pr.name = text20(b, at);
        pr.program = u16(b, at + 20);
        pr.bank = u16(b, at + 22);
        pr.zones = p.zones(u16(b, at + 24), u16(b, at + 38 + 24), pbag, pgen, pmod, 41, numInstruments);
        f.presets.push_back(std::move(pr));
    }
    return f;
}

size_t Sf2File::framesInto(uint32_t from, uint32_t to, float *out, size_t stride) const {
    to = static_cast<uint32_t>(std::min<size_t>(to, smplFrames_));
    const size_t n = from < to ? to - from : 0;
    // Read a piece at a time: the bytes need not be held whole beside the floats.
    constexpr size_t PIECE = 32768;
    std::vector<char> words(2 * std::min(n, PIECE)), low(has24_ ? std::min(n, PIECE) : 0);
    for (size_t done = 0; done < n;) {
        const size_t m = std::min(n - done, PIECE);
        const size_t frame = from + done;
        if (!source_->read(smpl_ + 2 * frame, 2 * m, words.data()) ||
            (has24_ && !source_->read(sm24_ + frame, m, low.data())))
            throw FormatError("sf2: cannot read " + name_ + ": the sample data is cut short or cannot be read");
        for (size_t i = 0; i < m; ++i) {
            int32_t v = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(words[2 * i]) |
                                                                   (static_cast<uint8_t>(words[2 * i + 1]) << 8))) *
                        256;
            if (has24_) v += static_cast<uint8_t>(low[i]);
            out[(done + i) * stride] = static_cast<float>(v / 8388608.0);
        }
        done += m;
    }
    return n;
}

std::vector<float> Sf2File::frames(uint32_t from, uint32_t to) const {
    const size_t clipped = std::min<size_t>(to, smplFrames_);
    std::vector<float> out(from < clipped ? clipped - from : 0);
    framesInto(from, to, out.data(), 1);
    return out;
}

std::vector<float> Sf2File::sampleFrames(size_t sample, uint32_t count) const {
    const Sample &s = samples.at(sample);
    if (!(s.type & COMPRESSED)) return frames(s.start, static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, uint64_t{s.start} + count)));
    std::string compressed(s.byteEnd - s.byteStart, '\0');
    if (!source_->read(smpl_ + s.byteStart, compressed.size(), compressed.data()))
        throw FormatError("sf2: cannot read " + name_ + ": the sample data is cut short or cannot be read");
    VorbisStream stream(compressed.data(), compressed.size());
    const std::string why = stream.unsupported();
    if (!why.empty()) throw FormatError("sf2: cannot read " + name_ + ": sample '" + s.name + "' is " + why);
    std::vector<float> out = stream.read(count);
    // A damaged stream decodes short; a few frames less than the last page
    // claims are the encoder's rounding.
    if (out.size() + 4096 < std::min(count, s.end))
        throw FormatError("sf2: cannot read " + name_ + ": sample '" + s.name + "' does not decode to its length");
    out.resize(count, 0.0f);
    return out;
}

std::vector<float> Sf2File::stereoFrames(size_t left, size_t right, uint32_t count) const {
    const Sample &l = samples.at(left), &r = samples.at(right);
    auto end = [count](const Sample &s) { return static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, uint64_t{s.start} + count)); };
    if (!(l.type & COMPRESSED) && !(r.type & COMPRESSED)) {
        // PCM halves straight into their places.
        const size_t clipped = std::min<size_t>(end(l), smplFrames_);
        const size_t n = l.start < clipped ? clipped - l.start : 0;
        std::vector<float> out(2 * n);
        framesInto(l.start, end(l), out.data(), 2);
        framesInto(r.start, static_cast<uint32_t>(std::min<uint64_t>(end(r), uint64_t{r.start} + n)), out.data() + 1, 2);
        return out;
    }
    const std::vector<float> a = sampleFrames(left, count), b = sampleFrames(right, count);
    std::vector<float> out(2 * a.size());
    for (size_t i = 0; i < a.size(); ++i) out[2 * i] = a[i], out[2 * i + 1] = i < b.size() ? b[i] : 0.0f;
    return out;
}

}  // namespace velmora::formats
