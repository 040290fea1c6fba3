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
struct LoadedBank {
    VOK_Object *bank = nullptr;
    std::vector<VOK_Object *> waveforms;
    // The filters attached to its zones, the caller's as the waveforms are.
    std::vector<VOK_Object *> filters;
    // InstrumentData::cutoffControls, for the synth.
    std::map<int, double> cutoffControls;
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
