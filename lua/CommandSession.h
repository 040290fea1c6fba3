// CommandSession: what the render and play commands share: a host with the
// module loaded, a script runtime in which Lua instruments run, and the
// instruments named by --instrument [CH=]INST options.
//
// A Lua instrument is a file run with the velmora bindings that returns
// either one StSampleBank (played on every channel, for every program) or
// a table of them: [program] = bank for programs 0..127 of bank 0,
// drums = bank (or a table of kits by program) for channel 10, and
// default = bank for everything else.
#ifndef VELMORA_LUA_COMMANDSESSION_H
#define VELMORA_LUA_COMMANDSESSION_H

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/BankBuilder.h"
#include "formats/MidiFile.h"
#include "MidiInstrument.h"
#include "ScriptRuntime.h"
#include "vokhost/Host.h"
#include "vokhost/Module.h"

namespace velmora {

class MidiSynth;

// A failure that ends a command: the message and the exit status.
class CommandError : public std::runtime_error {
public:
    CommandError(const std::string &message, int status) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

class CommandSession {
public:
    static const int EXIT_FAILED = 1;
    static const int EXIT_USAGE = 2;

    // Runs a command and turns its failures into a line on standard error
    // ("NAME: message") and the exit status; usage errors add the usage.
    static int guard(const char *name, void (*usage)(std::FILE *), const std::function<int()> &body);

    // The value after option args[i] (i moves on to it); CommandError when
    // there is none.
    static const std::string &valueAfter(const std::vector<std::string> &args, size_t &i);
    // The options of every command, --instrument [CH=]INST and --module
    // PATH: whether args[i] is one (i then stands on its value).
    static bool takeCommonOption(const std::vector<std::string> &args, size_t &i, std::vector<std::string> &instruments,
                                 std::string &module);

    // Throws CommandError when the module cannot be loaded.
    explicit CommandSession(const std::string &modulePath);
    // Deletes what the instruments made, then unloads the module.
    ~CommandSession();
    CommandSession(const CommandSession &) = delete;
    CommandSession &operator=(const CommandSession &) = delete;

    vokhost::Host &host() { return host_; }
    // No loader warnings and no progress line.
    void setQuiet(bool quiet) { quiet_ = quiet; }

    // Loads every instrument an --instrument value names and gives each
    // channel its own ("CH=INST", CH 1..16) or the one named without a
    // channel. song, when given, limits SoundFont presets to those it asks
    // for. Throws CommandError.
    void loadInstruments(const std::vector<std::string> &options, const MidiFile *song);
    void assignTo(MidiSynth &synth) const;

private:
    MidiInstrument &load(const std::string &path, const MidiFile *song);
    void loadLua(const std::string &path, MidiInstrument &instrument);
    void loadSf2(const std::string &path, const MidiFile *song, MidiInstrument &instrument);
    void loadSfz(const std::string &path, MidiInstrument &instrument);
    void warnSubstitutes(const std::string &path, const MidiFile &song, const std::set<std::pair<int, int>> &present);
    void warn(const std::string &line);

    vokhost::Host host_;
    std::unique_ptr<vokhost::Module> module_;
    std::unique_ptr<ScriptRuntime> runtime_;
    std::map<std::string, std::unique_ptr<MidiInstrument>> instruments_;
    std::vector<formats::LoadedBank> loaded_;
    std::set<std::string> warned_;
    bool quiet_ = false;
    const MidiInstrument *channels_[16] = {};
};

}  // namespace velmora

#endif
