/*
 * Finds the object for a bank and program, moving from the exact entry to more general ones and
 * last to the default.
 */
#include "MidiInstrument.h"

namespace velmora {

VOK_Object *MidiInstrument::at(int bank, int program) const {
    const auto it = banks_.find(key(bank, program));
    return it != banks_.end() ? it->second : nullptr;
}

VOK_Object *MidiInstrument::find(int msb, int lsb, int program, bool drums) const {
    VOK_Object *b = nullptr;
    if (drums) {
        b = at(DRUM_BANK, program);
        if (b == nullptr) b = at(DRUM_BANK, 0);
    } else {
        // With msb 1 and lsb 2 this tries bank 130, then bank 1, then bank 0.
        if (lsb != 0) b = at(msb * 128 + lsb, program);
        if (b == nullptr) b = at(msb, program);
        if (b == nullptr) b = at(0, program);
    }
    return b != nullptr ? b : default_;
}

}  // namespace velmora
