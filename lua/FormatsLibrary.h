// FormatsLibrary: the instrument readers in the `velmora` table:
// velmora.loadSfz, velmora.loadSf2 and velmora.sf2Presets.
#ifndef VELMORA_LUA_FORMATSLIBRARY_H
#define VELMORA_LUA_FORMATSLIBRARY_H

#include <lua.hpp>

#include "formats/SfzLoader.h"

namespace velmora {

class FormatsLibrary {
public:
    // Adds the functions to the table on top of the stack.
    static void addTo(lua_State *L);
};

}  // namespace velmora

#endif
