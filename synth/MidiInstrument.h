// MidiInstrument: the sample banks (StSampleBank objects) an instrument
// offers, by SoundFont bank number and program. Bank 128 holds drum kits.
// Each bank comes with what it sends to the reverb and the chorus.
//
// A preset is a slot: its bank is either there from the start (set) or
// built when first asked for (offer), by a builder on a thread of its own.
// Looking a preset up, reading its bank and asking for it allocate nothing
// and never wait, so the audio thread does all three on a program change
// or a note; the set of presets is fixed before anything plays.
#ifndef VELMORA_SYNTH_MIDIINSTRUMENT_H
#define VELMORA_SYNTH_MIDIINSTRUMENT_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ControllerCurves.h"
#include "formats/BankBuilder.h"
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
    using Sends = BankSends;
    // The sends of a bank as a loader built it.
    static Sends sendsOf(const formats::LoadedBank &b) {
        return {static_cast<float>(b.reverbSend), static_cast<float>(b.chorusSend), static_cast<float>(b.sendScale)};
    }

    // What builds the banks of offered presets: woken when one is asked for.
    // wake() is called on the audio thread: it must neither wait nor allocate.
    class Builder {
    public:
        virtual ~Builder() = default;
        virtual void wake() noexcept = 0;
        // Numbers requests in the order they come, for the builder to take
        // the oldest first.
        uint32_t ticket() noexcept { return tickets_.fetch_add(1, std::memory_order_relaxed) + 1; }

    private:
        std::atomic<uint32_t> tickets_{0};
    };

    // One preset. Its state moves IDLE → REQUESTED → BUILDING → READY (or
    // FAILED) for an offered preset; a preset set from the start is READY.
    class Slot {
    public:
        enum State : int { IDLE, REQUESTED, BUILDING, READY, FAILED };

        // The bank once built, else null.
        VOK_Object *bank() const noexcept { return bank_.load(std::memory_order_acquire); }
        // Its sends and its own curves (null: none), once bank() has
        // returned it (published with it).
        const Sends &sends() const noexcept { return sends_; }
        const ChannelCurves *curves() const noexcept { return hasCurves_ ? &curves_ : nullptr; }
        State state() const noexcept { return static_cast<State>(state_.load(std::memory_order_acquire)); }
        // When it was asked for, among the builder's requests (1 first).
        uint32_t ticket() const noexcept { return ticket_.load(std::memory_order_relaxed); }
        // Asks for the bank (the first time only) and wakes the builder.
        void request() const noexcept;

        // The builder's side: takes a requested preset to build (false when
        // it is not requested), then publishes its bank or its failure.
        bool take() noexcept;
        void publish(VOK_Object *bank, const Sends &sends = {}, const ChannelCurves *curves = nullptr) noexcept;
        void fail() noexcept;

        int bankNumber = 0, program = 0;

    private:
        friend class MidiInstrument;
        mutable std::atomic<int> state_{IDLE};
        mutable std::atomic<uint32_t> ticket_{0};
        std::atomic<VOK_Object *> bank_{nullptr};
        Sends sends_;
        ChannelCurves curves_;
        bool hasCurves_ = false;
        Builder *builder_ = nullptr;
    };

    explicit MidiInstrument(std::string name = std::string()) : name_(std::move(name)) {}
    // Moved, the slots stay where they are (a map moves its nodes whole);
    // never while a synth plays the instrument.
    MidiInstrument(MidiInstrument &&) = default;
    MidiInstrument &operator=(MidiInstrument &&) = default;
    MidiInstrument(const MidiInstrument &) = delete;
    MidiInstrument &operator=(const MidiInstrument &) = delete;

    const std::string &name() const { return name_; }
    // bank is the SoundFont bank: 0..16383 melodic (MSB × 128 + LSB when the
    // LSB is used), 128 drum kits.
    void set(int bank, int program, VOK_Object *sampleBank, Sends sends = {});
    // A preset whose bank `builder` makes once it is asked for; the slot the
    // builder fills.
    Slot &offer(int bank, int program, Builder &builder);
    // The bank for every program that has none of its own (SFZ and Lua
    // instruments).
    void setDefault(VOK_Object *sampleBank, Sends sends = {});
    bool empty() const { return banks_.empty(); }
    // Controllers that move the cutoff of the instrument's filters: cents
    // at value 127 (SFZ cutoff_onccN).
    void setCutoffControls(std::map<int, double> controls) { cutoffControls_ = std::move(controls); }
    const std::map<int, double> &cutoffControls() const { return cutoffControls_; }
    // The curves a bank set before playing plays with (SoundFont presets);
    // banks without any play the synth's plain ones. A preset built on
    // demand carries its own (Slot::curves).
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

    // The slot of the first candidate the instrument has (built or not),
    // else the default; null when there is none. `found`, when given, is
    // told which candidate that is: its index, or -1 for the default or none.
    const Slot *preset(int msb, int lsb, int program, bool drums, int *found = nullptr) const;
    // Whether the instrument has presets by bank and program (a SoundFont,
    // a program table), not only a default.
    bool byProgram() const { return !banks_.empty() && banks_.rbegin()->first != DEFAULT_KEY; }
    // That slot's bank; null when there is none or it is not built yet.
    VOK_Object *find(int msb, int lsb, int program, bool drums) const {
        const Slot *s = preset(msb, lsb, program, drums);
        return s != nullptr ? s->bank() : nullptr;
    }
    // The sends of the bank find() picks (none while it is not built).
    Sends sends(int msb, int lsb, int program, bool drums) const {
        const Slot *s = preset(msb, lsb, program, drums);
        return s != nullptr && s->bank() != nullptr ? s->sends() : Sends();
    }

private:
    static int key(int bank, int program) { return bank * 128 + program; }
    Slot &slot(int bank, int program);

    std::string name_;
    std::map<int, double> cutoffControls_;
    // The default's slot lies under a key no preset has.
    static constexpr int DEFAULT_KEY = -1;
    std::map<int, Slot> banks_;
    std::map<VOK_Object *, std::shared_ptr<const RegionSelector>> selectors_;
    int regions_ = 0;
    std::map<VOK_Object *, ChannelCurves> curves_;
};

}  // namespace velmora

#endif
