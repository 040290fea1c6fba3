// SoundFont 2 files from bytes: every preset read, and built into a bank.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzBanks.h"
#include "formats/Sf2Loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    try {
        for (const velmora::formats::InstrumentData &d :
             velmora::formats::Sf2Loader::readBytes(data, size, [](const std::string &) {}))
            FuzzBanks::build(d);
    } catch (const velmora::formats::FormatError &) {
    }
    return 0;
}
