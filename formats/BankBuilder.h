// BankBuilder: plain instrument data to an StSampleBank, built through the
// script methods by name as a script would build it. Shared by every format.
#ifndef VELMORA_FORMATS_BANKBUILDER_H
#define VELMORA_FORMATS_BANKBUILDER_H

#include <functional>
#include <map>
#include <vector>

#include "formats/InstrumentData.h"
#include "vokhost/Host.h"

namespace velmora::formats {

// A built instrument. The caller owns the bank and the waveforms its zones
// play; the waveforms must outlive the bank (delete the bank first, or use
// release()).
// A zone of an instrument that chooses its zones at note-on, as built: the
// zone object (the bank's), the notes and velocities its windows admit, and
// its rules.
struct ChoosingZone {
    VOK_Object *zone = nullptr;
    int keyLo = 0, keyHi = 127;
    int velocityLo = 0, velocityHi = 127;
    bool sustains = false;  // loops until a note-off ends it
    bool keyFades = false;  // its key range shades the level at the edges
    uint32_t area = 0;      // frames of the area it starts with (a start offset is a share of it)
    NoteOnRules rules;
};

struct LoadedBank {
    VOK_Object *bank = nullptr;
    std::vector<VOK_Object *> waveforms;
    // The filters attached to its zones, the caller's as the waveforms are.
    std::vector<VOK_Object *> filters;
    // InstrumentData::cutoffControls, for the synth.
    std::map<int, double> cutoffControls;
    // When the instrument chooses its zones at note-on
    // (InstrumentData::chooses): every zone of the bank in bank order, for
    // the layer that plays the bank and starts its zones one by one
    // (synth/RegionSelector); empty otherwise. With the instrument's
    // controller values before any message and its first key switch.
    std::vector<ChoosingZone> choosing;
    std::map<int, double> initialControllers;
    int switchDefault = -1;
    // The zones' reverb and chorus sends as one for the whole bank, the
    // synth sending per channel and not per voice: their root mean square
    // weighted by the zones' power (gain squared), which feeds an effect
    // the energy the zones would if their samples were equally loud.
    double reverbSend = 0.0, chorusSend = 0.0;
    // What the synth multiplies a send by: the channel's mono sum carries
    // half the energy of a stereo zone's two sides where it carries all of
    // a centred mono zone's, so a bank of stereo zones sends sqrt 2 more
    // (as a SoundFont player sends each half as a voice of its own).
    // Between 1 and sqrt 2 by the stereo zones' share of the power.
    double sendScale = 1.0;
    PlayingCurves playing;  // the instrument data's, for the layer that plays it
};

// Called now and then while a load runs: done of total steps.
using Progress = std::function<void(size_t done, size_t total)>;

class BankBuilder {
public:
    // A one-shot's release holds its level for as long as the sound lasts
    // at the zone's slowest key, and this many seconds more.
    static constexpr double ONE_SHOT_TAIL = 1.0;

    // Builds the bank. On failure (FormatError) every object made so far is
    // deleted again. `who` prefixes messages ("sfz", "sf2").
    static LoadedBank build(vokhost::Host &host, const InstrumentData &data, const char *who,
                            const Progress &progress = {});
    // The same for data the caller gives up: the waveforms take the
    // samples' frames over instead of copying them.
    static LoadedBank build(vokhost::Host &host, InstrumentData &&data, const char *who,
                            const Progress &progress = {});

    // Deletes the bank, then the waveforms and filters; empties `loaded`.
    static void release(vokhost::Host &host, LoadedBank &loaded);
};

}  // namespace velmora::formats

#endif
