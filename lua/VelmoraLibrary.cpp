/*
 * Builds the global velmora table and the C functions in it. Each function checks its Lua
 * arguments through the small helpers at the top, throws ScriptError on a bad one, and works on
 * objects made by the ScriptRuntime's host. The ObjectRegistry keeps track of who owns an object:
 * the script, or a box it was put into. A new object belongs to nobody until it is adopted or
 * pushed as owned, so the failure paths before that point delete it by hand. open() registers the
 * functions and lets the other binders add theirs to the same table.
 */
#include "VelmoraLibrary.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "ClassBinder.h"
#include "FloatArrayCopy.h"
#include "FormatsLibrary.h"
#include "HelpFunction.h"
#include "MidiLibrary.h"
#include "NumberConversion.h"
#include "ObjectRegistry.h"
#include "ScriptError.h"
#include "ScriptRuntime.h"
#include "SoundWriterBinder.h"
#include "SynthBinder.h"
#include "soundio/SoundFile.h"
#include "vokhost/EqualTemperament.h"
#include "vokhost/HostString.h"
#include "vokhost/NumberArray.h"

#ifndef VELMORA_VERSION
// Must be a string literal: open() passes it to lua_pushliteral, which does not take a pointer
// variable.
#define VELMORA_VERSION "unknown"
#endif

namespace velmora {

namespace {

// idx is the stack position and n the argument number shown in the message. The length comes from
// Lua, so a string with NUL bytes inside arrives whole.
std::string stringAt(lua_State *L, int idx, int n, const char *function) {
    // Tests the exact type, because lua_tolstring would also accept a number and turn the stack
    // value itself into a string.
    if (lua_type(L, idx) != LUA_TSTRING) throw ScriptError(ClassBinder::badArgument(L, idx, n, function, "string"));
    size_t len = 0;
    const char *s = lua_tolstring(L, idx, &len);
    return std::string(s, len);
}

VOK_Object *objectArgAt(lua_State *L, int idx, int n, const char *function) {
    VOK_Object *o = ObjectRegistry::objectAt(L, idx);
    if (o == nullptr) throw ScriptError(ClassBinder::badArgument(L, idx, n, function, "object"));
    return o;
}

// An integer argument within lo..hi (a float must have an integer value).
lua_Integer integerAt(lua_State *L, int idx, int n, const char *function, lua_Integer lo, lua_Integer hi) {
    // A numeric string such as "2" is refused here, although lua_tointegerx would convert it.
    if (lua_type(L, idx) != LUA_TNUMBER) throw ScriptError(ClassBinder::badArgument(L, idx, n, function, "number"));
    int isInteger = 0;
    const lua_Integer v = lua_tointegerx(L, idx, &isInteger);
    // 2.0 passes as 2, while 2.5 and floats beyond the integer range end here.
    if (!isInteger)
        throw ScriptError("bad argument #" + std::to_string(n) + " to '" + function +
                          "' (number has no integer representation)");
    if (v < lo || v > hi)
        throw ScriptError("bad argument #" + std::to_string(n) + " to '" + function + "' (" + std::to_string(v) +
                          " is outside " + std::to_string(lo) + ".." + std::to_string(hi) + ")");
    return v;
}

// The box comes back with no owner. The caller must hand it to pushOwned, or delete it if
// something fails first.
VOK_ValueObject *newBox(lua_State *L) {
    VOK_Object *o = ScriptRuntime::from(L).host().hostNewObjectByClassId(VOK_CLASSID_VALUEOBJECT);
    if (o == nullptr) throw ScriptError("cannot create a value box");
    return static_cast<VOK_ValueObject *>(o);
}

// --- ownership ---

int give(lua_State *L) {
    // Passes an object from the script to a new box, and returns that box as the script's own. The
    // refusal is asked for before the box is made, so a refused object changes nothing.
    ObjectRegistry &objects = ScriptRuntime::from(L).objects();
    VOK_Object *o = objectArgAt(L, 1, 1, "give");
    if (const char *refusal = objects.handOverRefusal(o)) throw ScriptError(std::string("velmora.give: ") + refusal);
    VOK_ValueObject *box = newBox(L);
    // The 1 is the delete flag: from here the box answers for the object, and handOver takes it
    // off the script's account.
    box->value.setObject(o, 1);
    objects.noteBoxed(box, o);
    objects.handOver(o);
    objects.pushOwned(L, box);
    return 1;
}

// Makes a value box from a Lua value, with an optional delete flag as second argument. A box of a
// string or an object either owns its content (flag set) or only refers to it while the script
// keeps ownership (flag zero or left out).
int box(lua_State *L) {
    ScriptRuntime &rt = ScriptRuntime::from(L);
    ObjectRegistry &objects = rt.objects();
    uint32_t deleteMe = 0;
    switch (lua_type(L, 2)) {
    case LUA_TNONE:
    case LUA_TNIL:
        break;
    case LUA_TBOOLEAN:
        deleteMe = lua_toboolean(L, 2) ? 1 : 0;
        break;
    case LUA_TNUMBER:
        // A number is kept as given, not reduced to 0 or 1; anything but zero counts as set below.
        deleteMe = static_cast<uint32_t>(NumberConversion::int32At(L, 2));
        break;
    default:
        throw ScriptError(ClassBinder::badArgument(L, 2, 2, "box", "boolean"));
    }

    // Check everything before the box exists, so a refusal leaves nothing behind.
    VOK_Object *object = nullptr;
    const int type = lua_type(L, 1);
    if (type == LUA_TUSERDATA) {
        object = objectArgAt(L, 1, 1, "box");
        // Ownership only moves when the flag is set, so an object that may not be handed over can
        // still be boxed without it.
        const char *refusal = deleteMe != 0 ? objects.handOverRefusal(object) : nullptr;
        if (refusal != nullptr) throw ScriptError(std::string("velmora.box: ") + refusal);
    } else if (type != LUA_TNONE && type != LUA_TNIL && type != LUA_TNUMBER && type != LUA_TSTRING) {
        throw ScriptError(ClassBinder::badArgument(L, 1, 1, "box", "number, string, object or nil"));
    }

    VOK_ValueObject *b = newBox(L);
    VOK_Value &cell = b->value;
    switch (type) {
    // velmora.box() and velmora.box(nil) differ: no argument gives a void cell, an explicit nil
    // gives an object cell holding null.
    case LUA_TNONE:
        cell.setVoid();
        break;
    case LUA_TNIL:
        cell.setObject(nullptr, 0);
        break;
    case LUA_TNUMBER:
        // The Lua subtype decides: 3 becomes an int cell, 3.0 a float cell.
        if (lua_isinteger(L, 1))
            cell.setInt(NumberConversion::int32At(L, 1));
        else
            cell.setFloat(NumberConversion::floatAt(L, 1));
        break;
    case LUA_TSTRING: {
        VOK_Object *s = rt.host().hostNewObjectByClassId(VOK_CLASSID_STRING);
        if (s == nullptr) {
            // The box is not registered with the registry yet, so nothing else would delete it.
            rt.host().hostDeleteObject(b);
            throw ScriptError("velmora.box: cannot create a String");
        }
        size_t len = 0;
        const char *text = lua_tolstring(L, 1, &len);
        vokhost::HostString::assign(static_cast<VOK_String *>(s), std::string(text, len));
        // Without the flag the script keeps the text object.
        if (deleteMe == 0) objects.adopt(s);
        // The cell is filled by hand here, since the text object needs the string type and not the
        // plain object type.
        cell.type = VOK_TYPE_STRING;
        cell.value.o = s;
        break;
    }
    default:
        if (deleteMe != 0) objects.handOver(object);
        // The 0 is only provisional: the flag the script asked for is written after the switch,
        // for every kind of content.
        cell.setObject(object, 0);
        objects.noteBoxed(b, object);
        break;
    }
    cell.deleteMe = deleteMe;
    objects.pushOwned(L, b);
    return 1;
}

// --- console, identity, counts ---

int takeConsole(lua_State *L) {
    const std::string text = ScriptRuntime::from(L).host().takeConsole();
    // Pushed with its length, so NUL bytes in the console text do not cut it short.
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int objectCount(lua_State *L) {
    const uint32_t *counter = ScriptRuntime::from(L).objectCounter();
    // Without a counter the script gets nil, which it can tell from a true count of 0.
    if (counter == nullptr)
        lua_pushnil(L);
    else
        lua_pushinteger(L, *counter);
    return 1;
}

int classId(lua_State *L) {
    lua_pushinteger(L, objectArgAt(L, 1, 1, "classId")->classId);
    return 1;
}

int className(lua_State *L) {
    const char *name = objectArgAt(L, 1, 1, "className")->vokClassName();
    // An object without a class name gives an empty string, so the script always receives a
    // string.
    lua_pushstring(L, name != nullptr ? name : "");
    return 1;
}

// --- frequency tables and sound ---

// A new script-owned FloatArray of n zeros.
VOK_FloatArray *newFloatArray(lua_State *L, uint32_t n, const char *who) {
    // who is the name put in front of error messages. On success the array is left on top of the
    // Lua stack as well as returned, so callers can return it to the script without pushing it
    // again.
    ScriptRuntime &rt = ScriptRuntime::from(L);
    VOK_Object *o = rt.host().hostNewObjectByClassId(VOK_CLASSID_FLOATARRAY);
    if (o == nullptr) throw ScriptError(std::string(who) + ": cannot create a FloatArray");
    auto *a = static_cast<VOK_FloatArray *>(o);
    // Both the result and the element count are checked, because callers write n elements straight
    // into the array. On failure it has no owner yet and is deleted here.
    if (a->vokArrayAlloc(n, 0, 0, 0) == 0 || a->numElements != n) {
        rt.host().hostDeleteObject(a);
        throw ScriptError(std::string(who) + ": cannot allocate " + std::to_string(n) + " samples");
    }
    rt.objects().pushOwned(L, a);
    return a;
}

// Fills a table with the frequencies of keys 0..127. The optional argument replaces the tuning of
// A4, and nil counts as left out.
int freqTable(lua_State *L) {
    double a4 = vokhost::A4_HZ;
    if (!lua_isnoneornil(L, 1)) {
        if (lua_type(L, 1) != LUA_TNUMBER) throw ScriptError(ClassBinder::badArgument(L, 1, 1, "freqTable", "number"));
        a4 = lua_tonumber(L, 1);
    }
    VOK_FloatArray *table = newFloatArray(L, 128, "velmora.freqTable");
    // The frequencies are computed in double and narrowed to float only when stored.
    for (int n = 0; n < 128; ++n) table->elements[n] = NumberConversion::toFloat(vokhost::keyFrequency(n, a4));
    return 1;
}

int readSound(lua_State *L) {
    const std::string path = stringAt(L, 1, 1, "readSound");
    // Read before the array is created, so an unreadable file leaves no object behind.
    SoundFile::Contents c = SoundFile::read("velmora.readSound", path, vokhost::MAX_ARRAY_ELEMENTS);
    VOK_FloatArray *a = newFloatArray(L, static_cast<uint32_t>(c.samples.size()), "velmora.readSound");
    // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
    // bytes.
    if (!c.samples.empty()) std::memcpy(a->elements, c.samples.data(), c.samples.size() * sizeof(float));
    lua_pushinteger(L, c.channels);
    lua_pushinteger(L, c.sampleRate);
    // The array pushed by newFloatArray lies below the two numbers, so the script receives
    // samples, channels, sample rate.
    return 3;
}

// The waveform methods loadSound fills a new StWaveform with.
struct WaveformMethods {
    vokhost::MethodRef alloc, getSampleData, setNumChannels, setSampleRate;
};

// Looks a method up on the class template and insists on its exact signature. Slots carry no types
// of their own, so a method with other parameters would read the wrong member of them.
vokhost::MethodRef waveformMethod(VOK_Object *tmpl, const char *name, std::initializer_list<uint32_t> parameters,
                                  uint32_t result) {
    const std::optional<vokhost::MethodRef> m = vokhost::findMethod(tmpl, name);
    if (!m) throw ScriptError(std::string("velmora.loadSound: StWaveform has no method '") + name + "'");
    // The count is compared first, and the && in the loop stops indexing parameterTypes once
    // anything differs, so a method with fewer parameters is not read past its end.
    bool fits = m->numParameters == parameters.size() && m->returnType == result;
    size_t i = 0;
    for (uint32_t p : parameters) fits = fits && m->parameterTypes[i++] == p;
    if (!fits) throw ScriptError(std::string("velmora.loadSound: StWaveform's '") + name + "' has an unexpected signature");
    return *m;
}

vokhost::CallResult callWaveform(lua_State *L, VOK_Object *w, const vokhost::MethodRef &m, VOK_Slot *slots) {
    vokhost::Host &host = ScriptRuntime::from(L).host();
    // Drops an exception left from earlier, so that the one looked for after the call can only
    // come from this call.
    host.takeException();
    const vokhost::CallResult r = vokhost::invoke(w, m, slots);
    if (std::optional<vokhost::Exception> e = host.takeException()) throw ScriptError(e->describe(), false);
    return r;
}

// Deletes a half-built object unless released.
class DeleteUnlessReleased {
public:
    DeleteUnlessReleased(ObjectRegistry &objects, VOK_Object *object) : objects_(objects), object_(object) {}
    ~DeleteUnlessReleased() {
        if (object_ != nullptr) objects_.destroy(object_);
    }
    DeleteUnlessReleased(const DeleteUnlessReleased &) = delete;
    DeleteUnlessReleased &operator=(const DeleteUnlessReleased &) = delete;
    void release() { object_ = nullptr; }

private:
    ObjectRegistry &objects_;
    VOK_Object *object_;
};

// Loads a file into a new StWaveform by calling the class's own methods: alloc, getSampleData,
// setNumChannels, setSampleRate. Class, signatures and file are all checked before the object
// exists.
int loadSound(lua_State *L) {
    const std::string path = stringAt(L, 1, 1, "loadSound");
    ScriptRuntime &rt = ScriptRuntime::from(L);
    vokhost::Host &host = rt.host();
    const uint32_t waveformClass = host.classIdOf("StWaveform");
    // A class id of 0 means the module does not know the name, so no template is asked for.
    VOK_Object *tmpl = waveformClass != 0 ? host.classTemplate(waveformClass) : nullptr;
    if (tmpl == nullptr) throw ScriptError("velmora.loadSound: the module has no StWaveform class");
    const WaveformMethods m{waveformMethod(tmpl, "alloc", {VOK_TYPE_INT, VOK_TYPE_INT}, VOK_TYPE_INT),
                            waveformMethod(tmpl, "getSampleData", {}, VOK_TYPE_OBJECT),
                            waveformMethod(tmpl, "setNumChannels", {VOK_TYPE_INT}, VOK_TYPE_VOID),
                            waveformMethod(tmpl, "setSampleRate", {VOK_TYPE_FLOAT}, VOK_TYPE_VOID)};

    const SoundFile::Contents c = SoundFile::read("velmora.loadSound", path, vokhost::MAX_ARRAY_ELEMENTS);
    // One frame holds one sample per channel: 88200 samples in 2 channels make 44100 frames.
    const size_t frames = c.samples.size() / static_cast<size_t>(c.channels);

    VOK_Object *w = host.hostNewObjectByClassId(waveformClass);
    if (w == nullptr) throw ScriptError("velmora.loadSound: cannot create an StWaveform");
    rt.objects().adopt(w);
    // Declared after adopt(), because the guard deletes through the registry.
    DeleteUnlessReleased guard(rt.objects(), w);

    VOK_Slot slots[3];
    // The whole slot is cleared before its narrower member is set, so no leftover bits travel with
    // the argument.
    slots[0].word = 0;
    slots[0].i = c.channels;
    slots[1].word = 0;
    slots[1].i = static_cast<int32_t>(frames);
    callWaveform(L, w, m.alloc, slots);
    VOK_Object *data = callWaveform(L, w, m.getSampleData, slots).o;
    // The result of alloc is not looked at; what counts is that the waveform now holds a live
    // FloatArray of exactly the file's size, since the copy below writes that many samples into
    // it.
    if (!host.isLive(data) || !host.isKindOf(data, VOK_CLASSID_FLOATARRAY) ||
        static_cast<VOK_FloatArray *>(data)->numElements != c.samples.size())
        throw ScriptError("velmora.loadSound: StWaveform:alloc(" + std::to_string(c.channels) + ", " +
                          std::to_string(frames) + ") gave no FloatArray of " + std::to_string(c.samples.size()) +
                          " samples");
    if (!c.samples.empty())
        std::memcpy(static_cast<VOK_FloatArray *>(data)->elements, c.samples.data(), c.samples.size() * sizeof(float));
    slots[0].word = 0;
    slots[0].i = c.channels;
    callWaveform(L, w, m.setNumChannels, slots);
    slots[0].word = 0;
    slots[0].f = static_cast<float>(c.sampleRate);
    callWaveform(L, w, m.setSampleRate, slots);

    // Only now, after the last waveform call that can throw, may the object outlive this function.
    guard.release();
    rt.objects().push(L, w);
    return 1;
}

int saveSound(lua_State *L) {
    const std::string path = stringAt(L, 1, 1, "saveSound");
    VOK_Object *o = objectArgAt(L, 2, 2, "saveSound");
    // Compares the class id itself, so no other class is accepted. The cast below depends on it.
    if (o->classId != VOK_CLASSID_FLOATARRAY)
        throw ScriptError(ClassBinder::badArgument(L, 2, 2, "saveSound", "FloatArray"));
    auto *a = static_cast<VOK_FloatArray *>(o);
    // The upper bounds of both ranges fit an int, so the narrowing casts lose nothing.
    const int channels = static_cast<int>(integerAt(L, 3, 3, "saveSound", 1, SoundFile::MAX_CHANNELS));
    const int rate = static_cast<int>(integerAt(L, 4, 4, "saveSound", 1, INT32_MAX));
    SoundFile::Encoding encoding = SoundFile::Encoding::DEFAULT;
    // A missing or nil encoding leaves DEFAULT in place; an unknown name is an error.
    if (!lua_isnoneornil(L, 5) && !SoundFile::parseEncoding(stringAt(L, 5, 5, "saveSound"), encoding))
        throw ScriptError("bad argument #5 to 'saveSound' (\"float\", \"pcm16\" or \"pcm24\" expected)");
    const uint32_t n = a->numElements;
    // Samples are interleaved, so a remainder would be a broken last frame: 7 samples in 2
    // channels leave 1 over and are refused.
    if (n % static_cast<uint32_t>(channels) != 0)
        throw ScriptError("velmora.saveSound: " + std::to_string(n) + " samples do not make whole frames of " +
                          std::to_string(channels) + " channels");
    const uint64_t frames = n / static_cast<uint32_t>(channels);
    SoundFile::write("velmora.saveSound", path, a->elements, frames, channels, rate, encoding);
    lua_pushinteger(L, static_cast<lua_Integer>(frames));
    return 1;
}

}  // namespace

// Creates the table, lets each binder add to it and stores it as the global. The table must be on
// top of the stack at every addTo call, so a binder has to leave the stack as it found it.
void VelmoraLibrary::open(lua_State *L) {
    static const luaL_Reg functions[] = {
        {"give", &protect<give>},
        {"box", &protect<box>},
        {"takeConsole", &protect<takeConsole>},
        {"objectCount", &protect<objectCount>},
        {"classId", &protect<classId>},
        {"className", &protect<className>},
        {"freqTable", &protect<freqTable>},
        {"readSound", &protect<readSound>},
        {"loadSound", &protect<loadSound>},
        {"saveSound", &protect<saveSound>},
        {nullptr, nullptr},
    };
    luaL_newlib(L, functions);
    FormatsLibrary::addTo(L);
    SoundWriterBinder::addTo(L);
    SynthBinder::addTo(L);
    FloatArrayCopy::addLuaFunctions(L);
    MidiLibrary::addLuaFunctions(L);
    HelpFunction::addTo(L);
    lua_pushliteral(L, VELMORA_VERSION);
    // The version string lies on top, hence the table at -2. Setting the field pops the string,
    // and setglobal then pops the table.
    lua_setfield(L, -2, "version");
    lua_setglobal(L, "velmora");
}

}  // namespace velmora
