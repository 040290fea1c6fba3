/*
 * Gives Lua scripts a software synth with more channels than one MidiSynth has, by spreading them
 * over several. newSynth checks the options and builds a SynthSet behind a userdata; the other
 * methods validate their arguments, find the synth that serves the channel and pass on the channel
 * number within it. render() mixes all synths into one stereo buffer. What a channel plays is kept
 * alive twice over: the userdata's uservalue holds the script's instrument, and the bank is lent
 * to a keeper object that outlasts the synths. Closing and garbage collection both end in
 * closeSet, which nulls the slot so that later calls are refused.
 */
#include "SynthBinder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ClassBinder.h"
#include "ObjectRegistry.h"
#include "ScriptError.h"
#include "ScriptRuntime.h"
#include "LuaInstrumentLoader.h"
#include "synth/InstrumentError.h"
#include "synth/MidiInstrument.h"
#include "synth/RegionSelector.h"
#include "synth/MidiSynth.h"

namespace velmora {

namespace {

const char *const SYNTH_METATABLE = "velmora.Synth";
// Upper limit for the channels option, 1024 in all, which also bounds how many synths one set can
// create.
const int MAX_CHANNELS = 16 * 64;

// Channel c plays on synth c / 16, its channel c % 16. The banks the
// channels play are lent to the keeper, an object of no use of its own: a
// bank the script deletes meanwhile stays until the keeper goes, after the
// synths.
struct SynthSet {
    // One entry for each started group of MidiSynth::CHANNELS channels. The last synth may have
    // channels beyond channels(), which scripts cannot address.
    std::vector<std::unique_ptr<MidiSynth>> synths;
    std::vector<MidiInstrument> instruments;  // by channel, sized once: the synths point into it
    // The block size the synths were built for; render() refuses to ask them for more.
    uint32_t maxFrames = 0;
    VOK_Object *keeper = nullptr;

    int channels() const { return static_cast<int>(instruments.size()); }
    // Expects a channel already checked against channels(). With 16 to a synth, channel 35 is on
    // synths[2], as its channel 3.
    MidiSynth &of(int channel) { return *synths[static_cast<size_t>(channel / MidiSynth::CHANNELS)]; }
};

// Returns a reference to the pointer inside the userdata, not a copy, so that closeSet can null it
// for every later call.
SynthSet *&slotAt(lua_State *L, int idx) { return *static_cast<SynthSet **>(luaL_checkudata(L, idx, SYNTH_METATABLE)); }

// The synth at idx, refused once closed.
SynthSet &synthAt(lua_State *L, int idx, const char *method) {
    SynthSet *s = slotAt(L, idx);
    if (s == nullptr) throw ScriptError(std::string("synth:") + method + ": the synth is closed");
    return *s;
}

// %g drops trailing zeros, so a limit of 10.0 is shown as "10" where std::to_string would give
// "10.000000".
std::string shownNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// What a bad argument was, for the message: a number or string as it is,
// anything else by its type (no metamethod runs).
std::string shown(lua_State *L, int idx) {
    // lua_tostring turns a number into a string in its stack slot. That does no harm here because
    // the callers throw right after.
    if (lua_type(L, idx) == LUA_TNUMBER || lua_type(L, idx) == LUA_TSTRING) return lua_tostring(L, idx);
    return luaL_typename(L, idx);
}

// Accepts what Lua itself converts: 60, 60.0 and "60" all give 60, while 60.5 is refused.
lua_Integer integerAt(lua_State *L, int idx, const char *method, const char *what, lua_Integer lo, lua_Integer hi) {
    int isInteger = 0;
    const lua_Integer v = lua_tointegerx(L, idx, &isInteger);
    if (!isInteger || v < lo || v > hi)
        throw ScriptError(std::string("synth:") + method + ": " + what + " must be a whole number in " + std::to_string(lo) +
                          ".." + std::to_string(hi) + ", not " + shown(L, idx));
    return v;
}

float numberAt(lua_State *L, int idx, const char *method, const char *what) {
    int isNumber = 0;
    const lua_Number v = lua_tonumberx(L, idx, &isNumber);
    // Besides NaN and the infinities, magnitudes above a million are refused; 1e6 itself still
    // passes. The limit is tested on the double, before it is narrowed to float.
    if (!isNumber || !std::isfinite(v) || std::fabs(v) > 1e6)
        throw ScriptError(std::string("synth:") + method + ": " + what + " must be a finite number, not " +
                          shown(L, idx));
    return static_cast<float>(v);
}

// The channel is argument 2 on the stack, right after the synth. The bound is the count the script
// asked for, not the rounded-up capacity of the synths.
int channelAt(lua_State *L, SynthSet &s, const char *method) {
    return static_cast<int>(integerAt(L, 2, method, "the channel", 0, s.channels() - 1));
}

MidiSynth::Live liveAt(lua_State *L, int idx, const char *method) {
    // Only a string is compared with the names; a number, table or nil matches none of them and
    // ends in the error below.
    const char *name = lua_type(L, idx) == LUA_TSTRING ? lua_tostring(L, idx) : "";
    static const struct {
        const char *name;
        MidiSynth::Live live;
    } values[] = {{"volume", MidiSynth::Live::VOLUME},
                  {"pan", MidiSynth::Live::PAN},
                  {"bend", MidiSynth::Live::BEND},
                  {"vibrato", MidiSynth::Live::VIBRATO}};
    for (const auto &v : values)
        if (std::strcmp(name, v.name) == 0) return v.live;
    throw ScriptError(std::string("synth:") + method + ": unknown value '" + shown(L, idx) +
                      "' (known: bend, pan, vibrato, volume)");
}

lua_Integer optionAt(lua_State *L, const char *name, lua_Integer lo, lua_Integer hi, lua_Integer fallback) {
    // Options are looked up in the table at stack index 1, and without a table every option takes
    // its fallback. The raw access means that no metamethod of the script's table runs.
    if (lua_type(L, 1) != LUA_TTABLE) return fallback;
    lua_pushstring(L, name);
    lua_rawget(L, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return fallback;
    }
    int isInteger = 0;
    const lua_Integer v = lua_tointegerx(L, -1, &isInteger);
    lua_pop(L, 1);
    // The fallback has already returned by now, so the range applies only to values the script
    // gave.
    if (!isInteger || v < lo || v > hi)
        throw ScriptError(std::string("velmora.newSynth: option '") + name + "' must be a whole number in " +
                          std::to_string(lo) + ".." + std::to_string(hi));
    return v;
}

// A boolean option, or fallback when absent.
bool flagAt(lua_State *L, const char *name, bool fallback) {
    if (lua_type(L, 1) != LUA_TTABLE) return fallback;
    lua_pushstring(L, name);
    // The type is kept from lua_rawget because the value is popped before it is judged. An
    // explicit false is thus told apart from an absent option, which lua_toboolean alone could not
    // do.
    const int type = lua_rawget(L, 1);
    const bool v = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (type == LUA_TNIL) return fallback;
    if (type != LUA_TBOOLEAN) throw ScriptError(std::string("velmora.newSynth: option '") + name + "' must be true or false");
    return v;
}

// A number option within lo..hi, or fallback when absent.
double levelAt(lua_State *L, const char *name, double lo, double hi, double fallback) {
    if (lua_type(L, 1) != LUA_TTABLE) return fallback;
    lua_pushstring(L, name);
    const int type = lua_rawget(L, 1);
    const double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    if (type == LUA_TNIL) return fallback;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // type test also turns away numeric strings, for which lua_tonumber would have returned a
    // value.
    if (type != LUA_TNUMBER || !(v >= lo && v <= hi))
        throw ScriptError(std::string("velmora.newSynth: option '") + name + "' must be a number in " + shownNumber(lo) +
                          ".." + shownNumber(hi));
    return v;
}

// Checks all options before anything is created, then builds the userdata, the synths and the
// keeper in that order. The new synth is returned with its channels still without instruments.
int newSynth(lua_State *L) {
    if (!lua_isnoneornil(L, 1) && lua_type(L, 1) != LUA_TTABLE)
        throw ScriptError(ClassBinder::badArgument(L, 1, 1, "newSynth", "table"));
    if (lua_type(L, 1) == LUA_TTABLE) {
        lua_pushnil(L);
        while (lua_next(L, 1) != 0) {
            // Keeps the key for lua_next. The next lines read it with lua_tostring only if it is a
            // string already, since a conversion in place would break the traversal.
            lua_pop(L, 1);
            const bool isName = lua_type(L, -1) == LUA_TSTRING;
            const std::string key = isName ? lua_tostring(L, -1) : luaL_typename(L, -1);
            static const char *const known[] = {"block", "channels", "chorus", "chorusLevel", "polyphony",
                                                "rate", "reverb", "reverbLevel"};
            if (!isName || std::none_of(std::begin(known), std::end(known), [&](const char *k) { return key == k; }))
                throw ScriptError("velmora.newSynth: unknown option '" + key +
                                  "' (known: block, channels, chorus, chorusLevel, polyphony, rate, reverb, reverbLevel)");
        }
    }
    MidiSynth::Options o;
    o.sampleRate = static_cast<double>(optionAt(L, "rate", 8000, 384000, 48000));
    // The default is exactly one synth's worth of channels.
    const int channels = static_cast<int>(optionAt(L, "channels", 1, MAX_CHANNELS, MidiSynth::CHANNELS));
    o.voicesPerChannel = static_cast<int>(optionAt(L, "polyphony", 1, 256, o.voicesPerChannel));
    o.maxFrames = static_cast<uint32_t>(optionAt(L, "block", 1, 65536, o.maxFrames));
    o.reverb = flagAt(L, "reverb", o.reverb);
    o.chorus = flagAt(L, "chorus", o.chorus);
    o.reverbLevel = levelAt(L, "reverbLevel", 0.0, 1.0, o.reverbLevel);
    o.chorusLevel = levelAt(L, "chorusLevel", 0.0, 10.0, o.chorusLevel);

    // The uservalue keeps every channel's instrument alive while the synth plays it.
    auto **slot = static_cast<SynthSet **>(lua_newuserdatauv(L, sizeof(SynthSet *), 1));
    *slot = nullptr;
    luaL_setmetatable(L, SYNTH_METATABLE);
    // This table becomes the uservalue in which setInstrument files what the script passed, under
    // the channel number.
    lua_newtable(L);
    lua_setiuservalue(L, -2, 1);
    // The unique_ptr owns the set until everything has succeeded, so a throw below frees the
    // synths built so far.
    auto set = std::make_unique<SynthSet>();
    set->instruments.resize(static_cast<size_t>(channels));
    set->maxFrames = o.maxFrames;
    vokhost::Host &host = ScriptRuntime::from(L).host();
    // Steps by whole synths and so rounds up: with 16 to a synth, 20 channels run the loop for 0
    // and 16 and make two.
    for (int c = 0; c < channels; c += MidiSynth::CHANNELS) {
        try {
            // All synths share the same options, so their blocks have the same rate and size limit
            // and can be added sample by sample.
            set->synths.push_back(std::make_unique<MidiSynth>(host, o));
        } catch (const std::runtime_error &e) {
            throw ScriptError(std::string("velmora.newSynth: ") + e.what());
        }
    }
    // Created last, after the steps that can throw, so a failed construction cannot leave a host
    // object that nobody deletes.
    set->keeper = host.hostNewObjectByClassId(VOK_CLASSID_FLOATARRAY);
    if (set->keeper == nullptr) throw ScriptError("velmora.newSynth: cannot create a FloatArray");
    *slot = set.release();
    return 1;
}

// The synths go, then the keeper, and with it the banks the script let go.
void closeSet(lua_State *L, SynthSet *&s) {
    // An empty slot means closed already, or never finished; this is what makes close() followed
    // by collection harmless.
    if (s == nullptr) return;
    // Read out first, because the field goes away with the set.
    VOK_Object *keeper = s->keeper;
    delete s;
    // From here on synthAt refuses the synth, and a second closeSet has nothing left to do.
    s = nullptr;
    if (keeper == nullptr) return;
    ScriptRuntime &runtime = ScriptRuntime::from(L);
    runtime.host().hostDeleteObject(keeper);
    runtime.objects().freeUnlent();
}

// An instrument of velmora.instrument (its bank) or an StSampleBank; nil
// leaves the channel silent.
int setInstrument(lua_State *L) {
    SynthSet &s = synthAt(L, 1, "setInstrument");
    const int channel = channelAt(L, s, "setInstrument");
    VOK_Object *bank = nullptr;
    // Without an instrument bank stays null, and the steps below then skip lending and selection
    // and pass null to the synth.
    if (!lua_isnoneornil(L, 3)) {
        int at = 3;
        if (lua_type(L, 3) == LUA_TTABLE) {
            lua_pushliteral(L, "bank");
            // A table is taken as an instrument and its "bank" field is pushed; at then points to
            // that value instead of the argument.
            lua_rawget(L, 3);
            at = lua_gettop(L);
        }
        bank = ObjectRegistry::objectAt(L, at);
        // The bank is recognised by its class name. The message names the type of the argument
        // itself, not that of the field inside it.
        if (bank == nullptr || std::strcmp(bank->vokClassName(), "StSampleBank") != 0)
            throw ScriptError("synth:setInstrument: expected an instrument of velmora.instrument or an StSampleBank, not " +
                              ObjectRegistry::typeNameAt(L, 3));
        // Drops the pushed bank field, so that index 3 is the top again and still the script's own
        // argument.
        lua_settop(L, 3);
    }
    // Lent before the synth learns of it, so there is no moment at which the synth plays a bank
    // that the script's deletion could take away.
    if (bank != nullptr) ScriptRuntime::from(L).objects().lend(bank, s.keeper);
    MidiInstrument &instrument = s.instruments[static_cast<size_t>(channel)];
    // Overwritten in place: the element keeps its address, which is what the synth is handed
    // below, while the old zones and selector are dropped.
    instrument = MidiInstrument();
    if (bank != nullptr) instrument.setDefault(bank);
    // Zones that make choices (round robins, chances, triggers, switches)
    // are chosen by the synth, as velmora render and play choose them.
    if (bank != nullptr && lua_type(L, 3) == LUA_TTABLE) {
        try {
            // An empty selector leaves the instrument with just its default bank. A bare
            // StSampleBank never gets here, as it has no table to read choices from.
            if (std::shared_ptr<const RegionSelector> selector = LuaInstrumentLoader::selectorOf(L, 3, "synth:setInstrument"))
                instrument.setSelector(bank, selector);
        } catch (const InstrumentError &e) {
            throw ScriptError(e.what());
        }
    }
    s.of(channel).setInstrument(channel % MidiSynth::CHANNELS, bank != nullptr ? &instrument : nullptr);
    // Filing the instrument under its channel keeps it from being collected while it can sound,
    // and releases the one filed there before.
    lua_getiuservalue(L, 1, 1);
    lua_pushvalue(L, 3);
    lua_rawseti(L, -2, channel);
    return 0;
}

int setGain(lua_State *L) {
    SynthSet &s = synthAt(L, 1, "setGain");
    const int channel = channelAt(L, s, "setGain");
    const float gain = numberAt(L, 3, "setGain", "the gain");
    // numberAt lets negative numbers through, since pan and live values may need them, so the gain
    // has its own lower bound.
    if (gain < 0) throw ScriptError("synth:setGain: the gain must be 0 or more");
    s.of(channel).setChannelGain(channel % MidiSynth::CHANNELS, gain);
    return 0;
}

int noteOn(lua_State *L) {
    SynthSet &s = synthAt(L, 1, "noteOn");
    const int channel = channelAt(L, s, "noteOn");
    const int key = static_cast<int>(integerAt(L, 3, "noteOn", "the key", 0, 127));
    // Velocity 0 is refused because in MIDI a note-on with velocity 0 stands for a note-off, and
    // scripts have noteOff for that.
    const int velocity = static_cast<int>(integerAt(L, 4, "noteOn", "the velocity", 1, 127));
    // An absent pan means 0. Others are clamped, not refused: 1.5 plays as 1.0, though a value
    // numberAt rejects is still an error.
    const float pan = lua_isnoneornil(L, 5) ? 0.0f : std::clamp(numberAt(L, 5, "noteOn", "the pan"), -1.0f, 1.0f);
    s.of(channel).noteOn(channel % MidiSynth::CHANNELS, key, velocity, pan);
    return 0;
}

// A channel message to the synth of the channel.
void send(SynthSet &s, int channel, MidiMessage::Type type, int data1, int data2) {
    // The data bytes are narrowed without a check, so callers must pass 0..127, as the argument
    // ranges of noteOff, control and pitchBend ensure.
    MidiMessage m;
    m.type = type;
    m.channel = static_cast<uint8_t>(channel % MidiSynth::CHANNELS);
    m.data1 = static_cast<uint8_t>(data1);
    m.data2 = static_cast<uint8_t>(data2);
    s.of(channel).handle(m);
}

int noteOff(lua_State *L) {
    SynthSet &s = synthAt(L, 1, "noteOff");
    const int channel = channelAt(L, s, "noteOff");
    send(s, channel, MidiMessage::NOTE_OFF, static_cast<int>(integerAt(L, 3, "noteOff", "the key", 0, 127)), 0);
    return 0;
}

int control(lua_State *L) {
    SynthSet &s = synthAt(L, 1, "control");
    const int channel = channelAt(L, s, "control");
    const int controller = static_cast<int>(integerAt(L, 3, "control", "the controller", 0, 127));
    send(s, channel, MidiMessage::CONTROL, controller, static_cast<int>(integerAt(L, 4, "control", "the value", 0, 127)));
    return 0;
}

int pitchBend(lua_State *L) {
    SynthSet &s = synthAt(L, 1, "pitchBend");
    const int channel = channelAt(L, s, "pitchBend");
    // The bend is the raw 14-bit MIDI value, in which 8192 is the centre.
    const int bend = static_cast<int>(integerAt(L, 3, "pitchBend", "the bend", 0, 16383));
    // Split into two 7-bit halves, low one first as in a MIDI message: 10000 gives 16 and 78,
    // since 78 * 128 + 16 = 10000; the centre gives 0 and 64.
    send(s, channel, MidiMessage::PITCH_BEND, bend & 0x7F, bend >> 7);
    return 0;
}

int setLive(lua_State *L) {
    SynthSet &s = synthAt(L, 1, "set");
    const int channel = channelAt(L, s, "set");
    const MidiSynth::Live what = liveAt(L, 3, "set");
    // Applies to the whole channel, whereas setNoteLive below addresses a single key on it.
    s.of(channel).setLive(channel % MidiSynth::CHANNELS, what, numberAt(L, 4, "set", "the value"));
    return 0;
}

int setNoteLive(lua_State *L) {
    SynthSet &s = synthAt(L, 1, "setNote");
    const int channel = channelAt(L, s, "setNote");
    // The key comes before the name of the value here, so both later arguments sit one place
    // further on than in setLive.
    const int key = static_cast<int>(integerAt(L, 3, "setNote", "the key", 0, 127));
    const MidiSynth::Live what = liveAt(L, 4, "setNote");
    s.of(channel).setNoteLive(channel % MidiSynth::CHANNELS, key, what, numberAt(L, 5, "setNote", "the value"));
    return 0;
}

// The next frames of every channel, mixed, into a FloatArray of stereo frames.
int render(lua_State *L) {
    SynthSet &s = synthAt(L, 1, "render");
    VOK_Object *o = ObjectRegistry::objectAt(L, 2);
    if (o == nullptr || o->classId != VOK_CLASSID_FLOATARRAY)
        throw ScriptError(ClassBinder::badArgument(L, 2, 1, "render", "FloatArray"));
    auto *buffer = static_cast<VOK_FloatArray *>(o);
    // Two floats make a frame, so a buffer of 1000 holds 500 frames; with a block limit of 512 the
    // most a script may ask for is then 500. Larger requests are refused, not shortened.
    const lua_Integer most = std::min<lua_Integer>(s.maxFrames, buffer->numElements / 2);
    const auto frames = static_cast<uint32_t>(integerAt(L, 3, "render", "the frame count", 0, most));
    float *out = buffer->elements;
    for (size_t i = 0; i < s.synths.size(); ++i) {
        // Every synth is advanced by the same number of frames, even one with nothing to play, so
        // that they all stay in step.
        const float *in = s.synths[i]->render(frames);
        // The first synth overwrites the buffer and the rest add to it, so old contents need no
        // clearing. Samples beyond the requested frames are left untouched, and the sum is not
        // limited to 1.0.
        if (i == 0)
            std::copy(in, in + 2 * frames, out);
        else
            for (uint32_t k = 0; k < 2 * frames; ++k) out[k] += in[k];
    }
    return 0;
}

int releaseAll(lua_State *L) {
    for (auto &synth : synthAt(L, 1, "releaseAll").synths) synth->releaseAll();
    return 0;
}

int activeVoices(lua_State *L) {
    int n = 0;
    // Adds up the voices of all synths, as the limit and the count are kept within each one.
    for (auto &synth : synthAt(L, 1, "activeVoices").synths) n += synth->activeVoices();
    lua_pushinteger(L, n);
    return 1;
}

// Ends the synth and lets its instruments go; closing twice does nothing.
int closeSynth(lua_State *L) {
    // Goes through slotAt, not synthAt, because a closed synth must be accepted here without an
    // error.
    closeSet(L, slotAt(L, 1));
    // Dropping the uservalue table lets Lua collect the instruments even if the script holds on to
    // the closed synth.
    lua_pushnil(L);
    lua_setiuservalue(L, 1, 1);
    return 0;
}

// The uservalue needs no clearing here, as it goes with the userdata that is being collected.
int collectSynth(lua_State *L) {
    closeSet(L, slotAt(L, 1));
    return 0;
}

}  // namespace

void SynthBinder::addTo(lua_State *L) {
    static const luaL_Reg methods[] = {
        {"setInstrument", &protect<setInstrument>},
        {"setGain", &protect<setGain>},
        {"noteOn", &protect<noteOn>},
        {"noteOff", &protect<noteOff>},
        {"control", &protect<control>},
        {"pitchBend", &protect<pitchBend>},
        {"set", &protect<setLive>},
        {"setNote", &protect<setNoteLive>},
        {"render", &protect<render>},
        {"releaseAll", &protect<releaseAll>},
        {"activeVoices", &protect<activeVoices>},
        {"close", &protect<closeSynth>},
        {nullptr, nullptr},
    };
    // The metatable is filled only when newly registered; a repeated call reuses it and just adds
    // newSynth to the table it is given.
    if (luaL_newmetatable(L, SYNTH_METATABLE)) {
        luaL_newlib(L, methods);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, collectSynth);
        lua_setfield(L, -2, "__gc");
    }
    // Puts the caller's table back on top before newSynth is stored in it.
    lua_pop(L, 1);
    lua_pushcfunction(L, &protect<newSynth>);
    lua_setfield(L, -2, "newSynth");
}

}  // namespace velmora
