// MidiSynth: MIDI channel messages played on the module through the script
// API. Each of the 16 channels has a player of its own, so the channel's
// volume (CC7), expression (CC11), pan (CC10), modulation (CC1) and pitch
// bend are that player's live values and reach its sounding and releasing
// notes alike. Notes are tracked by voice key, which is what lets the
// sustain and sostenuto pedals hold them.
//
// The bend is the player's frequency table, each channel's its own, scaled
// by the bent ratio: the voices keep their keys, so a zone's key window
// (measured at the voice's pitch) never carries a bent note out of the zone
// that started it, and the bend is exact in cents between table entries.
//
// After the channels, a reverb and a chorus (EffectsBus): each channel
// sends its sound to them by its reverb (CC91) and chorus (CC93) depth,
// 0 until a message sets them, plus what its program's bank sends of its
// own (MidiInstrument::Sends). As SoundFont players do, a depth of 127 adds
// a fifth of the sound to the send.
//
// handle() and render() allocate nothing, print nothing and do no I/O, so
// a real-time thread may call them; the method lookups happen once, here.
#ifndef VELMORA_SYNTH_MIDISYNTH_H
#define VELMORA_SYNTH_MIDISYNTH_H

#include <atomic>
#include <cstdint>

#include "EffectsBus.h"
#include "formats/MidiFile.h"
#include "MidiInstrument.h"
#include "RegionPlayer.h"
#include "vokhost/Host.h"
#include "vokhost/Invoke.h"

namespace velmora {

class MidiSynth {
public:
    static constexpr int CHANNELS = 16;
    static constexpr int DRUM_CHANNEL = 9;

    struct Options {
        double sampleRate = 48000.0;
        int voicesPerChannel = 32;
        // Output level of one voice playing at full level.
        float gain = 0.25f;
        // The most frames one render() call produces.
        uint32_t maxFrames = 4096;
        bool reverb = true, chorus = true;
        double reverbLevel = Reverb::Settings().level;  // 0..1
        double chorusLevel = Chorus::Settings().level;  // 0..10
        // Starts the random numbers of SFZ random layers: a render with the
        // same seed and events chooses the same zones.
        uint64_t seed = 1;
    };

    // Creates the players, the frequency table and the render buffer
    // through host; throws std::runtime_error when the module lacks what
    // the synth calls.
    MidiSynth(vokhost::Host &host, const Options &options);
    ~MidiSynth();
    MidiSynth(const MidiSynth &) = delete;
    MidiSynth &operator=(const MidiSynth &) = delete;

    // The instrument of a channel (borrowed; it must outlive the synth).
    void setInstrument(int channel, const MidiInstrument *instrument);

    void handle(const MidiMessage &m);
    // Renders frames (at most maxFrames) and returns the interleaved stereo
    // frames, valid until the next call.
    const float *render(uint32_t frames);
    // Releases every held note, pedals or not.
    void releaseAll();
    // Voices still sounding, over all channels.
    int activeVoices();
    // Whether the reverb or the chorus still rings: the sound goes on after
    // the last voice.
    bool effectsRinging() const { return effects_.ringing(); }
    // The output levels of the reverb (0..1) and the chorus (0..10),
    // clamped, reached across the next render() call.
    void setReverbLevel(double level) { effects_.setReverbLevel(level); }
    void setChorusLevel(double level) { effects_.setChorusLevel(level); }

    uint32_t maxFrames() const { return options_.maxFrames; }

    // A program change (or bank select) on a channel whose instrument has
    // presets by bank and program asked for one it lacks: the preset that
    // plays instead (`silent`: none does). The audio thread leaves the last
    // one of each channel; another thread takes them to say so.
    struct Substitution {
        int channel = 0;
        int wantedBank = 0, wantedProgram = 0;
        int playedBank = 0, playedProgram = 0;
        bool silent = false;
    };
    bool takeSubstitution(Substitution &out);

    // For callers that score in finer steps than MIDI's 7-bit values (the
    // Lua song layer). A channel's gain multiplies Options::gain. A live
    // value replaces what its controller set: VOLUME a factor on the level
    // of CC7 at its default of 100, PAN -1..1 (CC10), BEND semitones (pitch
    // bend), VIBRATO the pitch LFO's depth factor (1 as built). A note may
    // start with a pan of its own and take values of its own (VOLUME a
    // plain factor) while its key is held.
    enum class Live { VOLUME, PAN, BEND, VIBRATO };
    void setChannelGain(int channel, float gain);
    void setLive(int channel, Live what, float value);
    void noteOn(int channel, int note, int velocity, float pan);
    void setNoteLive(int channel, int note, Live what, float value);

private:
    struct Methods {
        vokhost::MethodRef startSampleBank, initStartedVoicesByKey, noteOffByKey, allNotesOff, render,
            getNumActiveVoices, setVolume, updateVol, updateAltVolume, updatePan, updateFreq, updateMod;
        // By Live: the player-wide update and the one of a voice key.
        vokhost::MethodRef live[4], liveByKey[4];
    };

    struct Channel {
        VOK_Object *player = nullptr;
        VOK_FloatArray *freqTable = nullptr;  // the player's, bent
        std::atomic<uint64_t> substitution{0};  // the last Substitution, packed; 0: none
        const MidiInstrument *instrument = nullptr;
        const MidiInstrument::Slot *preset = nullptr;  // the program's preset
        VOK_Object *bank = nullptr;  // its bank, once a note found it built (null: not yet)
        const ChannelCurves *curves = nullptr;  // the bank's, if it has its own
        int program = 0;
        int bankMsb = 0;
        int bankLsb = 0;
        int volume = 100;
        float liveVolume = -1.0f;  // a level set in CC7's place (setLive); below 0: CC7's
        int expression = 127;
        int pan = 64;
        int modulation = 0;
        int pressure = 0;  // channel aftertouch
        int bend = 8192;
        int bendSemitones = 2;  // the bend range
        int bendCents = 0;
        int rpnMsb = 127;
        int rpnLsb = 127;
        int reverb = 0;  // CC91
        int chorus = 0;  // CC93
        MidiInstrument::Sends sends;  // the bank's own
        bool sustain = false;
        bool sostenuto = false;
        int32_t key[128] = {};        // voice key of the held note, -1 for one the region player holds, 0 for none
        bool released[128] = {};      // key off came while a pedal held the note
        bool sostenutoHeld[128] = {};
        int brightness = 64;          // CC74
        int harmonics = 64;           // CC71
        uint8_t controllers[128] = {};  // the last value of every controller, for the instrument's own
        // The channel's notes on a bank whose zones the synth chooses.
        RegionPlayer regions;
    };

    void noteOn(Channel &c, int note, int velocity, float pan = 0.0f);
    void noteOff(Channel &c, int note);
    void release(Channel &c, int note);
    void control(Channel &c, int controller, int value);
    void dataEntry(Channel &c, int msb, int lsb);
    void pickBank(Channel &c);
    void takeBank(Channel &c);
    void applyLiveValues(Channel &c);
    // A SoundFont bank's vibrato from CC1 and channel pressure: the share of
    // its pitch LFO's built depth the voices play; below 0: the bank has none.
    static float vibratoLevel(const Channel &c);
    void applyVibrato(Channel &c);
    // The cutoff and resonance offsets of the channel's filters: CC74 and
    // CC71 (64 none) and the instrument's cutoff controllers.
    void applyFilterValues(Channel &c);
    void applyVolumeAndPan(Channel &c);
    // The bank's modulators of controllers, pressure and the wheel, from
    // the channel's values now: on CC11's volume and the filters' offset,
    // again whenever a source they read moves.
    static ControllerCurves::Modulated modulated(const Channel &c);
    void applyExpression(Channel &c);
    void sourceMoved(Channel &c, uint16_t source);
    void pedalUp(Channel &c);
    void prepareVoices(int voices);
    void deleteObjects();
    static float bendOf(const Channel &c);
    void applyBend(Channel &c, float semitones);
    void noteSubstitution(Channel &c, bool drums, int found);
    // A channel's send: the bank's own, and what the controller's value
    // adds at `perValue` (its send at 127; below 0: the synth's default).
    static float sendOf(const MidiInstrument::Sends &sends, float own, int depth, float perValue);

    int32_t callInt(VOK_Object *o, const vokhost::MethodRef &m, VOK_Slot *slots);
    void callFloat(VOK_Object *o, const vokhost::MethodRef &m, float v);

    vokhost::Host &host_;
    Options options_;
    Methods methods_;
    Channel channels_[CHANNELS];
    double keyFrequency_[128] = {};  // the unbent table
    // Any StFilter: the one the channels' filter offsets are set through;
    // null with a module that has none.
    VOK_Object *filterControl_ = nullptr;
    vokhost::MethodRef setPlayerCutoff_{}, setPlayerResonance_{};
    VOK_FloatArray *buffer_ = nullptr;
    VOK_Object *warmUpWaveform_ = nullptr;
    VOK_Object *warmUpZone_ = nullptr;
    EffectsBus effects_;
    uint64_t clock_ = 0;  // frames rendered
};

}  // namespace velmora

#endif
