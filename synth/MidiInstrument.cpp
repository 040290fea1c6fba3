/*
 * Keeps an instrument's presets in a map keyed by bank and program, and passes each from the
 * thread that asks for it to the one that builds it. An atomic state in the slot carries that
 * handover: a request wakes the builder, which claims the slot and publishes a bank or a failure.
 * Lookup tries candidates in order, then the default.
 */
#include "MidiInstrument.h"

#include <algorithm>

#include "RegionSelector.h"

namespace velmora {

void MidiInstrument::Slot::request() const noexcept {
    int idle = IDLE;
    // Only the call that moves IDLE to REQUESTED draws a ticket and wakes the builder; later calls
    // change nothing.
    if (state_.compare_exchange_strong(idle, REQUESTED, std::memory_order_acq_rel) && builder_ != nullptr) {
        ticket_.store(builder_->ticket(), std::memory_order_relaxed);
        builder_->wake();
    }
}

bool MidiInstrument::Slot::take() noexcept {
    int requested = REQUESTED;
    return state_.compare_exchange_strong(requested, BUILDING, std::memory_order_acq_rel);
}

void MidiInstrument::Slot::publish(VOK_Object *bank, const Sends &sends, const ChannelCurves *curves) noexcept {
    sends_ = sends;
    hasCurves_ = curves != nullptr;
    if (curves != nullptr) curves_ = *curves;
    // The sends and curves are plain fields, so they must be written before this release store: a
    // reader that gets the bank from bank() then sees them complete.
    bank_.store(bank, std::memory_order_release);
    state_.store(READY, std::memory_order_release);
}

void MidiInstrument::Slot::fail() noexcept { state_.store(FAILED, std::memory_order_release); }

MidiInstrument::Slot &MidiInstrument::slot(int bank, int program) {
    // An existing slot keeps its state and bank. Map nodes do not move, so the reference outlives
    // later insertions.
    Slot &s = banks_.try_emplace(key(bank, program)).first->second;
    s.bankNumber = bank;
    s.program = program;
    return s;
}

void MidiInstrument::set(int bank, int program, VOK_Object *sampleBank, Sends sends) {
    Slot &s = slot(bank, program);
    s.builder_ = nullptr;
    s.publish(sampleBank, sends);
}

MidiInstrument::Slot &MidiInstrument::offer(int bank, int program, Builder &builder) {
    Slot &s = slot(bank, program);
    s.builder_ = &builder;
    return s;
}

void MidiInstrument::setDefault(VOK_Object *sampleBank, Sends sends) {
    Slot &s = banks_.try_emplace(DEFAULT_KEY).first->second;
    s.builder_ = nullptr;
    s.publish(sampleBank, sends);
}

MidiInstrument::Candidates MidiInstrument::candidates(int msb, int lsb, int program, bool drums) {
    Candidates c;
    auto add = [&](int bank, int p) { c.preset[c.count++] = {bank, p}; };
    if (drums) {
        add(DRUM_BANK, program);
        if (program != 0) add(DRUM_BANK, 0);
    } else {
        // MSB 1, LSB 2 and program 5 give banks 130, 1 and 0, which fills preset[3].
        if (lsb != 0) add(msb * 128 + lsb, program);
        add(msb, program);
        if (msb != 0) add(0, program);
    }
    return c;
}

const MidiInstrument::Slot *MidiInstrument::preset(int msb, int lsb, int program, bool drums, int *found) const {
    const Candidates c = candidates(msb, lsb, program, drums);
    for (int i = 0; i < c.count; ++i) {
        // A preset set without a bank counts as missing.
        const auto it = banks_.find(key(c.preset[i].bank, c.preset[i].program));
        // A FAILED slot is still returned, so a failed build does not fall through to the next
        // candidate.
        if (it != banks_.end() && !(it->second.state() == Slot::READY && it->second.bank() == nullptr)) {
            if (found != nullptr) *found = i;
            return &it->second;
        }
    }
    if (found != nullptr) *found = -1;
    const auto fallback = banks_.find(DEFAULT_KEY);
    return fallback != banks_.end() ? &fallback->second : nullptr;
}

void MidiInstrument::setSelector(VOK_Object *sampleBank, std::shared_ptr<const RegionSelector> selector) {
    // Reads the selector before the move below empties it. The count never shrinks when a selector
    // is replaced.
    if (selector != nullptr) regions_ = std::max(regions_, selector->regions());
    selectors_[sampleBank] = std::move(selector);
}

const RegionSelector *MidiInstrument::selector(VOK_Object *sampleBank) const {
    if (selectors_.empty() || sampleBank == nullptr) return nullptr;
    const auto it = selectors_.find(sampleBank);
    return it != selectors_.end() ? it->second.get() : nullptr;
}

}  // namespace velmora
