/*
 * Lets a script copy a block of samples between two FloatArrays with a single memmove. Arguments
 * are read in order, because the default count depends on the source size and start. All ranges
 * are checked before the lock is taken, so a refused call changes nothing in the target.
 */
#include "FloatArrayCopy.h"

#include <cstring>
#include <string>

#include "ClassBinder.h"
#include "ObjectRegistry.h"
#include "ScriptError.h"
#include "vokhost/Host.h"

namespace velmora {

namespace {

VOK_FloatArray *floatArrayAt(lua_State *L, int idx) {
    // The class id must match exactly, so a FloatArray of a derived class is refused too.
    VOK_Object *o = ObjectRegistry::objectAt(L, idx);
    if (o == nullptr || o->classId != VOK_CLASSID_FLOATARRAY)
        throw ScriptError(ClassBinder::badArgument(L, idx, idx, "copyFloats", "FloatArray"));
    return static_cast<VOK_FloatArray *>(o);
}

lua_Integer indexAt(lua_State *L, int idx, lua_Integer dflt) {
    if (lua_isnoneornil(L, idx)) return dflt;
    int isInteger = 0;
    const lua_Integer v = lua_tointegerx(L, idx, &isInteger);
    // Negative input is refused here, so a negative result can only be the caller's own default.
    if (!isInteger || v < 0)
        throw ScriptError("bad argument #" + std::to_string(idx) + " to 'copyFloats' (a whole number >= 0 expected)");
    return v;
}

int copyFloats(lua_State *L) {
    VOK_FloatArray *dst = floatArrayAt(L, 1);
    // The default -1 marks a missing start, which the next line refuses.
    const lua_Integer dstStart = indexAt(L, 2, -1);
    if (dstStart < 0) throw ScriptError("bad argument #2 to 'copyFloats' (a start index expected)");
    const VOK_FloatArray *src = floatArrayAt(L, 3);
    const lua_Integer srcStart = indexAt(L, 4, 0);
    const lua_Integer srcSize = src->numElements;
    const lua_Integer dstSize = dst->numElements;
    if (srcStart > srcSize)
        throw ScriptError("velmora.copyFloats: start " + std::to_string(srcStart) + " is past the end of a FloatArray of " +
                          std::to_string(srcSize));
    const lua_Integer count = indexAt(L, 5, srcSize - srcStart);
    // Subtracting avoids overflow from a huge count. With 10 target elements and start 8, 2
    // remain, so a count of 3 is refused.
    if (count > srcSize - srcStart || dstStart > dstSize || count > dstSize - dstStart)
        throw ScriptError("velmora.copyFloats: " + std::to_string(count) + " elements from " + std::to_string(srcStart) +
                          " of " + std::to_string(srcSize) + " do not fit at " + std::to_string(dstStart) + " of " +
                          std::to_string(dstSize));
    // memmove: the two may be the same array. Under the model lock: the
    // render may be reading the target, and sees it before or after.
    vokhost::ModelLockGuard lock;
    if (count > 0)
        std::memmove(dst->elements + dstStart, src->elements + srcStart, static_cast<size_t>(count) * sizeof(float));
    lua_pushinteger(L, count);
    return 1;
}

}  // namespace

void FloatArrayCopy::addLuaFunctions(lua_State *L) {
    lua_pushcfunction(L, &protect<copyFloats>);
    lua_setfield(L, -2, "copyFloats");
}

}  // namespace velmora
