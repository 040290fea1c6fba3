// MidiInstrument: the sample banks (StSampleBank objects) an instrument
// offers, by SoundFont bank number and program. The loaders fill it before
// anything plays; looking a program up allocates nothing, so the audio
// thread may do it on a program change. Bank 128 holds drum kits.
#ifndef VELMORA_SYNTH_MIDIINSTRUMENT_H
#define VELMORA_SYNTH_MIDIINSTRUMENT_H

#include <map>
#include <string>

#include "ControllerCurves.h"
#include "vok/vok.h"

namespace velmora {

class MidiInstrument {
public:
    static constexpr int DRUM_BANK = 128;

    explicit MidiInstrument(std::string name = std::string()) : name_(std::move(name)) {}

    const std::string &name() const { return name_; }
    // bank is the SoundFont bank: 0..16383 melodic (MSB × 128 + LSB when the
    // LSB is used), 128 drum kits.
    void set(int bank, int program, VOK_Object *sampleBank) { banks_[key(bank, program)] = sampleBank; }
    // The bank for every program that has none of its own (SFZ and Lua
    // instruments).
    void setDefault(VOK_Object *sampleBank) { default_ = sampleBank; }
    bool empty() const { return banks_.empty() && default_ == nullptr; }
    // The curves a bank plays with (SoundFont presets); banks without any
    // play the synth's plain ones.
    void setCurves(VOK_Object *sampleBank, const ChannelCurves &curves) { curves_[sampleBank] = curves; }
    // Null when the bank has none; looking up allocates nothing.
    const ChannelCurves *curvesOf(VOK_Object *sampleBank) const {
        const auto it = curves_.find(sampleBank);
        return it != curves_.end() ? &it->second : nullptr;
    }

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
    VOK_Object *find(int msb, int lsb, int program, bool drums) const;

private:
    static int key(int bank, int program) { return bank * 128 + program; }
    VOK_Object *at(int bank, int program) const;

    std::string name_;
    std::map<int, VOK_Object *> banks_;
    std::map<VOK_Object *, ChannelCurves> curves_;
    VOK_Object *default_ = nullptr;
};

}  // namespace velmora

#endif
