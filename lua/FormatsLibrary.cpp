/*
 * Gives scripts functions that read instrument files or build a bank from Lua tables. Each one
 * checks its Lua arguments first, turns them into native options or an InstrumentData, and then
 * calls a loader or the BankBuilder. A FormatError from those is caught and thrown again as a
 * ScriptError. Finished banks leave through pushLoaded, which ties their waveforms and filters to
 * the bank before the script receives it. Description tables are read raw throughout, and the
 * helpers that read them pop what they push when they succeed.
 */
#include "FormatsLibrary.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>

#include "ClassBinder.h"
#include "ObjectRegistry.h"
#include "ScriptError.h"
#include "ScriptRuntime.h"
#include "formats/BankBuilder.h"
#include "formats/FormatError.h"
#include "formats/Sf2Loader.h"
#include "synth/InstrumentLoader.h"
#include "vokhost/NumberArray.h"

namespace velmora {

namespace {

// Only a real string passes; a number is refused although Lua could convert it. The result is a
// copy, independent of the Lua stack.
std::string pathAt(lua_State *L, const char *function) {
    if (lua_type(L, 1) != LUA_TSTRING) throw ScriptError(ClassBinder::badArgument(L, 1, 1, function, "string"));
    return lua_tostring(L, 1);
}

// options.quiet: no warnings and no progress line. Fields are read raw:
// a metamethod's error would unwind past C++ frames.
bool quietAt(lua_State *L, int idx) {
    // Missing options count as not quiet.
    if (lua_type(L, idx) != LUA_TTABLE) return false;
    lua_pushliteral(L, "quiet");
    lua_rawget(L, idx);
    // Lua truth applies: anything but nil and false means quiet, even quiet = 0.
    const bool quiet = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return quiet;
}

// Refuses option names a loader does not know: a misspelt one would
// otherwise load something else without a word. Keys are read raw.
void checkOptionNames(lua_State *L, int idx, std::initializer_list<const char *> known, const char *function) {
    if (lua_type(L, idx) != LUA_TTABLE) return;
    std::string list;
    for (const char *k : known) list += (list.empty() ? "" : ", ") + std::string(k);
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        // The value goes first so that the key is on top, where both the check below and the next
        // lua_next expect it.
        lua_pop(L, 1);
        const bool isName = lua_type(L, -1) == LUA_TSTRING;
        // lua_tostring runs only on keys that are strings already. On a number key it would
        // convert the key in place and confuse lua_next. Other keys are named by their type, as in
        // "a number key".
        const std::string key = isName ? lua_tostring(L, -1) : std::string("a ") + luaL_typename(L, -1) + " key";
        bool found = false;
        for (const char *k : known) found = found || (isName && key == k);
        if (!found) {
            lua_pop(L, 1);
            throw ScriptError(std::string("velmora.") + function + ": unknown option " + (isName ? "'" + key + "'" : key) +
                              " (known: " + list + ")");
        }
    }
}

// Reads an optional whole number in 0..65535, with 0 for a missing field. The index must be
// positive, since the pushed name would shift a negative one.
int integerField(lua_State *L, int idx, const char *name, const char *function) {
    lua_pushstring(L, name);
    lua_rawget(L, idx);
    int isInteger = 0;
    const lua_Integer v = lua_tointegerx(L, -1, &isInteger);
    const bool missing = lua_isnil(L, -1);
    lua_pop(L, 1);
    // Tested before the range check, because nil also fails the integer conversion and would be
    // reported as a bad value.
    if (missing) return 0;
    if (!isInteger || v < 0 || v > 65535)
        throw ScriptError(std::string("bad argument #2 to '") + function + "' (" + name + " must be a whole number 0..65535)");
    return static_cast<int>(v);
}

// The bank goes to the script; the waveforms and filters are lent to it and go with it.
int pushLoaded(lua_State *L, formats::LoadedBank &loaded) {
    // Both lists are handled before the bank is pushed, so the script first sees the bank when its
    // parts are already tied to it. The bank is left on top of the stack as the single result.
    ObjectRegistry &objects = ScriptRuntime::from(L).objects();
    for (std::vector<VOK_Object *> *lent : {&loaded.waveforms, &loaded.filters})
        for (VOK_Object *w : *lent) {
            objects.adopt(w);
            objects.lend(w, loaded.bank);
            objects.letGo(w);
        }
    objects.pushOwned(L, loaded.bank);
    return 1;
}

formats::Warn warnings(bool quiet) {
    // An empty Warn is not silence: it leaves the choice to the loader. Quiet needs a real
    // callable that drops each message.
    if (!quiet) return {};
    return [](const std::string &) {};
}

int loadSfz(lua_State *L) {
    const std::string path = pathAt(L, "loadSfz");
    if (!lua_isnoneornil(L, 2) && lua_type(L, 2) != LUA_TTABLE)
        throw ScriptError(ClassBinder::badArgument(L, 2, 2, "loadSfz", "table"));
    // Runs before anything is loaded, so a misspelt option costs no file reading.
    checkOptionNames(L, 2, {"quiet"}, "loadSfz");
    const bool quiet = quietAt(L, 2);
    formats::SfzLoader::Options options;
    options.readSound = InstrumentLoader::soundReader();
    options.warn = warnings(quiet);
    if (!quiet) options.progress = InstrumentLoader::progressLine(path);
    formats::LoadedBank loaded;
    // Only FormatError is translated here; it gets the Lua function's name in front so that the
    // script sees which call failed.
    try {
        loaded = formats::SfzLoader::load(ScriptRuntime::from(L).host(), path, options);
    } catch (const formats::FormatError &e) {
        throw ScriptError(std::string("velmora.loadSfz: ") + e.what());
    }
    // What the synth chooses at note-on, a bank cannot: said once per load.
    if (!loaded.choosing.empty() && !quiet)
        std::fprintf(stderr, "sfz: %s: regions choose at note-on (round robins, key switches, release triggers, chokes "
                             "or controllers); a bank a script starts plays every region its keys and velocities "
                             "admit\n", path.c_str());
    return pushLoaded(L, loaded);
}

int loadSf2(lua_State *L) {
    const std::string path = pathAt(L, "loadSf2");
    if (!lua_isnoneornil(L, 2) && lua_type(L, 2) != LUA_TTABLE)
        throw ScriptError(ClassBinder::badArgument(L, 2, 2, "loadSf2", "table"));
    checkOptionNames(L, 2, {"bank", "program", "quiet"}, "loadSf2");
    // Bank 0, program 0 is loaded when there is no options table, and a field missing from the
    // table also gives 0.
    int bank = 0, program = 0;
    // integerField reads the slot raw, which is only allowed on a table, so a missing argument has
    // to skip it.
    if (lua_type(L, 2) == LUA_TTABLE) {
        bank = integerField(L, 2, "bank", "loadSf2");
        program = integerField(L, 2, "program", "loadSf2");
    }
    const bool quiet = quietAt(L, 2);
    formats::Sf2Loader::Options options;
    options.warn = warnings(quiet);
    if (!quiet) options.progress = InstrumentLoader::progressLine(path);
    formats::LoadedBank loaded;
    try {
        loaded = formats::Sf2Loader::load(ScriptRuntime::from(L).host(), path, bank, program, options);
    } catch (const formats::FormatError &e) {
        throw ScriptError(std::string("velmora.loadSf2: ") + e.what());
    }
    return pushLoaded(L, loaded);
}

// Lists the presets as tables {bank=, program=, name=}, in the order the loader gives them. The
// bank and program values are the ones loadSf2 takes as options. No bank is created.
int sf2Presets(lua_State *L) {
    const std::string path = pathAt(L, "sf2Presets");
    std::vector<formats::Sf2Preset> presets;
    try {
        presets = formats::Sf2Loader::presets(path);
    } catch (const formats::FormatError &e) {
        throw ScriptError(std::string("velmora.sf2Presets: ") + e.what());
    }
    lua_createtable(L, static_cast<int>(presets.size()), 0);
    for (size_t i = 0; i < presets.size(); ++i) {
        lua_createtable(L, 0, 3);
        lua_pushinteger(L, presets[i].bank);
        lua_setfield(L, -2, "bank");
        lua_pushinteger(L, presets[i].program);
        lua_setfield(L, -2, "program");
        // Pushed with its length, so a zero byte inside the name does not cut it short.
        lua_pushlstring(L, presets[i].name.data(), presets[i].name.size());
        lua_setfield(L, -2, "name");
        lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
    return 1;
}

// --- velmora.buildBank ----------------------------------------------------------

// Raw field reads of a description table: no metamethod runs.
int fieldAt(lua_State *L, int table, const char *name) {
    lua_pushstring(L, name);
    // Pushing the name moves relative positions down by one, so table -1 has to be read as -2. The
    // value stays on the stack, nil included, and the caller pops it.
    return lua_rawget(L, table < 0 ? table - 1 : table);
}

// Builds messages such as "velmora.buildBank: zone 2: tune must be a number". It does not return,
// so callers may go on as if the value were good.
[[noreturn]] void badField(const std::string &where, const char *name, const char *expected) {
    throw ScriptError("velmora.buildBank: " + where + ": " + name + " must be " + expected);
}

double numberField(lua_State *L, int table, const char *name, double fallback, const std::string &where) {
    // The type is compared rather than converted, so a numeric string such as "60" is refused.
    // Only nil selects the fallback.
    const int type = fieldAt(L, table, name);
    double v = fallback;
    if (type == LUA_TNUMBER)
        v = lua_tonumber(L, -1);
    else if (type != LUA_TNIL)
        badField(where, name, "a number");
    lua_pop(L, 1);
    // Stops NaN and the infinities here, so the range checks of the callers compare ordinary
    // numbers.
    if (!std::isfinite(v)) badField(where, name, "a finite number");
    return v;
}

// A whole number within lo..hi.
long long wholeField(lua_State *L, int table, const char *name, long long fallback, long long lo, long long hi,
                     const std::string &where) {
    // The value passes through a double: 3.0 is accepted and 3.5 is not. The limits used in this
    // file go up to 0xFFFFFFFF, which a double holds exactly. The fallback is range-checked as
    // well, so a fallback outside lo..hi makes the field required.
    const double v = numberField(L, table, name, static_cast<double>(fallback), where);
    if (v != std::floor(v) || v < static_cast<double>(lo) || v > static_cast<double>(hi))
        badField(where, name, ("a whole number " + std::to_string(lo) + ".." + std::to_string(hi)).c_str());
    return static_cast<long long>(v);
}

// {lo, hi} of MIDI numbers.
formats::Window windowField(lua_State *L, int table, const char *name, const std::string &where) {
    // A missing field leaves the Window as constructed.
    formats::Window w;
    const int type = fieldAt(L, table, name);
    if (type == LUA_TTABLE) {
        int ends[2];
        for (int i = 0; i < 2; ++i) {
            int isInteger = 0;
            // The table is at -1 for the first end and at -2 once that value lies above it, hence
            // -1 - i.
            lua_rawgeti(L, -1 - i, i + 1);
            const lua_Integer v = lua_tointegerx(L, -1, &isInteger);
            if (!isInteger || v < 0 || v > 127) badField(where, name, "{low, high} of whole MIDI numbers 0..127");
            ends[i] = static_cast<int>(v);
        }
        // Drops the two ends; the pop after the branches removes the field itself.
        lua_pop(L, 2);
        // Equal ends are allowed: {60, 60} admits one key.
        if (ends[0] > ends[1]) badField(where, name, "{low, high} with low not above high");
        w.lo = ends[0];
        w.hi = ends[1];
    } else if (type != LUA_TNIL) {
        badField(where, name, "{low, high}");
    }
    lua_pop(L, 1);
    return w;
}

formats::SampleData sampleAt(lua_State *L, int table, const std::string &where) {
    formats::SampleData s;
    // A name of another type is ignored, not refused.
    if (fieldAt(L, table, "name") == LUA_TSTRING) s.name = lua_tostring(L, -1);
    lua_pop(L, 1);
    s.sound.channels = static_cast<int>(wholeField(L, table, "channels", 1, 1, 2, where));
    s.sound.sampleRate = numberField(L, table, "rate", 48000.0, where);
    if (!(s.sound.sampleRate >= 1.0)) badField(where, "rate", "Hz of at least 1");
    fieldAt(L, table, "data");
    VOK_Object *o = ObjectRegistry::objectAt(L, -1);
    auto *data = o != nullptr && ScriptRuntime::from(L).host().isKindOf(o, VOK_CLASSID_FLOATARRAY)
                     ? static_cast<VOK_FloatArray *>(o)
                     : nullptr;
    if (data == nullptr) badField(where, "data", "a FloatArray");
    // The description table still refers to the array, so the pointer stays good after the pop.
    lua_pop(L, 1);
    // The samples are interleaved by channel, so the count must divide evenly: 5 values in 2
    // channels leave half a frame. An empty array is refused too.
    if (data->numElements == 0 || data->numElements % static_cast<uint32_t>(s.sound.channels) != 0)
        throw ScriptError("velmora.buildBank: " + where + ": the data makes no whole frames");
    // The samples are copied, so later changes to the script's FloatArray do not reach the bank.
    s.sound.samples.assign(data->elements, data->elements + data->numElements);
    return s;
}

formats::ZoneData zoneAt(lua_State *L, int table, size_t samples, const std::string &where) {
    formats::ZoneData z;
    // Scripts count samples from 1 and the data from 0: sample = 3 becomes 2. The fallback 0 lies
    // below the allowed range, so a zone without a sample is refused, as is any zone when there
    // are no samples.
    z.sample = static_cast<size_t>(wholeField(L, table, "sample", 0, 1, static_cast<long long>(samples), where) - 1);
    z.keys = windowField(L, table, "keys", where);
    z.velocities = windowField(L, table, "velocity", where);
    z.rootKey = numberField(L, table, "root", 60.0, where);
    z.tune = numberField(L, table, "tune", 0.0, where);
    z.gain = numberField(L, table, "gain", 1.0, where);
    z.velocityTrack = numberField(L, table, "velocityTrack", 1.0, where);
    z.pan = numberField(L, table, "pan", 0.0, where);
    z.polyphony = static_cast<int>(wholeField(L, table, "polyphony", -1, -1, 65535, where));
    z.mutexGroup = static_cast<int>(wholeField(L, table, "group", -1, -1, 65535, where));
    const int type = fieldAt(L, table, "loop");
    if (type == LUA_TTABLE) {
        const std::string loopWhere = where + ", loop";
        // The loop table is on top of the stack here; fieldAt corrects the relative index for each
        // read.
        const long long lo = wholeField(L, -1, "start", 0, 0, 0xFFFFFFFFLL, loopWhere);
        const long long hi = wholeField(L, -1, "end", 0, 0, 0xFFFFFFFFLL, loopWhere);
        z.loopStart = static_cast<uint32_t>(lo);
        z.loopEnd = static_cast<uint32_t>(hi);
        z.loopCount = static_cast<uint32_t>(wholeField(L, -1, "count", 0, 0, 0x0FFFFFFF, loopWhere));
        z.loopMode = formats::LoopMode::CONTINUOUS;
        // The loop is continuous unless sustain holds a true value.
        if (fieldAt(L, -1, "sustain") != LUA_TNIL && lua_toboolean(L, -1)) z.loopMode = formats::LoopMode::SUSTAIN;
        lua_pop(L, 1);
    } else if (type != LUA_TNIL) {
        badField(where, "loop", "a table {start=, end=, count=, sustain=}");
    }
    lua_pop(L, 1);
    return z;
}

// A list field of tables, each read by `read`.
template <typename Read>
void eachOf(lua_State *L, const char *name, const char *what, Read read) {
    // The list is required: a missing field is refused like one of a wrong type, while an empty
    // list passes.
    if (fieldAt(L, 1, name) != LUA_TTABLE) badField("the instrument", name, "a list of tables");
    const lua_Unsigned n = lua_rawlen(L, -1);
    for (lua_Unsigned i = 1; i <= n; ++i) {
        if (lua_rawgeti(L, -1, static_cast<lua_Integer>(i)) != LUA_TTABLE)
            throw ScriptError("velmora.buildBank: " + std::string(what) + " " + std::to_string(i) + " is no table");
        // The reader gets the element's absolute stack index and a label such as "zone 3" for its
        // messages. It must leave the stack as it found it, since the pop below and the next
        // lua_rawgeti count from the top.
        read(lua_gettop(L), std::string(what) + " " + std::to_string(i));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

int buildBank(lua_State *L) {
    if (lua_type(L, 1) != LUA_TTABLE) throw ScriptError(ClassBinder::badArgument(L, 1, 1, "buildBank", "table"));
    formats::InstrumentData data;
    if (fieldAt(L, 1, "name") == LUA_TSTRING) data.name = lua_tostring(L, -1);
    lua_pop(L, 1);
    // Samples come before zones because zoneAt checks a zone's sample number against how many were
    // read.
    eachOf(L, "samples", "sample", [&](int t, const std::string &where) { data.samples.push_back(sampleAt(L, t, where)); });
    eachOf(L, "zones", "zone",
           [&](int t, const std::string &where) { data.zones.push_back(zoneAt(L, t, data.samples.size(), where)); });
    const bool open = fieldAt(L, 1, "open") != LUA_TNIL && lua_toboolean(L, -1);
    lua_pop(L, 1);
    // Both banks show the same frames.
    for (formats::SampleData &sample : data.samples)
        sample.sound.shared = std::make_shared<std::vector<float>>(std::move(sample.sound.samples));
    vokhost::Host &host = ScriptRuntime::from(L).host();
    formats::LoadedBank windowed, unwindowed;
    try {
        windowed = formats::BankBuilder::build(host, data, "velmora.buildBank");
        if (open) {
            // The second bank is built from the same description, with only this flag changed in
            // each zone.
            for (formats::ZoneData &z : data.zones) z.windowed = false;
            unwindowed = formats::BankBuilder::build(host, data, "velmora.buildBank");
        }
    } catch (const formats::FormatError &e) {
        // If the second build fails, the first bank is finished but not yet handed to the script,
        // so it has to be released here.
        formats::BankBuilder::release(host, windowed);
        throw ScriptError(e.what());
    }
    // Nothing is pushed until both builds have succeeded. The script gets one bank, or two with
    // `open`: the windowed one first.
    pushLoaded(L, windowed);
    if (!open) return 1;
    pushLoaded(L, unwindowed);
    return 2;
}

}  // namespace

void FormatsLibrary::addTo(lua_State *L) {
    static const luaL_Reg functions[] = {
        {"loadSfz", &protect<loadSfz>},
        {"loadSf2", &protect<loadSf2>},
        {"sf2Presets", &protect<sf2Presets>},
        {"buildBank", &protect<buildBank>},
        {nullptr, nullptr},
    };
    luaL_setfuncs(L, functions, 0);
}

}  // namespace velmora
