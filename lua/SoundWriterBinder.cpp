/*
 * Gives Lua scripts a sound file writer as a userdata with methods. openSound checks the path and
 * the option table, builds a SoundWriter inside memory owned by Lua and opens it; the methods
 * fetch that object back through its metatable and forward to it. Sample blocks arrive as
 * FloatArray objects and are turned into a pointer and a frame count. Bad arguments are thrown as
 * ScriptError from functions registered through protect.
 */
#include "SoundWriterBinder.h"

#include <new>
#include <string>

#include "ClassBinder.h"
#include "NumberConversion.h"
#include "ObjectRegistry.h"
#include "ScriptError.h"
#include "soundio/SoundWriter.h"

namespace velmora {

namespace {

// The name ties the userdata to its type: openSound sets this metatable and writerAt insists on
// it.
const char *const WRITER_METATABLE = "velmora.SoundWriter";

SoundWriter &writerAt(lua_State *L, int idx) {
    return *static_cast<SoundWriter *>(luaL_checkudata(L, idx, WRITER_METATABLE));
}

// An option of the table at idx of the given Lua type, or false when absent.
bool optionOf(lua_State *L, int idx, const char *name, int type, const char *expected) {
    // Leaves the value on the stack when it returns true, so each caller that gets true has to
    // pop; after false there is nothing to pop.
    lua_getfield(L, idx, name);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    if (lua_type(L, -1) != type)
        throw ScriptError(std::string("velmora.openSound: option '") + name + "' must be " + expected + ", not " +
                          luaL_typename(L, -1));
    return true;
}

lua_Integer integerOption(lua_State *L, int idx, const char *name, lua_Integer lo, lua_Integer hi, lua_Integer dflt) {
    // Numeric strings fail this type test. Of real numbers, those with a whole value pass, so 2.0
    // counts as 2 and 2.5 is an error.
    if (!optionOf(L, idx, name, LUA_TNUMBER, "a number")) return dflt;
    int isInteger = 0;
    const lua_Integer v = lua_tointegerx(L, -1, &isInteger);
    lua_pop(L, 1);
    if (!isInteger || v < lo || v > hi)
        throw ScriptError(std::string("velmora.openSound: option '") + name + "' must be a whole number in " +
                          std::to_string(lo) + ".." + std::to_string(hi));
    return v;
}

SoundWriter::Options optionsAt(lua_State *L, int idx) {
    SoundWriter::Options o;
    // Without an option table the progress line appears only if stderr is a terminal, which keeps
    // it out of redirected logs; the summary goes to stdout regardless.
    o.progress = SoundWriter::ifTerminal(stderr);
    o.summary = stdout;
    if (lua_isnoneornil(L, idx)) return o;
    if (lua_type(L, idx) != LUA_TTABLE) throw ScriptError(ClassBinder::badArgument(L, idx, idx, "openSound", "table"));

    static const char *const known[] = {"rate", "channels", "format", "progress", "total", "summary"};
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        // The key must stay on the stack for the next lua_next call; only the value is removed.
        lua_pop(L, 1);
        const bool isName = lua_type(L, -1) == LUA_TSTRING;
        // Only genuine string keys go through lua_tostring, which would change a number key in
        // place and upset the traversal.
        const std::string key = isName ? lua_tostring(L, -1) : luaL_typename(L, -1);
        if (!isName || std::none_of(std::begin(known), std::end(known), [&](const char *k) { return key == k; }))
            throw ScriptError("velmora.openSound: unknown option '" + key +
                              "' (known: rate, channels, format, progress, total, summary)");
    }

    // The upper bound is what makes the narrowing cast lossless; an absent option falls back to
    // the value the Options struct starts with.
    o.sampleRate = static_cast<int>(integerOption(L, idx, "rate", 1, INT32_MAX, o.sampleRate));
    o.channels = static_cast<int>(integerOption(L, idx, "channels", 1, 1024, o.channels));
    o.totalFrames = static_cast<uint64_t>(integerOption(L, idx, "total", 0, INT64_MAX, 0));
    o.maxFrames = o.totalFrames;
    if (optionOf(L, idx, "format", LUA_TSTRING, "a string")) {
        // Takes a copy while the string is still on the stack and so protected from collection.
        const std::string name = lua_tostring(L, -1);
        lua_pop(L, 1);
        if (!SoundFile::parseEncoding(name, o.encoding))
            throw ScriptError("velmora.openSound: format '" + name + "' is none of \"float\", \"pcm16\", \"pcm24\"");
    }
    if (optionOf(L, idx, "progress", LUA_TBOOLEAN, "true or false")) {
        // Both true and false override the terminal test made above.
        o.progress = lua_toboolean(L, -1) ? stderr : nullptr;
        lua_pop(L, 1);
    }
    if (optionOf(L, idx, "summary", LUA_TBOOLEAN, "true or false")) {
        o.summary = lua_toboolean(L, -1) ? stdout : nullptr;
        lua_pop(L, 1);
    }
    return o;
}

int openSound(lua_State *L) {
    if (lua_type(L, 1) != LUA_TSTRING) throw ScriptError(ClassBinder::badArgument(L, 1, 1, "openSound", "string"));
    size_t length = 0;
    const char *text = lua_tolstring(L, 1, &length);
    const std::string path(text, length);  // all of it: a NUL inside is refused, not cut at
    const SoundWriter::Options options = optionsAt(L, 2);
    // Order matters from here: construct, then attach the metatable, then open. The collector thus
    // never runs the destructor on unbuilt memory, yet does run it if open throws.
    void *memory = lua_newuserdatauv(L, sizeof(SoundWriter), 0);
    auto *writer = new (memory) SoundWriter();
    luaL_setmetatable(L, WRITER_METATABLE);
    writer->open("velmora.openSound", path, options);
    return 1;
}

int writeBlock(lua_State *L) {
    SoundWriter &w = writerAt(L, 1);
    VOK_Object *o = ObjectRegistry::objectAt(L, 2);
    if (o == nullptr || o->classId != VOK_CLASSID_FLOATARRAY)
        throw ScriptError(ClassBinder::badArgument(L, 2, 1, "write", "FloatArray"));
    const auto *a = static_cast<VOK_FloatArray *>(o);
    const uint64_t channels = static_cast<uint64_t>(w.channels());
    // Whole frames in the array, rounded down: 1025 samples in stereo make 512, with one left
    // over.
    const uint64_t whole = a->numElements / channels;
    uint64_t frames = whole;
    if (!lua_isnoneornil(L, 3)) {
        int isInteger = 0;
        const lua_Integer n = lua_tointegerx(L, 3, &isInteger);
        // The sign is tested before the cast, as a negative count would become a huge unsigned
        // one.
        if (!isInteger || n < 0 || static_cast<uint64_t>(n) > whole)
            throw ScriptError("bad argument #2 to 'write' (a frame count in 0.." + std::to_string(whole) + " expected)");
        // With an explicit count the array may be larger than the block, so a script can reuse one
        // buffer for a shorter last block; the odd-sample check applies only when no count is
        // given.
        frames = static_cast<uint64_t>(n);
    } else if (a->numElements % channels != 0) {
        throw ScriptError("write: " + std::to_string(a->numElements) + " samples do not make whole frames of " +
                          std::to_string(channels) + " channels");
    }
    w.write(a->elements, frames);
    return 0;
}

int closeWriter(lua_State *L) {
    writerAt(L, 1).close();
    return 0;
}

int framesWritten(lua_State *L) {
    lua_pushinteger(L, static_cast<lua_Integer>(writerAt(L, 1).frames()));
    return 1;
}

// Ends the object but does not free it, since Lua owns the memory it was built in.
int collectWriter(lua_State *L) {
    writerAt(L, 1).~SoundWriter();
    return 0;
}

}  // namespace

void SoundWriterBinder::addTo(lua_State *L) {
    static const luaL_Reg methods[] = {
        {"write", &protect<writeBlock>},
        {"close", &protect<closeWriter>},
        {"frames", &protect<framesWritten>},
        {nullptr, nullptr},
    };
    // True only on the first call for a Lua state; later calls find the metatable ready and merely
    // push it.
    if (luaL_newmetatable(L, WRITER_METATABLE)) {
        luaL_newlib(L, methods);
        lua_setfield(L, -2, "__index");
        // A writer the script drops unclosed still leaves a complete file.
        lua_pushcfunction(L, collectWriter);
        lua_setfield(L, -2, "__gc");
    }
    // Removes the metatable, so that the table passed in is again the target of the last
    // lua_setfield.
    lua_pop(L, 1);
    lua_pushcfunction(L, &protect<openSound>);
    lua_setfield(L, -2, "openSound");
}

}  // namespace velmora
