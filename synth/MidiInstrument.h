// MidiInstrument: the sample banks (StSampleBank objects) an instrument
// offers, by SoundFont bank number and program. The loaders fill it before
// anything plays; looking a program up allocates nothing, so the audio
// thread may do it on a program change. Bank 128 holds drum kits.
#ifndef VELMORA_SYNTH_MIDIINSTRUMENT_H
#define VELMORA_SYNTH_MIDIINSTRUMENT_H

#include <map>
#include <string>
#include <utility>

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
    // Controllers that move the cutoff of the instrument's filters: cents
    // at value 127 (SFZ cutoff_onccN).
    void setCutoffControls(std::map<int, double> controls) { cutoffControls_ = std::move(controls); }
    const std::map<int, double> &cutoffControls() const { return cutoffControls_; }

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
    VOK_Object *default_ = nullptr;
    std::map<int, double> cutoffControls_;
};

}  // namespace velmora

#endif
