#include "FormatsLibrary.h"

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>

#include "ClassBinder.h"
#include "ObjectRegistry.h"
#include "ScriptError.h"
#include "ScriptRuntime.h"
#include "SoundFile.h"
#include "formats/Sf2Loader.h"
#include "vokhost/NumberArray.h"

namespace velmora {

namespace {

std::string pathAt(lua_State *L, const char *function) {
    if (lua_type(L, 1) != LUA_TSTRING) throw ScriptError(ClassBinder::badArgument(L, 1, 1, function, "string"));
    return lua_tostring(L, 1);
}

// options.quiet: no warnings and no progress line. Fields are read raw:
// a metamethod's error would unwind past C++ frames.
bool quietAt(lua_State *L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) return false;
    lua_pushliteral(L, "quiet");
    lua_rawget(L, idx);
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
        lua_pop(L, 1);
        const bool isName = lua_type(L, -1) == LUA_TSTRING;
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

int integerField(lua_State *L, int idx, const char *name, const char *function) {
    lua_pushstring(L, name);
    lua_rawget(L, idx);
    int isInteger = 0;
    const lua_Integer v = lua_tointegerx(L, -1, &isInteger);
    const bool missing = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (missing) return 0;
    if (!isInteger || v < 0 || v > 65535)
        throw ScriptError(std::string("bad argument #2 to '") + function + "' (" + name + " must be a whole number 0..65535)");
    return static_cast<int>(v);
}

// The bank goes to the script; the waveforms are lent to it and go with it.
int pushLoaded(lua_State *L, formats::LoadedBank &loaded) {
    ObjectRegistry &objects = ScriptRuntime::from(L).objects();
    for (VOK_Object *w : loaded.waveforms) {
        objects.adopt(w);
        objects.lend(w, loaded.bank);
        objects.letGo(w);
    }
    objects.pushOwned(L, loaded.bank);
    return 1;
}

formats::Warn warnings(bool quiet) {
    if (!quiet) return {};
    return [](const std::string &) {};
}

int loadSfz(lua_State *L) {
    const std::string path = pathAt(L, "loadSfz");
    if (!lua_isnoneornil(L, 2) && lua_type(L, 2) != LUA_TTABLE)
        throw ScriptError(ClassBinder::badArgument(L, 2, 2, "loadSfz", "table"));
    checkOptionNames(L, 2, {"quiet"}, "loadSfz");
    const bool quiet = quietAt(L, 2);
    formats::SfzLoader::Options options;
    options.readSound = FormatsLibrary::soundReader();
    options.warn = warnings(quiet);
    if (!quiet) options.progress = FormatsLibrary::progressLine(path);
    formats::LoadedBank loaded;
    try {
        loaded = formats::SfzLoader::load(ScriptRuntime::from(L).host(), path, options);
    } catch (const formats::FormatError &e) {
        throw ScriptError(std::string("velmora.loadSfz: ") + e.what());
    }
    return pushLoaded(L, loaded);
}

int loadSf2(lua_State *L) {
    const std::string path = pathAt(L, "loadSf2");
    if (!lua_isnoneornil(L, 2) && lua_type(L, 2) != LUA_TTABLE)
        throw ScriptError(ClassBinder::badArgument(L, 2, 2, "loadSf2", "table"));
    checkOptionNames(L, 2, {"bank", "program", "quiet"}, "loadSf2");
    int bank = 0, program = 0;
    if (lua_type(L, 2) == LUA_TTABLE) {
        bank = integerField(L, 2, "bank", "loadSf2");
        program = integerField(L, 2, "program", "loadSf2");
    }
    const bool quiet = quietAt(L, 2);
    formats::Sf2Loader::Options options;
    options.warn = warnings(quiet);
    if (!quiet) options.progress = FormatsLibrary::progressLine(path);
    formats::LoadedBank loaded;
    try {
        loaded = formats::Sf2Loader::load(ScriptRuntime::from(L).host(), path, bank, program, options);
    } catch (const formats::FormatError &e) {
        throw ScriptError(std::string("velmora.loadSf2: ") + e.what());
    }
    return pushLoaded(L, loaded);
}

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
        lua_pushlstring(L, presets[i].name.data(), presets[i].name.size());
        lua_setfield(L, -2, "name");
        lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
    return 1;
}

}  // namespace

formats::SoundReader FormatsLibrary::soundReader() {
    return [](const std::string &path) {
        SoundFile::Contents c = SoundFile::read("sound file", path, vokhost::MAX_ARRAY_ELEMENTS);
        formats::SoundData d;
        d.channels = c.channels;
        d.sampleRate = c.sampleRate;
        d.samples = std::move(c.samples);
        return d;
    };
}

formats::Progress FormatsLibrary::progressLine(const std::string &what) {
    struct Line {
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        int shown = -1;
    };
    auto line = std::make_shared<Line>();
    return [line, what](size_t done, size_t total) {
        if (total == 0) return;
        const auto waited = std::chrono::steady_clock::now() - line->start;
        if (line->shown < 0 && waited < std::chrono::milliseconds(500)) return;
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == line->shown) return;
        line->shown = percent;
        const int width = 40, filled = percent * width / 100;
        std::fprintf(stderr, "\rloading %s [%s%s] %3d%%", what.c_str(), std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(width - filled), '.').c_str(), percent);
        if (done >= total) std::fputc('\n', stderr);
        std::fflush(stderr);
    };
}

void FormatsLibrary::addTo(lua_State *L) {
    static const luaL_Reg functions[] = {
        {"loadSfz", &protect<loadSfz>},
        {"loadSf2", &protect<loadSf2>},
        {"sf2Presets", &protect<sf2Presets>},
        {nullptr, nullptr},
    };
    luaL_setfuncs(L, functions, 0);
}

}  // namespace velmora
