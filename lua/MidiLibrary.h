// MidiLibrary: velmora.readMidi(path), a MIDI file as a list of events in
// time order for scripts that play MIDI through their own instruments.
//
//   local song = velmora.readMidi("song.mid")
//   for _, e in ipairs(song) do print(e.time, e.channel, e.type, e.note) end
//
// Each event has time (seconds, after the tempo map), tick, track,
// channel (1..16) and type with its data: "noteOn"/"noteOff" note and
// velocity, "control" controller and value, "program" program,
// "pitchBend" bend (-8192..8191), "polyPressure" note and pressure,
// "channelPressure" pressure. The list also carries format, tracks,
// ticksPerQuarter, duration, tempos ({time, tick, bpm}) and
// timeSignatures ({time, tick, numerator, denominator}).
#ifndef VELMORA_LUA_MIDILIBRARY_H
#define VELMORA_LUA_MIDILIBRARY_H

#include <lua.hpp>

namespace velmora {

class MidiLibrary {
public:
    // Adds readMidi to the table on top of the stack.
    static void addLuaFunctions(lua_State *L);
};

}  // namespace velmora

#endif
