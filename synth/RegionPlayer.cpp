/*
 * Chooses and starts the zones of one channel's notes and keeps a table of the voices it started,
 * so that later events can find them by voice key. Note-ons, keys coming up and note ends each
 * draw one random number and pass through start(), which tests the selector's zones for that note,
 * starts those that fit and then ends the voices they choke. Controller and bend changes go
 * through the table instead, recomputing the affected values of each entry from the rules of the
 * zone it plays. An entry carries its own selector, so voices of an earlier instrument keep their
 * own rules after use() switches to another. attach() has to come first, since it provides the
 * method references and the table.
 */
#include "RegionPlayer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora {

namespace {

using formats::Trigger;
using vokhost::slot;

// Entries for the voices a pool holds, and more: an entry outlives its
// voice until it is needed again, and held notes keep theirs.
constexpr int ENTRIES_PER_VOICE = 4;

}  // namespace

// Looks the script methods up once, so that playing only invokes them, and gives the table its
// fixed size: 32 voices make 128 entries, and there are never fewer than 16. The later modulo
// steps over the table rely on that size not being zero.
void RegionPlayer::attach(VOK_Object *player, int voices, double sampleRate, uint64_t seed) {
    player_ = player;
    startSample_ = vokhost::requireMethod(player, "startSample", 8);
    initStarted_ = vokhost::requireMethod(player, "initStartedVoicesByKey", 1);
    noteOffByKey_ = vokhost::requireMethod(player, "noteOffByKey", 2);
    stopByKey_ = vokhost::requireMethod(player, "stopVoicesByKey", 1);
    volByKey_ = vokhost::requireMethod(player, "updateVolByKey", 2);
    panByKey_ = vokhost::requireMethod(player, "updatePanByKey", 2);
    freqByKey_ = vokhost::requireMethod(player, "updateFreqByKey", 2);
    sampleOffByKey_ = vokhost::requireMethod(player, "updateSampleOffByKey", 2);
    pitchLfoLevelByKey_ = vokhost::requireMethod(player, "updateLFOFreqLvlByKey", 2);
    pitchLfoSpeedByKey_ = vokhost::requireMethod(player, "updateLFOFreqSpdByKey", 2);
    ampLfoLevelByKey_ = vokhost::requireMethod(player, "updateLFOVolLvlByKey", 2);
    ampLfoSpeedByKey_ = vokhost::requireMethod(player, "updateLFOVolSpdByKey", 2);
    attackSpeedByKey_ = vokhost::requireMethod(player, "updateAVolSpdByKey", 2);
    releaseSpeedByKey_ = vokhost::requireMethod(player, "updateRVolSpdByKey", 2);
    pitchEnvLevelByKey_ = vokhost::requireMethod(player, "updateADSRFreqLvlByKey", 2);
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    started_.assign(static_cast<size_t>(std::max(16, voices * ENTRIES_PER_VOICE)), Started());
    // Seeds of neighbouring numbers start far apart.
    random_ = seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
}

// Grows the per-region note counters and never shrinks them. This may allocate, so it belongs
// before playing: start() does not grow the counters and skips a cycling region whose number lies
// beyond them.
void RegionPlayer::reserve(int regions) {
    if (regions > 0 && static_cast<size_t>(regions) > counts_.size()) counts_.resize(static_cast<size_t>(regions), 0);
}

// Round-robin counts and the last key switch start afresh with each selector, while key state and
// sounding entries stay. Those entries still point to their old selector, which must therefore
// outlive them. With null, later notes are declined by noteOn().
void RegionPlayer::use(const RegionSelector *selector) {
    selector_ = selector;
    std::fill(counts_.begin(), counts_.end(), 0u);
    if (selector == nullptr) return;
    lastSwitch_ = selector->switchDefault();
    // A controller that a message has already set keeps its value across instruments. The others
    // take the selector's initial value, a negative one becoming 0.
    for (int c = 0; c < 128; ++c)
        if (!controllerSet_[c]) controllers_[c] = std::max(0.0, selector->initialController(c));
}

// splitmix64: numbers in [0, 1) with 53 bits.
double RegionPlayer::nextRandom() {
    uint64_t z = (random_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

// Returns true when the note is now tracked here and needs a release() later, and false for a key
// switch or when there is no selector. A true result does not mean that a zone sounded.
bool RegionPlayer::noteOn(int note, int velocity, uint64_t now) {
    note &= 0x7F;
    // Taken before this key is counted, for the first and legato triggers. With two keys down, a
    // third sees 2 others; striking one of the two again sees 1.
    othersDown_ = keysDown_ - (down_[note] ? 1 : 0);
    if (selector_ == nullptr) return false;
    const bool isSwitch = selector_->isSwitch(note);
    // Key switches stay out of the count, so holding one does not turn the next note into a legato
    // one.
    if (!down_[note] && !isSwitch) ++keysDown_;
    down_[note] = true;
    if (isSwitch) {
        lastSwitch_ = note;
        previous_ = note;
        return false;
    }
    notes_[note] = true;
    velocity_[note] = velocity;
    noteStart_[note] = now;
    // Frames become seconds: 24000 frames at 48000 Hz are 0.5. Before the first note the huge
    // value passes a zone's lower time limit and fails an upper one, as if the last note were very
    // long ago.
    sinceNoteOn_ = noteOnSeen_ ? static_cast<double>(now - lastNoteOn_) / sampleRate_ : 1e30;
    // One number per note: zones of adjacent random windows exclude each other.
    noteRandom_ = nextRandom();
    // The previous key, velocity and time are updated only after this call, because admits()
    // compares the new note with the one before it.
    start(NOTE_ON, note, velocity, 0.0);
    previous_ = note;
    previousVelocity_ = velocity;
    lastNoteOn_ = now;
    noteOnSeen_ = true;
    return true;
}

// Reports the key itself coming up, which may be well before the note ends if a pedal holds it. No
// voice is released here; only zones triggered by the key are started. It has to precede release()
// for the same note, which clears the flag tested below.
void RegionPlayer::keyUp(int note, uint64_t now) {
    note &= 0x7F;
    if (down_[note] && (selector_ == nullptr || !selector_->isSwitch(note))) --keysDown_;
    // The selector may change between press and release. A key that was a switch when pressed was
    // not counted, yet it is subtracted here if the new selector does not treat it as one; the
    // floor keeps the count from going below 0.
    keysDown_ = std::max(0, keysDown_);
    down_[note] = false;
    if (notes_[note] && selector_ != nullptr) {
        noteRandom_ = nextRandom();
        start(KEY_UP, note, velocity_[note], static_cast<double>(now - noteStart_[note]) / sampleRate_);
    }
}

// Ends the note: its held voices get their note-off, then the zones triggered by a note's end
// start. A second call for the same note finds the flag cleared and does nothing.
void RegionPlayer::release(int note, uint64_t now) {
    note &= 0x7F;
    if (!notes_[note]) return;
    notes_[note] = false;
    for (Started &s : started_)
        if (s.key != 0 && s.held && s.note == note) {
            VOK_Slot args[2] = {slot(s.key), slot(0.0f)};
            vokhost::invoke(player_, noteOffByKey_, args);
            // The entry keeps its key, so controllers and bends still reach the voice during its
            // release, but remember() may now reuse the place. Doing this before start() makes
            // these places available to the release zones.
            s.held = false;
        }
    if (selector_ != nullptr) {
        noteRandom_ = nextRandom();
        start(NOTE_END, note, velocity_[note], static_cast<double>(now - noteStart_[note]) / sampleRate_);
    }
}

void RegionPlayer::controller(int controller, int value) {
    controller &= 0x7F;
    controllers_[controller] = std::clamp(value, 0, 127) / 127.0;
    controllerSet_[controller] = true;
    follow(controller);
}

// The voices whose zones a controller moves take its new value.
void RegionPlayer::follow(int controller) {
    // The flags are gathered first so that a voice gets one update per value, even if several of
    // its modulations read this controller. Each value is recomputed from all its sources, not
    // adjusted by the change. Sample offset and envelope times are not followed: they are read
    // once, when the zone starts.
    for (const Started &s : started_) {
        if (s.key == 0) continue;
        bool volume = false, pan = false, pitch = false, lfos = false;
        const formats::NoteOnRules &rules = s.selector->zone(s.zone).rules;
        for (const formats::ControllerFade &f : rules.fades) volume = volume || f.controller == controller;
        for (const formats::ControllerModulation &m : rules.modulations) {
            if (m.controller != controller) continue;
            volume = volume || m.target == formats::Modulated::VOLUME || m.target == formats::Modulated::AMPLITUDE;
            pan = pan || m.target == formats::Modulated::PAN;
            pitch = pitch || m.target == formats::Modulated::PITCH;
            lfos = lfos || m.target == formats::Modulated::PITCH_LFO_DEPTH || m.target == formats::Modulated::PITCH_LFO_RATE ||
                   m.target == formats::Modulated::AMP_LFO_DEPTH || m.target == formats::Modulated::AMP_LFO_RATE;
        }
        if (lfos) setLfos(s);
        if (volume) {
            VOK_Slot args[2] = {slot(s.key), slot(volumeOf(s))};
            vokhost::invoke(player_, volByKey_, args);
        }
        if (pan) {
            VOK_Slot args[2] = {slot(s.key), slot(panOf(s))};
            vokhost::invoke(player_, panByKey_, args);
        }
        if (pitch) {
            VOK_Slot args[2] = {slot(s.key), slot(pitchOf(s))};
            vokhost::invoke(player_, freqByKey_, args);
        }
    }
}

// The 14-bit wheel is centred on 0: 8192 gives 0 and the ends give -8192 and 8191. Only zones with
// a bend range or step of their own need a new pitch here, because the others move with the
// channel's bend alone.
void RegionPlayer::bend(int value, float channelSemitones) {
    bend_ = std::clamp(value, 0, 16383) - 8192;
    channelBend_ = channelSemitones;
    for (const Started &s : started_)
        if (s.key != 0 && (s.selector->zone(s.zone).rules.bendRange || s.selector->zone(s.zone).rules.bendStep > 1.0)) {
            VOK_Slot args[2] = {slot(s.key), slot(pitchOf(s))};
            vokhost::invoke(player_, freqByKey_, args);
        }
}

float RegionPlayer::volumeOf(const Started &s) const {
    const formats::NoteOnRules &r = s.selector->zone(s.zone).rules;
    // Without modulations or fades, the zone's amplitude is not applied here. Below, it counts
    // only as the base that amplitude modulations add to; if there are none, its factor is 1.
    if (r.modulations.empty() && r.fades.empty()) return s.volume;
    double amplitude = r.amplitude, dB = 0.0;
    bool amplitudes = false;
    for (const formats::ControllerModulation &m : r.modulations) {
        // Volume depths add up in decibels and amplitude depths in percent. A controller at full
        // value with a depth of -6 dB gives a factor of about 0.5; an amplitude base of 0 with a
        // depth of 100 reaches 1 at full value.
        const double v = controllers_[m.controller & 0x7F] * m.depth;
        if (m.target == formats::Modulated::VOLUME) dB += v;
        if (m.target == formats::Modulated::AMPLITUDE) amplitude += v / 100.0, amplitudes = true;
    }
    const double level = (amplitudes ? std::max(0.0, amplitude) : 1.0) * std::pow(10.0, dB / 20.0) * fadesOf(r);
    return s.volume * static_cast<float>(level);
}

// Each fade rises (falls) straight across its window in amplitude, or in
// power (the square root of the straight ramp); below an in-fade and above
// an out-fade the zone is silent.
double RegionPlayer::fadesOf(const formats::NoteOnRules &r) const {
    double gain = 1.0;
    auto shape = [&](double t) { return r.fadePower ? std::sqrt(t) : t; };
    for (const formats::ControllerFade &f : r.fades) {
        const double v = controllers_[f.controller & 0x7F];
        // With a window from 0 to 0.5, a value of 0.25 gives 0.5, or about 0.71 in power. Where
        // both edges are equal the fade is a hard step, and the division is not reached. Several
        // fades multiply.
        if (v < f.inHi) gain *= v <= f.inLo ? 0.0 : shape((v - f.inLo) / (f.inHi - f.inLo));
        if (v > f.outLo) gain *= v >= f.outHi ? 0.0 : shape((f.outHi - v) / (f.outHi - f.outLo));
    }
    return gain;
}

// The envelope is built at the longest times the zone reaches: a voice
// plays its attack stage (delay, attack, hold, decay) in the time its
// note-on gives the four, its release in its own, by speeding them up.
void RegionPlayer::setEnvelopes(int32_t key, const formats::NoteOnRules &r, int velocity) {
    auto set = [&](const vokhost::MethodRef &method, double factor) {
        VOK_Slot args[2] = {slot(key), slot(static_cast<float>(factor))};
        vokhost::invoke(player_, method, args);
    };
    // One speed covers the four attack stages, so their sum is met but their proportions stay as
    // built. Stages built at 1 s attack and 1 s decay, wanted at 0.1 s and 0.9 s, run at speed 2
    // and last 0.5 s each.
    if (r.ampTimed) {
        double times[formats::ENV_TIMES];
        for (int i = 0; i < formats::ENV_TIMES; ++i) times[i] = r.ampTimes[i] + r.ampVel2[i] * velocity / 127.0;
        // The subtraction turns a target into an index of times, so the envelope targets must be
        // the last of their enum and stand in the same order as the envelope stages.
        for (const formats::ControllerModulation &m : r.modulations)
            if (m.target >= formats::Modulated::AMPEG_DELAY)
                times[static_cast<int>(m.target) - static_cast<int>(formats::Modulated::AMPEG_DELAY)] +=
                    controllers_[m.controller & 0x7F] * m.depth;
        constexpr double SHORTEST = 0.0005;  // seconds: the fastest a stage is played
        double built = 0.0, wanted = 0.0;
        // Each stage is limited to its built length, since the zone was built at its longest
        // times. SHORTEST keeps the divisor above 0 when the times wanted are all 0.
        for (int i = formats::ENV_DELAY; i <= formats::ENV_DECAY; ++i)
            built += r.ampBuilt[i], wanted += std::clamp(times[i], 0.0, r.ampBuilt[i]);
        if (built > 0.0) set(attackSpeedByKey_, built / std::max(SHORTEST, wanted));
        const double release = r.ampBuilt[formats::ENV_RELEASE];
        if (release > 0.0) set(releaseSpeedByKey_, release / std::max(SHORTEST, std::clamp(times[formats::ENV_RELEASE], 0.0, release)));
    }
    // A share of the built depth: with 1200 built, no fixed depth and 1200 from velocity, a
    // velocity of 64 gives about 0.5. A wanted depth of the opposite sign gives 0.
    if (r.pitchBuiltDepth != 0.0)
        set(pitchEnvLevelByKey_, std::clamp((r.pitchEnvDepth + r.pitchVel2Depth * velocity / 127.0) / r.pitchBuiltDepth, 0.0, 1.0));
}

// Depths are sent as a share of what was built and cannot exceed it, while rates are factors that
// may: a rate of 7.5 on an LFO built at 5 gives 1.5. An LFO built with no depth or rate is left
// alone, which also avoids dividing by 0. The entry's key must already be set.
void RegionPlayer::setLfos(const Started &s) {
    const formats::NoteOnRules &r = s.selector->zone(s.zone).rules;
    double pitchDepth = r.pitchLfoDepth, pitchRate = r.pitchLfoRate, ampDepth = r.ampLfoDepth, ampRate = r.ampLfoRate;
    for (const formats::ControllerModulation &m : r.modulations) {
        const double v = controllers_[m.controller & 0x7F] * m.depth;
        if (m.target == formats::Modulated::PITCH_LFO_DEPTH) pitchDepth += v;
        if (m.target == formats::Modulated::PITCH_LFO_RATE) pitchRate += v;
        if (m.target == formats::Modulated::AMP_LFO_DEPTH) ampDepth += v;
        if (m.target == formats::Modulated::AMP_LFO_RATE) ampRate += v;
    }
    auto set = [&](const vokhost::MethodRef &method, double factor) {
        VOK_Slot args[2] = {slot(s.key), slot(static_cast<float>(factor))};
        vokhost::invoke(player_, method, args);
    };
    if (r.pitchLfoBuiltDepth > 0.0) set(pitchLfoLevelByKey_, std::clamp(pitchDepth / r.pitchLfoBuiltDepth, 0.0, 1.0));
    if (r.pitchLfoBuiltRate > 0.0) set(pitchLfoSpeedByKey_, std::max(0.0, pitchRate / r.pitchLfoBuiltRate));
    // Decibels are converted to swings before dividing, so the level is a ratio of swings and not
    // of decibel figures.
    if (r.ampLfoBuiltDepth > 0.0)
        set(ampLfoLevelByKey_, std::clamp(formats::swingOfDecibels(std::max(0.0, ampDepth)) / formats::swingOfDecibels(r.ampLfoBuiltDepth), 0.0, 1.0));
    if (r.ampLfoBuiltRate > 0.0) set(ampLfoSpeedByKey_, std::max(0.0, ampRate / r.ampLfoBuiltRate));
}

float RegionPlayer::panOf(const Started &s) const {
    double pan = 0.0;
    for (const formats::ControllerModulation &m : s.selector->zone(s.zone).rules.modulations)
        if (m.target == formats::Modulated::PAN) pan += controllers_[m.controller & 0x7F] * m.depth / 100.0;
    return static_cast<float>(std::clamp(pan, -2.0, 2.0));
}

// The player bends every voice by the channel's range; a zone with a range
// of its own takes the difference.
float RegionPlayer::pitchOf(const Started &s) const {
    const formats::NoteOnRules &r = s.selector->zone(s.zone).rules;
    double cents = 0.0;
    for (const formats::ControllerModulation &m : r.modulations)
        if (m.target == formats::Modulated::PITCH) cents += controllers_[m.controller & 0x7F] * m.depth;
    double semitones = s.pitch + cents / 100.0;
    // The range is in cents, and bendDown carries its own sign. With bendDown at -1200 and the
    // wheel fully down, bent is -1200; if the channel bends by -2 semitones, -10 is added here and
    // the two make -12. With a step of 100 and a channel bend of 1.4, bent rounds to 100 and -0.4
    // is added.
    if (r.bendRange || r.bendStep > 1.0) {
        const double b = bend_ / 8192.0;
        double bent = r.bendRange ? (b >= 0.0 ? b * r.bendUp : -b * r.bendDown) : channelBend_ * 100.0;
        if (r.bendStep > 1.0) bent = std::round(bent / r.bendStep) * r.bendStep;
        semitones += bent / 100.0 - channelBend_;
    }
    return static_cast<float>(semitones);
}

// Only stored: it decides which zones later events may start and does not touch voices already
// sounding.
void RegionPlayer::pressure(int value) { pressure_ = std::clamp(value, 0, 127); }

// Drops the entries without a call to the player, so it does not itself silence a voice. Which
// keys are down is kept, so a later keyUp() still counts correctly, but it starts no zone because
// the notes are forgotten.
void RegionPlayer::forget() {
    for (Started &s : started_) s = Started();
    std::fill(std::begin(notes_), std::end(notes_), false);
}

// Tests the conditions that depend on the event and the player's state. Round robin and the random
// window are left to start(), so only notes that pass here advance a region's cycle.
bool RegionPlayer::admits(const RegionSelector::Zone &z, Event event, int velocity) const {
    const formats::NoteOnRules &r = z.rules;
    switch (r.trigger) {
    case Trigger::ATTACK: if (event != NOTE_ON) return false; break;
    case Trigger::FIRST: if (event != NOTE_ON || othersDown_ > 0) return false; break;
    case Trigger::LEGATO: if (event != NOTE_ON || othersDown_ == 0) return false; break;
    case Trigger::RELEASE: if (event != NOTE_END) return false; break;
    case Trigger::RELEASE_KEY: if (event != KEY_UP) return false; break;
    }
    // A zone may be chosen by the velocity of the note before. A negative stored velocity means
    // there was none, and the note's own is used.
    const int chosenBy = r.previousVelocity && event == NOTE_ON && previousVelocity_ >= 0 ? previousVelocity_ : velocity;
    if (chosenBy < z.velocityLo || chosenBy > z.velocityHi) return false;
    if (event == NOTE_ON && (sinceNoteOn_ < r.timerLo || (r.timerHi >= 0.0 && sinceNoteOn_ > r.timerHi))) return false;
    // With an upper key set, the last switch must lie in a range: 24 to 26 admits 24, 25 and 26.
    // The lower bound of at least 0 rejects a negative last switch. Without an upper key, it must
    // match exactly.
    if (r.switchLastHi >= 0) {
        if (lastSwitch_ < std::max(0, r.switchLast) || lastSwitch_ > r.switchLastHi) return false;
    } else if (r.switchLast >= 0 && r.switchLast != lastSwitch_) {
        return false;
    }
    if (r.switchDown >= 0 && !down_[r.switchDown & 0x7F]) return false;
    if (r.switchUp >= 0 && down_[r.switchUp & 0x7F]) return false;
    if (r.switchPrevious >= 0 && r.switchPrevious != previous_) return false;
    if (bend_ < r.bendLo || bend_ > r.bendHi) return false;
    if (pressure_ < r.pressureLo || pressure_ > r.pressureHi) return false;
    for (const formats::ControllerWindow &w : r.controllers) {
        const double v = controllers_[w.controller & 0x7F];
        // The small margin lets a value equal to the window's edge pass even if the two were
        // computed with different rounding.
        if (v < w.lo - 1e-9 || v > w.hi + 1e-9) return false;
    }
    return true;
}

// Needs a selector, which the callers check. The new serial marks the voices of this event, and
// chokes() runs only after all its zones have started, so that layers of one note do not end each
// other through off_by.
void RegionPlayer::start(Event event, int note, int velocity, double heldSeconds) {
    ++serial_;
    const int countsHeld = static_cast<int>(counts_.size());
    for (uint32_t index : selector_->at(note)) {
        const RegionSelector::Zone &z = selector_->zone(index);
        if (!admits(z, event, velocity)) continue;
        const formats::NoteOnRules &r = z.rules;
        // Each region counts the notes that reach it; it plays on its own
        // place in the cycle. Counted before the random choice, so that the
        // cycle does not depend on it.
        if (r.seqLength > 1) {
            if (r.region < 0 || r.region >= countsHeld) continue;  // not reserved: never chosen
            uint32_t &count = counts_[static_cast<size_t>(r.region)];
            // For the second place in a cycle of three, the counts 1, 4, 7 play, which are the
            // region's second, fifth and eighth notes.
            const bool turn = static_cast<int>(count % static_cast<uint32_t>(r.seqLength)) == r.seqPosition - 1;
            ++count;
            if (!turn) continue;
        }
        // The windows are half open: with 0 to 0.5 and 0.5 to 1, a number of exactly 0.5 picks
        // only the second zone.
        if (noteRandom_ < r.randLo || (noteRandom_ >= r.randHi && r.randHi < 1.0)) continue;
        float volume = 1.0f;
        // The decay is in decibels per second held: 6 dB/s after 2 s gives -12 dB, a factor of
        // about 0.25.
        if (event != NOTE_ON && r.rtDecay > 0.0) volume = static_cast<float>(std::pow(10.0, -r.rtDecay * heldSeconds / 20.0));
        startZone(index, note, velocity, volume);
    }
    chokes();
}

// The voice is started pending, given its offset, LFO and envelope values by key, and only then
// initialised and remembered. The selector, zone, volume and pitch of the entry must be filled in
// before the call, because its arguments are computed from them.
void RegionPlayer::startZone(uint32_t index, int note, int velocity, float volume) {
    const RegionSelector::Zone &z = selector_->zone(index);
    const formats::NoteOnRules &r = z.rules;
    Started s;
    s.selector = selector_;
    s.zone = index;
    s.velocity = velocity;
    s.volume = volume;
    // Adds between 0 and ampRandom decibels, never a cut, while the random pitch below goes both
    // ways. Each draw advances the shared sequence, so reordering the draws changes what a given
    // seed renders.
    if (r.ampRandom > 0.0) s.volume *= static_cast<float>(std::pow(10.0, r.ampRandom * nextRandom() / 20.0));
    double cents = r.pitchVeltrack * velocity / 127.0;
    if (r.pitchRandom > 0.0) cents += r.pitchRandom * (2.0 * nextRandom() - 1.0);
    s.pitch = static_cast<float>(cents / 100.0);
    VOK_Slot args[8] = {slot(z.zone),  slot(static_cast<VOK_Object *>(nullptr)), slot(static_cast<int32_t>(note)),
                        slot(static_cast<float>(velocity) / 127.0f), slot(0.0f), slot(volumeOf(s)), slot(panOf(s)),
                        slot(pitchOf(s))};
    const int32_t key = vokhost::invoke(player_, startSample_, args).i;
    // A key of 0 means there is no voice to set up. It also marks a free table entry, so it must
    // not be remembered.
    if (key == 0) return;
    // A later start: set while the start is pending, the offset counts from the zone's own.
    double offset = r.offsetRandom > 0.0 ? r.offsetRandom * nextRandom() : 0.0;
    for (const formats::ControllerModulation &m : r.modulations)
        if (m.target == formats::Modulated::OFFSET) offset += controllers_[m.controller & 0x7F] * m.depth;
    if (offset > 0.0 && z.area > 0) {
        // The offset is passed as a share of the zone's area: 4410 in 44100 is 0.1. The cap keeps
        // the start short of the end.
        VOK_Slot off[2] = {slot(key), slot(static_cast<float>(std::min(offset / z.area, 0.999)))};
        vokhost::invoke(player_, sampleOffByKey_, off);
    }
    s.key = key;
    if (r.pitchLfoBuiltDepth > 0.0 || r.ampLfoBuiltDepth > 0.0) setLfos(s);
    if (r.ampTimed || r.pitchBuiltDepth != 0.0) setEnvelopes(key, r, velocity);
    VOK_Slot k[1] = {slot(key)};
    vokhost::invoke(player_, initStarted_, k);
    s.note = note;
    s.serial = serial_;
    s.group = r.group;
    s.offBy = r.offBy;
    s.offMode = r.offMode;
    s.notePolyphony = r.notePolyphony;
    s.polyphonyGroup = r.polyphonyGroup;
    s.groupPolyphony = r.groupPolyphony;
    const bool attack = r.trigger == Trigger::ATTACK || r.trigger == Trigger::FIRST || r.trigger == Trigger::LEGATO;
    s.held = attack;
    // A release zone has no note-off to wait for: one that would loop
    // until one comes is released at once and ends by its release.
    if (!attack && z.sustains) {
        VOK_Slot off[2] = {slot(key), slot(0.0f)};
        vokhost::invoke(player_, noteOffByKey_, off);
    }
    remember(s);
}

// Into a free entry, else one whose note has ended, else the oldest: its
// voice is long gone, as the entries outnumber the voices.
void RegionPlayer::remember(const Started &s) {
    // pick == n stands for "none found yet" and also stops both searches. They begin at the
    // cursor, just after the last entry written, so places are reused in turn and recent entries
    // are reached last.
    const size_t n = started_.size();
    size_t pick = n;
    for (size_t i = 0; i < n && pick == n; ++i)
        if (started_[(cursor_ + i) % n].key == 0) pick = (cursor_ + i) % n;
    for (size_t i = 0; i < n && pick == n; ++i)
        if (!started_[(cursor_ + i) % n].held) pick = (cursor_ + i) % n;
    if (pick == n) pick = cursor_;
    started_[pick] = s;
    cursor_ = (pick + 1) % n;
}

// A voice ends by its normal release, by a release squeezed into off_time, or by a direct stop,
// which also serves a timed end on a zone built without release. A 2 s release with an off_time of
// 0.05 runs at speed 40. Clearing the entry is what lets the loops that call this make progress.
void RegionPlayer::end(Started &s) {
    const formats::NoteOnRules &r = s.selector->zone(s.zone).rules;
    const double release = r.ampBuilt[formats::ENV_RELEASE];
    if (s.offMode == formats::OffMode::NORMAL || (s.offMode == formats::OffMode::TIME && release > 0.0)) {
        if (s.offMode == formats::OffMode::TIME) {
            // The release, however long it was built, played in off_time.
            VOK_Slot speed[2] = {slot(s.key), slot(static_cast<float>(release / r.offTime))};
            vokhost::invoke(player_, releaseSpeedByKey_, speed);
        }
        VOK_Slot args[2] = {slot(s.key), slot(0.0f)};
        vokhost::invoke(player_, noteOffByKey_, args);
    } else {
        VOK_Slot args[1] = {slot(s.key)};
        vokhost::invoke(player_, stopByKey_, args);
    }
    s = Started();
}

// A <group>'s regions keep at most `limit` voices at once: past it the
// oldest end, the last event's (newest) among them only when the event
// alone started more.
void RegionPlayer::limitGroup(int polyphonyGroup, int limit) {
    for (;;) {
        int voices = 0;
        Started *oldest = nullptr;
        for (Started &s : started_) {
            // Voices of an earlier selector are left out, as are those without a group limit of
            // their own.
            if (s.key == 0 || s.selector != selector_ || s.polyphonyGroup != polyphonyGroup || s.groupPolyphony <= 0) continue;
            ++voices;
            // Age is counted in events. With a limit of 2 and voices from events 5, 7 and 8, the
            // ages at event 8 are 3, 1 and 0, so the one from event 5 ends.
            if (oldest == nullptr || serial_ - s.serial > serial_ - oldest->serial) oldest = &s;
        }
        if (oldest == nullptr || voices <= limit) return;
        end(*oldest);
    }
}

// The voices the last event started end those of earlier events whose
// off_by names their group, and each keeps at most note_polyphony voices
// of its key and group (itself among them, the newest kept).
void RegionPlayer::chokes() {
    const size_t n = started_.size();
    for (size_t i = 0; i < n; ++i) {
        const Started &fresh = started_[i];
        if (fresh.key == 0 || fresh.serial != serial_) continue;
        // Copied because limitGroup() may end this very voice and clear the entry that fresh
        // refers to, while the loop below still needs the values.
        const int group = fresh.group, note = fresh.note, limit = fresh.notePolyphony;
        for (Started &s : started_)
            if (s.key != 0 && s.serial != serial_ && s.offBy != 0 && s.offBy == group) end(s);
        if (fresh.groupPolyphony > 0) limitGroup(fresh.polyphonyGroup, fresh.groupPolyphony);
        if (limit <= 0) continue;
        // Older voices of the key and group past the limit, oldest first.
        for (;;) {
            int older = 0;
            Started *oldest = nullptr;
            for (Started &s : started_) {
                if (s.key == 0 || s.serial == serial_ || s.note != note || s.group != group) continue;
                ++older;
                if (oldest == nullptr || serial_ - s.serial > serial_ - oldest->serial) oldest = &s;
            }
            // Only voices of earlier events are counted, and one place is kept for the new note: a
            // limit of 2 leaves one older voice, a limit of 1 none. Layers started by the same
            // event do not count against each other.
            if (oldest == nullptr || older < limit) break;
            end(*oldest);
        }
    }
}

}  // namespace velmora
