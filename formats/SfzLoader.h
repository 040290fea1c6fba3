// SfzLoader: SFZ instruments (text beside the samples). The parser turns a
// file and what it includes into plain zone data; the builder makes the bank.
//
//   LoadedBank b = SfzLoader::load(host, "piano.sfz", {reader});
//
// Opcodes that have no place in the engine are reported once per file
// through `warn` ("sfz: opcode 'cutoff' not supported, ignored (file:line)").
#ifndef VELMORA_FORMATS_SFZLOADER_H
#define VELMORA_FORMATS_SFZLOADER_H

#include <functional>
#include <string>

#include "formats/BankBuilder.h"
#include "formats/FormatError.h"
#include "formats/InstrumentData.h"

namespace velmora::formats {

// Reads a whole sound file; throws std::exception with a message naming the
// path on failure. The velmora command passes its libsndfile reader
// (InstrumentLoader::soundReader() in synth/).
using SoundReader = std::function<SoundData(const std::string &path)>;
// Where warnings go; unset: standard error.
using Warn = std::function<void(const std::string &line)>;

class SfzLoader {
public:
    struct Options {
        SoundReader readSound;  // required for load()
        Warn warn;
        Progress progress;
    };

    // The regions of an SFZ file, samples not yet read (their paths are in
    // samples[i].name, resolved against the file's folder and default_path).
    static InstrumentData parse(const std::string &path, const Warn &warn = {});
    // The same for text that stands at `path` (includes resolve from there);
    // a fuzz target is parseText(std::string(data, data + size), "fuzz.sfz").
    static InstrumentData parseText(const std::string &text, const std::string &path, const Warn &warn = {});

    // parse(), read every sample once, build the bank. FormatError on any
    // failure, with nothing left behind.
    static LoadedBank load(vokhost::Host &host, const std::string &path, const Options &options);
};

}  // namespace velmora::formats

#endif
