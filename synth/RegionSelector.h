// RegionSelector: the zones of a bank whose instrument chooses at note-on
// (SFZ round robins, random layers, release triggers, key switches,
// controller conditions), laid out for the choice: by key, with each zone's
// velocity window and rules. Built once when the instrument loads and never
// changed after, so channels and threads may share it; what changes while
// a channel plays (counts, the last key switch, controllers) is that
// channel's RegionPlayer's.
#ifndef VELMORA_SYNTH_REGIONSELECTOR_H
#define VELMORA_SYNTH_REGIONSELECTOR_H

#include <cstdint>
#include <vector>

#include "formats/BankBuilder.h"
#include "formats/InstrumentData.h"
#include "vok/vok.h"

namespace velmora {

class RegionSelector {
public:
    struct Zone {
        VOK_Object *zone = nullptr;  // the bank's
        int velocityLo = 0, velocityHi = 127;
        bool sustains = false;
        uint32_t area = 0;
        formats::NoteOnRules rules;
    };

    // From a bank built for choosing (LoadedBank::choosing, not empty).
    explicit RegionSelector(const formats::LoadedBank &loaded);

    const Zone &zone(uint32_t index) const { return zones_[index]; }
    // The zones whose key window admits the note, in bank order.
    const std::vector<uint32_t> &at(int note) const { return byKey_[note & 0x7F]; }
    // A key switch: it changes which zones play and sounds nothing.
    bool isSwitch(int note) const { return switches_[note & 0x7F]; }
    int switchDefault() const { return switchDefault_; }
    // Round-robin counts a player keeps for this bank.
    int regions() const { return regions_; }
    // A controller's value (0..1) before any message; -1: the file sets none.
    double initialController(int controller) const { return initial_[controller & 0x7F]; }

private:
    std::vector<Zone> zones_;
    std::vector<uint32_t> byKey_[128];
    bool switches_[128] = {};
    double initial_[128];
    int switchDefault_ = -1;
    int regions_ = 0;
};

}  // namespace velmora

#endif
