#include "MidiSynth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "ControllerCurves.h"
#include "formats/Sf2Modulators.h"
#include "vokhost/EqualTemperament.h"

namespace velmora {

namespace {

using vokhost::slot;

VOK_FloatArray *newFloatArray(vokhost::Host &host, uint32_t n) {
    auto *a = static_cast<VOK_FloatArray *>(host.hostNewObjectByClassId(VOK_CLASSID_FLOATARRAY));
    if (a == nullptr || a->vokArrayAlloc(n, 0, 0, 0) == 0) {
        if (a != nullptr) host.hostDeleteObject(a);
        throw std::runtime_error("cannot create a FloatArray of " + std::to_string(n) + " elements");
    }
    return a;
}

float levelOf(int value) { return ControllerCurves::level(value); }

EffectsBus::Options effectsOf(const MidiSynth::Options &o) {
    EffectsBus::Options e;
    e.sampleRate = o.sampleRate;
    e.maxFrames = o.maxFrames;
    e.reverb = o.reverb;
    e.chorus = o.chorus;
    e.reverbSettings.level = o.reverbLevel;
    e.chorusSettings.level = o.chorusLevel;
    return e;
}

// What a depth of 127 adds to a send, as the SoundFont default modulators
// CC91 -> reverbEffectsSend and CC93 -> chorusEffectsSend (200 tenths of a
// percent) do.
const float DEPTH_SEND = 0.2f;

}  // namespace

MidiSynth::MidiSynth(vokhost::Host &host, const Options &options)
    : host_(host), options_(options), effects_(effectsOf(options)) {
    const uint32_t playerClass = host.classIdOf("StSamplePlayer");
    if (playerClass == 0) throw std::runtime_error("the module has no StSamplePlayer class");
    try {
        for (Channel &c : channels_) {
            c.player = host.hostNewObjectByClassId(playerClass);
            if (c.player == nullptr) throw std::runtime_error("cannot create an StSamplePlayer");
        }
        VOK_Object *p = channels_[0].player;
        methods_ = Methods{vokhost::requireMethod(p, "startSampleBank", 8), vokhost::requireMethod(p, "initStartedVoicesByKey", 1),
                           vokhost::requireMethod(p, "noteOffByKey", 2),    vokhost::requireMethod(p, "allNotesOff", 0),
                           vokhost::requireMethod(p, "render", 1),          vokhost::requireMethod(p, "getNumActiveVoices", 0),
                           vokhost::requireMethod(p, "setVolume", 1),       vokhost::requireMethod(p, "updateVol", 1),
                           vokhost::requireMethod(p, "updateAltVolume", 1), vokhost::requireMethod(p, "updatePan", 1),
                           vokhost::requireMethod(p, "updateFreq", 1),      vokhost::requireMethod(p, "updateMod", 1),
                           {},                              {}};
        const char *const live[] = {"updateVol", "updatePan", "updateFreq", "updateLFOFreqLvl"};
        for (int i = 0; i < 4; ++i) {
            methods_.live[i] = vokhost::requireMethod(p, live[i], 1);
            methods_.liveByKey[i] = vokhost::requireMethod(p, (std::string(live[i]) + "ByKey").c_str(), 2);
        }
        if (const uint32_t filterClass = host.classIdOf("StFilter")) {
            filterControl_ = host.hostNewObjectByClassId(filterClass);
            if (filterControl_ == nullptr) throw std::runtime_error("cannot create an StFilter");
            setPlayerCutoff_ = vokhost::requireMethod(filterControl_, "setPlayerCutoff", 2);
            setPlayerResonance_ = vokhost::requireMethod(filterControl_, "setPlayerResonance", 2);
        }
        for (int n = 0; n < 128; ++n) keyFrequency_[n] = vokhost::keyFrequency(n);
        for (Channel &c : channels_) {
            c.freqTable = newFloatArray(host, 128);
            for (int n = 0; n < 128; ++n) c.freqTable->elements[n] = static_cast<float>(keyFrequency_[n]);
        }
        buffer_ = newFloatArray(host, 2 * options_.maxFrames);

        const int voices = std::clamp(options_.voicesPerChannel, 1, 256);
        for (Channel &c : channels_) {
            vokhost::call(c.player, "allocVoices", {voices});
            vokhost::call(c.player, "setDefaultMixRate", {options_.sampleRate});
            vokhost::call(c.player, "setDefaultFreqTable", {static_cast<VOK_Object *>(c.freqTable)});
            // The player divides by its pool size and a centred pan halves a sound on each side; this undoes both.
            callFloat(c.player, methods_.setVolume, 2.0f * options_.gain * static_cast<float>(voices));
            c.regions.attach(c.player, voices, options_.sampleRate, options_.seed * CHANNELS + static_cast<uint64_t>(&c - channels_));
        }
        prepareVoices(voices);
        for (Channel &c : channels_) applyLiveValues(c);
    } catch (...) {
        deleteObjects();
        throw;
    }
}

MidiSynth::~MidiSynth() { deleteObjects(); }

// Players first: their voices may still name the warm-up zone.
void MidiSynth::deleteObjects() {
    for (Channel &c : channels_)
        if (c.player != nullptr) host_.hostDeleteObject(c.player);
    for (Channel &c : channels_)
        if (c.freqTable != nullptr) host_.hostDeleteObject(c.freqTable);
    for (VOK_Object *o : {warmUpZone_, warmUpWaveform_, filterControl_, static_cast<VOK_Object *>(buffer_)})
        if (o != nullptr) host_.hostDeleteObject(o);
}

// A voice makes the private curves of its envelope players on its first
// start. Starting every voice once here, on a silent zone with all three
// envelopes, keeps that allocation off the thread that plays.
void MidiSynth::prepareVoices(int voices) {
    warmUpWaveform_ = host_.hostNewObjectByClassId(host_.classIdOf("StWaveform"));
    warmUpZone_ = host_.hostNewObjectByClassId(host_.classIdOf("StSample"));
    if (warmUpWaveform_ == nullptr || warmUpZone_ == nullptr) throw std::runtime_error("cannot create the warm-up zone");
    vokhost::call(warmUpWaveform_, "alloc", {1, 16});
    vokhost::call(warmUpZone_, "setWaveform", {warmUpWaveform_});
    vokhost::call(warmUpZone_, "setLen", {16});
    vokhost::call(warmUpZone_, "setVolume", {0.0f});
    vokhost::call(warmUpZone_, "setMaxVoices", {-1});
    for (const char *adsr : {"getOrCreateVolADSR", "getOrCreatePanADSR", "getOrCreateFreqADSR"})
        vokhost::call(warmUpZone_, adsr);
    for (Channel &c : channels_) {
        for (int v = 0; v < voices; ++v) {
            const int32_t key = vokhost::call(c.player, "startSample", {warmUpZone_, nullptr, 60, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}).i;
            vokhost::call(c.player, "initStartedVoicesByKey", {key});
        }
        vokhost::call(c.player, "resetVoices");
    }
}

int32_t MidiSynth::callInt(VOK_Object *o, const vokhost::MethodRef &m, VOK_Slot *slots) {
    return vokhost::invoke(o, m, slots).i;
}

void MidiSynth::callFloat(VOK_Object *o, const vokhost::MethodRef &m, float v) {
    VOK_Slot s[1] = {slot(v)};
    vokhost::invoke(o, m, s);
}

void MidiSynth::setInstrument(int channel, const MidiInstrument *instrument) {
    if (channel < 0 || channel >= CHANNELS) return;
    channels_[channel].instrument = instrument;
    channels_[channel].regions.reserve(instrument != nullptr ? instrument->regions() : 0);
    pickBank(channels_[channel]);
    applyFilterValues(channels_[channel]);
}

// A preset not built yet is asked for now, so that it is ready by the time
// the program's notes come.
void MidiSynth::pickBank(Channel &c) {
    const bool drums = &c == &channels_[DRUM_CHANNEL];
    int found = 0;
    c.preset = c.instrument != nullptr ? c.instrument->preset(c.bankMsb, c.bankLsb, c.program, drums, &found) : nullptr;
    if (c.preset != nullptr) c.preset->request();
    // Another preset, or none at all (a default is meant to play anything).
    if (c.instrument != nullptr && c.instrument->byProgram() && (found > 0 || c.preset == nullptr))
        noteSubstitution(c, drums, found);
    takeBank(c);
}

// Packed as valid (bit 63), silent (62), the wanted bank (14 bits) and
// program (7), the played bank (14) and program (7).
void MidiSynth::noteSubstitution(Channel &c, bool drums, int found) {
    const MidiInstrument::Candidates k = MidiInstrument::candidates(c.bankMsb, c.bankLsb, c.program, drums);
    const MidiInstrument::Preset wanted = k.preset[0];
    const MidiInstrument::Preset played = found > 0 ? k.preset[found] : MidiInstrument::Preset{0, 0};
    const uint64_t packed = uint64_t{1} << 63 | uint64_t{found < 0} << 62 |
                            (static_cast<uint64_t>(wanted.bank) & 0x3FFF) << 28 |
                            (static_cast<uint64_t>(wanted.program) & 0x7F) << 21 |
                            (static_cast<uint64_t>(played.bank) & 0x3FFF) << 7 | (static_cast<uint64_t>(played.program) & 0x7F);
    c.substitution.store(packed, std::memory_order_release);
}

bool MidiSynth::takeSubstitution(Substitution &out) {
    for (int ch = 0; ch < CHANNELS; ++ch) {
        const uint64_t p = channels_[ch].substitution.exchange(0, std::memory_order_acquire);
        if (p == 0) continue;
        out.channel = ch;
        out.silent = (p >> 62 & 1) != 0;
        out.wantedBank = static_cast<int>(p >> 28 & 0x3FFF), out.wantedProgram = static_cast<int>(p >> 21 & 0x7F);
        out.playedBank = static_cast<int>(p >> 7 & 0x3FFF), out.playedProgram = static_cast<int>(p & 0x7F);
        return true;
    }
    return false;
}

// The preset's bank with its selector, sends and curves as they are now:
// none while it is still being built.
void MidiSynth::takeBank(Channel &c) {
    c.bank = c.preset != nullptr ? c.preset->bank() : nullptr;
    c.regions.use(c.instrument != nullptr ? c.instrument->selector(c.bank) : nullptr);
    c.sends = c.bank != nullptr ? c.preset->sends() : MidiInstrument::Sends();
    const ChannelCurves *curves = c.bank == nullptr               ? nullptr
                                  : c.preset->curves() != nullptr ? c.preset->curves()
                                                                  : c.instrument->curvesOf(c.bank);
    auto ownLaw = [](const ChannelCurves *k) { return k != nullptr && k->panTable; };
    const bool lawChanged = (curves != nullptr && curves->constantPowerPan) != (c.curves != nullptr && c.curves->constantPowerPan) ||
                            (curves != c.curves && (ownLaw(curves) || ownLaw(c.curves)));
    auto modulates = [](const ChannelCurves *k) { return k != nullptr && k->modulatorCount > 0; };
    const bool modulatorsChanged = curves != c.curves && (modulates(curves) || modulates(c.curves));
    c.curves = curves;
    if (lawChanged && c.player != nullptr) applyVolumeAndPan(c);
    if (modulatorsChanged && c.player != nullptr) {
        applyExpression(c);
        applyFilterValues(c);
    }
}

ControllerCurves::Modulated MidiSynth::modulated(const Channel &c) {
    if (c.curves == nullptr || c.curves->modulatorCount == 0) return {};
    return ControllerCurves::modulated(*c.curves, {c.controllers, c.pressure, c.bend, c.bendSemitones});
}

// CC11 and the bank's modulators of controllers on attenuation share the
// player's second volume.
void MidiSynth::applyExpression(Channel &c) {
    const float cB = modulated(c).attenuation;
    const float gain = cB > 0.0f ? std::pow(10.0f, -cB / 200.0f) : 1.0f;
    callFloat(c.player, methods_.updateAltVolume, levelOf(c.expression) * gain);
}

void MidiSynth::sourceMoved(Channel &c, uint16_t source) {
    if (c.curves == nullptr || !ControllerCurves::reads(*c.curves, source)) return;
    applyExpression(c);
    applyFilterValues(c);
}

// Volume and pan go together: the constant-power law moves the level too.
void MidiSynth::applyVolumeAndPan(Channel &c) {
    const ControllerCurves::Pan p = ControllerCurves::pan(c.pan, c.curves);
    const float level = c.liveVolume >= 0.0f ? c.liveVolume : levelOf(c.volume);
    callFloat(c.player, methods_.updateVol, level * p.gain);
    callFloat(c.player, methods_.updatePan, p.pan);
}

float MidiSynth::sendOf(const MidiInstrument::Sends &sends, float own, int depth, float perValue) {
    const float full = perValue >= 0.0f ? perValue : DEPTH_SEND;
    return sends.scale * std::clamp(own + full * static_cast<float>(depth) / 127.0f, 0.0f, 1.0f);
}

void MidiSynth::applyLiveValues(Channel &c) {
    applyVolumeAndPan(c);
    applyExpression(c);
    callFloat(c.player, methods_.updateMod, static_cast<float>(c.modulation) / 127.0f);
    applyVibrato(c);
    applyBend(c, bendOf(c));
    applyFilterValues(c);
}

float MidiSynth::vibratoLevel(const Channel &c) {
    if (c.curves == nullptr || c.curves->wheelVibrato + c.curves->pressureVibrato <= 0.0f) return -1.0f;
    const ChannelCurves &v = *c.curves;
    const float cents = v.vibrato + v.wheelVibrato * static_cast<float>(c.modulation) / 127.0f +
                        v.pressureVibrato * static_cast<float>(c.pressure) / 127.0f;
    return std::clamp(cents / (v.vibrato + v.wheelVibrato + v.pressureVibrato), 0.0f, 1.0f);
}

void MidiSynth::applyVibrato(Channel &c) {
    const float level = vibratoLevel(c);
    if (level >= 0.0f) callFloat(c.player, methods_.live[static_cast<int>(Live::VIBRATO)], level);
}

// The table's entries times the bent ratio: the voices read it at their
// next block and ramp to it across the block, as they ramp a pitch. At no
// bend the entries are the unbent table's to the bit.
void MidiSynth::applyBend(Channel &c, float semitones) {
    if (c.freqTable == nullptr) return;
    const double ratio = std::pow(2.0, static_cast<double>(semitones) / 12.0);
    for (int n = 0; n < 128; ++n) c.freqTable->elements[n] = static_cast<float>(keyFrequency_[n] * ratio);
}

// Brightness and harmonic content as GM synths take them: 64 leaves the
// filters as they are, 0 and 127 move the cutoff two octaves down and up
// and the resonance by 12 dB. The first call for a player (at
// construction) makes its entry in the module, so the audio path never does.
void MidiSynth::applyFilterValues(Channel &c) {
    if (filterControl_ == nullptr) return;
    double cents = (c.brightness - 64) * (2400.0 / 64.0) + modulated(c).cutoff;
    if (c.instrument != nullptr)
        for (const auto &control : c.instrument->cutoffControls()) cents += control.second * c.controllers[control.first] / 127.0;
    VOK_Slot cut[2] = {slot(c.player), slot(static_cast<float>(cents))};
    vokhost::invoke(filterControl_, setPlayerCutoff_, cut);
    VOK_Slot res[2] = {slot(c.player), slot(static_cast<float>((c.harmonics - 64) * (12.0 / 64.0)))};
    vokhost::invoke(filterControl_, setPlayerResonance_, res);
}

float MidiSynth::bendOf(const Channel &c) {
    return static_cast<float>(c.bend - 8192) / 8192.0f * (static_cast<float>(c.bendSemitones) + static_cast<float>(c.bendCents) / 100.0f);
}

void MidiSynth::handle(const MidiMessage &m) {
    if (m.channel >= CHANNELS) return;
    Channel &c = channels_[m.channel];
    switch (m.type) {
    case MidiMessage::NOTE_ON:
        if (m.data2 == 0)
            noteOff(c, m.data1 & 0x7F);
        else
            noteOn(c, m.data1 & 0x7F, m.data2);
        break;
    case MidiMessage::NOTE_OFF:
        noteOff(c, m.data1 & 0x7F);
        break;
    case MidiMessage::CONTROL:
        control(c, m.data1 & 0x7F, m.data2 & 0x7F);
        break;
    case MidiMessage::PROGRAM:
        c.program = m.data1 & 0x7F;
        pickBank(c);
        break;
    case MidiMessage::PITCH_BEND:
        c.bend = m.bend();
        applyBend(c, bendOf(c));
        c.regions.bend(c.bend, bendOf(c));
        sourceMoved(c, formats::Sf2Modulators::PITCH_WHEEL);
        break;
    case MidiMessage::CHANNEL_PRESSURE:
        c.pressure = m.data1 & 0x7F;
        c.regions.pressure(c.pressure);
        applyVibrato(c);
        sourceMoved(c, formats::Sf2Modulators::CHANNEL_PRESSURE);
        break;
    default:
        break;
    }
}

void MidiSynth::noteOn(Channel &c, int note, int velocity, float pan) {
    // The same key struck again ends the note it held.
    if (c.key[note] != 0) release(c, note);
    // A preset still being built plays nothing: its notes are skipped
    // until it is ready, never waited for; the first note to find it built
    // takes it up.
    if (c.bank == nullptr && c.preset != nullptr && c.preset->bank() != nullptr) takeBank(c);
    if (c.bank == nullptr) return;
    if (c.regions.active()) {
        // The region player's note: it keeps the voice keys.
        if (c.regions.noteOn(note, velocity, clock_)) c.key[note] = -1;
        c.released[note] = false;
        c.sostenutoHeld[note] = false;
        return;
    }
    // The bank's velocity curve, on top of its zones' own, is the note's volume.
    const float volume = c.curves != nullptr ? c.curves->velocityGain[static_cast<size_t>(velocity & 0x7F)] : 1.0f;
    VOK_Slot start[8] = {slot(c.bank), slot(nullptr), slot(note), slot(static_cast<float>(velocity) / 127.0f),
                         slot(0.0f),    slot(volume),   slot(pan),  slot(0.0f)};
    const int32_t key = callInt(c.player, methods_.startSampleBank, start);
    if (key == 0) return;
    VOK_Slot k[1] = {slot(key)};
    vokhost::invoke(c.player, methods_.initStartedVoicesByKey, k);
    // The voices start at their LFO's built depth: the wheel's and the pressure's share of it.
    const float vibrato = vibratoLevel(c);
    if (vibrato >= 0.0f) {
        VOK_Slot lfo[2] = {slot(key), slot(vibrato)};
        vokhost::invoke(c.player, methods_.liveByKey[static_cast<int>(Live::VIBRATO)], lfo);
    }
    c.key[note] = key;
    c.released[note] = false;
    c.sostenutoHeld[note] = false;
}

void MidiSynth::noteOff(Channel &c, int note) {
    c.regions.keyUp(note, clock_);
    if (c.key[note] == 0) return;
    if (c.sustain || (c.sostenuto && c.sostenutoHeld[note]))
        c.released[note] = true;
    else
        release(c, note);
}

void MidiSynth::release(Channel &c, int note) {
    if (c.regions.holds(note)) {
        c.regions.release(note, clock_);
    } else {
        VOK_Slot s[2] = {slot(c.key[note]), slot(0.0f)};
        vokhost::invoke(c.player, methods_.noteOffByKey, s);
    }
    c.key[note] = 0;
    c.released[note] = false;
    c.sostenutoHeld[note] = false;
}

// Releases the notes whose key is up and that no pedal holds any more.
void MidiSynth::pedalUp(Channel &c) {
    for (int n = 0; n < 128; ++n)
        if (c.key[n] != 0 && c.released[n] && !c.sustain && !(c.sostenuto && c.sostenutoHeld[n])) release(c, n);
}

void MidiSynth::control(Channel &c, int controller, int value) {
    c.regions.controller(controller, value);
    if (controller >= 0 && controller < 128) {
        c.controllers[controller] = static_cast<uint8_t>(value);
        if (c.instrument != nullptr && c.instrument->cutoffControls().count(controller) != 0) applyFilterValues(c);
        sourceMoved(c, static_cast<uint16_t>(formats::Sf2Modulators::CONTROLLER_FLAG | controller));
    }
    switch (controller) {
    case 0:
        c.bankMsb = value;
        break;
    case 32:
        c.bankLsb = value;
        break;
    case 1:
        c.modulation = value;
        callFloat(c.player, methods_.updateMod, static_cast<float>(value) / 127.0f);
        applyVibrato(c);
        break;
    case 7:
        c.volume = value;
        c.liveVolume = -1.0f;
        applyVolumeAndPan(c);
        break;
    case 11:
        c.expression = value;
        applyExpression(c);
        break;
    case 10:
        c.pan = value;
        applyVolumeAndPan(c);
        break;
    case 91:
        c.reverb = value;
        break;
    case 93:
        c.chorus = value;
        break;
    case 64:
        c.sustain = value >= 64;
        if (!c.sustain) pedalUp(c);
        break;
    case 66:
        if (value >= 64 && !c.sostenuto) {
            // Holds the notes whose keys are down now, and only those.
            for (int n = 0; n < 128; ++n) c.sostenutoHeld[n] = c.key[n] != 0 && !c.released[n];
        }
        c.sostenuto = value >= 64;
        if (!c.sostenuto) pedalUp(c);
        break;
    case 101:
        c.rpnMsb = value;
        break;
    case 100:
        c.rpnLsb = value;
        break;
    case 99:
    case 98:
        // A non-registered parameter: data entry no longer reaches an RPN.
        c.rpnMsb = 127;
        c.rpnLsb = 127;
        break;
    case 6:
        dataEntry(c, value, -1);
        break;
    case 38:
        dataEntry(c, -1, value);
        break;
    case 120: {
        VOK_Slot none[1] = {slot(0)};
        vokhost::invoke(c.player, methods_.allNotesOff, none);
        std::memset(c.key, 0, sizeof c.key);
        std::memset(c.released, 0, sizeof c.released);
        std::memset(c.sostenutoHeld, 0, sizeof c.sostenutoHeld);
        c.regions.forget();
        // allNotesOff also reset the player's live values.
        applyLiveValues(c);
        break;
    }
    case 74:
        c.brightness = value;
        applyFilterValues(c);
        break;
    case 71:
        c.harmonics = value;
        applyFilterValues(c);
        break;
    case 121:
        c.expression = 127;
        c.modulation = 0;
        c.pressure = 0;
        c.brightness = 64;
        c.harmonics = 64;
        c.bend = 8192;
        c.rpnMsb = 127;
        c.rpnLsb = 127;
        c.sustain = false;
        c.sostenuto = false;
        c.regions.bend(c.bend, bendOf(c));
        c.regions.pressure(0);
        pedalUp(c);
        applyLiveValues(c);
        break;
    case 123:
        for (int n = 0; n < 128; ++n)
            if (c.key[n] != 0) release(c, n);
        break;
    default:
        break;
    }
}

// RPN 0 is the pitch-bend range: MSB semitones (which also clears the
// cents), LSB cents.
void MidiSynth::dataEntry(Channel &c, int msb, int lsb) {
    if (c.rpnMsb != 0 || c.rpnLsb != 0) return;
    if (msb >= 0) {
        c.bendSemitones = msb;
        c.bendCents = 0;
    }
    if (lsb >= 0) c.bendCents = lsb;
    applyBend(c, bendOf(c));
    c.regions.bend(c.bend, bendOf(c));
    sourceMoved(c, formats::Sf2Modulators::WHEEL_SENSITIVITY);
}

void MidiSynth::releaseAll() {
    for (Channel &c : channels_)
        for (int n = 0; n < 128; ++n)
            if (c.key[n] != 0) release(c, n);
}

const float *MidiSynth::render(uint32_t frames) {
    frames = std::min(frames, options_.maxFrames);
    // Shrinking the element count keeps the block: nothing is allocated.
    buffer_->vokArrayRealloc(2 * frames, 0, 0, 0);
    std::memset(buffer_->elements, 0, sizeof(float) * 2 * frames);
    VOK_Slot b[1] = {slot(buffer_)};
    float *mix = buffer_->elements;
    effects_.begin(frames);
    for (Channel &c : channels_) {
        const float reverb = sendOf(c.sends, c.sends.reverb, c.reverb, c.curves != nullptr ? c.curves->reverbDepth : -1.0f);
        const float chorus = sendOf(c.sends, c.sends.chorus, c.chorus, c.curves != nullptr ? c.curves->chorusDepth : -1.0f);
        const bool sends = effects_.feeds(reverb, chorus);
        if (sends) effects_.before(mix);
        vokhost::invoke(c.player, methods_.render, b);
        if (sends) effects_.after(mix, reverb, chorus);
    }
    effects_.end(mix);
    clock_ += frames;
    return mix;
}

void MidiSynth::setChannelGain(int channel, float gain) {
    if (channel < 0 || channel >= CHANNELS) return;
    const float voices = static_cast<float>(std::clamp(options_.voicesPerChannel, 1, 256));
    callFloat(channels_[channel].player, methods_.setVolume, 2.0f * options_.gain * voices * gain);
}

void MidiSynth::setLive(int channel, Live what, float value) {
    if (channel < 0 || channel >= CHANNELS) return;
    Channel &c = channels_[channel];
    if (what == Live::VOLUME) {
        // Kept, so that a later CC10 under the constant-power law moves
        // this level and not CC7's.
        c.liveVolume = value * levelOf(100);
        applyVolumeAndPan(c);
        return;
    }
    if (what == Live::BEND) {
        applyBend(c, value);
        return;
    }
    callFloat(c.player, methods_.live[static_cast<int>(what)], value);
}

void MidiSynth::noteOn(int channel, int note, int velocity, float pan) {
    if (channel < 0 || channel >= CHANNELS || note < 0 || note > 127 || velocity < 1 || velocity > 127) return;
    noteOn(channels_[channel], note, velocity, pan);
}

void MidiSynth::setNoteLive(int channel, int note, Live what, float value) {
    if (channel < 0 || channel >= CHANNELS || note < 0 || note > 127 || channels_[channel].key[note] == 0) return;
    Channel &c = channels_[channel];
    VOK_Slot s[2] = {slot(c.key[note]), slot(value)};
    vokhost::invoke(c.player, methods_.liveByKey[static_cast<int>(what)], s);
}

int MidiSynth::activeVoices() {
    int n = 0;
    for (Channel &c : channels_) n += callInt(c.player, methods_.getNumActiveVoices, nullptr);
    return n;
}

}  // namespace velmora
