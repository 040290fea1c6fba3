/*
 * Copies a loaded bank's choosing zones into one array and indexes it by key, so finding a note's
 * candidates takes one lookup instead of a test of every key window.
 */
#include "RegionSelector.h"

#include <algorithm>

namespace velmora {

RegionSelector::RegionSelector(const formats::LoadedBank &loaded) : switchDefault_(loaded.switchDefault) {
    std::fill(std::begin(initial_), std::end(initial_), -1.0);
    for (const auto &c : loaded.initialControllers)
        if (c.first >= 0 && c.first < 128) initial_[c.first] = c.second;
    bool ranges = false;
    for (const formats::ChoosingZone &c : loaded.choosing) {
        const uint32_t index = static_cast<uint32_t>(zones_.size());
        zones_.push_back({c.zone, c.velocityLo, c.velocityHi, c.sustains, c.area, c.rules});
        for (int k = std::max(0, c.keyLo); k <= std::min(127, c.keyHi); ++k) byKey_[k].push_back(index);
        // Counts are sized by the highest region number, not by how many zones there are: regions
        // 0 and 3 alone give 4.
        regions_ = std::max(regions_, c.rules.region + 1);
        // The key switches: every range a zone declares; without any, the
        // keys that zones name as the last switch.
        const formats::NoteOnRules &r = c.rules;
        if (r.switchLo >= 0 || r.switchHi >= 0) {
            ranges = true;
            // An end left unset runs to the keyboard's edge: only switchLo 24 marks keys 24 to
            // 127.
            const int lo = r.switchLo >= 0 ? r.switchLo : 0, hi = r.switchHi >= 0 ? r.switchHi : 127;
            for (int k = std::max(0, lo); k <= std::min(127, hi); ++k) switches_[k] = true;
        }
    }
    // Waits for the whole first pass, since a range on the last zone still rules this fallback
    // out.
    if (!ranges)
        for (const Zone &z : zones_)
            if (z.rules.switchLast >= 0 || z.rules.switchLastHi >= 0) {
                const int hi = z.rules.switchLastHi >= 0 ? z.rules.switchLastHi : z.rules.switchLast;
                for (int k = std::max(0, z.rules.switchLast); k <= std::min(127, hi); ++k) switches_[k] = true;
            }
}

}  // namespace velmora
