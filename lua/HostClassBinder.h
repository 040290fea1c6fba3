// HostClassBinder: Lua tables for the host's own classes that scripts use
// directly: FloatArray, IntArray, ObjectArray, String, the value box's
// accessors, and Envelope curves.
#ifndef VELMORA_LUA_HOSTCLASSBINDER_H
#define VELMORA_LUA_HOSTCLASSBINDER_H

#include <lua.hpp>

namespace velmora {

class HostClassBinder {
public:
    static void bindHostClasses(lua_State *L);
};

}  // namespace velmora

#endif
