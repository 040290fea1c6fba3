// HelpFunction: velmora.help([name]): the API reference text that
// `velmora --list [name]` prints, for scripts.
#ifndef VELMORA_LUA_HELPFUNCTION_H
#define VELMORA_LUA_HELPFUNCTION_H

#include <lua.hpp>

namespace velmora {

class HelpFunction {
public:
    // Adds `help` to the table on top of the stack.
    static void addTo(lua_State *L);
};

}  // namespace velmora

#endif
