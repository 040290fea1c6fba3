// CommandSession: what the render and play commands share: a host with the
// module loaded, a script runtime in which Lua instruments run, and the
// instruments named by --instrument [CH=]INST options (InstrumentLoader,
// with LuaInstrumentLoader for the scripts).
#ifndef VELMORA_COMMANDS_COMMANDSESSION_H
#define VELMORA_COMMANDS_COMMANDSESSION_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CommandError.h"
#include "formats/MidiFile.h"
#include "lua/LuaInstrumentLoader.h"
#include "lua/ScriptRuntime.h"
#include "synth/InstrumentLoader.h"
#include "vokhost/Host.h"
#include "vokhost/Module.h"

namespace velmora {

class MidiSynth;

class CommandSession {
public:
    // Runs a command and turns its failures into a line on standard error
    // ("NAME: message") and the exit status; usage errors add the usage.
    static int guard(const char *name, void (*usage)(std::FILE *), const std::function<int()> &body);

    // Throws CommandError when the module cannot be loaded.
    explicit CommandSession(const std::string &modulePath);
    // Deletes what the instruments made, then unloads the module.
    ~CommandSession();
    CommandSession(const CommandSession &) = delete;
    CommandSession &operator=(const CommandSession &) = delete;

    vokhost::Host &host() { return host_; }
    // No loader warnings and no progress line.
    void setQuiet(bool quiet) { instruments_->setQuiet(quiet); }
    // SoundFont presets built when first asked for, on a thread of their own
    // (InstrumentLoader::setOnDemand).
    void setOnDemand(bool onDemand) { instruments_->setOnDemand(onDemand); }
    // Stops building presets: before the synth that plays them is deleted.
    void stopLoading() { instruments_->stopLoading(); }

    // Loads every instrument an --instrument value names and gives each
    // channel its own ("CH=INST", CH 1..16) or the one named without a
    // channel. song, when given, limits SoundFont presets to those it asks
    // for. Throws CommandError.
    void loadInstruments(const std::vector<std::string> &options, const MidiFile *song);
    void assignTo(MidiSynth &synth) const { instruments_->assignTo(synth); }

private:
    vokhost::Host host_;
    std::unique_ptr<vokhost::Module> module_;
    std::unique_ptr<ScriptRuntime> runtime_;
    std::unique_ptr<LuaInstrumentLoader> scripts_;
    std::unique_ptr<InstrumentLoader> instruments_;
};

}  // namespace velmora

#endif
