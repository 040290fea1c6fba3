// ScriptError: a failure inside one of the command's Lua functions. The C++
// side throws it; protect() turns it into a Lua error once every C++ object
// of the call has been destroyed, because lua_error unwinds with longjmp.
#ifndef VELMORA_LUA_SCRIPTERROR_H
#define VELMORA_LUA_SCRIPTERROR_H

#include <lua.hpp>

#include <new>
#include <stdexcept>
#include <string>

namespace velmora {

class ScriptError : public std::runtime_error {
public:
    // withPosition: prefix the message with the calling script line, as
    // luaL_error does.
    explicit ScriptError(const std::string &message, bool withPosition = true)
        : std::runtime_error(message), withPosition_(withPosition) {}

    bool withPosition() const { return withPosition_; }

private:
    bool withPosition_;
};

// Pushes the message of a failed call: "file:line: text" or just the text.
inline void pushScriptError(lua_State *L, const char *message, bool withPosition) {
    if (withPosition) {
        luaL_where(L, 1);
        lua_pushstring(L, message);
        lua_concat(L, 2);
    } else {
        lua_pushstring(L, message);
    }
}

// A lua_CFunction that runs F and reports ScriptError (and anything else
// C++ throws) as a Lua error. F itself never raises Lua errors directly.
template <int (*F)(lua_State *)>
int protect(lua_State *L) {
    try {
        return F(L);
    } catch (const ScriptError &e) {
        pushScriptError(L, e.what(), e.withPosition());
    } catch (const std::bad_alloc &) {
        lua_pushliteral(L, "not enough memory");
    } catch (const std::exception &e) {
        pushScriptError(L, e.what(), true);
    } catch (...) {
        pushScriptError(L, "unexpected failure", true);
    }
    return lua_error(L);
}

}  // namespace velmora

#endif
