// InstrumentLoader: the instruments named by --instrument [CH=]INST
// options, loaded once each and given to the channels of a MidiSynth.
// SoundFonts (.sf2) and SFZ files load here; an instrument script (.lua)
// through the InstrumentScriptLoader the caller provides.
//
// An instrument script returns either one StSampleBank (played on every
// channel, for every program) or a table of them: [program] = bank for
// programs 0..127 of bank 0, drums = bank (or a table of kits by program)
// for channel 10, and default = bank for everything else.
#ifndef VELMORA_SYNTH_INSTRUMENTLOADER_H
#define VELMORA_SYNTH_INSTRUMENTLOADER_H

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "InstrumentScriptLoader.h"
#include "MidiInstrument.h"
#include "formats/BankBuilder.h"
#include "formats/MidiFile.h"
#include "formats/SfzLoader.h"
#include "vokhost/Host.h"

namespace velmora {

class MidiSynth;

class InstrumentLoader {
public:
    explicit InstrumentLoader(vokhost::Host &host) : host_(host) {}
    // Releases the banks it built.
    ~InstrumentLoader();
    InstrumentLoader(const InstrumentLoader &) = delete;
    InstrumentLoader &operator=(const InstrumentLoader &) = delete;

    // No loader warnings and no progress line.
    void setQuiet(bool quiet) { quiet_ = quiet; }
    // What loads .lua instruments; without one they are refused.
    void setScriptLoader(InstrumentScriptLoader *loader) { scripts_ = loader; }

    // Loads every instrument an --instrument value names and gives each
    // channel its own ("CH=INST", CH 1..16) or the one named without a
    // channel. song, when given, limits SoundFont presets to those it asks
    // for. Throws InstrumentError.
    void loadInstruments(const std::vector<std::string> &options, const MidiFile *song);
    void assignTo(MidiSynth &synth) const;
    // The instrument at path, loaded on first use (song as above). Throws
    // InstrumentError.
    const MidiInstrument &instrument(const std::string &path, const MidiFile *song = nullptr) {
        return load(path, song);
    }

    // The sound-file reader SfzLoader is given.
    static formats::SoundReader soundReader();
    // A progress line on standard error for loads that take more than a
    // moment; `what` names the file.
    static formats::Progress progressLine(const std::string &what);

private:
    MidiInstrument &load(const std::string &path, const MidiFile *song);
    void loadSf2(const std::string &path, const MidiFile *song, MidiInstrument &instrument);
    void loadSfz(const std::string &path, MidiInstrument &instrument);
    void warnSubstitutes(const std::string &path, const MidiFile &song, const std::set<std::pair<int, int>> &present);
    void warn(const std::string &line);

    vokhost::Host &host_;
    InstrumentScriptLoader *scripts_ = nullptr;
    std::map<std::string, std::unique_ptr<MidiInstrument>> instruments_;
    std::vector<formats::LoadedBank> loaded_;
    std::set<std::string> warned_;
    bool quiet_ = false;
    const MidiInstrument *channels_[16] = {};
};

}  // namespace velmora

#endif
