// FloatArrayCopy: velmora.copyFloats, moving a block of samples from one
// FloatArray to another in one call, so scripts never copy sample by sample.
#ifndef VELMORA_LUA_FLOATARRAYCOPY_H
#define VELMORA_LUA_FLOATARRAYCOPY_H

#include <lua.hpp>

namespace velmora {

class FloatArrayCopy {
public:
    // Adds copyFloats to the table on top of the stack:
    // velmora.copyFloats(dst, dstStart, src [, srcStart [, count]]) copies
    // count elements (default: the rest of src) and returns the count.
    // Indices start at 0, as FloatArray:get does; ranges must fit both arrays.
    static void addLuaFunctions(lua_State *L);
};

}  // namespace velmora

#endif
