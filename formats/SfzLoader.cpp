// SFZ: a hand-written reader. Text is read file by file (#include pulls in
// more, #define substitutes $names); opcodes collect on the levels
// <global>, <master>, <group> and <region>, and each region, with what it
// inherits, becomes one zone through the opcode table below.
#include "formats/SfzLoader.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>

#include "formats/RegularFile.h"
#include "vokhost/EqualTemperament.h"
#include "vokhost/NumberArray.h"

namespace velmora::formats {

namespace {

struct Opcode {
    std::string name, value, file;
    int line = 0;
    std::string where() const { return file + ":" + std::to_string(line); }
};

using Opcodes = std::map<std::string, Opcode>;

// The value is not repeated: the text may come from any file an #include
// named. The opcode's name is one of the table's, and the line says where.
[[noreturn]] void badValue(const Opcode &o, const char *needs) {
    throw FormatError("sfz: '" + o.name + "' needs " + needs + " (" + o.where() + ")");
}

double number(const Opcode &o) {
    const char *s = o.value.c_str();
    char *end = nullptr;
    const double v = std::strtod(s, &end);
    if (end == s || *end != '\0' || !std::isfinite(v)) badValue(o, "a number");
    return v;
}

int integer(const Opcode &o) {
    const double v = number(o);
    if (v != std::floor(v) || std::fabs(v) > 2147483647.0) badValue(o, "a whole number");
    return static_cast<int>(v);
}

uint32_t frame(const Opcode &o) {
    const double v = number(o);
    if (v < 0 || v != std::floor(v) || v > 4294967295.0) badValue(o, "a frame number");
    return static_cast<uint32_t>(v);
}

// A MIDI note as a number or a name: c4 is 60, c#4 and db4 61.
int note(const Opcode &o) {
    const std::string &s = o.value;
    int n = 0;
    if (!s.empty() && std::isalpha(static_cast<unsigned char>(s[0]))) {
        static const int steps[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
        const int letter = std::tolower(static_cast<unsigned char>(s[0])) - 'a';
        if (letter < 0 || letter > 6) badValue(o, "a note");
        size_t i = 1;
        n = steps[letter];
        if (i < s.size() && s[i] == '#') ++n, ++i;
        else if (i < s.size() && s[i] == 'b') --n, ++i;
        const std::string octave = s.substr(i);
        char *end = nullptr;
        const long oct = std::strtol(octave.c_str(), &end, 10);
        if (octave.empty() || *end != '\0' || oct < -1 || oct > 9) badValue(o, "a note");
        n += 12 * (static_cast<int>(oct) + 1);
    } else {
        char *end = nullptr;
        const long v = std::strtol(s.c_str(), &end, 10);
        if (s.empty() || *end != '\0' || v < -1000 || v > 1000) badValue(o, "a note");
        n = static_cast<int>(v);
    }
    if (n < 0 || n > 127) badValue(o, "a note");
    return n;
}

// --- the opcode table ------------------------------------------------------

using Apply = std::function<void(ZoneData &, const Opcode &)>;

// Envelope and LFO times, at most the format's 100 s.
double seconds(const Opcode &o) { return std::clamp(number(o), 0.0, 100.0); }
int velocity(const Opcode &o) {
    const int v = integer(o);
    if (v < 0 || v > 127) badValue(o, "a velocity");
    return v;
}

const std::map<std::string, Apply> &opcodeTable() {
    static const std::map<std::string, Apply> table = {
        {"lokey", [](ZoneData &z, const Opcode &o) { z.keys.lo = note(o); }},
        {"hikey", [](ZoneData &z, const Opcode &o) { z.keys.hi = note(o); }},
        {"key", [](ZoneData &z, const Opcode &o) { z.keys.lo = z.keys.hi = note(o), z.rootKey = z.keys.lo; }},
        {"lovel", [](ZoneData &z, const Opcode &o) { z.velocities.lo = velocity(o); }},
        {"hivel", [](ZoneData &z, const Opcode &o) { z.velocities.hi = velocity(o); }},
        {"pitch_keycenter", [](ZoneData &z, const Opcode &o) { z.rootKey = note(o); }},
        {"pitch_keytrack", [](ZoneData &z, const Opcode &o) { z.keyTrack = number(o) / 100.0; }},
        {"transpose", [](ZoneData &z, const Opcode &o) { z.tune += integer(o); }},
        {"tune", [](ZoneData &z, const Opcode &o) { z.tune += number(o) / 100.0; }},
        {"volume", [](ZoneData &z, const Opcode &o) { z.gain *= std::pow(10.0, number(o) / 20.0); }},
        {"amplitude", [](ZoneData &z, const Opcode &o) { z.gain *= std::max(0.0, number(o)) / 100.0; }},
        {"pan", [](ZoneData &z, const Opcode &o) { z.pan = std::clamp(number(o), -100.0, 100.0) / 100.0; }},
        {"offset", [](ZoneData &z, const Opcode &o) { z.offset = frame(o); }},
        // The last frame played; the zone keeps the frame after it.
        {"end", [](ZoneData &z, const Opcode &o) { z.end = frame(o) + 1; }},
        {"loop_mode",
         [](ZoneData &z, const Opcode &o) {
             static const std::map<std::string, LoopMode> modes = {{"no_loop", LoopMode::NONE},
                                                                   {"one_shot", LoopMode::ONE_SHOT},
                                                                   {"loop_continuous", LoopMode::CONTINUOUS},
                                                                   {"loop_sustain", LoopMode::SUSTAIN}};
             auto it = modes.find(o.value);
             if (it == modes.end()) badValue(o, "no_loop, one_shot, loop_continuous or loop_sustain");
             z.loopMode = it->second;
         }},
        // The filter plays once a cutoff is given.
        {"cutoff", [](ZoneData &z, const Opcode &o) { z.filter.set = true, z.filter.cutoff = std::clamp(number(o), 1.0, 100000.0); }},
        {"resonance", [](ZoneData &z, const Opcode &o) { z.filter.resonance = std::clamp(number(o), 0.0, 40.0); }},
        {"fil_type",
         [](ZoneData &z, const Opcode &o) {
             // Types the engine has no filter for play through the nearest
             // one it has; shelves, peaks and all-passes play unfiltered (-1).
             static const std::map<std::string, int> types = {
                 {"lpf_1p", 6}, {"lpf_2p", 0}, {"lpf_4p", 1}, {"lpf_6p", 1}, {"hpf_1p", 7}, {"hpf_2p", 2},
                 {"hpf_4p", 3}, {"hpf_6p", 3}, {"bpf_1p", 4}, {"bpf_2p", 4}, {"bpf_4p", 4}, {"bpf_6p", 4},
                 {"brf_1p", 5}, {"brf_2p", 5}, {"pkf_2p", -1}, {"apf_1p", -1}, {"lsh", -1}, {"hsh", -1},
                 {"peq", -1}, {"lpf_2p_sv", 0}, {"hpf_2p_sv", 2}, {"bpf_2p_sv", 4}, {"brf_2p_sv", 5}};
             auto it = types.find(o.value);
             if (it == types.end()) badValue(o, "a filter type such as lpf_2p, hpf_2p, bpf_2p or brf_2p");
             z.filter.type = it->second;
         }},
        {"fil_veltrack", [](ZoneData &z, const Opcode &o) { z.filter.velTrack = std::clamp(number(o), -9600.0, 9600.0); }},
        {"fil_keytrack", [](ZoneData &z, const Opcode &o) { z.filter.keyTrack = std::clamp(number(o), 0.0, 1200.0); }},
        {"fil_keycenter", [](ZoneData &z, const Opcode &o) { z.filter.keyCenter = note(o); }},
        {"fileg_delay", [](ZoneData &z, const Opcode &o) { z.filterEnv.set = true, z.filterEnv.delay = seconds(o); }},
        {"fileg_attack", [](ZoneData &z, const Opcode &o) { z.filterEnv.set = true, z.filterEnv.attack = seconds(o); }},
        {"fileg_hold", [](ZoneData &z, const Opcode &o) { z.filterEnv.set = true, z.filterEnv.hold = seconds(o); }},
        {"fileg_decay", [](ZoneData &z, const Opcode &o) { z.filterEnv.set = true, z.filterEnv.decay = seconds(o); }},
        {"fileg_sustain",
         [](ZoneData &z, const Opcode &o) { z.filterEnv.set = true, z.filterEnv.sustain = std::clamp(number(o), 0.0, 100.0) / 100.0; }},
        {"fileg_release", [](ZoneData &z, const Opcode &o) { z.filterEnv.set = true, z.filterEnv.release = seconds(o); }},
        {"fileg_depth",
         [](ZoneData &z, const Opcode &o) { z.filterEnv.set = true, z.filter.envDepth = std::clamp(number(o), -12000.0, 12000.0); }},
        {"fillfo_freq", [](ZoneData &z, const Opcode &o) { z.filterLfo.set = true, z.filterLfo.freq = std::max(0.0, number(o)); }},
        {"fillfo_depth",
         [](ZoneData &z, const Opcode &o) { z.filterLfo.set = true, z.filter.lfoDepth = std::clamp(number(o), -12000.0, 12000.0); }},
        {"fillfo_delay", [](ZoneData &z, const Opcode &o) { z.filterLfo.set = true, z.filterLfo.delay = seconds(o); }},
        {"loop_start", [](ZoneData &z, const Opcode &o) { z.loopStart = frame(o); }},
        // The loop's last frame: the area ends after it.
        {"loop_end", [](ZoneData &z, const Opcode &o) { z.loopEnd = frame(o) + 1; }},
        {"ampeg_delay", [](ZoneData &z, const Opcode &o) { z.amp.delay = seconds(o); }},
        {"ampeg_attack", [](ZoneData &z, const Opcode &o) { z.amp.attack = seconds(o); }},
        {"ampeg_hold", [](ZoneData &z, const Opcode &o) { z.amp.hold = seconds(o); }},
        {"ampeg_decay", [](ZoneData &z, const Opcode &o) { z.amp.decay = seconds(o); }},
        {"ampeg_sustain", [](ZoneData &z, const Opcode &o) { z.amp.sustain = std::clamp(number(o), 0.0, 100.0) / 100.0; }},
        {"ampeg_release", [](ZoneData &z, const Opcode &o) { z.amp.release = seconds(o); }},
        {"amp_veltrack", [](ZoneData &z, const Opcode &o) { z.velocityTrack = std::clamp(number(o), 0.0, 100.0) / 100.0; }},
        // The sends to the reverb (effect1) and the chorus (effect2), in percent.
        {"effect1", [](ZoneData &z, const Opcode &o) { z.reverbSend = std::clamp(number(o), 0.0, 100.0) / 100.0; }},
        {"effect2", [](ZoneData &z, const Opcode &o) { z.chorusSend = std::clamp(number(o), 0.0, 100.0) / 100.0; }},
        {"xfin_lokey", [](ZoneData &z, const Opcode &o) { z.keys.fadeInLo = note(o); }},
        {"xfin_hikey", [](ZoneData &z, const Opcode &o) { z.keys.fadeInHi = note(o); }},
        {"xfout_lokey", [](ZoneData &z, const Opcode &o) { z.keys.fadeOutLo = note(o); }},
        {"xfout_hikey", [](ZoneData &z, const Opcode &o) { z.keys.fadeOutHi = note(o); }},
        {"xfin_lovel", [](ZoneData &z, const Opcode &o) { z.velocities.fadeInLo = velocity(o); }},
        {"xfin_hivel", [](ZoneData &z, const Opcode &o) { z.velocities.fadeInHi = velocity(o); }},
        {"xfout_lovel", [](ZoneData &z, const Opcode &o) { z.velocities.fadeOutLo = velocity(o); }},
        {"xfout_hivel", [](ZoneData &z, const Opcode &o) { z.velocities.fadeOutHi = velocity(o); }},
        {"amplfo_freq", [](ZoneData &z, const Opcode &o) { z.ampLfo.set = true, z.ampLfo.freq = std::max(0.0, number(o)); }},
        {"amplfo_depth", [](ZoneData &z, const Opcode &o) { z.ampLfo.set = true, z.ampLfo.depth = swingOfDecibels(number(o)); }},
        {"amplfo_delay", [](ZoneData &z, const Opcode &o) { z.ampLfo.set = true, z.ampLfo.delay = seconds(o); }},
        {"pitchlfo_freq", [](ZoneData &z, const Opcode &o) { z.pitchLfo.set = true, z.pitchLfo.freq = std::max(0.0, number(o)); }},
        {"pitchlfo_depth", [](ZoneData &z, const Opcode &o) { z.pitchLfo.set = true, z.pitchLfo.depth = number(o) / 100.0; }},
        {"pitchlfo_delay", [](ZoneData &z, const Opcode &o) { z.pitchLfo.set = true, z.pitchLfo.delay = seconds(o); }},
        {"pitcheg_delay", [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.delay = seconds(o); }},
        {"pitcheg_attack", [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.attack = seconds(o); }},
        {"pitcheg_hold", [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.hold = seconds(o); }},
        {"pitcheg_decay", [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.decay = seconds(o); }},
        {"pitcheg_sustain",
         [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.sustain = std::clamp(number(o), 0.0, 100.0) / 100.0; }},
        {"pitcheg_release", [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.release = seconds(o); }},
        {"pitcheg_depth", [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.depth = number(o) / 100.0; }},
        {"polyphony", [](ZoneData &z, const Opcode &o) { z.polyphony = std::max(1, integer(o)); }},
        {"delay", [](ZoneData &z, const Opcode &o) { z.delay = seconds(o); }},
        // Which regions a note starts: made by the layer that plays the instrument.
        {"seq_length", [](ZoneData &z, const Opcode &o) { z.rules.seqLength = std::clamp(integer(o), 1, 100); }},
        {"seq_position", [](ZoneData &z, const Opcode &o) { z.rules.seqPosition = std::clamp(integer(o), 1, 100); }},
        {"lorand", [](ZoneData &z, const Opcode &o) { z.rules.randLo = std::clamp(number(o), 0.0, 1.0); }},
        {"hirand", [](ZoneData &z, const Opcode &o) { z.rules.randHi = std::clamp(number(o), 0.0, 1.0); }},
        {"trigger",
         [](ZoneData &z, const Opcode &o) {
             static const std::map<std::string, Trigger> kinds = {{"attack", Trigger::ATTACK},
                                                                  {"release", Trigger::RELEASE},
                                                                  {"first", Trigger::FIRST},
                                                                  {"legato", Trigger::LEGATO},
                                                                  {"release_key", Trigger::RELEASE_KEY}};
             auto it = kinds.find(o.value);
             if (it == kinds.end()) badValue(o, "attack, release, first, legato or release_key");
             z.rules.trigger = it->second;
         }},
        {"rt_decay", [](ZoneData &z, const Opcode &o) { z.rules.rtDecay = std::clamp(number(o), 0.0, 200.0); }},
        {"sw_lokey", [](ZoneData &z, const Opcode &o) { z.rules.switchLo = note(o); }},
        {"sw_hikey", [](ZoneData &z, const Opcode &o) { z.rules.switchHi = note(o); }},
        {"sw_last", [](ZoneData &z, const Opcode &o) { z.rules.switchLast = note(o); }},
        {"sw_lolast", [](ZoneData &z, const Opcode &o) { z.rules.switchLast = note(o); }},
        {"sw_hilast", [](ZoneData &z, const Opcode &o) { z.rules.switchLastHi = note(o); }},
        {"sw_down", [](ZoneData &z, const Opcode &o) { z.rules.switchDown = note(o); }},
        {"sw_up", [](ZoneData &z, const Opcode &o) { z.rules.switchUp = note(o); }},
        {"sw_previous", [](ZoneData &z, const Opcode &o) { z.rules.switchPrevious = note(o); }},
        {"lobend", [](ZoneData &z, const Opcode &o) { z.rules.bendLo = std::clamp(integer(o), -8192, 8192); }},
        {"hibend", [](ZoneData &z, const Opcode &o) { z.rules.bendHi = std::clamp(integer(o), -8192, 8192); }},
        {"lochanaft", [](ZoneData &z, const Opcode &o) { z.rules.pressureLo = std::clamp(integer(o), 0, 127); }},
        {"hichanaft", [](ZoneData &z, const Opcode &o) { z.rules.pressureHi = std::clamp(integer(o), 0, 127); }},
        {"off_mode",
         [](ZoneData &z, const Opcode &o) {
             if (o.value != "fast" && o.value != "normal" && o.value != "time") badValue(o, "fast, normal or time");
             z.rules.offMode = o.value == "fast" ? OffMode::FAST : o.value == "normal" ? OffMode::NORMAL : OffMode::TIME;
         }},
        {"off_time", [](ZoneData &z, const Opcode &o) { z.rules.offTime = std::clamp(number(o), 0.0005, 100.0); }},
        {"lotimer", [](ZoneData &z, const Opcode &o) { z.rules.timerLo = seconds(o); }},
        {"hitimer", [](ZoneData &z, const Opcode &o) { z.rules.timerHi = seconds(o); }},
        {"sw_vel",
         [](ZoneData &z, const Opcode &o) {
             if (o.value != "current" && o.value != "previous") badValue(o, "current or previous");
             z.rules.previousVelocity = o.value == "previous";
         }},
        {"xf_cccurve",
         [](ZoneData &z, const Opcode &o) {
             if (o.value != "gain" && o.value != "power") badValue(o, "gain or power");
             z.rules.fadePower = o.value == "power";
         }},
        {"bend_step", [](ZoneData &z, const Opcode &o) { z.rules.bendStep = std::clamp(number(o), 1.0, 1200.0); }},
        {"pitcheg_vel2depth", [](ZoneData &z, const Opcode &o) { z.rules.pitchVel2Depth = std::clamp(number(o), -12000.0, 12000.0); }},
        {"ampeg_vel2delay", [](ZoneData &z, const Opcode &o) { z.rules.ampVel2[ENV_DELAY] = std::clamp(number(o), -100.0, 100.0); }},
        {"ampeg_vel2attack", [](ZoneData &z, const Opcode &o) { z.rules.ampVel2[ENV_ATTACK] = std::clamp(number(o), -100.0, 100.0); }},
        {"ampeg_vel2hold", [](ZoneData &z, const Opcode &o) { z.rules.ampVel2[ENV_HOLD] = std::clamp(number(o), -100.0, 100.0); }},
        {"ampeg_vel2decay", [](ZoneData &z, const Opcode &o) { z.rules.ampVel2[ENV_DECAY] = std::clamp(number(o), -100.0, 100.0); }},
        {"ampeg_vel2release", [](ZoneData &z, const Opcode &o) { z.rules.ampVel2[ENV_RELEASE] = std::clamp(number(o), -100.0, 100.0); }},
        {"note_polyphony", [](ZoneData &z, const Opcode &o) { z.rules.notePolyphony = std::max(1, integer(o)); }},
        {"pitch_veltrack", [](ZoneData &z, const Opcode &o) { z.rules.pitchVeltrack = std::clamp(number(o), -9600.0, 9600.0); }},
        {"amp_random", [](ZoneData &z, const Opcode &o) { z.rules.ampRandom = std::clamp(number(o), 0.0, 24.0); }},
        {"pitch_random", [](ZoneData &z, const Opcode &o) { z.rules.pitchRandom = std::clamp(number(o), 0.0, 9600.0); }},
        {"offset_random", [](ZoneData &z, const Opcode &o) { z.rules.offsetRandom = std::clamp(number(o), 0.0, 4294967295.0); }},
        {"bend_up", [](ZoneData &z, const Opcode &o) { z.rules.bendRange = true, z.rules.bendUp = std::clamp(number(o), -9600.0, 9600.0); }},
        {"bend_down",
         [](ZoneData &z, const Opcode &o) { z.rules.bendRange = true, z.rules.bendDown = std::clamp(number(o), -9600.0, 9600.0); }},
    };
    return table;
}

// `name` is prefix followed by a number from 0 to max (digits only), put in n.
bool numbered(const std::string &name, const char *prefix, int max, int *n = nullptr) {
    const size_t length = std::strlen(prefix);
    if (name.compare(0, length, prefix) != 0 || name.size() == length || name.size() > length + 4) return false;
    int v = 0;
    for (size_t i = length; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
        v = 10 * v + (name[i] - '0');
    }
    if (v > max) return false;
    if (n != nullptr) *n = v;
    return true;
}

// A controller modulation's opcode, its controller in n and its target.
bool modulation(const std::string &name, int *n, Modulated *target) {
    static const std::pair<const char *, Modulated> kinds[] = {
        {"volume_oncc", Modulated::VOLUME}, {"gain_oncc", Modulated::VOLUME}, {"amplitude_oncc", Modulated::AMPLITUDE},
        {"pan_oncc", Modulated::PAN},       {"tune_oncc", Modulated::PITCH},  {"pitch_oncc", Modulated::PITCH},
        {"offset_oncc", Modulated::OFFSET},
        {"pitchlfo_depthcc", Modulated::PITCH_LFO_DEPTH}, {"pitchlfo_freqcc", Modulated::PITCH_LFO_RATE},
        {"amplfo_depthcc", Modulated::AMP_LFO_DEPTH},     {"amplfo_freqcc", Modulated::AMP_LFO_RATE},
        {"ampeg_delay_oncc", Modulated::AMPEG_DELAY},     {"ampeg_attack_oncc", Modulated::AMPEG_ATTACK},
        {"ampeg_hold_oncc", Modulated::AMPEG_HOLD},       {"ampeg_decay_oncc", Modulated::AMPEG_DECAY},
        {"ampeg_release_oncc", Modulated::AMPEG_RELEASE}};
    for (const auto &k : kinds)
        if (numbered(name, k.first, 127, n)) {
            if (target != nullptr) *target = k.second;
            return true;
        }
    return false;
}

// Read by the region assembly itself, not by the table.
bool structural(const std::string &name) {
    return name == "sample" || name == "group" || name == "off_by" || name == "default_path" ||
           name == "loopstart" || name == "loopend" || name == "loopmode" || name == "count" ||
           name == "loop_crossfade" || name == "direction" || name == "amp_keytrack" || name == "amp_keycenter" ||
           name == "xf_velcurve" || numbered(name, "amp_velcurve_", 127) || name == "sw_default" ||
           numbered(name, "locc", 127) || numbered(name, "hicc", 127) || numbered(name, "lohdcc", 127) ||
           numbered(name, "hihdcc", 127) || numbered(name, "xfin_locc", 127) || numbered(name, "xfin_hicc", 127) ||
           numbered(name, "xfout_locc", 127) || numbered(name, "xfout_hicc", 127) || modulation(name, nullptr, nullptr);
}

// --- what a region does to its sample once the sample is read ----------------

struct SampleWork {
    bool loopStartGiven = false, loopEndGiven = false, loopModeGiven = false;
    bool generated = false;  // a *sine and the like: made whole by the parser
    bool reverse = false;
    double crossfade = 0.0;  // seconds
    uint32_t count = 0;      // plays of the whole area; 0: as the loop mode says
};

double smoothstep(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

using vokhost::keyFrequency;

// Samples that regions change at load time: copies of the frames, one per
// change, shared by the regions that make the same one. Zones that play
// a sample as it is keep sharing its frames.
class SampleChanges {
public:
    explicit SampleChanges(InstrumentData &data) : data_(data) {}

    void apply(ZoneData &z, const SampleWork &w) {
        if (w.generated) return;
        // Copied: the changes below add samples.
        const SoundData &s = data_.samples[z.sample].sound;
        const int channels = s.channels;
        const double rate = s.sampleRate;
        if (channels <= 0) return;  // the builder reports it
        const uint32_t frames = static_cast<uint32_t>(s.frames().size() / static_cast<size_t>(channels));
        // The file's own loop where the region gives none; a sample that
        // has one loops unless the region names a mode.
        if (s.loopEnd > s.loopStart && s.loopEnd <= frames && (!w.loopStartGiven || !w.loopEndGiven)) {
            if (!w.loopStartGiven) z.loopStart = s.loopStart;
            if (!w.loopEndGiven) z.loopEnd = s.loopEnd;
            if (!w.loopModeGiven) z.loopMode = LoopMode::CONTINUOUS;
        }
        const uint32_t end = z.end == 0 || z.end > frames ? frames : z.end;
        const uint32_t offset = std::min(z.offset, end);
        if (w.reverse) {
            z.sample = changed(z.sample, REVERSED, 0, 0, 0, [&](std::vector<float> &out, const SoundData &from) {
                const size_t c = static_cast<size_t>(from.channels), n = from.frames().size() / c;
                out.resize(n * c);
                for (size_t i = 0; i < n; ++i)
                    std::copy_n(from.frames().begin() + static_cast<long>((n - 1 - i) * c), c, out.begin() + static_cast<long>(i * c));
            });
            z.offset = frames - end;
            z.end = frames - offset;
            if (z.loopEnd > z.loopStart && z.loopEnd <= frames) {
                const uint32_t start = z.loopStart;
                z.loopStart = frames - z.loopEnd;
                z.loopEnd = frames - start;
            } else {
                z.loopStart = z.loopEnd = 0;
            }
        }
        if (w.count > 0) {
            // Counted plays ignore the note-off, as a one-shot does.
            z.loopMode = LoopMode::ONE_SHOT;
            if (w.count > 1) {
                const uint32_t from = z.offset, to = z.end == 0 || z.end > frames ? frames : z.end;
                const uint64_t length = to > from ? to - from : 0;
                if (length > 0 && w.count > vokhost::MAX_ARRAY_ELEMENTS / (length * static_cast<uint64_t>(channels)))
                    throw FormatError("sfz: 'count' makes " + data_.samples[z.sample].name + " too long");
                z.sample = changed(z.sample, REPEATED, from, to, w.count, [&](std::vector<float> &out, const SoundData &in) {
                    const size_t c = static_cast<size_t>(in.channels);
                    out.reserve(static_cast<size_t>(length * w.count * c));
                    for (uint32_t k = 0; k < w.count; ++k)
                        out.insert(out.end(), in.frames().begin() + static_cast<long>(from * c),
                                   in.frames().begin() + static_cast<long>(to * c));
                });
                z.offset = 0;
                z.end = static_cast<uint32_t>(length * w.count);
            }
        }
        const bool loops = (z.loopMode == LoopMode::CONTINUOUS || z.loopMode == LoopMode::SUSTAIN) &&
                           z.loopEnd > z.loopStart && z.loopEnd <= frames;
        if (loops && w.crossfade > 0.0 && rate > 0.0) {
            // The frames before the loop's end fade over into the frames
            // before its start, so the loop's last frame is the one before
            // its start and the wrap continues the sound without a jump.
            const uint32_t n = static_cast<uint32_t>(std::min<double>(
                std::min(z.loopStart, z.loopEnd - z.loopStart), std::round(w.crossfade * rate)));
            if (n > 0) {
                const uint32_t start = z.loopStart, stop = z.loopEnd;
                z.sample = changed(z.sample, CROSSFADED, start, stop, n, [&](std::vector<float> &out, const SoundData &in) {
                    const size_t c = static_cast<size_t>(in.channels);
                    out = in.frames();
                    for (uint32_t i = 0; i < n; ++i) {
                        // cos² and sin² sum to one: the level holds where the two stretches match.
                        const double t = std::sin(0.5 * M_PI * (i + 1) / n), in2 = t * t;
                        for (size_t ch = 0; ch < c; ++ch) {
                            const size_t at = (stop - n + i) * c + ch, before = (start - n + i) * c + ch;
                            out[at] = static_cast<float>((1.0 - in2) * in.frames()[at] + in2 * in.frames()[before]);
                        }
                    }
                });
            }
        }
    }

private:
    enum Kind { REVERSED, REPEATED, CROSSFADED };

    template <typename Make>
    size_t changed(size_t sample, Kind kind, uint64_t a, uint64_t b, uint64_t c, const Make &make) {
        const auto key = std::make_tuple(sample, static_cast<int>(kind), a, b, c);
        auto it = made_.find(key);
        if (it != made_.end()) return it->second;
        SampleData copy;
        copy.name = data_.samples[sample].name;
        copy.sound.channels = data_.samples[sample].sound.channels;
        copy.sound.sampleRate = data_.samples[sample].sound.sampleRate;
        make(copy.sound.samples, data_.samples[sample].sound);
        data_.samples.push_back(std::move(copy));
        return made_[key] = data_.samples.size() - 1;
    }

    InstrumentData &data_;
    std::map<std::tuple<size_t, int, uint64_t, uint64_t, uint64_t>, size_t> made_;
};

// The frames of a generated sample (`sample=*sine` and the like), or false
// for a name that is none. A tone is one cycle that sounds at rootKey's
// pitch, its harmonics kept below half the usual rate there; noise is a
// second of it, the same in every load.
bool generate(const std::string &name, double rootKey, SoundData &out) {
    constexpr size_t CYCLE = 1024;
    const double hz = keyFrequency(std::clamp(rootKey, -128.0, 256.0));  // as the builder keeps centres
    const int harmonics = std::clamp(static_cast<int>(20000.0 / hz), 1, static_cast<int>(CYCLE / 2 - 1));
    std::function<double(double)> wave;  // of the phase 0..2 pi
    if (name == "*sine") {
        wave = [](double p) { return std::sin(p); };
    } else if (name == "*saw") {
        wave = [harmonics](double p) {
            double v = 0;
            for (int h = 1; h <= harmonics; ++h) v += (h % 2 ? 1.0 : -1.0) * std::sin(h * p) / h;
            return v * 2.0 / M_PI;
        };
    } else if (name == "*square") {
        wave = [harmonics](double p) {
            double v = 0;
            for (int h = 1; h <= harmonics; h += 2) v += std::sin(h * p) / h;
            return v * 4.0 / M_PI;
        };
    } else if (name == "*triangle" || name == "*tri") {
        wave = [harmonics](double p) {
            double v = 0;
            for (int h = 1; h <= harmonics; h += 2) v += ((h / 2) % 2 ? -1.0 : 1.0) * std::sin(h * p) / (double(h) * h);
            return v * 8.0 / (M_PI * M_PI);
        };
    } else if (name == "*noise") {
        out.channels = 1;
        out.sampleRate = 44100.0;
        out.samples.resize(44100);
        uint32_t x = 0x9E3779B9u;
        for (float &v : out.samples) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            v = static_cast<float>(x / 2147483648.0 - 1.0);
        }
        return true;
    } else if (name == "*silence") {
        out.channels = 1;
        out.sampleRate = 44100.0;
        out.samples.assign(CYCLE, 0.0f);
        return true;
    } else {
        return false;
    }
    out.channels = 1;
    out.sampleRate = hz * CYCLE;
    out.samples.resize(CYCLE);
    for (size_t i = 0; i < CYCLE; ++i) out.samples[i] = static_cast<float>(wave(2.0 * M_PI * static_cast<double>(i) / CYCLE));
    return true;
}

// --- reading text ----------------------------------------------------------

std::string folderOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string joinPath(const std::string &folder, std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path[0] == '/') return path;
    return folder + path;
}

// What one instrument may cost to read, so that a hostile file (an include
// of /dev/zero, includes that fan out, #defines that double at each level)
// fails at once instead of running out of time or memory. Real instruments
// stay far below each of these.
constexpr uint64_t MAX_TEXT_BYTES = 64u << 20;      // every file read, each include counted again
constexpr uint64_t MAX_EXPANDED_BYTES = 16u << 20;  // all text that #define substitutions make
constexpr size_t MAX_VALUE_BYTES = 65536;           // one name or value after substitution
constexpr int MAX_INCLUDES = 10000;
constexpr int MAX_INCLUDE_DEPTH = 16;
constexpr size_t MAX_DEFINE_NAME = 64;
// Zones that regions become when key tracking of the level or a velocity
// curve splits them (up to 128 x 128 each).
constexpr size_t MAX_SPLIT_ZONES = 262144;

std::string at(const std::string &path, int line) { return " (" + path + ":" + std::to_string(line) + ")"; }

// Defines apply longest name first; names of one length in name order.
struct LongestFirst {
    bool operator()(const std::string *a, const std::string *b) const {
        return a->size() != b->size() ? a->size() > b->size() : *a < *b;
    }
};

bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

class Parser {
public:
    Parser(const std::string &rootPath, const Warn &warn) : root_(folderOf(rootPath)), warn_(warn) {}

    // `where` is the #include that names the file, empty for the top file.
    void file(const std::string &path, int depth, const std::string &where = "") {
        std::string s;
        int error = 0;
        switch (RegularFile::read(path, MAX_TEXT_BYTES - textBytes_, s, error)) {
        case RegularFile::Status::OK: break;
        case RegularFile::Status::NOT_REGULAR:
            throw FormatError("sfz: cannot open " + path + ": not a regular file" + where);
        case RegularFile::Status::TOO_LARGE:
            throw FormatError("sfz: cannot open " + path + ": the instrument's text passes 64 MiB" + where);
        case RegularFile::Status::CANNOT_OPEN:
        case RegularFile::Status::READ_ERROR: throw FormatError("sfz: cannot open " + path + where);
        }
        text(s, path, depth);
    }

    void text(const std::string &s, const std::string &path, int depth) {
        if (s.size() > MAX_TEXT_BYTES - textBytes_)
            throw FormatError("sfz: the instrument's text passes 64 MiB at " + path);
        textBytes_ += s.size();
        size_t i = s.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a UTF-8 byte order mark
        int line = 1;
        const size_t n = s.size();
        auto skipLine = [&] {
            while (i < n && s[i] != '\n') ++i;
        };
        while (i < n) {
            const char c = s[i];
            if (c == '\n') {
                ++line, ++i;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (s.compare(i, 2, "//") == 0) {
                skipLine();
            } else if (s.compare(i, 2, "/*") == 0) {
                const size_t close = s.find("*/", i + 2);
                const size_t stop = close == std::string::npos ? n : close + 2;
                line += static_cast<int>(std::count(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(stop), '\n'));
                i = stop;
            } else if (c == '#') {
                directive(s, i, line, path, depth);
            } else if (c == '<') {
                // The line's end is looked for only up to the '>': text with
                // no newline would otherwise be searched to its end for
                // every header.
                const size_t close = s.find('>', i);
                if (close == std::string::npos || std::memchr(s.data() + i, '\n', close - i) != nullptr)
                    throw FormatError("sfz: unclosed header" + at(path, line));
                header(s.substr(i + 1, close - i - 1), path, line);
                i = close + 1;
            } else {
                opcode(s, i, line, path);
            }
        }
    }

    InstrumentData finish() {
        endRegion();
        endCurve();
        leave(group_), leave(master_), leave(global_);
        assignChokeGroups();
        return std::move(data_);
    }

    // What each zone of finish() does to its sample once read.
    const std::vector<SampleWork> &sampleWork() const { return work_; }

private:
    enum XfCurve { XF_ENGINE, XF_GAIN, XF_POWER };

    struct Region {
        ZoneData zone;
        int group = 0, offBy = 0;
        SampleWork work;
        std::map<int, double> velCurve;  // amp_velcurve_N points
        XfCurve xfVelCurve = XF_ENGINE;
        double ampKeytrack = 0.0, ampKeycenter = 60.0;  // dB per key
        std::string where;  // the region's header
    };

    // $names replaced by their values: one pass per name, longest first,
    // each replacing every occurrence left to right; what a pass puts in
    // is open to the passes of the names after it. Only names that occur
    // are visited, so the cost follows the text, not the number of
    // defines; what the passes make is bounded in length and in total.
    std::string substitute(const std::string &v, const std::string &path, int line) {
        if (defines_.empty() || v.find('$') == std::string::npos) return v;
        std::set<const std::string *, LongestFirst> pending;
        const std::string *current = nullptr;
        // Names that start in [from, to) and come after the current one.
        auto collect = [&](const std::string &s, size_t from, size_t to) {
            // Searched within the span only, however far the text goes on.
            for (const char *p = s.data() + from, *end = s.data() + to;
                 (p = static_cast<const char *>(std::memchr(p, '$', static_cast<size_t>(end - p)))) != nullptr; ++p)
                for (size_t length : lengths_) {
                    const size_t pos = static_cast<size_t>(p - s.data());
                    if (length > s.size() - pos || (current != nullptr && length > current->size())) continue;
                    auto it = defines_.find(std::string_view(s).substr(pos, length));
                    if (it != defines_.end() && (current == nullptr || LongestFirst()(current, &it->first)))
                        pending.insert(&it->first);
                }
        };
        std::string text = v;
        collect(text, 0, text.size());
        std::string out;
        std::vector<std::pair<size_t, size_t>> inserted;
        while (!pending.empty()) {
            current = *pending.begin();
            pending.erase(pending.begin());
            const std::string &value = defines_.find(*current)->second;
            out.clear(), inserted.clear();
            size_t from = 0, hit;
            while ((hit = text.find(*current, from)) != std::string::npos) {
                out.append(text, from, hit - from);
                if (value.size() > MAX_VALUE_BYTES - std::min(MAX_VALUE_BYTES, out.size()))
                    throw FormatError("sfz: #define substitutions make a value longer than 64 KiB" + at(path, line));
                inserted.emplace_back(out.size(), out.size() + value.size());
                out += value;
                from = hit + current->size();
            }
            if (inserted.empty()) continue;
            out.append(text, from, std::string::npos);
            if (out.size() > MAX_VALUE_BYTES)
                throw FormatError("sfz: #define substitutions make a value longer than 64 KiB" + at(path, line));
            if (out.size() > MAX_EXPANDED_BYTES - expandedBytes_)
                throw FormatError("sfz: #define substitutions pass 16 MiB in all" + at(path, line));
            expandedBytes_ += out.size();
            text.swap(out);
            // Names inside what came in, and across its edges.
            for (const auto &span : inserted)
                collect(text, span.first >= MAX_DEFINE_NAME ? span.first - MAX_DEFINE_NAME + 1 : 0, span.second);
        }
        return text;
    }

    void directive(const std::string &s, size_t &i, int line, const std::string &path, int depth) {
        const size_t eol = std::min(s.find('\n', i), s.size());
        std::string rest = s.substr(i, eol - i);
        const size_t comment = rest.find("//");
        if (comment != std::string::npos) rest.resize(comment);
        i = eol;
        std::istringstream words(rest);
        std::string word;
        words >> word;
        const std::string where = at(path, line);
        if (word == "#define") {
            std::string name, value;
            words >> name;
            std::getline(words, value);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t\r") + 1);
            if (name.size() < 2 || name[0] != '$') throw FormatError("sfz: #define needs a $name" + where);
            if (name.size() > MAX_DEFINE_NAME) throw FormatError("sfz: #define name longer than 64 characters" + where);
            defines_[name] = value;
            lengths_.insert(name.size());
        } else if (word == "#include") {
            const size_t open = rest.find('"'), close = rest.rfind('"');
            if (open == std::string::npos || close == open) throw FormatError("sfz: #include needs a \"file\"" + where);
            if (depth + 1 > MAX_INCLUDE_DEPTH) throw FormatError("sfz: includes nest deeper than 16" + where);
            if (++includes_ > MAX_INCLUDES) throw FormatError("sfz: more than 10000 includes" + where);
            std::string name = substitute(rest.substr(open + 1, close - open - 1), path, line);
            std::string target = joinPath(root_, name);
            // Looked up by name only: opening a FIFO here would block.
            if (::access(target.c_str(), R_OK) != 0) target = joinPath(folderOf(path), name);
            file(target, depth + 1, where);
        } else {
            // The word is shown only when it looks like a directive: the
            // text may be any file an #include named.
            const bool shown = word.size() > 1 && word.size() <= 20 &&
                               std::all_of(word.begin() + 1, word.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
            throw FormatError("sfz: unknown directive" + (shown ? " '" + word + "'" : std::string()) + where);
        }
    }

    void opcode(const std::string &s, size_t &i, int &line, const std::string &path) {
        const size_t start = i;
        while (i < s.size() && nameChar(s[i])) ++i;
        // Not repeated in the message: an #include may have named any file.
        if (i == start || i >= s.size() || s[i] != '=') throw FormatError("sfz: expected an opcode" + at(path, line));
        Opcode o;
        o.name = substitute(s.substr(start, i - start), path, line);
        o.file = path;
        o.line = line;
        ++i;
        // The value runs to the end of the line, a comment or a header, or to
        // the space before the next name=; so it may hold spaces.
        size_t end = i;
        while (end < s.size() && s[end] != '\n' && s[end] != '\r' && s[end] != '<' && s.compare(end, 2, "//") != 0 &&
               s.compare(end, 2, "/*") != 0) {
            if (std::isspace(static_cast<unsigned char>(s[end]))) {
                size_t k = end;
                while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
                size_t name = k;
                while (name < s.size() && nameChar(s[name])) ++name;
                if (name > k && name < s.size() && s[name] == '=') break;
                // Each later blank of this run would look at the same name:
                // go on after the run (a long run of blanks stays linear).
                if (k > end) {
                    end = k;
                    continue;
                }
            }
            ++end;
        }
        std::string value = s.substr(i, end - i);
        value.erase(value.find_last_not_of(" \t\r") + 1);
        o.value = substitute(value, path, line);
        i = end;
        set(o);
    }

    void header(const std::string &name, const std::string &path, int line) {
        const Opcode at{"<" + name + ">", "", path, line};
        endCurve();
        if (name == "curve") {
            endRegion();
            level_ = CURVE;
            curveAt_ = at;
            curveOpen_ = true;
            curveIndex_ = -1;
            curvePoints_.clear();
        } else if (name == "region") {
            endRegion();
            inRegion_ = true;
            regionAt_ = at;
            level_ = REGION;
            region_.clear();
        } else if (name == "group") {
            endRegion();
            ++groupHeaders_;
            level_ = GROUP;
            leave(group_);
        } else if (name == "master") {
            endRegion();
            level_ = MASTER;
            leave(master_), leave(group_);
        } else if (name == "global") {
            endRegion();
            level_ = GLOBAL;
            leave(global_), leave(master_), leave(group_);
        } else if (name == "control") {
            endRegion();
            level_ = CONTROL;
        } else {
            endRegion();
            // Named only when it looks like a header: the text may be any
            // file an #include named.
            const bool shown = !name.empty() && name.size() <= 32 &&
                               std::all_of(name.begin(), name.end(), [](char c) {
                                   return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                               });
            report(shown ? "header '<" + name + ">'" : std::string("header"), at);
            level_ = IGNORED;
        }
    }

    void set(const Opcode &o) {
        switch (level_) {
        case CONTROL: control(o); break;
        case CURVE: {
            int n = 0;
            if (o.name == "curve_index")
                curveIndex_ = integer(o);
            else if (numbered(o.name, "v", 127, &n))
                curvePoints_[n] = number(o);
            else
                report("opcode '" + o.name + "'", o);
            break;
        }
        case GLOBAL: global_.set(o); break;
        case MASTER: master_.set(o); break;
        case GROUP: group_.set(o); break;
        case REGION: region_[o.name] = o; break;
        case IGNORED: break;
        }
    }

    // <control>: where samples are, how incoming notes are shifted, and
    // the controllers' first values and names.
    void control(const Opcode &o) {
        int n = 0;
        if (o.name == "default_path") {
            defaultPath_ = o.value;
        } else if (o.name == "note_offset") {
            noteOffset_ = std::clamp(integer(o), -127, 127);
        } else if (o.name == "octave_offset") {
            octaveOffset_ = std::clamp(integer(o), -10, 10);
        } else if (numbered(o.name, "set_cc", 511, &n)) {
            data_.initialControllers[n] = std::clamp(number(o), 0.0, 127.0) / 127.0;
        } else if (numbered(o.name, "set_hdcc", 511, &n)) {
            data_.initialControllers[n] = std::clamp(number(o), 0.0, 1.0);
        } else if (numbered(o.name, "label_cc", 511, &n)) {
            data_.controllerLabels[n] = o.value;
        } else {
            report("opcode '" + o.name + "'", o);
        }
    }

    // A <curve>: the given points, straight lines between them; v0 is 0
    // and v127 is 1 unless given.
    void endCurve() {
        if (!curveOpen_) return;
        curveOpen_ = false;
        if (curveIndex_ < 0) {
            report("<curve> without 'curve_index' is", curveAt_);
            return;
        }
        curvePoints_.emplace(0, 0.0);
        curvePoints_.emplace(127, 1.0);
        data_.curves[curveIndex_] = interpolate(curvePoints_);
    }

    // 128 values through the points, straight between them.
    static std::vector<double> interpolate(const std::map<int, double> &points) {
        std::vector<double> v(128);
        for (int x = 0; x < 128; ++x) {
            auto above = points.lower_bound(x);
            if (above == points.end()) {
                v[x] = std::prev(above)->second;
            } else if (above->first == x || above == points.begin()) {
                v[x] = above->second;
            } else {
                auto below = std::prev(above);
                v[x] = below->second + (above->second - below->second) * (x - below->first) / (above->first - below->first);
            }
        }
        return v;
    }

    void report(const std::string &what, const Opcode &at) {
        if (!reported_.insert(what + "\n" + at.file).second) return;
        const std::string line = "sfz: " + what + " not supported, ignored (" + at.where() + ")";
        if (warn_)
            warn_(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    // A level ends: what no region took of it is reported all the same.
    template <typename Level>
    void leave(Level &level) {
        for (const std::string &name : level.pending) report("opcode '" + name + "'", level.unknown.at(name));
        level.clear();
    }

    void endRegion() {
        if (!inRegion_) return;
        inRegion_ = false;
        Opcodes all = global_.known;
        for (const Opcodes *level : {&master_.known, &group_.known, &region_}) {
            // A key names the whole range: it replaces the ranges of the
            // levels above (a centre given there stays, as pitch_keycenter
            // wins over key).
            if (level->count("key"))
                for (const char *name : {"lokey", "hikey"}) all.erase(name);
            for (const auto &o : *level) all[o.first] = o.second;
        }
        // Inherited opcodes the engine has no place for, nearest level first,
        // as far as they still have a report to make.
        std::vector<std::pair<Inherited *, std::string>> reporting;
        Inherited *const levels[] = {&group_, &master_, &global_};
        for (Inherited *level : levels)
            for (const std::string &name : level->pending) {
                if (region_.count(name)) continue;
                Inherited *nearest = nullptr;
                for (Inherited *l : levels)
                    if (nearest == nullptr && l->unknown.count(name)) nearest = l;
                if (nearest != level) continue;
                all[name] = level->unknown.at(name);
                reporting.emplace_back(level, name);
            }

        Region r;
        r.where = regionAt_.where();
        ZoneData &z = r.zone;
        z.amp.set = true;  // the format's envelope: instant attack, full sustain, 1 ms release
        z.amp.release = 0.001;
        // Older spellings.
        for (const auto &alias : {std::make_pair("loopstart", "loop_start"), std::make_pair("loopend", "loop_end"),
                                  std::make_pair("loopmode", "loop_mode")})
            if (all.count(alias.first) && !all.count(alias.second)) {
                Opcode o = all[alias.first];
                o.name = alias.second;
                all[alias.second] = o;
            }
        const auto &table = opcodeTable();
        // pitch_keycenter wins over key whatever the order.
        if (all.count("key")) table.at("key")(z, all["key"]);
        for (const auto &entry : all) {
            const Opcode &o = entry.second;
            if (o.name == "key") continue;
            auto it = table.find(o.name);
            int cc = 0;
            if (it != table.end())
                it->second(z, o);
            else if (numbered(o.name, "cutoff_oncc", 127, &cc))
                data_.cutoffControls[cc] = std::clamp(number(o), -9600.0, 9600.0);
            else if (!structural(o.name))
                report("opcode '" + o.name + "'", o);
        }
        for (const auto &done : reporting) done.first->pending.erase(done.second);
        if (all.count("loop_end") && !all.count("loop_mode") && !all.count("loopmode")) z.loopMode = LoopMode::CONTINUOUS;
        if (all.count("group")) r.group = integer(all["group"]);
        if (all.count("off_by")) r.offBy = integer(all["off_by"]);
        loadTime(r, all);

        auto sample = all.find("sample");
        if (sample == all.end()) {
            report("region without 'sample' is", regionAt_);
            return;
        }
        if (!sample->second.value.empty() && sample->second.value[0] == '*') {
            // One generated sample per kind and centre: a tone's cycle sounds at its region's centre.
            const std::string key = sample->second.value + "\n" + std::to_string(z.rootKey);
            auto made = samples_.find(key);
            if (made == samples_.end()) {
                SampleData s;
                s.name = sample->second.value;
                if (!generate(s.name, z.rootKey, s.sound)) {
                    report("generated sample '" + sample->second.value + "'", sample->second);
                    return;
                }
                data_.samples.push_back(std::move(s));
                made = samples_.emplace(key, data_.samples.size() - 1).first;
                sampleAt_.push_back(sample->second);
            }
            z.sample = made->second;
            // A generator sounds while the note is held, whatever the region's loop opcodes say.
            const SoundData &sound = data_.samples[z.sample].sound;
            z.offset = z.end = 0;
            z.loopStart = 0;
            z.loopEnd = static_cast<uint32_t>(sound.samples.size());
            if (z.loopMode != LoopMode::SUSTAIN) z.loopMode = LoopMode::CONTINUOUS;
            r.work = SampleWork();
            r.work.generated = true;
            regions_.push_back(r);
            return;
        }
        std::string folder = joinPath(root_, defaultPath_);
        if (!folder.empty() && folder.back() != '/') folder += '/';
        const std::string path = joinPath(folder, sample->second.value);
        auto known = samples_.find(path);
        if (known == samples_.end()) {
            SampleData s;
            s.name = path;
            data_.samples.push_back(s);
            known = samples_.emplace(path, data_.samples.size() - 1).first;
            sampleAt_.push_back(sample->second);
        }
        z.sample = known->second;
        regions_.push_back(r);
    }

    // The region's opcodes that act once its sample is read or that split
    // it into zones; and the incoming notes' shift, which moves every key.
    void loadTime(Region &r, Opcodes &all) {
        ZoneData &z = r.zone;
        SampleWork &w = r.work;
        w.loopStartGiven = all.count("loop_start") != 0;
        w.loopEndGiven = all.count("loop_end") != 0;
        w.loopModeGiven = all.count("loop_mode") != 0;
        if (all.count("loop_crossfade")) w.crossfade = std::clamp(number(all["loop_crossfade"]), 0.0, 100.0);
        if (all.count("direction")) {
            const Opcode &o = all["direction"];
            if (o.value != "forward" && o.value != "reverse") badValue(o, "forward or reverse");
            w.reverse = o.value == "reverse";
        }
        if (all.count("count")) w.count = frame(all["count"]);
        if (all.count("amp_keytrack")) r.ampKeytrack = std::clamp(number(all["amp_keytrack"]), -96.0, 12.0);
        if (all.count("amp_keycenter")) r.ampKeycenter = note(all["amp_keycenter"]);
        if (all.count("xf_velcurve")) {
            const Opcode &o = all["xf_velcurve"];
            if (o.value != "gain" && o.value != "power") badValue(o, "gain or power");
            r.xfVelCurve = o.value == "gain" ? XF_GAIN : XF_POWER;
        }
        for (const auto &entry : all) {
            int n = 0;
            if (numbered(entry.first, "amp_velcurve_", 127, &n))
                r.velCurve[n] = std::clamp(number(entry.second), 0.0, 1.0);
        }
        // Controller windows, one per controller whatever mix of MIDI and fine values sets it.
        std::map<int, ControllerWindow> windows;
        for (const auto &entry : all) {
            int n = 0;
            const bool fine = numbered(entry.first, "lohdcc", 127, &n) || numbered(entry.first, "hihdcc", 127, &n);
            if (!fine && !numbered(entry.first, "locc", 127, &n) && !numbered(entry.first, "hicc", 127, &n)) continue;
            const double v = fine ? std::clamp(number(entry.second), 0.0, 1.0) : std::clamp(number(entry.second), 0.0, 127.0) / 127.0;
            ControllerWindow &window = windows[n];
            window.controller = n;
            (entry.first[0] == 'l' ? window.lo : window.hi) = v;
        }
        for (const auto &window : windows)
            if (window.second.lo > 0.0 || window.second.hi < 1.0) z.rules.controllers.push_back(window.second);
        bool amplitudes = false;
        for (const auto &entry : all) {
            ControllerModulation m;
            if (!modulation(entry.first, &m.controller, &m.target)) continue;
            const double limit = m.target == Modulated::VOLUME           ? 144.0
                                 : m.target == Modulated::PITCH          ? 9600.0
                                 : m.target == Modulated::OFFSET         ? 4294967295.0
                                 : m.target == Modulated::PITCH_LFO_DEPTH ? 1200.0
                                 : m.target == Modulated::AMP_LFO_DEPTH  ? 40.0
                                 : m.target == Modulated::PITCH_LFO_RATE || m.target == Modulated::AMP_LFO_RATE ? 100.0
                                 : m.target >= Modulated::AMPEG_DELAY    ? 100.0
                                                                         : 200.0;
            m.depth = std::clamp(number(entry.second), -limit, limit);
            amplitudes = amplitudes || m.target == Modulated::AMPLITUDE;
            z.rules.modulations.push_back(m);
        }
        controlledLfos(z, all);
        controllerFades(z, all);
        timedEnvelopes(z, all);
        if (group_.known.count("polyphony") && !region_.count("polyphony")) {
            // A <group>'s limit is shared by its regions.
            z.rules.polyphonyGroup = groupHeaders_;
            z.rules.groupPolyphony = z.polyphony;
        }
        if (amplitudes && all.count("amplitude")) {
            // The amplitude is where the controllers' amplitude starts: the
            // player applies it, not the zone's gain.
            const double a = std::max(0.0, number(all["amplitude"])) / 100.0;
            z.rules.amplitude = a;
            z.gain = a > 0.0 ? z.gain / a : all.count("volume") ? std::pow(10.0, number(all["volume"]) / 20.0) : 1.0;
        }
        const int shift = noteOffset_ + 12 * octaveOffset_;
        if (shift != 0) {
            z.keys.lo -= shift, z.keys.hi -= shift;
            z.keys.fadeInLo -= shift, z.keys.fadeInHi -= shift;
            z.keys.fadeOutLo -= shift, z.keys.fadeOutHi -= shift;
            z.rootKey -= shift;
            r.ampKeycenter -= shift;
            for (int *k : {&z.rules.switchLo, &z.rules.switchHi, &z.rules.switchLast, &z.rules.switchLastHi, &z.rules.switchDown,
                           &z.rules.switchUp, &z.rules.switchPrevious})
                if (*k >= 0) *k = std::max(0, *k - shift);
        }
        if (all.count("sw_default")) data_.switchDefault = std::max(0, note(all["sw_default"]) - shift);
    }

    // xfin_loccN .. xfout_hiccN: one fade per controller, values 0..1.
    static void controllerFades(ZoneData &z, Opcodes &all) {
        std::map<int, ControllerFade> fades;
        for (const auto &entry : all) {
            int n = 0;
            double ControllerFade::*end = nullptr;
            if (numbered(entry.first, "xfin_locc", 127, &n)) end = &ControllerFade::inLo;
            else if (numbered(entry.first, "xfin_hicc", 127, &n)) end = &ControllerFade::inHi;
            else if (numbered(entry.first, "xfout_locc", 127, &n)) end = &ControllerFade::outLo;
            else if (numbered(entry.first, "xfout_hicc", 127, &n)) end = &ControllerFade::outHi;
            else continue;
            ControllerFade &f = fades[n];
            f.controller = n;
            f.*end = std::clamp(number(entry.second), 0.0, 127.0) / 127.0;
        }
        for (const auto &f : fades) z.rules.fades.push_back(f.second);
    }

    // The volume envelope's times that controllers and velocity lengthen
    // are built at the longest they reach; the pitch envelope's depth
    // that velocity moves at the largest. A pitch envelope is 0 deep and
    // falls back to 0 unless its depth and sustain are given.
    static void timedEnvelopes(ZoneData &z, Opcodes &all) {
        NoteOnRules &r = z.rules;
        if (z.pitch.set || r.pitchVel2Depth != 0.0) {
            if (!all.count("pitcheg_depth")) z.pitch.depth = 0.0;
            if (!all.count("pitcheg_sustain")) z.pitch.sustain = 0.0;
        }
        if (r.pitchVel2Depth != 0.0) {
            r.pitchEnvDepth = z.pitch.depth * 100.0;
            const double top = r.pitchEnvDepth + r.pitchVel2Depth;
            r.pitchBuiltDepth = std::fabs(top) > std::fabs(r.pitchEnvDepth) ? top : r.pitchEnvDepth;
            z.pitch.set = true;
            z.pitch.depth = r.pitchBuiltDepth / 100.0;
            if (r.pitchBuiltDepth == 0.0) r.pitchVel2Depth = 0.0;
        }
        double *const times[ENV_TIMES] = {&z.amp.delay, &z.amp.attack, &z.amp.hold, &z.amp.decay, &z.amp.release};
        double longest[ENV_TIMES];
        bool timed = false;
        for (int i = 0; i < ENV_TIMES; ++i) {
            r.ampTimes[i] = r.ampBuilt[i] = *times[i];
            longest[i] = *times[i] + std::max(0.0, r.ampVel2[i]);
            timed = timed || r.ampVel2[i] != 0.0;
        }
        for (const ControllerModulation &m : r.modulations)
            if (m.target >= Modulated::AMPEG_DELAY) {
                longest[static_cast<int>(m.target) - static_cast<int>(Modulated::AMPEG_DELAY)] += std::max(0.0, m.depth);
                timed = true;
            }
        if (timed) {
            r.ampTimed = true;
            for (int i = 0; i < ENV_TIMES; ++i) *times[i] = r.ampBuilt[i] = std::min(100.0, longest[i]);
        }
        // A one-shot's release only holds its sound (the builder's): none
        // to speed up, and off_mode=time cuts it as fast does.
        if (z.loopMode == LoopMode::ONE_SHOT) r.ampBuilt[ENV_RELEASE] = 0.0;
    }

    // LFOs that controllers move are built at the most the controllers
    // reach (depths: the zone's and every controller's at its top, rates:
    // the zone's, else the controllers' top); a voice plays its share.
    static void controlledLfos(ZoneData &z, Opcodes &all) {
        double pitchDepth = 0.0, pitchRate = 0.0, ampDepth = 0.0, ampRate = 0.0;
        bool pitch = false, amp = false;
        for (const ControllerModulation &m : z.rules.modulations) {
            if (m.target == Modulated::PITCH_LFO_DEPTH) pitchDepth += std::fabs(m.depth), pitch = true;
            if (m.target == Modulated::PITCH_LFO_RATE) pitchRate += std::max(0.0, m.depth), pitch = true;
            if (m.target == Modulated::AMP_LFO_DEPTH) ampDepth += std::fabs(m.depth), amp = true;
            if (m.target == Modulated::AMP_LFO_RATE) ampRate += std::max(0.0, m.depth), amp = true;
        }
        NoteOnRules &r = z.rules;
        if (pitch) {
            r.pitchLfoDepth = z.pitchLfo.set ? z.pitchLfo.depth * 100.0 : 0.0;
            r.pitchLfoRate = z.pitchLfo.freq;
            r.pitchLfoBuiltDepth = std::fabs(r.pitchLfoDepth) + pitchDepth;
            r.pitchLfoBuiltRate = r.pitchLfoRate > 0.0 ? r.pitchLfoRate : pitchRate;
            z.pitchLfo.set = true;
            z.pitchLfo.depth = r.pitchLfoBuiltDepth / 100.0;
            z.pitchLfo.freq = r.pitchLfoBuiltRate;
        }
        if (amp) {
            r.ampLfoDepth = all.count("amplfo_depth") ? number(all["amplfo_depth"]) : 0.0;
            r.ampLfoRate = z.ampLfo.freq;
            r.ampLfoBuiltDepth = std::fabs(r.ampLfoDepth) + ampDepth;
            r.ampLfoBuiltRate = r.ampLfoRate > 0.0 ? r.ampLfoRate : ampRate;
            z.ampLfo.set = true;
            z.ampLfo.depth = swingOfDecibels(r.ampLfoBuiltDepth);
            z.ampLfo.freq = r.ampLfoBuiltRate;
        }
    }

    void emit(const Region &r) {
        std::vector<ZoneData> zones = {r.zone};
        if (r.ampKeytrack != 0.0) zones = perKey(r.zone, r);
        const Window &v = r.zone.velocities;
        const bool velocityFades = v.fadeInHi > v.fadeInLo || v.fadeOutHi > v.fadeOutLo;
        if (!r.velCurve.empty() || (r.xfVelCurve != XF_ENGINE && velocityFades)) {
            std::vector<ZoneData> banded;
            for (const ZoneData &z : zones)
                for (const ZoneData &b : velocityBands(z, r)) banded.push_back(b);
            zones.swap(banded);
        }
        if (zones.size() > 1) {
            splitZones_ += zones.size();
            if (splitZones_ > MAX_SPLIT_ZONES)
                throw FormatError("sfz: key tracking of the level and velocity curves make more than 262144 zones (" +
                                  r.where + ")");
        }
        for (const ZoneData &z : zones) {
            data_.zones.push_back(z);
            work_.push_back(r.work);
        }
    }

    // amp_keytrack: one zone per key at its own level. The key fades are
    // taken into the level too (a window of one key has no room for them).
    static std::vector<ZoneData> perKey(const ZoneData &z, const Region &r) {
        std::vector<ZoneData> out;
        const Window &k = z.keys;
        for (int key = std::max(0, k.lo); key <= std::min(127, k.hi); ++key) {
            ZoneData one = z;
            one.keys = Window();
            one.keys.lo = one.keys.hi = key;
            double fade = 1.0;
            if (k.fadeInHi > k.fadeInLo) fade *= smoothstep((key - k.fadeInLo) / (k.fadeInHi - k.fadeInLo));
            if (k.fadeOutHi > k.fadeOutLo) fade *= smoothstep((k.fadeOutHi - key) / (k.fadeOutHi - k.fadeOutLo));
            one.gain *= fade * std::pow(10.0, r.ampKeytrack * (key - r.ampKeycenter) / 20.0);
            out.push_back(one);
        }
        return out;
    }

    // The level at velocity v (MIDI units) that the region's curve and
    // velocity crossfades make, before the zone's gain.
    static double velocityLevel(const ZoneData &z, const Region &r, int v) {
        const double track = std::clamp(z.velocityTrack, 0.0, 1.0);
        double response = v / 127.0;
        if (!r.velCurve.empty()) {
            std::map<int, double> points = r.velCurve;
            points.emplace(0, 0.0);
            points.emplace(127, 1.0);
            response = interpolate(points)[static_cast<size_t>(v)];
        }
        double level = 1.0 - track + track * response;
        if (r.xfVelCurve != XF_ENGINE) {
            const Window &w = z.velocities;
            auto shape = [&](double x) {
                x = std::clamp(x, 0.0, 1.0);
                return r.xfVelCurve == XF_GAIN ? x : std::sqrt(x);
            };
            if (w.fadeInHi > w.fadeInLo) level *= shape((v - w.fadeInLo) / (w.fadeInHi - w.fadeInLo));
            if (w.fadeOutHi > w.fadeOutLo) level *= shape((w.fadeOutHi - v) / (w.fadeOutHi - w.fadeOutLo));
        }
        return level;
    }

    // The engine scales a zone's level by gain x (1 - a + a x velocity):
    // a straight line through full gain at the top velocity, with a from
    // 0 to 1. A curve becomes one zone for each stretch of velocities on
    // which it is such a line, and one zone per velocity where it is not,
    // so that every MIDI velocity plays at the curve's level.
    static std::vector<ZoneData> velocityBands(const ZoneData &z, const Region &r) {
        std::vector<ZoneData> out;
        const int lo = std::max(0, z.velocities.lo), hi = std::min(127, z.velocities.hi);
        if (lo > hi) return out;
        std::vector<double> level(128, 0.0);
        for (int v = lo; v <= hi; ++v) level[static_cast<size_t>(v)] = velocityLevel(z, r, v);
        // Gain and amount for the line through velocities a and b; false if the engine cannot play it.
        auto line = [&](int a, int b, double &gain, double &amount) {
            const double la = level[static_cast<size_t>(a)], lb = level[static_cast<size_t>(b)];
            if (a == b) {
                gain = la, amount = 0.0;
                return true;
            }
            const double slope = (lb - la) / ((b - a) / 127.0), base = la - slope * a / 127.0;
            const double eps = 1e-9;
            if (slope < -eps || base < -eps) return false;
            for (int v = a; v <= b; ++v)
                if (std::fabs(base + slope * v / 127.0 - level[static_cast<size_t>(v)]) > eps) return false;
            gain = base + slope;
            amount = gain > 0.0 ? std::clamp(slope / gain, 0.0, 1.0) : 0.0;
            return true;
        };
        for (int a = lo; a <= hi;) {
            int b = a;
            double gain = 0.0, amount = 0.0, g = 0.0, m = 0.0;
            line(a, a, gain, amount);
            while (b < hi && line(a, b + 1, g, m)) ++b, gain = g, amount = m;
            ZoneData band = z;
            band.velocities = Window();
            band.velocities.lo = a;
            band.velocities.hi = b;
            band.gain = z.gain * gain;
            band.velocityTrack = amount;
            out.push_back(band);
            a = b + 1;
        }
        return out;
    }

    // A region cuts off the regions whose group its off_by names. The
    // engine's groups are mutual: every group linked by off_by becomes one.
    void assignChokeGroups() {
        std::map<int, int> parent;
        // The root of g's set. Every group on the way is pointed at the root
        // directly (which root a set has stays as the links made it), so
        // long chains of off_by cost no more than short ones.
        auto find = [&](int g) {
            int root = g;
            for (auto it = parent.find(root); it != parent.end() && it->second != root; it = parent.find(root))
                root = it->second;
            while (g != root) {
                int &up = parent[g];
                g = up, up = root;
            }
            return root;
        };
        for (const Region &r : regions_)
            if (r.offBy != 0) {
                parent.emplace(r.group, r.group);
                parent.emplace(r.offBy, r.offBy);
                parent[find(r.group)] = find(r.offBy);
            }
        // The groups go to the layer that plays the instrument too: it
        // chokes exactly, one way and never the layers of the note that
        // chokes, where the mutex groups serve those that start the bank.
        int index = 0;
        for (Region &r : regions_) {
            r.zone.rules.region = index++;
            r.zone.rules.group = r.group;
            r.zone.rules.offBy = r.offBy;
            if (r.group != 0 && parent.count(r.group)) r.zone.mutexGroup = find(r.group);
            emit(r);
        }
    }

public:
    // Where each sample was first named, for messages.
    const std::vector<Opcode> &sampleSources() const { return sampleAt_; }

private:
    std::vector<Opcode> sampleAt_;
    std::vector<SampleWork> work_;
    enum Level { CONTROL, GLOBAL, MASTER, GROUP, REGION, CURVE, IGNORED };
    int noteOffset_ = 0, octaveOffset_ = 0;
    int groupHeaders_ = 0;
    size_t splitZones_ = 0;
    bool curveOpen_ = false;
    int curveIndex_ = -1;
    std::map<int, double> curvePoints_;
    Opcode curveAt_;
    std::string root_;
    Warn warn_;
    std::map<std::string, std::string, std::less<>> defines_;
    std::set<size_t, std::greater<>> lengths_;  // of the defined names
    uint64_t textBytes_ = 0, expandedBytes_ = 0;
    int includes_ = 0;
    std::string defaultPath_;
    Level level_ = GLOBAL;
    bool inRegion_ = false;
    Opcode regionAt_;  // the open region's header
    // One of <global>, <master> and <group>. Every region inherits its
    // opcodes; those the engine has no place for are kept apart, and each
    // makes its report once, so a level with many of them costs its
    // regions nothing after the first.
    struct Inherited {
        Opcodes known, unknown;
        std::set<std::string> pending;  // unknown opcodes not yet reported
        void set(const Opcode &o) {
            if (opcodeTable().count(o.name) || structural(o.name)) {
                known[o.name] = o;
            } else {
                unknown[o.name] = o;
                pending.insert(o.name);
            }
        }
        void clear() { known.clear(), unknown.clear(), pending.clear(); }
    };
    Inherited global_, master_, group_;
    Opcodes region_;
    std::vector<Region> regions_;
    std::map<std::string, size_t> samples_;
    std::set<std::string> reported_;
    InstrumentData data_;
};

}  // namespace

InstrumentData SfzLoader::parse(const std::string &path, const Warn &warn) {
    Parser p(path, warn);
    p.file(path, 0);
    return p.finish();
}

InstrumentData SfzLoader::parseText(const std::string &text, const std::string &path, const Warn &warn) {
    Parser p(path, warn);
    p.text(text, path, 0);
    return p.finish();
}

LoadedBank SfzLoader::load(vokhost::Host &host, const std::string &path, const Options &options) {
    Parser p(path, options.warn);
    p.file(path, 0);
    InstrumentData data = p.finish();
    const std::vector<Opcode> &named = p.sampleSources();
    if (!options.readSound) throw FormatError("sfz: no sound-file reader given");
    const size_t total = data.samples.size();
    for (size_t i = 0; i < total; ++i) {
        if (data.samples[i].sound.channels > 0) continue;  // generated
        try {
            data.samples[i].sound = options.readSound(data.samples[i].name);
        } catch (const std::exception &e) {
            throw FormatError("sfz: cannot read sample '" + named[i].value + "' (" + named[i].where() + "): " + e.what());
        }
        if (options.progress) options.progress(i + 1, 2 * total);
    }
    SampleChanges changes(data);
    for (size_t i = 0; i < data.zones.size(); ++i) changes.apply(data.zones[i], p.sampleWork()[i]);
    Progress building;
    if (options.progress)
        building = [&](size_t done, size_t zones) { options.progress(total + (done * total) / std::max<size_t>(1, zones), 2 * total); };
    return BankBuilder::build(host, std::move(data), "sfz", building);
}

}  // namespace velmora::formats
