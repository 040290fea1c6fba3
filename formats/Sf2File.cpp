#include "formats/Sf2File.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "formats/FormatError.h"
#include "formats/RegularFile.h"

namespace velmora::formats {

namespace {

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
// else why it cannot be played.
std::string oggVorbisLength(const char *data, size_t size, uint32_t &frames) {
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
    // The last page that ends a packet holds the stream's length.
    for (size_t i = size - 27 + 1; i-- > 0;) {
        if (std::memcmp(data + i, "OggS", 4) != 0) continue;
        uint64_t granule = 0;
        for (int k = 7; k >= 0; --k) granule = granule << 8 | at(i + 6 + static_cast<size_t>(k));
        if (granule == ~uint64_t{0}) continue;
        if (granule > UINT32_MAX) return "a stream of an impossible length";
        frames = static_cast<uint32_t>(granule);
        return {};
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
    Parser(const std::string &bytes, const std::string &name) : b_(bytes), name_(name) {}

    [[noreturn]] void fail(const std::string &why) const { throw FormatError("sf2: cannot read " + name_ + ": " + why); }

    // The sub-chunks of [at, end) by id; a LIST is known by its type.
    std::vector<std::pair<std::string, Chunk>> chunks(size_t at, size_t end) const {
        std::vector<std::pair<std::string, Chunk>> out;
        while (at + 8 <= end) {
            std::string id = b_.substr(at, 4);
            const size_t size = u32(b_, at + 4);
            if (size > end - at - 8) fail("chunk " + shownId(id) + " runs past its end");
            Chunk c{at + 8, size, true};
            if (id == "LIST") {
                if (size < 4) fail("a LIST without type");
                id = b_.substr(at + 8, 4);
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
        return u32(b_, at + 4) <= end - at - 8 &&
               std::all_of(b_.begin() + static_cast<long>(at), b_.begin() + static_cast<long>(at + 4),
                           [](char c) { return c >= 0x20 && c < 0x7f; });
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
    const std::string &b_;
    const std::string &name_;
};

}  // namespace

Sf2File Sf2File::read(const std::string &path) {
    std::string bytes;
    int error = 0;
    switch (RegularFile::read(path, MAX_FILE_BYTES, bytes, error)) {
    case RegularFile::Status::OK: break;
    case RegularFile::Status::CANNOT_OPEN: throw FormatError("sf2: cannot read " + path + ": no such file or no access");
    case RegularFile::Status::NOT_REGULAR: throw FormatError("sf2: cannot read " + path + ": not a regular file");
    case RegularFile::Status::TOO_LARGE: throw FormatError("sf2: cannot read " + path + ": larger than a SoundFont can be");
    case RegularFile::Status::READ_ERROR: throw FormatError("sf2: cannot read " + path + ": read error");
    }
    return parse(std::move(bytes), path);
}

Sf2File Sf2File::parse(std::string bytes, const std::string &name) {
    Sf2File f;
    f.bytes_ = std::move(bytes);
    f.name_ = name;
    const std::string &b = f.bytes_;
    const Parser p(b, name);
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "sfbk") != 0) p.fail("not a SoundFont 2 file");
    const size_t riffEnd = std::min(b.size(), 8 + static_cast<size_t>(u32(b, 4)));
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

    const auto pdta = p.chunks(pdtaList.at, pdtaList.at + pdtaList.size);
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
            const std::string why = oggVorbisLength(b.data() + f.smpl_ + s.start, s.end - s.start, frames);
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

std::vector<float> Sf2File::frames(uint32_t from, uint32_t to) const {
    to = static_cast<uint32_t>(std::min<size_t>(to, smplFrames_));
    std::vector<float> out(from < to ? to - from : 0);
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t frame = from + i;
        int32_t v = static_cast<int16_t>(u16(bytes_, smpl_ + 2 * frame)) * 256;
        if (has24_) v += static_cast<uint8_t>(bytes_[sm24_ + frame]);
        out[i] = static_cast<float>(v / 8388608.0);
    }
    return out;
}

std::vector<float> Sf2File::sampleFrames(size_t sample, uint32_t count) const {
    const Sample &s = samples.at(sample);
    if (!(s.type & COMPRESSED)) return frames(s.start, static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, uint64_t{s.start} + count)));
    VorbisStream stream(bytes_.data() + smpl_ + s.byteStart, s.byteEnd - s.byteStart);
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

}  // namespace velmora::formats
