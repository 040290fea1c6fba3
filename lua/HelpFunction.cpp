#include "HelpFunction.h"

#include <string>

#include "ApiListing.h"
#include "ClassBinder.h"
#include "ScriptError.h"
#include "ScriptRuntime.h"

namespace velmora {

namespace {

int help(lua_State *L) {
    const ApiListing listing(ScriptRuntime::from(L).host(), ApiReference::builtIn());
    std::string text;
    if (lua_isnoneornil(L, 1)) {
        text = listing.overview();
    } else {
        if (lua_type(L, 1) != LUA_TSTRING) throw ScriptError(ClassBinder::badArgument(L, 1, 1, "help", "string"));
        try {
            text = listing.describe(lua_tostring(L, 1));
        } catch (const ApiListing::UnknownName &e) {
            throw ScriptError(std::string("velmora.help: ") + e.what());
        }
    }
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

}  // namespace

void HelpFunction::addTo(lua_State *L) {
    lua_pushcfunction(L, &protect<help>);
    lua_setfield(L, -2, "help");
}

}  // namespace velmora
