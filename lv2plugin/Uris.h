// Uris: the URIDs the plugin reads and writes, mapped once at instantiation.
#ifndef VELMORA_LV2PLUGIN_URIS_H
#define VELMORA_LV2PLUGIN_URIS_H

#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

namespace velmora {
namespace lv2plugin {

// The URIs are the lasting names, while the integers a host maps them to hold only for that host's
// run. Changing a string gives it a different URID, so state or messages using the old one no
// longer match.
#define VELMORA_LV2_URI "urn:velmora:sampler"
#define VELMORA_LV2_INSTRUMENT "urn:velmora:instrument"
#define VELMORA_LV2_BANK "urn:velmora:bank"
#define VELMORA_LV2_PROGRAM "urn:velmora:program"
// State keys of the controls.
#define VELMORA_LV2_GAIN "urn:velmora:gain"
#define VELMORA_LV2_POLYPHONY "urn:velmora:polyphony"
#define VELMORA_LV2_REVERB "urn:velmora:reverb"
#define VELMORA_LV2_CHORUS "urn:velmora:chorus"

// Members have no default values, so one added here also needs its line in the constructor, or it
// holds an indeterminate number. The map itself is not kept; later comparisons are between plain
// integers.
struct Uris {
    LV2_URID atomPath, atomInt, atomFloat, atomObject, atomSequence, atomUrid;
    LV2_URID midiEvent;
    LV2_URID patchSet, patchGet, patchProperty, patchValue;
    LV2_URID instrument, bank, program, gain, polyphony, reverb, chorus;

    // The map must not be null, as it is dereferenced at once. Its handle goes back to the host's
    // function unchanged with each URI.
    explicit Uris(const LV2_URID_Map *map) {
        auto m = [map](const char *uri) { return map->map(map->handle, uri); };
        atomPath = m(LV2_ATOM__Path);
        atomInt = m(LV2_ATOM__Int);
        atomFloat = m(LV2_ATOM__Float);
        atomObject = m(LV2_ATOM__Object);
        atomSequence = m(LV2_ATOM__Sequence);
        atomUrid = m(LV2_ATOM__URID);
        midiEvent = m(LV2_MIDI__MidiEvent);
        patchSet = m(LV2_PATCH__Set);
        patchGet = m(LV2_PATCH__Get);
        patchProperty = m(LV2_PATCH__property);
        patchValue = m(LV2_PATCH__value);
        instrument = m(VELMORA_LV2_INSTRUMENT);
        bank = m(VELMORA_LV2_BANK);
        program = m(VELMORA_LV2_PROGRAM);
        gain = m(VELMORA_LV2_GAIN);
        polyphony = m(VELMORA_LV2_POLYPHONY);
        reverb = m(VELMORA_LV2_REVERB);
        chorus = m(VELMORA_LV2_CHORUS);
    }
};

}  // namespace lv2plugin
}  // namespace velmora

#endif
