// MidiFile: a Standard MIDI File (types 0, 1 and 2, any number of tracks)
// read into one list of channel events in time order, with times in
// seconds after the tempo map. Running status, unknown chunks and meta
// events other than tempo and time signature are handled and dropped; a
// note-on of velocity 0 is reported as a note-off. A file that is not MIDI,
// is truncated or whose chunk runs past its end throws MidiFileError.
#ifndef VELMORA_FORMATS_MIDIFILE_H
#define VELMORA_FORMATS_MIDIFILE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {

class MidiFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One channel message: status nibble (0x80 note-off ... 0xE0 pitch bend),
// channel 0..15 and up to two data bytes.
struct MidiMessage {
    enum Type : uint8_t {
        NOTE_OFF = 0x80,
        NOTE_ON = 0x90,
        POLY_PRESSURE = 0xA0,
        CONTROL = 0xB0,
        PROGRAM = 0xC0,
        CHANNEL_PRESSURE = 0xD0,
        PITCH_BEND = 0xE0,
    };
    uint8_t type = NOTE_OFF;
    uint8_t channel = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;

    // Bytes of the message after its status byte (program and channel
    // pressure have one, the others two).
    static int dataBytes(uint8_t type) { return type == PROGRAM || type == CHANNEL_PRESSURE ? 1 : 2; }
    // A complete message from raw bytes (a status byte first); false for
    // anything that is not one channel message.
    static bool fromBytes(const uint8_t *bytes, size_t size, MidiMessage &message);
    // The 14-bit pitch-bend value, 8192 at rest.
    int bend() const { return data1 | (data2 << 7); }
};

struct MidiEvent {
    double time = 0.0;  // seconds
    uint64_t tick = 0;
    uint16_t track = 0;
    MidiMessage message;
};

struct MidiTempo {
    double time = 0.0;
    uint64_t tick = 0;
    uint32_t microsPerQuarter = 500000;
};

struct MidiTimeSignature {
    double time = 0.0;
    uint64_t tick = 0;
    int numerator = 4;
    int denominator = 4;
};

class MidiFile {
public:
    int format = 0;
    int trackCount = 0;
    // Ticks per quarter note, or for SMPTE time the ticks per second.
    int ticksPerQuarter = 0;
    double smpteTicksPerSecond = 0.0;  // 0 unless the division is SMPTE
    std::vector<MidiEvent> events;    // in time order; ties keep file order
    std::vector<MidiTempo> tempos;
    std::vector<MidiTimeSignature> timeSignatures;
    double duration = 0.0;            // time of the last event of any kind

    // Reads a file; `path` also names it in messages.
    static MidiFile read(const std::string &path);
    // Parses bytes in memory; `name` names them in messages.
    static MidiFile parse(const uint8_t *data, size_t size, const std::string &name);
};

}  // namespace velmora

#endif
