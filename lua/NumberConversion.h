// NumberConversion: Lua numbers to the 32-bit values of argument slots.
// Every conversion is defined for every input: NaN, infinities and values
// beyond the target range never reach an undefined cast.
#ifndef VELMORA_LUA_NUMBERCONVERSION_H
#define VELMORA_LUA_NUMBERCONVERSION_H

#include <lua.hpp>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora {

class NumberConversion {
public:
    // An integer saturated to the int32 range.
    static int32_t toInt32(lua_Integer v) {
        if (v < INT32_MIN) return INT32_MIN;
        if (v > INT32_MAX) return INT32_MAX;
        return static_cast<int32_t>(v);
    }

    // Truncation toward zero, saturated to the int32 range; NaN gives 0.
    static int32_t toInt32(double v) {
        if (std::isnan(v)) return 0;
        if (v <= -2147483648.0) return INT32_MIN;
        if (v >= 2147483647.0) return INT32_MAX;
        return static_cast<int32_t>(v);
    }

    // Rounding to the nearest 32-bit float; magnitudes beyond the float
    // range round to the largest float or to infinity as IEEE rounding does.
    static float toFloat(double v) {
        if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
        if (std::fabs(v) <= FLT_MAX) return static_cast<float>(v);
        // Halfway between FLT_MAX and the next power of two.
        const double limit = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
        const float big = std::fabs(v) < limit ? FLT_MAX : std::numeric_limits<float>::infinity();
        return v < 0 ? -big : big;
    }

    // The Lua number at idx (which must be a number) as int32 / float.
    static int32_t int32At(lua_State *L, int idx) {
        return lua_isinteger(L, idx) ? toInt32(lua_tointeger(L, idx)) : toInt32(static_cast<double>(lua_tonumber(L, idx)));
    }
    static float floatAt(lua_State *L, int idx) {
        return lua_isinteger(L, idx) ? static_cast<float>(lua_tointeger(L, idx))
                                     : toFloat(static_cast<double>(lua_tonumber(L, idx)));
    }
};

}  // namespace velmora

#endif
