/*
 * Runs an instrument script and turns its one return value into bank assignments on a
 * MidiInstrument. load decides which shape the value has and passes each entry to bankOf, which
 * unwraps an instrument table, checks the bank and attaches a selector when there are choosing
 * rules. The field helpers read from the table on top of the Lua stack, so each step has to leave
 * that table on top for the next. Bad values surface as InstrumentError, with text that says which
 * entry was at fault.
 */
#include "LuaInstrumentLoader.h"

#include <cstring>
#include <memory>

#include "ObjectRegistry.h"
#include "ScriptError.h"
#include "synth/InstrumentError.h"
#include "synth/RegionSelector.h"

namespace velmora {

namespace {

// The sample bank at idx, or an InstrumentError naming what is there instead.
VOK_Object *bankAt(lua_State *L, int idx, const std::string &path, const std::string &what) {
    // objectAt gives null for a value that is not an object reference and throws for a deleted
    // object. The throw is turned into an InstrumentError, and null is caught by the class check
    // below.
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
    // Pushing the key shifts relative indexes by one, so -1 has to become -2, while an absolute
    // index stays valid. The raw read keeps metamethods out of the test.
    const bool has = lua_rawget(L, idx < 0 ? idx - 1 : idx) != LUA_TNIL;
    lua_pop(L, 1);
    return has;
}

// Field `name` of the table at the top as a number; `fallback` when absent.
double numberField(lua_State *L, const char *name, double fallback) {
    lua_getfield(L, -1, name);
    // lua_isnumber also accepts strings that convert to a number, so "3" reads as 3.0.
    const double v = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : fallback;
    lua_pop(L, 1);
    return v;
}

// The value passes through a double and is cut toward zero, so 2.7 becomes 2.
int intField(lua_State *L, const char *name, int fallback) { return static_cast<int>(numberField(L, name, fallback)); }

// {lo, hi} at field `name` of the table at the top.
void windowField(lua_State *L, const char *name, int &lo, int &hi) {
    // When the field is not a table, lo and hi keep the values the caller had in them.
    lua_getfield(L, -1, name);
    if (lua_istable(L, -1)) {
        // The second read uses -2 because the first value now lies above the table. lo then sits
        // at -2 and hi at -1.
        lua_rawgeti(L, -1, 1), lua_rawgeti(L, -2, 2);
        lo = static_cast<int>(lua_tointeger(L, -2)), hi = static_cast<int>(lua_tointeger(L, -1));
        lua_pop(L, 2);
    }
    lua_pop(L, 1);
}


// The bank of what is at idx: a sample bank, or an instrument of
// velmora.instrument (its bank, whose zones carry their key and velocity
// windows; the synth chooses among them when the zones have rules).
VOK_Object *bankOf(lua_State *L, int idx, const std::string &path, const std::string &what, MidiInstrument &instrument) {
    if (!isInstrument(L, idx)) return bankAt(L, idx, path, what);
    // The pushes below would shift a relative index, and idx is needed again for selectorOf.
    idx = lua_absindex(L, idx);
    lua_pushliteral(L, "bank");
    lua_rawget(L, idx);
    VOK_Object *bank = bankAt(L, -1, path, what + "'s bank");
    lua_pop(L, 1);
    // The selector is filed under the bank, so it is set only when the instrument has a choosing
    // list.
    if (std::shared_ptr<const RegionSelector> selector = LuaInstrumentLoader::selectorOf(L, idx, path)) instrument.setSelector(bank, selector);
    return bank;
}

}  // namespace

// The rules velmora.instrument gives the zones of an instrument at idx
// (its `choosing` list), for the synth to choose them; null without.
std::shared_ptr<const RegionSelector> LuaInstrumentLoader::selectorOf(lua_State *L, int idx, const std::string &path) {
    // idx is used only before anything is pushed, so a relative index works here too.
    lua_getfield(L, idx, "choosing");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return nullptr;
    }
    formats::LoadedBank loaded;
    loaded.switchDefault = intField(L, "firstSwitch", -1);
    // The list ends at the first entry that is not a table. That entry stays on the stack and is
    // popped together with the list after the loop.
    for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TTABLE; ++i) {
        formats::ChoosingZone c;
        lua_getfield(L, -1, "zone");
        try {
            c.zone = ObjectRegistry::objectAt(L, -1);
        } catch (const ScriptError &e) {
            throw InstrumentError(path + ": zone " + std::to_string(i) + ": " + e.what());
        }
        lua_pop(L, 1);
        windowField(L, "keys", c.keyLo, c.keyHi);
        windowField(L, "velocity", c.velocityLo, c.velocityHi);
        lua_getfield(L, -1, "sustains");
        c.sustains = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        lua_getfield(L, -1, "rules");
        // Without a rules table the zone keeps the defaults of ChoosingZone. With one, each
        // missing number gets the fallback given here, such as a sequence of length 1 at position
        // 1 and a random range of 0 to 1.
        if (lua_istable(L, -1)) {
            formats::NoteOnRules &r = c.rules;
            r.region = intField(L, "region", 0);
            r.seqLength = intField(L, "seqLength", 1), r.seqPosition = intField(L, "seqPosition", 1);
            r.randLo = numberField(L, "randLo", 0.0), r.randHi = numberField(L, "randHi", 1.0);
            r.rtDecay = numberField(L, "rtDecay", 0.0);
            r.switchLo = intField(L, "switchLo", -1), r.switchHi = intField(L, "switchHi", -1);
            r.switchLast = intField(L, "switchLast", -1);
            lua_getfield(L, -1, "trigger");
            const char *trigger = lua_tostring(L, -1);
            // A missing trigger leaves the default in place, while a word other than the three
            // tested gives ATTACK.
            if (trigger != nullptr) {
                const std::string t = trigger;
                r.trigger = t == "release" ? formats::Trigger::RELEASE
                            : t == "first" ? formats::Trigger::FIRST
                            : t == "legato" ? formats::Trigger::LEGATO
                                            : formats::Trigger::ATTACK;
            }
            lua_pop(L, 1);
        }
        // Removes the rules value and the zone's table, which brings the list back to the top for
        // the next lua_rawgeti.
        lua_pop(L, 2);
        loaded.choosing.push_back(c);
    }
    lua_pop(L, 2);
    return std::make_shared<const RegionSelector>(loaded);
}

void LuaInstrumentLoader::load(const std::string &path, MidiInstrument &instrument) {
    lua_State *L = runtime_.state();
    // The stack height on entry, restored on return so that the script's results do not pile up in
    // the shared state.
    const int top = lua_gettop(L);
    const int loaded = luaL_loadfile(L, path.c_str());
    // The chunk is called only if it loaded. Either failure leaves its message on top of the
    // stack.
    if (loaded != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        // The message is copied before lua_settop drops the Lua string that holds it. The flag
        // passed below is true only for a file that could not be opened or read, not for a syntax
        // or runtime error.
        const std::string message = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "cannot run";
        lua_settop(L, top);
        throw InstrumentError(message, loaded == LUA_ERRFILE);
    }
    // Only a table without a bank field is taken as a map by program. Any other value, nil
    // included, goes to bankOf, which either accepts it as the default or raises the error.
    if (lua_type(L, -1) != LUA_TTABLE || isInstrument(L, -1)) {
        instrument.setDefault(bankOf(L, -1, path, "what it returns", instrument));
        lua_settop(L, top);
        return;
    }
    const int table = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        // The string key "5" is not an integer, so it ends up in the unknown key branch.
        if (lua_isinteger(L, -2)) {
            const lua_Integer program = lua_tointeger(L, -2);
            if (program < 0 || program > 127)
                throw InstrumentError(path + ": program " + std::to_string(program) + " is outside 0..127");
            instrument.set(0, static_cast<int>(program), bankOf(L, -1, path, "program " + std::to_string(program), instrument));
        } else if (lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "default") == 0) {
            instrument.setDefault(bankOf(L, -1, path, "default", instrument));
        } else if (lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "drums") == 0) {
            // A plain table is read as kits by program 0 to 127, and its other keys are ignored. A
            // single bank or instrument becomes kit 0, the one MidiInstrument::find falls back to
            // for drum programs without a kit.
            if (lua_type(L, -1) == LUA_TTABLE && !isInstrument(L, -1)) {
                for (int p = 0; p < 128; ++p) {
                    if (lua_rawgeti(L, -1, p) != LUA_TNIL)
                        instrument.set(MidiInstrument::DRUM_BANK, p, bankOf(L, -1, path, "drum kit " + std::to_string(p), instrument));
                    lua_pop(L, 1);
                }
            } else {
                instrument.set(MidiInstrument::DRUM_BANK, 0, bankOf(L, -1, path, "drums", instrument));
            }
        } else {
            lua_pushvalue(L, -2);
            const std::string key = luaL_tolstring(L, -1, nullptr);
            lua_settop(L, top);
            throw InstrumentError(path + ": unknown key " + key + " (programs 0..127, drums or default expected)");
        }
        // Drops the value but keeps the key, which lua_next needs to find the following entry.
        lua_pop(L, 1);
    }
    lua_settop(L, top);
}

}  // namespace velmora
