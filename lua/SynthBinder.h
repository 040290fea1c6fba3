// SynthBinder: the MIDI synth as scripts see it, so that a script (the
// song layer) plays its instruments exactly as `velmora render` and
// `velmora play` do.
// velmora.newSynth([{rate=, channels=, polyphony=, block=}]) returns a synth
// of any number of channels (16 to a MidiSynth, their sound mixed) with
// setInstrument, setGain, noteOn, noteOff, control, pitchBend, set, setNote,
// render, releaseAll, activeVoices and close; a synth the script drops
// unclosed is closed by the collector.
#ifndef VELMORA_LUA_SYNTHBINDER_H
#define VELMORA_LUA_SYNTHBINDER_H

#include <lua.hpp>

namespace velmora {

class SynthBinder {
public:
    // Adds newSynth to the table on top of the stack.
    static void addTo(lua_State *L);
};

}  // namespace velmora

#endif
