// The MIDI file reader on arbitrary bytes: it reads them or throws
// MidiFileError, and never reads outside them.
#include <cstddef>
#include <cstdint>

#include "formats/MidiFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    try {
        const velmora::MidiFile f = velmora::MidiFile::parse(data, size, "fuzz.mid");
        for (const velmora::MidiEvent &e : f.events)
            if (e.message.channel > 15 || e.time < 0) __builtin_trap();
    } catch (const velmora::MidiFileError &) {
    }
    return 0;
}
