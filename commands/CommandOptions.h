// CommandOptions: the one option parser of the commands: option words with
// their values, the options every command over the synth takes
// (--instrument, --module), and the synth settings the render and play
// commands take: -g/--gain, --polyphony, --program CH=BANK:PROG and the
// effects (-R/--reverb, -C/--chorus, --no-reverb, --no-chorus,
// --reverb-level, --chorus-level).
//
// Every option with a value is accepted as "-r 44100", "-r44100",
// "--rate 44100" or "--rate=44100".
#ifndef VELMORA_COMMANDS_COMMANDOPTIONS_H
#define VELMORA_COMMANDS_COMMANDOPTIONS_H

#include <string>
#include <vector>

#include "formats/MidiFile.h"
#include "synth/MidiSynth.h"

namespace velmora {

class CommandOptions {
public:
    // Whether args[i] is the option shortName ("-r"; null for none) or
    // longName ("--rate"; null for none); value is then its value and i
    // stands on the last word it took. CommandError (usage) when the value
    // is missing: "-r needs " + what.
    static bool value(const std::vector<std::string> &args, size_t &i, const char *shortName, const char *longName,
                      std::string &value, const char *what = "a value");
    // Whether args[i] is --instrument [CH=]INST (added to instruments) or
    // --module PATH.
    static bool common(const std::vector<std::string> &args, size_t &i, std::vector<std::string> &instruments,
                       std::string &module);
    // A number in lo..hi, or CommandError (usage) naming the option and
    // what it expects.
    static double number(const std::string &option, const std::string &text, double lo, double hi, const char *expected);
    static int integer(const std::string &option, const std::string &text, int lo, int hi, const char *expected);

    // A channel's preset, fixed: its program changes and bank selects are
    // ignored.
    struct FixedPreset {
        int channel;  // 0..15
        int bank;     // 0..127, 128 for the drum kits of channel 10
        int program;  // 0..127
    };

    struct Synth {
        double gain = 1.0;  // times the usual level
        int polyphony = MidiSynth::Options().voicesPerChannel;
        std::vector<FixedPreset> presets;
        bool reverb = true, chorus = true;
        double reverbLevel = MidiSynth::Options().reverbLevel;
        double chorusLevel = MidiSynth::Options().chorusLevel;

        // The effects options' lines of a command's usage.
        static const char *const EFFECTS_USAGE;

        // Takes args[i] when it is -g/--gain, --polyphony, --program or an
        // effects option.
        bool take(const std::vector<std::string> &args, size_t &i);
        void applyTo(MidiSynth::Options &options) const;
        // Whether the preset of m's channel is fixed and m would change it.
        bool overridden(const MidiMessage &m) const;
        // The bank selects and program changes that set the fixed presets.
        std::vector<MidiMessage> presetMessages() const;
        // The song with the fixed presets set at its start and the messages
        // that would change them left out.
        void fixPresets(MidiFile &song) const;
    };
};

}  // namespace velmora

#endif
