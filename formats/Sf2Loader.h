// Sf2Loader: SoundFont 2 files. One preset at a time becomes plain zone
// data (preset and instrument zones combined), then a bank.
//
//   for (const Sf2Preset &p : Sf2Loader::presets("gm.sf2")) ...
//   LoadedBank b = Sf2Loader::load(host, "gm.sf2", 0, 0, {});
//
// Generators and modulators without a place in the engine are reported once
// per file through `warn`.
#ifndef VELMORA_FORMATS_SF2LOADER_H
#define VELMORA_FORMATS_SF2LOADER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/BankBuilder.h"
#include "formats/FormatError.h"
#include "formats/InstrumentData.h"
#include "formats/SfzLoader.h"

namespace velmora::formats {

struct Sf2Preset {
    int bank = 0;
    int program = 0;
    std::string name;
};

class Sf2Loader {
public:
    struct Options {
        Warn warn;
        Progress progress;
    };

    // Every preset of the file in file order. FormatError when the file
    // cannot be read.
    static std::vector<Sf2Preset> presets(const std::string &path);

    // One preset as plain data, its samples read. FormatError when the file
    // cannot be read or has no such preset.
    static InstrumentData read(const std::string &path, int bank, int program, const Warn &warn = {});

    // Every preset of a file given as bytes, as plain data; a fuzz target
    // is readBytes(data, size) with FormatError caught.
    static std::vector<InstrumentData> readBytes(const uint8_t *data, size_t size, const Warn &warn = {});

    // read() and build the bank. FormatError on any failure, with nothing
    // left behind.
    static LoadedBank load(vokhost::Host &host, const std::string &path, int bank, int program,
                           const Options &options);

    // A file read once for loading several of its presets: each sample is
    // decoded the first time a preset plays it, and the banks' waveforms
    // share its frames (they live as long as any waveform shows them).
    class Font {
    public:
        // FormatError when the file cannot be read. For the MIDI synth's
        // banks (`forSynth`), the zones' pitch LFO is built for the vibrato
        // the modulation wheel and channel pressure add, which the synth
        // plays its share of (PlayingCurves::wheelVibrato); any other
        // player would play all of it.
        explicit Font(const std::string &path, const Warn &warn = {}, bool forSynth = false);
        ~Font();
        Font(const Font &) = delete;
        Font &operator=(const Font &) = delete;

        std::vector<Sf2Preset> presets() const;
        // One preset's bank, as Sf2Loader::load builds it.
        LoadedBank load(vokhost::Host &host, int bank, int program, const Progress &progress = {});

    private:
        struct State;
        std::unique_ptr<State> state_;
    };
};

}  // namespace velmora::formats

#endif
