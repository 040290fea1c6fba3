/*
 * Parses a MIDI file and copies it into one Lua table, with the events in the array part and the
 * file's properties as named fields. readMidi creates the outer table and keeps it on top of the
 * stack while pushEvent and setList build the nested ones. Failures leave as ScriptError.
 */
#include "MidiLibrary.h"

#include <string>
#include <vector>

#include "ClassBinder.h"
#include "formats/MidiFile.h"
#include "ScriptError.h"

namespace velmora {

namespace {

// Like the two setters below, this expects the target table on top of the stack. After the push
// the table is at -2, and setting the field pops the value again.
void setNumber(lua_State *L, const char *key, double v) {
    lua_pushnumber(L, v);
    lua_setfield(L, -2, key);
}
void setInteger(lua_State *L, const char *key, lua_Integer v) {
    lua_pushinteger(L, v);
    lua_setfield(L, -2, key);
}
void setString(lua_State *L, const char *key, const char *v) {
    lua_pushstring(L, v);
    lua_setfield(L, -2, key);
}

// The name of each message type and of its data bytes.
struct Kind {
    uint8_t type;
    // second is null for messages that carry a single data byte, and pushEvent then leaves data2
    // out.
    const char *name, *first, *second;
};
const Kind KINDS[] = {
    {MidiMessage::NOTE_ON, "noteOn", "note", "velocity"},
    {MidiMessage::NOTE_OFF, "noteOff", "note", "velocity"},
    {MidiMessage::POLY_PRESSURE, "polyPressure", "note", "pressure"},
    {MidiMessage::CONTROL, "control", "controller", "value"},
    {MidiMessage::PROGRAM, "program", "program", nullptr},
    {MidiMessage::CHANNEL_PRESSURE, "channelPressure", "pressure", nullptr},
};

void pushEvent(lua_State *L, const MidiEvent &e) {
    const MidiMessage &m = e.message;
    // Seven slots cover the fullest event: time, tick, track, channel, type and two data fields.
    lua_createtable(L, 0, 7);
    setNumber(L, "time", e.time);
    setInteger(L, "tick", static_cast<lua_Integer>(e.tick));
    // Tracks and channels are raised by one so that scripts count from 1: channel 0 in the message
    // becomes 1.
    setInteger(L, "track", e.track + 1);
    setInteger(L, "channel", m.channel + 1);
    // Pitch bend is handled apart from KINDS because its value comes from bend() as one number.
    // Subtracting 8192 puts the centre at 0, so 8192 gives 0 and 0 gives -8192.
    if (m.type == MidiMessage::PITCH_BEND) {
        setString(L, "type", "pitchBend");
        setInteger(L, "bend", m.bend() - 8192);
        return;
    }
    for (const Kind &k : KINDS) {
        if (k.type != m.type) continue;
        setString(L, "type", k.name);
        setInteger(L, k.first, m.data1);
        if (k.second != nullptr) setInteger(L, k.second, m.data2);
    }
}

// A list of tables with time and tick and what fields() adds.
template <typename T, typename F>
void setList(lua_State *L, const char *key, const std::vector<T> &items, F fields) {
    lua_createtable(L, static_cast<int>(items.size()), 0);
    lua_Integer i = 1;
    for (const T &item : items) {
        lua_createtable(L, 0, 4);
        setNumber(L, "time", item.time);
        setInteger(L, "tick", static_cast<lua_Integer>(item.tick));
        // fields runs with the item's new table on top and has to leave it there, since
        // lua_rawseti stores whatever is on top into the list.
        fields(L, item);
        lua_rawseti(L, -2, i++);
    }
    lua_setfield(L, -2, key);
}

int readMidi(lua_State *L) {
    // The strict type test turns away numbers, which lua_tostring would otherwise accept as a
    // path.
    if (lua_type(L, 1) != LUA_TSTRING) throw ScriptError(ClassBinder::badArgument(L, 1, 1, "readMidi", "string"));
    MidiFile file;
    try {
        file = MidiFile::read(lua_tostring(L, 1));
    } catch (const MidiFileError &e) {
        throw ScriptError(std::string("velmora.readMidi: ") + e.what());
    }
    lua_createtable(L, static_cast<int>(file.events.size()), 8);
    lua_Integer i = 1;
    for (const MidiEvent &e : file.events) {
        pushEvent(L, e);
        lua_rawseti(L, -2, i++);
    }
    setInteger(L, "format", file.format);
    setInteger(L, "tracks", file.trackCount);
    setInteger(L, "ticksPerQuarter", file.ticksPerQuarter);
    setNumber(L, "duration", file.duration);
    setList(L, "tempos", file.tempos, [](lua_State *S, const MidiTempo &t) {
        // Microseconds per quarter note become beats per minute: 500000 gives 60e6 / 500000 = 120.
        setNumber(S, "bpm", 60e6 / t.microsPerQuarter);
    });
    setList(L, "timeSignatures", file.timeSignatures, [](lua_State *S, const MidiTimeSignature &ts) {
        setInteger(S, "numerator", ts.numerator);
        setInteger(S, "denominator", ts.denominator);
    });
    return 1;
}

}  // namespace

void MidiLibrary::addLuaFunctions(lua_State *L) {
    // readMidi reports errors by throwing C++ exceptions, so it is registered through protect and
    // not directly.
    lua_pushcfunction(L, &protect<readMidi>);
    lua_setfield(L, -2, "readMidi");
}

}  // namespace velmora
