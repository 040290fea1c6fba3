#include "LuaInstrumentLoader.h"

#include <cstring>

#include "ObjectRegistry.h"
#include "ScriptError.h"
#include "synth/InstrumentError.h"

namespace velmora {

namespace {

// The sample bank at idx, or an InstrumentError naming what is there instead.
VOK_Object *bankAt(lua_State *L, int idx, const std::string &path, const std::string &what) {
    VOK_Object *o = nullptr;
    try {
        o = ObjectRegistry::objectAt(L, idx);
    } catch (const ScriptError &e) {
        throw InstrumentError(path + ": " + what + ": " + e.what());
    }
    if (o == nullptr || std::strcmp(o->vokClassName(), "StSampleBank") != 0)
        throw InstrumentError(path + ": " + what + " is a " + ObjectRegistry::typeNameAt(L, idx) + ", not an StSampleBank");
    return o;
}

// A velmora.instrument table: one with a bank field.
bool isInstrument(lua_State *L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) return false;
    lua_pushliteral(L, "bank");
    const bool has = lua_rawget(L, idx < 0 ? idx - 1 : idx) != LUA_TNIL;
    lua_pop(L, 1);
    return has;
}

// The bank of what is at idx: a sample bank, or an instrument of
// velmora.instrument (its bank, whose zones carry their key and velocity
// windows).
VOK_Object *bankOf(lua_State *L, int idx, const std::string &path, const std::string &what) {
    if (!isInstrument(L, idx)) return bankAt(L, idx, path, what);
    lua_pushliteral(L, "bank");
    lua_rawget(L, idx < 0 ? idx - 1 : idx);
    VOK_Object *bank = bankAt(L, -1, path, what + "'s bank");
    lua_pop(L, 1);
    return bank;
}

}  // namespace

void LuaInstrumentLoader::load(const std::string &path, MidiInstrument &instrument) {
    lua_State *L = runtime_.state();
    const int top = lua_gettop(L);
    const int loaded = luaL_loadfile(L, path.c_str());
    if (loaded != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        const std::string message = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "cannot run";
        lua_settop(L, top);
        throw InstrumentError(message, loaded == LUA_ERRFILE);
    }
    if (lua_type(L, -1) != LUA_TTABLE || isInstrument(L, -1)) {
        instrument.setDefault(bankOf(L, -1, path, "what it returns"));
        lua_settop(L, top);
        return;
    }
    const int table = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        if (lua_isinteger(L, -2)) {
            const lua_Integer program = lua_tointeger(L, -2);
            if (program < 0 || program > 127)
                throw InstrumentError(path + ": program " + std::to_string(program) + " is outside 0..127");
            instrument.set(0, static_cast<int>(program), bankOf(L, -1, path, "program " + std::to_string(program)));
        } else if (lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "default") == 0) {
            instrument.setDefault(bankOf(L, -1, path, "default"));
        } else if (lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "drums") == 0) {
            if (lua_type(L, -1) == LUA_TTABLE && !isInstrument(L, -1)) {
                for (int p = 0; p < 128; ++p) {
                    if (lua_rawgeti(L, -1, p) != LUA_TNIL)
                        instrument.set(MidiInstrument::DRUM_BANK, p, bankOf(L, -1, path, "drum kit " + std::to_string(p)));
                    lua_pop(L, 1);
                }
            } else {
                instrument.set(MidiInstrument::DRUM_BANK, 0, bankOf(L, -1, path, "drums"));
            }
        } else {
            lua_pushvalue(L, -2);
            const std::string key = luaL_tolstring(L, -1, nullptr);
            lua_settop(L, top);
            throw InstrumentError(path + ": unknown key " + key + " (programs 0..127, drums or default expected)");
        }
        lua_pop(L, 1);
    }
    lua_settop(L, top);
}

}  // namespace velmora
