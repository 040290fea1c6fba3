// RegionPlayer: one channel's notes on a bank that a RegionSelector lays
// out, zone by zone. It decides which zones a note-on, a key going up or a
// note's end starts (round robins, random layers, triggers, key switches,
// controller, bend and aftertouch windows), starts each through the
// player's startSample, remembers the voices it started so that the note's
// end releases them, and makes the chokes (off_by) and per-key limits
// (note_polyphony) that the bank's mutex groups cannot make exactly. The
// voices' own level, pan and pitch carry what the zones take from the note
// (pitch_veltrack, amp_random, pitch_random, rt_decay), from controllers
// while they play (volume_oncc, controller crossfades and the like) and
// from their own bend range; their envelopes' speeds and depths what the
// note-on's controllers and velocity give them (ampeg_*_oncc, ampeg_vel2*,
// pitcheg_vel2depth).
//
// Everything it keeps is sized by attach() and reserve(); the note, key,
// controller and choice calls allocate nothing, print nothing and do no
// I/O, so the synth's audio path may make them.
#ifndef VELMORA_SYNTH_REGIONPLAYER_H
#define VELMORA_SYNTH_REGIONPLAYER_H

#include <cstdint>
#include <vector>

#include "RegionSelector.h"
#include "vokhost/Invoke.h"

namespace velmora {

class RegionPlayer {
public:
    // Looks the player's methods up (std::runtime_error when one is
    // missing) and makes room for the voices of a pool of `voices`. `seed`
    // starts the random numbers of the random layers: the same seed and
    // the same events choose the same zones.
    void attach(VOK_Object *player, int voices, double sampleRate, uint64_t seed);
    // Room for the round-robin counts of a bank of that many regions.
    void reserve(int regions);

    // The bank the channel plays now (null: none that chooses). The counts
    // and the key switch start again; controllers keep what messages set.
    void use(const RegionSelector *selector);
    bool active() const { return selector_ != nullptr; }
    // Whether the note's end is this player's to make.
    bool holds(int note) const { return notes_[note & 0x7F]; }

    // A key goes down; true when it starts a note whose end this player
    // makes (a key switch starts none). now: frames since the synth began.
    bool noteOn(int note, int velocity, uint64_t now);
    // The key goes up, whatever the pedals do with the note.
    void keyUp(int note, uint64_t now);
    // The note ends (its key up, or the pedal that held it): its voices
    // are released and its release zones start.
    void release(int note, uint64_t now);
    void controller(int controller, int value);
    // The bend (0..16383, 8192 at rest) and the pitch in semitones it
    // gives every voice of the channel (the player's).
    void bend(int value, float channelSemitones);
    void pressure(int value);
    // The player stopped every voice: nothing started is remembered.
    void forget();

private:
    enum Event { NOTE_ON, NOTE_END, KEY_UP };
    struct Started {
        int32_t key = 0;  // 0: a free entry
        int note = 0;
        uint32_t serial = 0;  // the event that started it
        int group = 0, offBy = 0;
        formats::OffMode offMode = formats::OffMode::FAST;
        int notePolyphony = -1;
        int polyphonyGroup = 0, groupPolyphony = -1;
        bool held = false;  // a note-off is still to come
        const RegionSelector *selector = nullptr;  // the zone's: the channel may have moved to another bank since
        uint32_t zone = 0;
        int velocity = 0;
        float volume = 1.0f, pitch = 0.0f;  // what the note gave the voice, before controllers and bends
    };

    void start(Event event, int note, int velocity, double heldSeconds);
    bool admits(const RegionSelector::Zone &z, Event event, int velocity) const;
    void startZone(uint32_t index, int note, int velocity, float volume);
    // The voice's level, pan (the zone's added) and pitch in semitones now.
    float volumeOf(const Started &s) const;
    float panOf(const Started &s) const;
    float pitchOf(const Started &s) const;
    void follow(int controller);
    // The shares of their built depth and rate the zone's LFOs play now.
    void setLfos(const Started &s);
    // The zone's gain from its controller crossfades now.
    double fadesOf(const formats::NoteOnRules &r) const;
    // What the note's controllers and velocity make of the zone's envelopes.
    void setEnvelopes(int32_t key, const formats::NoteOnRules &r, int velocity);
    void remember(const Started &s);
    void chokes();
    void limitGroup(int polyphonyGroup, int limit);
    void end(Started &s);
    double nextRandom();

    VOK_Object *player_ = nullptr;
    vokhost::MethodRef startSample_, initStarted_, noteOffByKey_, stopByKey_, volByKey_, panByKey_, freqByKey_,
        sampleOffByKey_, pitchLfoLevelByKey_, pitchLfoSpeedByKey_, ampLfoLevelByKey_, ampLfoSpeedByKey_, attackSpeedByKey_,
        releaseSpeedByKey_, pitchEnvLevelByKey_;
    double sampleRate_ = 48000.0;
    const RegionSelector *selector_ = nullptr;
    std::vector<Started> started_;
    size_t cursor_ = 0;
    std::vector<uint32_t> counts_;
    uint32_t serial_ = 0;
    uint64_t random_ = 0;
    double noteRandom_ = 0.0;
    int lastSwitch_ = -1, previous_ = -1;
    int previousVelocity_ = -1;  // of the note before; -1: none yet
    double sinceNoteOn_ = 1e30;  // seconds from the channel's note-on before to this one (none: endless)
    uint64_t lastNoteOn_ = 0;
    bool noteOnSeen_ = false;
    int othersDown_ = 0;  // keys down besides the note's own, at its note-on
    int keysDown_ = 0;
    bool down_[128] = {};
    bool notes_[128] = {};
    int velocity_[128] = {};
    uint64_t noteStart_[128] = {};
    double controllers_[128] = {};
    bool controllerSet_[128] = {};
    int bend_ = 0, pressure_ = 0;
    float channelBend_ = 0.0f;
};

}  // namespace velmora

#endif
