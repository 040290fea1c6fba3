/*
 * Turns the bytes of a standard MIDI file into one list of channel events ordered by tick, with
 * tempos, time signatures and a duration in seconds. A file on disk is loaded whole and handed to
 * the parser, which checks the header, then walks the chunks and reads each track through a
 * bounds-checked reader. Events and tempo changes from the tracks gather in shared lists with tick
 * positions only. Seconds can be filled in only after the last track, since a tempo change in one
 * track also times the events of the others. Damaged input ends in a MidiFileError, so no partly
 * read file is returned.
 */
#include "formats/MidiFile.h"

#include <algorithm>
#include <cstring>

#include "formats/RegularFile.h"

namespace velmora {

// Accepts channel messages only (status 0x80 to 0xEF). The message is written after the last
// check, so a false return leaves it as it was; bytes beyond the message's own length are ignored.
bool MidiMessage::fromBytes(const uint8_t *bytes, size_t size, MidiMessage &message) {
    if (size == 0 || bytes[0] < 0x80 || bytes[0] >= 0xF0) return false;
    const uint8_t type = bytes[0] & 0xF0;
    const size_t n = static_cast<size_t>(dataBytes(type));
    if (size < n + 1) return false;
    for (size_t i = 1; i <= n; ++i)
        if (bytes[i] >= 0x80) return false;
    message.type = type;
    message.channel = bytes[0] & 0x0F;
    message.data1 = bytes[1];
    message.data2 = n == 2 ? bytes[2] : 0;
    // A note-on with velocity 0 is MIDI's other way to write a note-off; turning it into one here
    // spares users of the events a second test.
    if (message.type == NOTE_ON && message.data2 == 0) message.type = NOTE_OFF;
    return true;
}

namespace {

// Reads one chunk's bytes; every read checks the end, so a length that
// lies about the contents is caught where it runs out.
class Reader {
public:
    // The bytes and the name are borrowed and must outlive the reader, while the place text is
    // copied because the caller passes a temporary.
    Reader(const uint8_t *data, size_t size, const std::string &name, const std::string &where)
        : data_(data), size_(size), name_(name), where_(where) {}

    bool atEnd() const { return pos_ >= size_; }
    size_t pos() const { return pos_; }

    [[noreturn]] void fail(const std::string &what) const {
        throw MidiFileError(name_ + ": " + what + " (" + where_ + ", byte " + std::to_string(pos_) + ")");
    }

    uint8_t byte() {
        if (pos_ >= size_) fail("truncated");
        return data_[pos_++];
    }
    uint8_t peek() {
        if (pos_ >= size_) fail("truncated");
        return data_[pos_];
    }
    // A variable-length quantity: at most four bytes, 28 bits.
    uint32_t vlq() {
        // Each byte carries seven bits, highest first, and a set top bit means another follows:
        // 0x81 0x48 gives 1 * 128 + 72 = 200.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = byte();
            v = (v << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) return v;
        }
        fail("variable-length number longer than four bytes");
    }
    const uint8_t *bytes(uint32_t n) {
        // Compared with what is left rather than as pos_ + n, which could wrap; pos_ never passes
        // size_, so the subtraction cannot.
        if (n > size_ - pos_) fail("truncated");
        const uint8_t *p = data_ + pos_;
        pos_ += n;
        return p;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
    const std::string &name_;
    std::string where_;
};

uint32_t be32(const uint8_t *p) {
    // The casts come before the shifts because a byte would otherwise be promoted to signed int,
    // and 0x80 or more shifted by 24 does not fit there.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

struct Tempo {
    uint64_t tick;
    uint32_t micros;
};

// Ticks to seconds: segments of constant tempo, each starting at a tempo
// change (tempos sorted by tick).
class TempoMap {
public:
    TempoMap(const std::vector<Tempo> &tempos, int ticksPerQuarter, double smpteTicksPerSecond)
        : ticksPerQuarter_(ticksPerQuarter), smpte_(smpteTicksPerSecond) {
        // Until the first tempo event MIDI assumes 500000 microseconds per quarter, 120 quarters a
        // minute. Starting at tick 0, this segment also ensures that every lookup finds one.
        segments_.push_back({0, 0.0, 500000});
        for (const Tempo &t : tempos) {
            const Segment &last = segments_.back();
            // Each segment's start time builds on the one before, so a lookup needs a single
            // segment. The new time is computed before push_back can move the vector and leave
            // last dangling.
            segments_.push_back({t.tick, at(last, t.tick), t.micros});
        }
    }

    double seconds(uint64_t tick) const {
        // SMPTE ticks are fixed fractions of a second, so tempo changes have no effect on them.
        if (smpte_ > 0) return static_cast<double>(tick) / smpte_;
        // Finds the first segment that starts after the tick; the one before it applies. Where
        // several start at the same tick, the last of them wins.
        auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                   [](uint64_t t, const Segment &s) { return t < s.tick; });
        return at(*(it - 1), tick);
    }

private:
    struct Segment {
        uint64_t tick;
        double time;
        uint32_t micros;
    };
    double at(const Segment &s, uint64_t tick) const {
        // At 480 ticks per quarter and 500000 microseconds, 960 ticks after the segment's start
        // add 960 * 500000 / 480000000 = 1 second.
        return s.time + static_cast<double>(tick - s.tick) * s.micros / (1e6 * ticksPerQuarter_);
    }

    std::vector<Segment> segments_;
    int ticksPerQuarter_;
    double smpte_;
};

// Reads the events of one track chunk; returns the tick of its last event.
uint64_t readTrack(Reader &r, uint16_t track, MidiFile &file, std::vector<Tempo> &tempos) {
    uint64_t tick = 0;
    uint8_t running = 0;
    while (!r.atEnd()) {
        tick += r.vlq();
        // Only peeked at: under running status this byte is already the first data byte and must
        // stay for the loop below.
        uint8_t status = r.peek();
        if (status < 0x80) {
            if (running == 0) r.fail("data byte without a status (running status not set)");
            status = running;
        } else {
            r.byte();
        }
        // Meta and system exclusive events leave running status as it was:
        // files that go on with data bytes after them mean the last status.
        if (status == 0xFF) {
            const uint8_t type = r.byte();
            const uint32_t len = r.vlq();
            const uint8_t *d = r.bytes(len);
            // End of track: its delta time is already in tick, so silence before it counts towards
            // the duration. Whatever follows in the chunk is skipped.
            if (type == 0x2F) break;
            if (type == 0x51 && len >= 3) {
                const uint32_t micros = (uint32_t(d[0]) << 16) | (uint32_t(d[1]) << 8) | d[2];
                // A tempo of 0 would stop time; such an event is ignored.
                if (micros > 0) tempos.push_back({tick, micros});
            } else if (type == 0x58 && len >= 2 && d[1] < 32) {
                MidiTimeSignature ts;
                ts.tick = tick;
                ts.numerator = d[0];
                // The denominator is stored as a power of two: bytes 6 and 3 mean 6/8, as 1 << 3
                // is 8.
                ts.denominator = 1 << d[1];
                file.timeSignatures.push_back(ts);
            }
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            r.bytes(r.vlq());
            continue;
        }
        if (status >= 0xF0) r.fail("unexpected status byte " + std::to_string(status));
        running = status;
        uint8_t d[2] = {0, 0};
        const int n = MidiMessage::dataBytes(status & 0xF0);
        for (int i = 0; i < n; ++i) {
            d[i] = r.byte();
            if (d[i] >= 0x80) r.fail("status byte where a data byte belongs");
        }
        const uint8_t raw[3] = {status, d[0], d[1]};
        MidiEvent e;
        e.tick = tick;
        e.track = track;
        // The result can be ignored, since the status and the data bytes have passed the same
        // checks above.
        MidiMessage::fromBytes(raw, 1 + static_cast<size_t>(n), e.message);
        file.events.push_back(e);
    }
    return tick;
}

}  // namespace

MidiFile MidiFile::parse(const uint8_t *data, size_t size, const std::string &name) {
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0) throw MidiFileError(name + ": not a MIDI file (no MThd header)");
    const uint32_t headerLength = be32(data + 4);
    if (headerLength < 6) throw MidiFileError(name + ": not a MIDI file (header of " + std::to_string(headerLength) + " bytes)");
    // The size is at least 14 here, so the subtraction cannot wrap.
    if (headerLength > size - 8) throw MidiFileError(name + ": header chunk runs past the end of the file");

    MidiFile file;
    file.format = be16(data + 8);
    const uint16_t declaredTracks = be16(data + 10);
    const uint16_t division = be16(data + 12);
    if (file.format > 2) throw MidiFileError(name + ": unknown MIDI file format " + std::to_string(file.format));
    if (division & 0x8000) {
        // The high byte is the frame rate as a negative two's complement number: 0xE7 is 231, so
        // 256 - 231 = 25 frames, and with 40 ticks per frame 1000 ticks a second. A value of 29
        // stands for 29.97.
        const int fps = 256 - (division >> 8);
        const int perFrame = division & 0xFF;
        if (perFrame == 0) throw MidiFileError(name + ": SMPTE division with 0 ticks per frame");
        file.smpteTicksPerSecond = (fps == 29 ? 29.97 : fps) * perFrame;
    } else {
        if (division == 0) throw MidiFileError(name + ": division of 0 ticks per quarter note");
        file.ticksPerQuarter = division;
    }

    std::vector<Tempo> tempos;
    uint64_t lastTick = 0;
    // Uses the declared length, so a header longer than six bytes is stepped over whole.
    size_t pos = 8 + headerLength;
    while (pos < size) {
        if (size - pos < 8) throw MidiFileError(name + ": truncated chunk header at byte " + std::to_string(pos));
        const uint32_t length = be32(data + pos + 4);
        if (length > size - pos - 8)
            throw MidiFileError(name + ": chunk at byte " + std::to_string(pos) + " has a length of " +
                                std::to_string(length) + " bytes, past the end of the file");
        if (std::memcmp(data + pos, "MTrk", 4) == 0) {
            const uint16_t track = static_cast<uint16_t>(file.trackCount);
            Reader r(data + pos + 8, length, name, "track " + std::to_string(track + 1));
            lastTick = std::max(lastTick, readTrack(r, track, file, tempos));
            ++file.trackCount;
        }
        // Moves on by the declared length, even when the track ended early; chunks of other types
        // are passed over the same way.
        pos += 8 + static_cast<size_t>(length);
    }
    if (file.trackCount == 0) throw MidiFileError(name + ": no track chunk");
    if (file.trackCount < declaredTracks)
        throw MidiFileError(name + ": " + std::to_string(declaredTracks) + " tracks declared, " +
                            std::to_string(file.trackCount) + " found");

    // Stable, so events at one tick keep track order and their order within the track; a note-off
    // written before a note-on of the same key stays before it.
    std::stable_sort(file.events.begin(), file.events.end(),
                     [](const MidiEvent &a, const MidiEvent &b) { return a.tick < b.tick; });
    // Must come before the map is built: its unsigned tick differences would wrap if a tempo lay
    // before its predecessor.
    std::stable_sort(tempos.begin(), tempos.end(), [](const Tempo &a, const Tempo &b) { return a.tick < b.tick; });

    const TempoMap map(tempos, file.ticksPerQuarter, file.smpteTicksPerSecond);
    for (const Tempo &t : tempos) {
        MidiTempo mt;
        mt.tick = t.tick;
        mt.microsPerQuarter = t.micros;
        mt.time = map.seconds(t.tick);
        file.tempos.push_back(mt);
    }
    for (MidiEvent &e : file.events) e.time = map.seconds(e.tick);
    std::stable_sort(file.timeSignatures.begin(), file.timeSignatures.end(),
                     [](const MidiTimeSignature &a, const MidiTimeSignature &b) { return a.tick < b.tick; });
    for (MidiTimeSignature &ts : file.timeSignatures) ts.time = map.seconds(ts.tick);
    file.duration = map.seconds(lastTick);
    return file;
}

MidiFile MidiFile::read(const std::string &path) {
    using formats::RegularFile;
    // Far beyond any song (ten million notes); it keeps a damaged or hostile
    // file from costing more memory than a machine has: an event written in
    // two bytes takes 24 once read.
    constexpr uint64_t MAX_FILE_BYTES = 32u << 20;
    std::string bytes;
    int error = 0;
    switch (RegularFile::read(path, MAX_FILE_BYTES, bytes, error)) {
    case RegularFile::Status::OK: break;
    case RegularFile::Status::CANNOT_OPEN: throw MidiFileError(path + ": cannot open (" + std::strerror(error) + ")");
    case RegularFile::Status::NOT_REGULAR: throw MidiFileError(path + ": cannot open (not a regular file)");
    // The limit is written out in this message, so it has to change along with MAX_FILE_BYTES.
    case RegularFile::Status::TOO_LARGE: throw MidiFileError(path + ": cannot read (larger than 32 MiB)");
    case RegularFile::Status::READ_ERROR: throw MidiFileError(path + ": cannot read (" + std::strerror(error) + ")");
    }
    return parse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), path);
}

}  // namespace velmora
