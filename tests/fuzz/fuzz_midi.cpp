// The MIDI file reader on arbitrary bytes, taken both as a whole file and
// as the body of the one track of a type 0 file (so that inputs without a
// header still reach the event parser): each reads or throws MidiFileError,
// and never reads outside its bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/MidiFile.h"

namespace {

void parse(const uint8_t *data, size_t size) {
    try {
        const velmora::MidiFile f = velmora::MidiFile::parse(data, size, "fuzz.mid");
        for (const velmora::MidiEvent &e : f.events)
            if (e.message.channel > 15 || !(e.time >= 0)) __builtin_trap();
    } catch (const velmora::MidiFileError &) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    parse(data, size);
    const uint32_t n = static_cast<uint32_t>(size);
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k',
                                 uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    file.insert(file.end(), data, data + size);
    parse(file.data(), file.size());
    return 0;
}
