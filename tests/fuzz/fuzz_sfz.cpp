// SFZ text as the reader gets it: parsed into zones, each sample given the
// same short sound, and built into a bank. Includes resolve in a folder of
// its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzBanks.h"
#include "formats/SfzLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const velmora::formats::SoundData sound = [] {
        velmora::formats::SoundData s;
        s.channels = 1;
        s.sampleRate = 44100;
        s.samples.assign(64, 0.25f);
        return s;
    }();
    try {
        velmora::formats::InstrumentData d = velmora::formats::SfzLoader::parseText(
            std::string(reinterpret_cast<const char *>(data), size), "/nonexistent/fuzz/fuzz.sfz",
            [](const std::string &) {});
        for (velmora::formats::SampleData &s : d.samples) s.sound = sound;
        FuzzBanks::build(d);
    } catch (const velmora::formats::FormatError &) {
    }
    return 0;
}
