// MidiInstrument: the sample banks (StSampleBank objects) an instrument
// offers, by SoundFont bank number and program. The loaders fill it before
// anything plays; looking a program up allocates nothing, so the audio
// thread may do it on a program change. Bank 128 holds drum kits. Each bank
// comes with what it sends to the reverb and the chorus.
#ifndef VELMORA_SYNTH_MIDIINSTRUMENT_H
#define VELMORA_SYNTH_MIDIINSTRUMENT_H

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ControllerCurves.h"
#include "vok/vok.h"

namespace velmora {

class RegionSelector;

// The fractions (0..1) of a bank's sound sent to the reverb and the chorus,
// before the channel's own sends (CC91, CC93) are added.
struct BankSends {
    float reverb = 0.0f, chorus = 0.0f;
    float scale = 1.0f;  // the whole send times this (formats::LoadedBank::sendScale)
};

class MidiInstrument {
public:
    static constexpr int DRUM_BANK = 128;

    explicit MidiInstrument(std::string name = std::string()) : name_(std::move(name)) {}

    const std::string &name() const { return name_; }
    using Sends = BankSends;
    // bank is the SoundFont bank: 0..16383 melodic (MSB × 128 + LSB when the
    // LSB is used), 128 drum kits.
    void set(int bank, int program, VOK_Object *sampleBank, Sends sends = {}) {
        banks_[key(bank, program)] = {sampleBank, sends};
    }
    // The bank for every program that has none of its own (SFZ and Lua
    // instruments).
    void setDefault(VOK_Object *sampleBank, Sends sends = {}) { default_ = {sampleBank, sends}; }
    bool empty() const { return banks_.empty() && default_.bank == nullptr; }
    // Controllers that move the cutoff of the instrument's filters: cents
    // at value 127 (SFZ cutoff_onccN).
    void setCutoffControls(std::map<int, double> controls) { cutoffControls_ = std::move(controls); }
    const std::map<int, double> &cutoffControls() const { return cutoffControls_; }
    // The curves a bank plays with (SoundFont presets); banks without any
    // play the synth's plain ones.
    void setCurves(VOK_Object *sampleBank, const ChannelCurves &curves) { curves_[sampleBank] = curves; }
    // Null when the bank has none; looking up allocates nothing.
    const ChannelCurves *curvesOf(VOK_Object *sampleBank) const {
        const auto it = curves_.find(sampleBank);
        return it != curves_.end() ? &it->second : nullptr;
    }

    // A bank whose zones the synth chooses itself at note-on (an SFZ
    // instrument with round robins, key switches and the like).
    void setSelector(VOK_Object *sampleBank, std::shared_ptr<const RegionSelector> selector);
    // The bank's selector, null for a bank that plays as the module
    // starts it; allocates nothing.
    const RegionSelector *selector(VOK_Object *sampleBank) const;
    // The round-robin counts a channel keeps for the largest of them.
    int regions() const { return regions_; }

    // The presets a program change asks for, best first: the exact preset,
    // then the bank MSB alone, then bank 0 (drums: the kit, then kit 0).
    struct Preset {
        int bank, program;
    };
    struct Candidates {
        int count = 0;
        Preset preset[3];
    };
    static Candidates candidates(int msb, int lsb, int program, bool drums);

    // The bank of the first candidate the instrument has, else the
    // default; null when there is none.
    VOK_Object *find(int msb, int lsb, int program, bool drums) const { return entry(msb, lsb, program, drums).bank; }
    // The sends of the bank find() picks.
    Sends sends(int msb, int lsb, int program, bool drums) const { return entry(msb, lsb, program, drums).sends; }

private:
    struct Entry {
        VOK_Object *bank = nullptr;
        Sends sends;
    };
    static int key(int bank, int program) { return bank * 128 + program; }
    const Entry *at(int bank, int program) const;
    const Entry &entry(int msb, int lsb, int program, bool drums) const;

    std::string name_;
    std::map<int, double> cutoffControls_;
    std::map<int, Entry> banks_;
    Entry default_;
    std::map<VOK_Object *, std::shared_ptr<const RegionSelector>> selectors_;
    int regions_ = 0;
    std::map<VOK_Object *, ChannelCurves> curves_;
};

}  // namespace velmora

#endif
