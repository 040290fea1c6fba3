/*
 * Sets up a Lua state with the bindings, runs scripts in it and deletes what they own at the end.
 * The runtime's own address is kept in the state's extra space, and that is how static Lua
 * callbacks find their way back to it. Files and strings are both loaded first and then share one
 * routine that calls the chunk and restores the stack. Teardown has a fixed order: owned objects
 * go first, then the registry is detached, then the state is closed.
 */
#include "ScriptRuntime.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "ClassBinder.h"
#include "HostClassBinder.h"
#include "LayerPath.h"
#include "ScriptError.h"
#include "VelmoraLibrary.h"

namespace velmora {

namespace {

// Adds a traceback to the error message of a failed script.
int messageHandler(lua_State *L) {
    // Runs at the point of the error, before the stack unwinds, which is why the traceback can
    // still be taken. An error object whose __tostring gives a string is returned as that text,
    // without a traceback.
    const char *message = lua_tostring(L, 1);
    if (message == nullptr) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
        message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    // Level 1 leaves this handler itself out of the trace.
    luaL_traceback(L, L, message, 1);
    return 1;
}

int installBindings(lua_State *L) {
    ScriptRuntime &rt = ScriptRuntime::from(L);
    rt.objects().install(L);
    HostClassBinder::bindHostClasses(L);
    ClassBinder::bindRegisteredClasses(L);
    VelmoraLibrary::open(L);
    LayerPath::install(L);
    return 0;
}

}  // namespace

ScriptRuntime::ScriptRuntime(vokhost::Host &host, const uint32_t *objectCounter)
    : host_(host), objectCounter_(objectCounter), objects_(host) {
    L_ = luaL_newstate();
    if (L_ == nullptr) throw std::bad_alloc();
    *static_cast<ScriptRuntime **>(lua_getextraspace(L_)) = this;
    luaL_openlibs(L_);

    // os.exit must still delete what the script owns.
    lua_getglobal(L_, "os");
    lua_pushcfunction(L_, &protect<exitScript>);
    lua_setfield(L_, -2, "exit");
    lua_pop(L_, 1);

    // Run as a protected call, because a Lua error outside one would abort the process. The
    // callback needs the runtime's address, so that is stored beforehand.
    lua_pushcfunction(L_, &protect<installBindings>);
    if (lua_pcall(L_, 0, 0, 0) != LUA_OK) {
        // Copied before lua_close frees the string. The destructor does not run for a constructor
        // that throws, so the state is closed here.
        const std::string message = lua_tostring(L_, -1) != nullptr ? lua_tostring(L_, -1) : "cannot set up Lua";
        objects_.detach();
        lua_close(L_);
        L_ = nullptr;
        throw std::runtime_error(message);
    }
}

ScriptRuntime::~ScriptRuntime() {
    finish();
    objects_.detach();
    // The collector only drops userdata here; the objects are gone already.
    if (L_ != nullptr) lua_close(L_);
}

// Works from coroutines too: Lua starts each new thread with a copy of the main thread's extra
// space.
ScriptRuntime &ScriptRuntime::from(lua_State *L) { return **static_cast<ScriptRuntime **>(lua_getextraspace(L)); }

void ScriptRuntime::setArguments(const std::vector<std::string> &argv, int scriptIndex) {
    const int count = static_cast<int>(argv.size());
    // With five arguments and scriptIndex 2, this reserves 2 array slots for arg[1] and arg[2],
    // and 3 others for arg[-2] to arg[0].
    lua_createtable(L_, count - scriptIndex - 1 > 0 ? count - scriptIndex - 1 : 0, scriptIndex + 1);
    for (int i = 0; i < count; ++i) {
        lua_pushlstring(L_, argv[i].data(), argv[i].size());
        lua_rawseti(L_, -2, i - scriptIndex);
    }
    lua_setglobal(L_, "arg");
}

ScriptRuntime::Status ScriptRuntime::runFile(const std::string &path, const std::vector<std::string> &args,
                                             std::string &message) {
    return run(luaL_loadfile(L_, path == "-" ? nullptr : path.c_str()), args, message);
}

ScriptRuntime::Status ScriptRuntime::runString(const std::string &code, const std::string &chunkName,
                                               const std::vector<std::string> &args, std::string &message) {
    return run(luaL_loadbuffer(L_, code.data(), code.size(), chunkName.c_str()), args, message);
}

ScriptRuntime::Status ScriptRuntime::run(int loadStatus, const std::vector<std::string> &args, std::string &message) {
    if (loadStatus != LUA_OK) {
        const char *m = lua_tostring(L_, -1);
        message = m != nullptr ? m : "cannot load the script";
        lua_pop(L_, 1);
        return loadStatus == LUA_ERRFILE ? Status::UNREADABLE : Status::FAILED;
    }
    const int chunk = lua_gettop(L_);
    lua_pushcfunction(L_, &messageHandler);
    // The handler takes the chunk's index and the chunk moves up one. Cutting the stack back to
    // chunk - 1 then removes the handler and whatever lies above it.
    lua_insert(L_, chunk);
    if (!lua_checkstack(L_, static_cast<int>(args.size()) + 1)) {
        lua_settop(L_, chunk - 1);
        message = "too many script arguments";
        return Status::FAILED;
    }
    for (const std::string &a : args) lua_pushlstring(L_, a.data(), a.size());
    const int status = lua_pcall(L_, static_cast<int>(args.size()), 0, chunk);
    Status result = Status::OK;
    if (status != LUA_OK) {
        const char *m = lua_tostring(L_, -1);
        message = m != nullptr ? m : "(error object is not a string)";
        result = Status::FAILED;
    }
    lua_settop(L_, chunk - 1);
    return result;
}

void ScriptRuntime::finish() { objects_.destroyOwned(); }

int ScriptRuntime::exitScript(lua_State *L) {
    int status = EXIT_SUCCESS;
    if (lua_isboolean(L, 1))
        status = lua_toboolean(L, 1) ? EXIT_SUCCESS : EXIT_FAILURE;
    else if (!lua_isnoneornil(L, 1))
        status = static_cast<int>(luaL_optinteger(L, 1, EXIT_SUCCESS));
    // std::exit does not destroy objects on the stack, so the runtime's destructor would not do
    // this.
    from(L).finish();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

}  // namespace velmora
