// InstrumentData: an instrument as the readers leave it, in plain numbers
// and before any module object exists. Units are musical (MIDI keys and
// velocities, seconds, linear gains), frames count in the sample's own rate.
// BankBuilder turns it into a bank; both formats meet here.
#ifndef VELMORA_FORMATS_INSTRUMENTDATA_H
#define VELMORA_FORMATS_INSTRUMENTDATA_H

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::formats {

// Frames that several instruments of one file play: decoded once, and
// shown by every waveform made of them.
using SharedFrames = std::shared_ptr<std::vector<float>>;

// Audio of one sample: interleaved float frames, in `samples` or, when a
// reader shares them between instruments, in `shared`.
struct SoundData {
    int channels = 0;
    double sampleRate = 0.0;
    std::vector<float> samples;
    SharedFrames shared;  // when set, the frames (and samples stays empty)
    // The loop the file itself stores: its first frame and the frame after
    // its last; equal: none.
    uint32_t loopStart = 0, loopEnd = 0;

    const std::vector<float> &frames() const { return shared != nullptr ? *shared : samples; }
};

// A window over keys or velocities (MIDI units, both ends included) with
// the crossfades at its edges: the gain rises from fadeInLo to fadeInHi and
// falls from fadeOutLo to fadeOutHi. A fade whose ends meet is no fade.
struct Window {
    int lo = 0;
    int hi = 127;
    double fadeInLo = 0.0, fadeInHi = 0.0;
    double fadeOutLo = 127.0, fadeOutHi = 127.0;
};

// How an envelope's decay and release are drawn.
enum class EnvelopeShape {
    STRAIGHT,    // straight in level; the decay is the time to reach the sustain level, the release to reach 0
    DECIBELS,    // SoundFont volume envelope: attack straight in amplitude, decay and release straight in dB,
                 // each the time of a full 100 dB fall; below -100 dB silence
    FULL_SCALE,  // SoundFont modulation envelope: straight, decay and release the times of a fall from 1 to 0
};

// A delay-attack-hold-decay-sustain-release envelope; times in seconds.
struct Adsr {
    bool set = false;
    EnvelopeShape shape = EnvelopeShape::STRAIGHT;
    double delay = 0.0, attack = 0.0, hold = 0.0, decay = 0.0;
    double sustain = 1.0;  // level 0..1
    double release = 0.0;
    double depth = 1.0;    // what the level 1 means where the target is not volume (semitones of pitch)
};

// A sine LFO; depth in semitones (pitch) or as a gain fraction (volume:
// the gain swings between 1 - depth and 1 + depth).
struct Lfo {
    bool set = false;
    double freq = 0.0, depth = 0.0, delay = 0.0;
    bool triangle = false;  // a triangle that starts at 0 rising (SoundFont) instead of the sine
    double offset = 0.0;    // added to the wave once the delay is over (volume: to the gain fraction)
};

// The volume LFO's depth for a swing of +-dB: its highest and lowest gain
// lie 2 x dB apart.
inline double swingOfDecibels(double dB) { return std::tanh(std::fabs(dB) * 0.05 * 2.302585092994046); }

// A resonant filter the zone's voices play through (the module's StFilter):
// cutoff moved in cents by velocity, key, its own envelope (filterEnv,
// level 0..1) and LFO (filterLfo, -1..1).
struct Filter {
    bool set = false;
    int type = 0;              // an StFilter type: 0 lpf_2p, 1 lpf_4p, 2 hpf_2p, 3 hpf_4p, 4 bpf_2p, 5 brf_2p, 6 lpf_1p, 7 hpf_1p
    double cutoff = 20000.0;   // Hz
    double resonance = 0.0;    // dB of the peak above the pass band
    double velTrack = 0.0;     // cents at full velocity, in proportion below
    double keyTrack = 0.0;     // cents per key away from keyCenter
    double keyCenter = 60.0;
    double envDepth = 0.0;     // cents at envelope level 1
    double lfoDepth = 0.0;     // cents at LFO value 1
};

enum class LoopMode { NONE, ONE_SHOT, CONTINUOUS, SUSTAIN };

// What starts a zone: a note-on (ATTACK; FIRST only when no other key is
// down, LEGATO only when one is), the note's end (RELEASE: the key up, or
// the pedal up that ends a held note) or the key going up whatever the
// pedals (RELEASE_KEY).
enum class Trigger { ATTACK, RELEASE, FIRST, LEGATO, RELEASE_KEY };
// How a zone's voices end when a choke or a note limit cuts them: at once
// with the engine's short fade, through their release, or through their
// release played in NoteOnRules::offTime.
enum class OffMode { FAST, NORMAL, TIME };

// A controller's window, values 0..1 (MIDI value / 127), both ends included.
struct ControllerWindow {
    int controller = 0;
    double lo = 0.0, hi = 1.0;
};

// What a controller moves in a playing zone, and by how much at its top
// value: VOLUME in dB, AMPLITUDE in % (added to the zone's amplitude), PAN
// in % (-100 left .. 100 right), PITCH in cents; OFFSET (frames later the
// zone starts) at the note-on only; the LFOs' depths (pitch in cents,
// volume in dB) and rates (Hz), added to the zone's own; the volume
// envelope's delay, attack, hold, decay and release (seconds added) at the
// note-on only.
enum class Modulated {
    VOLUME, AMPLITUDE, PAN, PITCH, OFFSET, PITCH_LFO_DEPTH, PITCH_LFO_RATE, AMP_LFO_DEPTH, AMP_LFO_RATE,
    AMPEG_DELAY, AMPEG_ATTACK, AMPEG_HOLD, AMPEG_DECAY, AMPEG_RELEASE
};
struct ControllerModulation {
    int controller = 0;
    Modulated target = Modulated::VOLUME;
    double depth = 0.0;
};

// A controller's crossfade, values 0..1: the gain rises from inLo to inHi
// and falls from outLo to outHi. A fade whose ends meet is a step.
struct ControllerFade {
    int controller = 0;
    double inLo = 0.0, inHi = 0.0, outLo = 1.0, outHi = 1.0;
};

// The volume envelope's times that a voice takes at its note-on: delay,
// attack, hold, decay, release.
enum EnvelopeTime { ENV_DELAY, ENV_ATTACK, ENV_HOLD, ENV_DECAY, ENV_RELEASE, ENV_TIMES };

// The choices a zone makes when a note starts or ends, beyond its key and
// velocity windows, and what its voices take from the note and the
// controllers while they play. A bank cannot do either: it starts every
// zone its windows admit, at fixed values. The layer that plays the
// instrument does (synth/RegionSelector, synth/RegionPlayer); a zone left
// at the defaults plays whenever its windows admit the note.
struct NoteOnRules {
    int region = 0;            // the region the zone comes from: its zones share one round-robin count
    int seqLength = 1, seqPosition = 1;  // plays on the seqPosition-th of every seqLength notes that reach it
    double randLo = 0.0, randHi = 1.0;   // plays when the note's random number (0..1) lies in [randLo, randHi)
    Trigger trigger = Trigger::ATTACK;
    double rtDecay = 0.0;      // release triggers: dB less per second the note was held
    int switchLo = -1, switchHi = -1;    // the key switches the zone declares (the instrument's are all of them)
    int switchLast = -1, switchLastHi = -1;  // plays when the last key switch pressed lay in this window (one key: hi -1)
    int switchDown = -1, switchUp = -1;  // plays when this key is down (up)
    int switchPrevious = -1;   // plays when the note before was this key
    std::vector<ControllerWindow> controllers;  // plays when each controller lies in its window
    int bendLo = -8192, bendHi = 8192;   // plays when the pitch bend (-8192..8191) lies in the window
    int pressureLo = 0, pressureHi = 127;  // channel aftertouch
    int group = 0, offBy = 0;  // a zone of group offBy starting (for another note) ends this zone's voices; 0: none
    OffMode offMode = OffMode::FAST;
    int notePolyphony = -1;    // voices of one key in the zone's group at once; -1: no limit
    std::vector<ControllerModulation> modulations;
    double amplitude = 1.0;    // the level AMPLITUDE modulations add to (taken out of the zone's gain)
    double pitchVeltrack = 0.0;  // cents at velocity 127
    double ampRandom = 0.0;    // up to this many dB more, drawn per note
    double pitchRandom = 0.0;  // up to this many cents up or down, drawn per note
    double offsetRandom = 0.0;  // up to this many frames later the zone starts, drawn per note
    // The LFOs that controllers move: the zone's own depth (cents, dB) and
    // rate (Hz), and what its LFO is built with (the most the controllers
    // reach); a voice plays a share of the latter.
    double pitchLfoDepth = 0.0, pitchLfoRate = 0.0, pitchLfoBuiltDepth = 0.0, pitchLfoBuiltRate = 0.0;
    double ampLfoDepth = 0.0, ampLfoRate = 0.0, ampLfoBuiltDepth = 0.0, ampLfoBuiltRate = 0.0;
    bool bendRange = false;    // bendUp and bendDown replace the channel's bend range
    double bendUp = 200.0, bendDown = -200.0;  // cents at the bend's top and bottom
    double bendStep = 0.0;     // cents the bend moves in; 0 (or up to 1): smoothly
    // Controller crossfades, live while the voice plays: straight in
    // amplitude (fadePower false) or in power.
    std::vector<ControllerFade> fades;
    bool fadePower = true;
    // The volume envelope's times (s) that controllers (AMPEG_*
    // modulations) and velocity (ampVel2: at velocity 127, in proportion)
    // lengthen at the note-on: the region's own in ampTimes, the zone's
    // envelope built at the longest they reach (ampBuilt), which a voice
    // plays faster.
    bool ampTimed = false;
    double ampTimes[ENV_TIMES] = {}, ampVel2[ENV_TIMES] = {}, ampBuilt[ENV_TIMES] = {};
    // The pitch envelope's depth (cents) and what velocity 127 adds; the
    // zone's is built at pitchBuiltDepth and a voice plays its share.
    double pitchEnvDepth = 0.0, pitchVel2Depth = 0.0, pitchBuiltDepth = 0.0;
    // Plays when the seconds since the channel's last note-on lie in
    // [timerLo, timerHi]; timerHi < 0: no top. Before any note-on the
    // time is endless.
    double timerLo = 0.0, timerHi = -1.0;
    bool previousVelocity = false;  // the velocity window looks at the note before's velocity
    double offTime = 0.006;    // OffMode::TIME: seconds the cut voice's release takes
    // Voices of the zones of one <group> header at once (the newest kept); -1: no limit.
    int polyphonyGroup = 0, groupPolyphony = -1;
    // A region whose start delay is drawn per note is one zone per delay:
    // each note plays the delaySlot-th of the region's delaySlots, drawn.
    int delaySlot = 0, delaySlots = 1;

    // Anything beyond the defaults (a group alone is not).
    bool choose() const {
        return offBy != 0 || seqLength > 1 || randLo > 0.0 || randHi < 1.0 || trigger != Trigger::ATTACK || switchLo >= 0 ||
               switchHi >= 0 || switchLast >= 0 || switchLastHi >= 0 || switchDown >= 0 || switchUp >= 0 || switchPrevious >= 0 ||
               !controllers.empty() || bendLo > -8192 || bendHi < 8192 || pressureLo > 0 || pressureHi < 127 ||
               offMode != OffMode::FAST || notePolyphony > 0 || !modulations.empty() || pitchVeltrack != 0.0 ||
               ampRandom > 0.0 || pitchRandom > 0.0 || offsetRandom > 0.0 || bendRange || bendStep > 1.0 ||
               !fades.empty() || ampTimed || pitchBuiltDepth != 0.0 || timerLo > 0.0 || timerHi >= 0.0 ||
               previousVelocity || groupPolyphony > 0 || delaySlots > 1;
    }
};

// One zone: which sample plays where, how loud and how.
struct ZoneData {
    size_t sample = 0;         // index into InstrumentData::samples
    Window keys, velocities;
    bool windowed = true;      // false: the zone has no key and velocity windows (its caller picks the zones)
    double rootKey = 60.0;     // key at which the sample plays at its own pitch
    double keyTrack = 1.0;     // semitones of pitch per key away from rootKey (1 = normal)
    double tune = 0.0;         // semitones added to every key's pitch
    double gain = 1.0;         // linear
    double velocityTrack = 1.0;  // 0: velocity does not change the level, 1: level follows velocity
    double pan = 0.0;          // -1 left .. 1 right
    uint32_t offset = 0;       // first frame played
    uint32_t end = 0;          // frame after the last one played; 0: the sample's end
    LoopMode loopMode = LoopMode::NONE;
    uint32_t loopStart = 0;    // first frame of the loop
    uint32_t loopEnd = 0;      // frame after the loop's last frame; equal to loopStart: no loop points
    uint32_t loopCount = 0;    // CONTINUOUS: plays of the loop before the rest of the sample; 0: until the note ends
    Adsr amp, pitch;
    Lfo ampLfo, pitchLfo;
    Filter filter;
    Adsr filterEnv;            // level 0..1; the filter's envDepth scales it
    Lfo filterLfo;             // depth unused: the filter's lfoDepth scales it
    int mutexGroup = -1;       // zones of one group cut each other off; -1: none
    int polyphony = -1;        // voices of this zone at once; -1: no limit
    double reverbSend = 0.0;   // fraction 0..1 of the zone's sound sent to the reverb
    double chorusSend = 0.0;   // and to the chorus
    double delay = 0.0;        // seconds between the note-on and the zone's sound
    NoteOnRules rules;
    // Plays nothing (one frame at level 0): started with the zones of its
    // note, it stops the earlier notes of its mutex group that none of
    // them would stop.
    bool silencer = false;
};

// What the layer that plays an instrument (the MIDI synth) applies beyond
// the zones: a SoundFont preset's velocity curve and its channel pan law.
struct PlayingCurves {
    // 128 gains, one per note-on velocity, on top of the zones' own straight
    // velocity line; empty: none.
    std::vector<double> velocityGain;
    // CC10 places a centred sound with the constant-power law (the
    // SoundFont one) instead of the engine's straight one.
    bool constantPowerPan = false;
    // With constantPowerPan, for zones that are not all centred and mono:
    // by CC10 value (128 each), the engine's pan and a gain on the channel
    // volume that give each side the power the zones' own pans, moved by
    // the controller, give it. Empty: the law of a centred mono sound.
    std::vector<double> panByValue, panGain;
    // Vibrato in cents: the zones' own depth, and what the modulation wheel
    // (CC1) and channel pressure add at their top values; the zones' pitch
    // LFO is built at the sum of the three and the synth plays its share.
    // Wheel and pressure both 0: the synth leaves the LFO alone.
    double vibrato = 0.0, wheelVibrato = 0.0, pressureVibrato = 0.0;
    // What CC91 and CC93 at 127 add to the channel's reverb and chorus
    // sends (fractions 0..1); below 0: the synth's own depth.
    double reverbDepth = -1.0, chorusDepth = -1.0;
    // Modulators of the channel's controllers, channel pressure and the
    // pitch wheel on the level and the cutoff, which all the preset's zones
    // share: the synth evaluates them from the channel's values, for the
    // notes that start and those already sounding. Source words as the
    // SoundFont format has them (Sf2Modulators::shape); amount in cB of
    // attenuation or cents of cutoff; absolute: the transform that takes
    // the magnitude.
    struct ControllerModulator {
        uint16_t source = 0, amountSource = 0;
        double amount = 0.0;
        bool absolute = false;
        bool cutoff = false;  // else attenuation
    };
    std::vector<ControllerModulator> controllerModulators;
};

struct SampleData {
    std::string name;   // file path or sample name, for messages
    SoundData sound;
};

struct InstrumentData {
    std::string name;
    std::vector<SampleData> samples;
    std::vector<ZoneData> zones;
    // Curves the file defines by number (SFZ <curve>): 128 values, one for
    // each controller or velocity value, for the controls that name them.
    std::map<int, std::vector<double>> curves;
    // Controller values before any message arrives (0..1) and the names a
    // file gives controllers, by controller number.
    std::map<int, double> initialControllers;
    std::map<int, std::string> controllerLabels;
    // Controllers that move the cutoff of the instrument's filters (SFZ
    // cutoff_onccN): cents at the controller's value 127, in proportion
    // below. One depth per controller for the whole instrument.
    std::map<int, double> cutoffControls;
    // The key switch in force before any is pressed; -1: none.
    int switchDefault = -1;

    // Whether some zone makes choices at note-on (NoteOnRules::choose):
    // then the layer that plays the instrument starts its zones itself.
    bool chooses() const {
        for (const ZoneData &z : zones)
            if (z.rules.choose()) return true;
        return false;
    }
    PlayingCurves playing;
};

}  // namespace velmora::formats

#endif
