/*
 * Turns the words of a command line into synth settings and applies them. Each parser looks at the
 * word at index i and returns false, with i unmoved, when the option is not its own, so a caller
 * can offer the word to one parser after another. A value in a word of its own moves i onto that
 * word. Bad values are thrown as CommandError with EXIT_USAGE. What Synth::take gathers then goes
 * two ways: levels and switches into the MidiSynth options, fixed presets into MIDI messages that
 * replace a song's own choices.
 */
#include "CommandOptions.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "CommandError.h"

namespace velmora {

namespace {

// The usual level of one voice at full level (gain 1).
const float USUAL_VOICE_LEVEL = MidiSynth::Options().gain;
// As FluidSynth's synth.gain.
const double MAX_GAIN = 10.0;
// The error text of --polyphony spells this limit out, so the two change together.
const int MAX_POLYPHONY = 256;

// Returns the error instead of throwing it, so that each caller's own throw visibly ends its path.
CommandError usage(const std::string &message) { return CommandError(message, EXIT_USAGE); }

// An effect on or off, as FluidSynth's -R and -C take it.
bool onOff(const std::string &option, const std::string &v) {
    if (v == "1" || v == "on" || v == "yes") return true;
    if (v == "0" || v == "off" || v == "no") return false;
    throw usage(option + " " + v + ": 0, 1, on or off expected");
}

}  // namespace

// Accepts three spellings: "--gain 2", "--gain=2" and "-g2". Either name may be null when the
// option has no such form.
bool CommandOptions::value(const std::vector<std::string> &args, size_t &i, const char *shortName, const char *longName,
                           std::string &value, const char *what) {
    const std::string &a = args[i];
    if ((longName != nullptr && a == longName) || (shortName != nullptr && a == shortName)) {
        if (i + 1 >= args.size()) throw usage(a + " needs " + what);
        // The next word is taken whatever it looks like: "-g -3" yields "-3", which the range
        // check then refuses.
        value = args[++i];
        return true;
    }
    const size_t longLength = longName != nullptr ? std::strlen(longName) : 0;
    // The '=' must follow the name directly, so "--reverb-level=1" is not taken for "--reverb":
    // the character after the shorter name is '-'. Nothing after the '=' gives an empty value,
    // which the number parsers reject.
    if (longLength > 0 && a.compare(0, longLength, longName) == 0 && a.size() > longLength && a[longLength] == '=') {
        value = a.substr(longLength + 1);
        return true;
    }
    // "-r44100": a short option and its value in one word.
    const size_t shortLength = shortName != nullptr ? std::strlen(shortName) : 0;
    if (shortLength == 2 && a.size() > 2 && a.compare(0, 2, shortName) == 0) {
        value = a.substr(2);
        return true;
    }
    return false;
}

// Instruments add up in the order given, while a repeated --module replaces the earlier one.
bool CommandOptions::common(const std::vector<std::string> &args, size_t &i, std::vector<std::string> &instruments,
                            std::string &module) {
    std::string v;
    if (value(args, i, nullptr, "--instrument", v))
        instruments.push_back(v);
    else if (value(args, i, nullptr, "--module", v))
        module = v;
    else
        return false;
    return true;
}

double CommandOptions::number(const std::string &option, const std::string &text, double lo, double hi,
                              const char *expected) {
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be consumed, so "2x" fails. The finite test is needed for "nan", which
    // would pass both range comparisons.
    if (text.empty() || end == text.c_str() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi)
        throw usage(option + " " + text + ": " + expected + " expected");
    return v;
}

int CommandOptions::integer(const std::string &option, const std::string &text, int lo, int hi, const char *expected) {
    char *end = nullptr;
    // strtol saturates on overflow, so a huge number still fails the test as long as the bounds
    // are narrower than long.
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == text.c_str() || *end != '\0' || v < lo || v > hi)
        throw usage(option + " " + text + ": " + expected + " expected");
    return static_cast<int>(v);
}

const char *const CommandOptions::Synth::EFFECTS_USAGE =
    "  -R, --reverb 0|1         the reverb on or off (default on; the song's CC91 and the\n"
    "                           instrument's sends feed it)\n"
    "  -C, --chorus 0|1         the chorus on or off (default on; CC93 and the sends)\n"
    "      --no-reverb          the same as -R 0\n"
    "      --no-chorus          the same as -C 0\n"
    "      --reverb-level L     the reverb's output level, 0..1 (default 0.9)\n"
    "      --chorus-level L     the chorus's output level, 0..10 (default 2)\n";

bool CommandOptions::Synth::take(const std::vector<std::string> &args, size_t &i) {
    std::string v;
    if (value(args, i, "-g", "--gain", v)) {
        gain = number("--gain", v, 0.0, MAX_GAIN, "a gain of 0..10 (1 is the usual level)");
    } else if (value(args, i, "-R", "--reverb", v)) {
        reverb = onOff("--reverb", v);
    } else if (value(args, i, "-C", "--chorus", v)) {
        chorus = onOff("--chorus", v);
    } else if (args[i] == "--no-reverb") {
        reverb = false;
    } else if (args[i] == "--no-chorus") {
        chorus = false;
    } else if (value(args, i, nullptr, "--reverb-level", v)) {
        reverbLevel = number("--reverb-level", v, 0.0, 1.0, "a reverb level of 0..1");
    } else if (value(args, i, nullptr, "--chorus-level", v)) {
        chorusLevel = number("--chorus-level", v, 0.0, 10.0, "a chorus level of 0..10");
    } else if (value(args, i, nullptr, "--polyphony", v)) {
        polyphony = integer("--polyphony", v, 1, MAX_POLYPHONY, "a number of voices per channel of 1..256");
    } else if (value(args, i, nullptr, "--program", v)) {
        const std::string what = "--program " + v + ": ";
        // The colon is sought only after the '='. In "10=128:0" they stand at 2 and 6, which gives
        // channel "10", bank "128" and program "0"; "1:2=3" has no colon after its '=' and is
        // refused.
        const size_t eq = v.find('='), colon = v.find(':', eq == std::string::npos ? 0 : eq);
        if (eq == std::string::npos || colon == std::string::npos)
            throw usage(what + "CH=BANK:PROG expected (channel 1..16, bank 0..127 or 128 for drum kits, program 0..127)");
        // Each part's mistake is told with the whole value.
        auto part = [&](const std::string &text, int lo, int hi, const char *expected) {
            char *end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || n < lo || n > hi) throw usage(what + expected + " expected");
            return static_cast<int>(n);
        };
        FixedPreset p;
        // Typed channels count from 1, stored ones from 0 as in MIDI messages.
        p.channel = part(v.substr(0, eq), 1, 16, "CH=BANK:PROG with a channel of 1..16") - 1;
        const bool drums = p.channel == MidiSynth::DRUM_CHANNEL;
        p.bank = part(v.substr(eq + 1, colon - eq - 1), 0, 128, "CH=BANK:PROG with a bank of 0..127 (128: drum kits)");
        p.program = part(v.substr(colon + 1), 0, 127, "CH=BANK:PROG with a program of 0..127");
        if (drums && p.bank != 128)
            throw usage(what + "channel 10 plays the drum kits, bank 128");
        if (!drums && p.bank == 128) throw usage(what + "the drum kits of bank 128 play on channel 10 only");
        // Keeps one entry per channel: a later --program for the same channel overwrites the
        // earlier one in place, and only a new channel is appended below.
        for (FixedPreset &q : presets)
            if (q.channel == p.channel) q = p;
        bool known = false;
        for (const FixedPreset &q : presets) known = known || q.channel == p.channel;
        if (!known) presets.push_back(p);
    } else {
        return false;
    }
    return true;
}

void CommandOptions::Synth::applyTo(MidiSynth::Options &options) const {
    // Scales the default voice level, so a gain of 1 leaves it as it is and 2 doubles it.
    options.gain = USUAL_VOICE_LEVEL * static_cast<float>(gain);
    options.voicesPerChannel = polyphony;
    options.reverb = reverb;
    options.chorus = chorus;
    options.reverbLevel = reverbLevel;
    options.chorusLevel = chorusLevel;
}

// True for what could change the preset of a fixed channel: a program change or either half of a
// bank select (controllers 0 and 32). Notes and other controllers on that channel still pass.
bool CommandOptions::Synth::overridden(const MidiMessage &m) const {
    const bool changesPreset =
        m.type == MidiMessage::PROGRAM || (m.type == MidiMessage::CONTROL && (m.data1 == 0 || m.data1 == 32));
    if (!changesPreset) return false;
    for (const FixedPreset &p : presets)
        if (p.channel == m.channel) return true;
    return false;
}

// Three messages per preset, with the bank select first because it takes effect at the next
// program change. "3=8:5" becomes, on stored channel 2, controller 0 with 8, controller 32 with 0,
// then program 5.
std::vector<MidiMessage> CommandOptions::Synth::presetMessages() const {
    std::vector<MidiMessage> messages;
    for (const FixedPreset &p : presets) {
        auto message = [&](uint8_t type, uint8_t data1, uint8_t data2) {
            MidiMessage m;
            m.type = type;
            m.channel = static_cast<uint8_t>(p.channel);
            m.data1 = data1;
            m.data2 = data2;
            messages.push_back(m);
        };
        // The drum channel's kits are found by program alone.
        const int msb = p.channel == MidiSynth::DRUM_CHANNEL ? 0 : p.bank;
        // Bank 128 would not fit a 7-bit data byte; the drum channel sends 0 instead.
        message(MidiMessage::CONTROL, 0, static_cast<uint8_t>(msb));
        message(MidiMessage::CONTROL, 32, 0);
        message(MidiMessage::PROGRAM, static_cast<uint8_t>(p.program), 0);
    }
    return messages;
}

// Puts the preset messages ahead of all the song's events and drops the song's own bank and
// program changes on those channels, keeping the rest in order. A second call drops the messages
// added by the first and adds them anew, so they don't pile up.
void CommandOptions::Synth::fixPresets(MidiFile &song) const {
    if (presets.empty()) return;
    std::vector<MidiEvent> events;
    events.reserve(song.events.size() + 3 * presets.size());
    for (const MidiMessage &m : presetMessages()) {
        MidiEvent e;
        e.message = m;
        events.push_back(e);
    }
    for (const MidiEvent &e : song.events)
        if (!overridden(e.message)) events.push_back(e);
    song.events = std::move(events);
}

}  // namespace velmora
