// LayerPath: lets `require "velmora.instrument"` find the Lua layer shipped
// with the command without any path setup: beside the program in the build
// tree (lua/), and under ../share/velmora/lua once installed. The places
// come before the rest of package.path, so LUA_PATH cannot shadow them by
// accident, yet other modules are found as before.
#ifndef VELMORA_LUA_LAYERPATH_H
#define VELMORA_LUA_LAYERPATH_H

#include <lua.hpp>

#include <string>

namespace velmora {

class LayerPath {
public:
    // Prepends the layer's places to package.path.
    static void install(lua_State *L);
    // The same for a program or library installed in dir (its lua/ and
    // ../share/velmora/lua).
    static void install(lua_State *L, const std::string &dir);
    // The directory of the running program ("." when unknown).
    static std::string programDirectory();
};

}  // namespace velmora

#endif
