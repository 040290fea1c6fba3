// VelmoraLibrary: the global `velmora` table: ownership passing, the
// console, object identity and counts, frequency tables and sound files.
#ifndef VELMORA_LUA_VELMORALIBRARY_H
#define VELMORA_LUA_VELMORALIBRARY_H

#include <lua.hpp>

namespace velmora {

class VelmoraLibrary {
public:
    static void open(lua_State *L);
};

}  // namespace velmora

#endif
