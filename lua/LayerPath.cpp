/*
 * Works out where the running executable lives and puts two script directories relative to it in
 * front of the Lua state's existing package.path.
 */
#include "LayerPath.h"

#include <unistd.h>

#include <vector>

namespace velmora {

std::string LayerPath::programDirectory() {
    std::vector<char> buffer(4096);
    // readlink writes no terminating null, so the returned count sets the length of the string
    // built below.
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return ".";
    const std::string exe(buffer.data(), static_cast<size_t>(n));
    const size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

void LayerPath::install(lua_State *L) { install(L, programDirectory()); }

void LayerPath::install(lua_State *L, const std::string &dir) {
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, "path");
    const char *old = lua_tostring(L, -1);
    // old points into a Lua string on the stack, so its text is copied here before the pop.
    const std::string path = dir + "/lua/?.lua;" + dir + "/../share/velmora/lua/?.lua;" + (old != nullptr ? old : "");
    lua_pop(L, 1);
    lua_pushlstring(L, path.data(), path.size());
    lua_setfield(L, -2, "path");
    lua_pop(L, 1);
}

}  // namespace velmora
