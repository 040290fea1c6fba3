// InstrumentLoader: the instruments named by --instrument [CH=]INST
// options, loaded once each and given to the channels of a MidiSynth.
// SoundFonts (.sf2) and SFZ files load here; an instrument script (.lua)
// through the InstrumentScriptLoader the caller provides.
//
// SoundFont presets are built either before anything plays (the presets a
// song asks for, or all of them) or, on demand, each on the loader's own
// thread when the synth first asks for it (LoaderThread); SFZ files and
// scripts always load on the calling thread.
//
// An instrument script returns either one StSampleBank (played on every
// channel, for every program) or a table of them: [program] = bank for
// programs 0..127 of bank 0, drums = bank (or a table of kits by program)
// for channel 10, and default = bank for everything else.
#ifndef VELMORA_SYNTH_INSTRUMENTLOADER_H
#define VELMORA_SYNTH_INSTRUMENTLOADER_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "InstrumentScriptLoader.h"
#include "LoaderThread.h"
#include "MidiInstrument.h"
#include "formats/BankBuilder.h"
#include "formats/MidiFile.h"
#include "formats/Sf2Loader.h"
#include "formats/SfzLoader.h"
#include "vokhost/Host.h"

namespace velmora {

class MidiSynth;

class InstrumentLoader {
public:
    explicit InstrumentLoader(vokhost::Host &host) : host_(host) {}
    // Stops the loader thread, then releases the banks it built.
    ~InstrumentLoader();
    InstrumentLoader(const InstrumentLoader &) = delete;
    InstrumentLoader &operator=(const InstrumentLoader &) = delete;

    // No loader warnings and no progress line.
    void setQuiet(bool quiet) { quiet_ = quiet; }
    // What loads .lua instruments; without one they are refused.
    void setScriptLoader(InstrumentScriptLoader *loader) { scripts_ = loader; }
    // SoundFonts loaded from now on only list their presets; each preset's
    // bank is built on the loader thread when first asked for (the song
    // given to a load is then not needed). A build that fails leaves its
    // preset silent and is reported (a warning line, and waitForLoads).
    void setOnDemand(bool onDemand) { onDemand_ = onDemand; }
    // What each build on the loader thread runs inside (a lock the caller's
    // own loads also hold, when several loaders share one module); without
    // one, builds take only this loader's build lock.
    using BuildTurn = std::function<void(const std::function<void()> &build)>;
    void setBuildTurn(BuildTurn turn) { buildTurn_ = std::move(turn); }
    // Waits until no preset asked for is still being built. Not for the
    // audio thread.
    void waitUntilBuilt();
    // Stops the loader thread (a build under way is abandoned); presets not
    // built by then stay silent. Call it before deleting the synth that
    // plays the instruments: the loader creates objects as it builds, and
    // creating and deleting objects on two threads at once is not allowed.
    void stopLoading();
    // The builds that failed since the last call, one message each.
    std::vector<std::string> takeFailures();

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
    void offerSf2(const std::string &path, MidiInstrument &instrument);
    void warn(const std::string &line);
    void failed(const std::string &message, const MidiInstrument::Slot &slot);

    vokhost::Host &host_;
    InstrumentScriptLoader *scripts_ = nullptr;
    std::map<std::string, std::unique_ptr<MidiInstrument>> instruments_;
    std::vector<formats::LoadedBank> loaded_;
    // Held while a load creates objects: by the loader thread for each
    // build and by load() on its caller's thread, which the object counters
    // of the host and the module require (they are plain counters).
    std::mutex buildLock_;
    std::mutex warnLock_;  // warned_ and failures_: the loader thread warns too
    std::set<std::string> warned_;
    std::vector<std::string> failures_;
    bool quiet_ = false;
    bool onDemand_ = false;
    BuildTurn buildTurn_;
    std::vector<std::shared_ptr<formats::Sf2Loader::Font>> fonts_;  // those whose presets are built on demand
    std::unique_ptr<LoaderThread> thread_;
    const MidiInstrument *channels_[16] = {};
};

}  // namespace velmora

#endif
