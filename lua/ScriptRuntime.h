// ScriptRuntime: one Lua state with the velmora bindings over a host that
// has a module loaded. It owns the state and the script's objects; the host
// (and the module) must outlive it.
#ifndef VELMORA_LUA_SCRIPTRUNTIME_H
#define VELMORA_LUA_SCRIPTRUNTIME_H

#include <lua.hpp>

#include <string>
#include <vector>

#include "ObjectRegistry.h"
#include "vokhost/Host.h"

namespace velmora {

class ScriptRuntime {
public:
    // objectCounter: the module's live-object counter, null when unknown.
    explicit ScriptRuntime(vokhost::Host &host, const uint32_t *objectCounter = nullptr);
    // Ends the script (deleting what it owns) and closes the state.
    ~ScriptRuntime();
    ScriptRuntime(const ScriptRuntime &) = delete;
    ScriptRuntime &operator=(const ScriptRuntime &) = delete;

    static ScriptRuntime &from(lua_State *L);

    lua_State *state() const { return L_; }
    vokhost::Host &host() const { return host_; }
    ObjectRegistry &objects() { return objects_; }
    const uint32_t *objectCounter() const { return objectCounter_; }

    enum class Status {
        OK,
        UNREADABLE,  // the script file cannot be read
        FAILED,      // syntax error or a run-time error
    };

    // Sets the global `arg` as the standalone interpreter does: arg[0] is
    // argv[scriptIndex], later entries positive, earlier ones negative.
    void setArguments(const std::vector<std::string> &argv, int scriptIndex);

    // Runs a script file ("-" for standard input) or a chunk of code with
    // the given arguments as `...`. On failure message holds the error and a
    // traceback.
    Status runFile(const std::string &path, const std::vector<std::string> &args, std::string &message);
    Status runString(const std::string &code, const std::string &chunkName, const std::vector<std::string> &args,
                     std::string &message);

    // The end of the script: deletes every object it still owns, newest
    // first. The state stays usable.
    void finish();

private:
    Status run(int loadStatus, const std::vector<std::string> &args, std::string &message);
    static int exitScript(lua_State *L);

    vokhost::Host &host_;
    const uint32_t *objectCounter_;
    ObjectRegistry objects_;
    lua_State *L_ = nullptr;
};

}  // namespace velmora

#endif
