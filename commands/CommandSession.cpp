/*
 * Sets up the host, module, script runtime and instrument loaders in the order they depend on each
 * other, and turns exceptions into exit statuses that guard can return.
 */
#include "CommandSession.h"

#include "synth/InstrumentError.h"

namespace velmora {

int CommandSession::guard(const char *name, void (*usage)(std::FILE *), const std::function<int()> &body) {
    try {
        return body();
    } catch (const CommandError &e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        if (e.status() == EXIT_USAGE) usage(stderr);
        return e.status();
    } catch (const std::exception &e) {
        // Anything that is not a CommandError carries no status of its own, so it counts as a
        // plain failure without the usage.
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return EXIT_FAILED;
    }
}

CommandSession::CommandSession(const std::string &modulePath) {
    module_ = std::make_unique<vokhost::Module>(host_, modulePath);
    if (!module_->ok())
        throw CommandError("cannot load the module " + modulePath + ": " + module_->error(), EXIT_USAGE);
    const auto *counter = module_->objectCounter();
    runtime_ = std::make_unique<ScriptRuntime>(host_, counter);
    scripts_ = std::make_unique<LuaInstrumentLoader>(*runtime_);
    instruments_ = std::make_unique<InstrumentLoader>(host_);
    instruments_->setScriptLoader(scripts_.get());
}

CommandSession::~CommandSession() {
    // The reverse of the constructor's order, since each object was given one made earlier. The
    // module goes last, after everything that uses its objects.
    instruments_.reset();
    scripts_.reset();
    runtime_.reset();
    module_->unload();
}

void CommandSession::loadInstruments(const std::vector<std::string> &options, const MidiFile *song) {
    try {
        instruments_->loadInstruments(options, song);
    } catch (const InstrumentError &e) {
        // The status chosen here decides whether guard prints the usage as well.
        throw CommandError(e.what(), e.usage() ? EXIT_USAGE : EXIT_FAILED);
    }
}

}  // namespace velmora
