#include "MidiInstrument.h"

#include <algorithm>

#include "RegionSelector.h"

namespace velmora {

const MidiInstrument::Entry *MidiInstrument::at(int bank, int program) const {
    const auto it = banks_.find(key(bank, program));
    return it != banks_.end() && it->second.bank != nullptr ? &it->second : nullptr;
}

MidiInstrument::Candidates MidiInstrument::candidates(int msb, int lsb, int program, bool drums) {
    Candidates c;
    auto add = [&](int bank, int p) { c.preset[c.count++] = {bank, p}; };
    if (drums) {
        add(DRUM_BANK, program);
        if (program != 0) add(DRUM_BANK, 0);
    } else {
        if (lsb != 0) add(msb * 128 + lsb, program);
        add(msb, program);
        if (msb != 0) add(0, program);
    }
    return c;
}

const MidiInstrument::Entry &MidiInstrument::entry(int msb, int lsb, int program, bool drums) const {
    const Candidates c = candidates(msb, lsb, program, drums);
    for (int i = 0; i < c.count; ++i)
        if (const Entry *e = at(c.preset[i].bank, c.preset[i].program)) return *e;
    return default_;
}

void MidiInstrument::setSelector(VOK_Object *sampleBank, std::shared_ptr<const RegionSelector> selector) {
    if (selector != nullptr) regions_ = std::max(regions_, selector->regions());
    selectors_[sampleBank] = std::move(selector);
}

const RegionSelector *MidiInstrument::selector(VOK_Object *sampleBank) const {
    if (selectors_.empty() || sampleBank == nullptr) return nullptr;
    const auto it = selectors_.find(sampleBank);
    return it != selectors_.end() ? it->second.get() : nullptr;
}

}  // namespace velmora
