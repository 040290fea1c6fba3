// Sf2Modulators: what SoundFont modulators do to a zone. A zone plays the
// default modulators every SoundFont synth has, the instrument's (its
// global zone's and its own, each replacing an identical one before it) and
// the preset's (whose identical ones add to what is there): `combine` makes
// that list, `valueAt` evaluates one modulator for a note.
//
//   std::vector<Sf2File::Modulator> mods = Sf2Modulators::combine({&ig, &iz}, {&pg, &pz});
//   double cB = 0; for (const auto &m : mods) if (m.destination == 48) cB += *Sf2Modulators::valueAt(m, 60, 100);
//
// The engine evaluates what is known when a note starts (its key and
// velocity, or no source); modulators of controllers, pressure and the
// pitch wheel have no value here (the synth plays the default ones of CC7,
// CC11 and CC10 itself, and the file's live ones on the level and the
// cutoff through `live` and `shape`).
#ifndef VELMORA_FORMATS_SF2MODULATORS_H
#define VELMORA_FORMATS_SF2MODULATORS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/Sf2File.h"

namespace velmora::formats {

class Sf2Modulators {
public:
    using Modulator = Sf2File::Modulator;

    // Source numbers (the low seven bits with the controller flag clear).
    enum : uint16_t {
        NO_SOURCE = 0, VELOCITY = 2, KEY = 3, CHANNEL_PRESSURE = 13, PITCH_WHEEL = 14, WHEEL_SENSITIVITY = 16,
        CONTROLLER_FLAG = 0x80
    };
    enum : uint16_t { ATTENUATION = 48, PAN = 17, FILTER_FC = 8 };

    // The default modulators, in the order the format lists them, all but
    // velocity on the filter's cutoff (see the list).
    static const std::vector<Modulator> &defaults();

    // Same source, destination, amount source and transform: the later one
    // takes the earlier one's place.
    static bool identical(const Modulator &a, const Modulator &b);

    // The modulators a zone plays: the defaults; then each instrument level
    // in turn (global zone, zone), a modulator replacing an identical one
    // already there; then the preset levels (global zone, zone), combined
    // the same way among themselves, each adding its amount to an identical
    // one or added. Null levels are skipped. Within one level, the last of
    // identical modulators counts.
    static std::vector<Modulator> combine(const std::vector<const std::vector<Modulator> *> &instrument,
                                          const std::vector<const std::vector<Modulator> *> &preset);
    // The two halves of combine: the defaults with the instrument levels,
    // then the preset levels added to such a list.
    static std::vector<Modulator> instrumentLevels(const std::vector<const std::vector<Modulator> *> &levels);
    static void addPresetLevels(std::vector<Modulator> &mods, const std::vector<const std::vector<Modulator> *> &levels);

    // Whether a source is known at note-on (none, key, velocity).
    static bool knownAtNoteOn(uint16_t source);
    static bool usesSource(const Modulator &m, uint16_t index) {
        return ((m.source & 0xFF) == index) || ((m.amountSource & 0xFF) == index);
    }

    // A source's value for a note: -1..1 after its direction, polarity and
    // curve; nullopt when the engine has no value for it at note-on.
    static std::optional<double> sourceValue(uint16_t source, int key, int velocity);

    // What the modulator adds to its destination (the destination's own
    // units) for a note of key and velocity; nullopt when a source is not
    // known at note-on or the record is not one the format defines (a
    // linked destination, an unknown curve, source or transform).
    static std::optional<double> valueAt(const Modulator &m, int key, int velocity);

    // A source the synth follows while notes play: a MIDI controller but
    // those the format forbids (bank select, data entry, (N)RPN, channel
    // modes) and those the default modulators use (1, 7, 10, 11, 91, 93),
    // channel pressure, the pitch wheel or its sensitivity.
    static bool liveSource(uint16_t source);
    // A modulator the synth plays live: one or both sources live (the other
    // none), on attenuation or initialFilterFc, a curve and transform the
    // format defines.
    static bool live(const Modulator &m);
    // A source's value (-1..1) for its raw value as a fraction x of its
    // range (0..1): direction, polarity and curve applied; allocates nothing.
    static double shape(uint16_t source, double x) noexcept;

    // A source in words, for messages: "velocity", "CC2".
    static std::string sourceName(uint16_t source);
};

}  // namespace velmora::formats

#endif
