#include "formats/BankBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "formats/FormatError.h"
#include "vokhost/Envelope.h"
#include "vokhost/EqualTemperament.h"
#include "vokhost/Invoke.h"
#include "vokhost/NumberArray.h"

namespace velmora::formats {

namespace {

// Pitch centres are frequencies of the equal-tempered table velmora.freqTable() makes.
using vokhost::keyFrequency;

// What a one-shot holds past its sound, in seconds (BankBuilder::ONE_SHOT_TAIL).
constexpr double ONE_SHOT_TAIL = BankBuilder::ONE_SHOT_TAIL;

// What the bank needs of one zone once its pitch is settled.
struct Placement {
    int keyLo, keyHi;
    double baseFrequency;
};

class Builder {
public:
    Builder(vokhost::Host &host, const InstrumentData &data, const char *who, const Progress &progress)
        : host_(host), data_(data), who_(who), progress_(progress) {}

    ~Builder() {
        // Only reached with objects left when the build failed.
        if (bank_ != nullptr) host_.hostDeleteObject(bank_);
        for (auto &w : waveforms_) host_.hostDeleteObject(w.second);
        for (VOK_Object *f : filters_) host_.hostDeleteObject(f);
    }

    LoadedBank run() {
        bank_ = create("StSampleBank");
        call(bank_, "setMaxVoices", {-1});  // polyphony is the pool's and the zones' business
        total_ = data_.zones.size();
        choosing_ = data_.chooses();
        for (const ZoneData &z : data_.zones) {
            if (z.sample >= data_.samples.size()) fail("zone names sample " + std::to_string(z.sample) + " of " +
                                                       std::to_string(data_.samples.size()));
            for (const Placement &p : placements(z)) addZone(z, p);
            ++done_;
            if (progress_) progress_(done_, total_);
        }
        LoadedBank out;
        out.playing = data_.playing;
        out.bank = bank_;
        bank_ = nullptr;
        double power = 0.0, stereo = 0.0;
        for (const ZoneData &z : data_.zones) {
            const double p = z.gain * z.gain;
            power += p;
            out.reverbSend += p * z.reverbSend * z.reverbSend;
            out.chorusSend += p * z.chorusSend * z.chorusSend;
            if (data_.samples[z.sample].sound.channels == 2) stereo += p;
        }
        if (power > 0.0) {
            out.reverbSend = std::sqrt(out.reverbSend / power);
            out.chorusSend = std::sqrt(out.chorusSend / power);
            out.sendScale = std::sqrt(1.0 + stereo / power);
        }
        for (auto &w : waveforms_) out.waveforms.push_back(w.second);
        waveforms_.clear();
        out.filters = std::move(filters_);
        filters_.clear();
        out.cutoffControls = data_.cutoffControls;
        if (choosing_) {
            out.choosing = std::move(chosen_);
            out.initialControllers = data_.initialControllers;
            out.switchDefault = data_.switchDefault;
        }
        return out;
    }

private:
    [[noreturn]] void fail(const std::string &what) const { throw FormatError(std::string(who_) + ": " + what); }

    VOK_Object *create(const char *className) {
        VOK_Object *o = host_.newObject(className);
        if (o == nullptr) fail(std::string("cannot create an ") + className);
        return o;
    }

    // Methods are looked up once per class: a large instrument makes
    // hundreds of thousands of calls of a few dozen methods.
    const vokhost::MethodRef &method(VOK_Object *o, const char *name) {
        const auto key = std::make_pair(o->classId, static_cast<const void *>(name));
        auto it = methods_.find(key);
        if (it != methods_.end()) return it->second;
        const std::optional<vokhost::MethodRef> m = vokhost::findMethod(o, name);
        if (!m) fail(std::string(o->vokClassName()) + " has no method " + name);
        return methods_.emplace(key, *m).first->second;
    }

    vokhost::CallResult call(VOK_Object *o, const char *name, const std::vector<vokhost::Arg> &args = {}) {
        host_.takeException();
        vokhost::CallResult r;
        try {
            if (o == nullptr) throw vokhost::CallError(std::string("call of ") + name + " on a null object");
            r = vokhost::call(o, method(o, name), args);
        } catch (const vokhost::CallError &e) {
            fail(e.what());
        }
        if (std::optional<vokhost::Exception> e = host_.takeException()) fail(e->describe());
        return r;
    }

    // The waveform's base frequency is the key at which it plays at its own
    // pitch. Tuning goes there too, not into the zone's transpose: the key
    // range admits notes at their key but shades the level at the
    // transposed pitch, and a transpose would move only the latter. A key
    // tracking other than 1 moves that centre with the key: one zone per
    // key then, each at its own centre (its waveforms share the frames).
    // Kept within a few octaves of the keyboard, so that the base frequency stays a number.
    static double centre(const ZoneData &z, double key) {
        return std::clamp(key - (key - z.rootKey) * z.keyTrack - z.tune, -128.0, 256.0);
    }

    std::vector<Placement> placements(const ZoneData &z) const {
        const int lo = std::max(0, z.keys.lo), hi = std::min(127, z.keys.hi);
        if (lo > hi) return {};
        if (z.keyTrack == 1.0 || lo == hi) return {{lo, hi, keyFrequency(centre(z, lo))}};
        std::vector<Placement> out;
        for (int k = lo; k <= hi; ++k) out.push_back({k, k, keyFrequency(centre(z, k))});
        return out;
    }

    // Regions that play a sample at the same centre share its waveform;
    // waveforms of one sample at different centres share its frames.
    VOK_Object *waveform(size_t sample, double baseFrequency) {
        const std::pair<size_t, float> key(sample, static_cast<float>(baseFrequency));
        auto it = waveforms_.find(key);
        if (it != waveforms_.end()) return it->second;
        const SoundData &s = data_.samples[sample].sound;
        if (s.channels <= 0 || s.frames().size() % static_cast<size_t>(s.channels) != 0)
            fail(data_.samples[sample].name + ": no whole frames");
        if (s.frames().size() > vokhost::MAX_ARRAY_ELEMENTS) fail(data_.samples[sample].name + ": too long");
        SharedFrames &frames = frames_[sample];
        if (frames == nullptr) frames = s.shared != nullptr ? s.shared : std::make_shared<std::vector<float>>(s.samples);
        VOK_Object *w = create("StWaveform");
        waveforms_[key] = w;
        call(w, "alloc", {s.channels, 0});
        auto *array = dynamic_cast<vokhost::FloatArray *>(call(w, "getSampleData").o);
        if (array == nullptr) fail(data_.samples[sample].name + ": the waveform has no sample data");
        array->share(frames);
        call(w, "setSampleRate", {s.sampleRate});
        call(w, "setBaseFrequency", {baseFrequency});
        return w;
    }

    // What a range makes of a window: [lo, hi) with the fades inside it.
    struct Span {
        double lo, hi, fadeIn, fadeOut;
    };
    static Span spanOf(const Window &w) {
        Span s{w.lo - 0.99, w.hi + 0.99, 0.0, 0.0};
        if (w.fadeInHi > w.fadeInLo) {
            s.lo = std::max(static_cast<double>(w.lo), w.fadeInLo);
            s.fadeIn = std::max(0.0, w.fadeInHi - s.lo);
        }
        if (w.fadeOutHi > w.fadeOutLo) {
            s.hi = std::min(static_cast<double>(w.hi), w.fadeOutHi);
            s.fadeOut = std::max(0.0, s.hi - w.fadeOutLo);
        }
        return s;
    }

    // The fades' level at one key, as the range of the whole window gives it.
    static double fadeAt(const Window &w, int key) {
        const Span s = spanOf(w);
        const double x = key;
        auto smooth = [](double t) { return t * t * (3.0 - 2.0 * t); };
        if (x < s.lo || x >= s.hi) return 0.0;
        if (x < s.lo + s.fadeIn) return smooth((x - s.lo) / s.fadeIn);
        if (x >= s.hi - s.fadeOut) return smooth(1.0 - (x - (s.hi - s.fadeOut)) / s.fadeOut);
        return 1.0;
    }

    // Keys and velocities: the filter takes whole units (both ends), the
    // amount's window is half open and shaded by the fades. The voice
    // measures the key window at the bent pitch: the window reaches just
    // short of the neighbouring keys, so bends of up to a semitone keep
    // the edge keys sounding.
    void window(VOK_Object *range, const Window &w, double scale) {
        const Span s = spanOf(w);
        call(range, "setLo", {s.lo * scale});
        call(range, "setHi", {s.hi * scale});
        call(range, "setFadeInOff", {s.fadeIn * scale});
        call(range, "setFadeOutOff", {s.fadeOut * scale});
        call(range, "setEnableNoteOnFilter", {1});
    }

    // Points of (duration in ms, level), linear between them.
    void curve(VOK_Object *curveObject, const std::vector<double> &points) {
        auto *e = dynamic_cast<vokhost::Envelope *>(curveObject);
        if (e == nullptr || !e->setPoints(points)) fail("cannot store an envelope curve");
        e->interpolation = 1;
    }

    // A fall straight in dB drawn with straight segments: from level 1 to
    // 10^(-dB/20) over `ms`, in steps of at most STEP_DB (a step of d dB lies
    // at most d^2/69.5 dB above the exact curve: 0.23 dB for 4 dB).
    static constexpr double STEP_DB = 4.0;
    static void fallInDecibels(std::vector<double> &points, double dB, double ms) {
        const int steps = std::max(1, static_cast<int>(std::ceil(dB / STEP_DB - 1e-9)));
        for (int i = 1; i <= steps; ++i) points.insert(points.end(), {ms / steps, std::pow(10.0, -dB * i / steps / 20.0)});
    }

    // Delay, attack, hold and decay form the attack stage, the release its
    // own stage; the empty sustain holds the level the attack ended at. The
    // release is relative to the level at the note-off.
    void adsr(VOK_Object *set, const Adsr &a, double depth) {
        call(set, "setTimescaleMillisec", {1.0});
        call(set, "setLevel", {depth});
        const double ms = 1000.0;
        const double s = std::clamp(a.sustain, 0.0, 1.0);
        std::vector<double> attack, release;
        switch (a.shape) {
        case EnvelopeShape::STRAIGHT:
            if (a.delay + a.attack + a.hold + a.decay > 0.0)
                attack = {0.0, 0.0, a.delay * ms, 0.0, a.attack * ms, 1.0, a.hold * ms, 1.0, a.decay * ms, s};
            else
                attack = {0.0, s, 1.0, s};
            if (a.release > 0.0) release = {0.0, 1.0, a.release * ms, 0.0};
            break;
        case EnvelopeShape::DECIBELS: {
            // 100 dB per decay (release) time, down to the sustain level or to
            // -100 dB and then silence.
            const double sustainDb = s > 0.0 ? std::min(FULL_FALL_DB, -20.0 * std::log10(s)) : FULL_FALL_DB;
            attack = {0.0, 0.0, a.delay * ms, 0.0, a.attack * ms, 1.0, a.hold * ms, 1.0};
            if (sustainDb > 0.0) fallInDecibels(attack, sustainDb, a.decay * ms * sustainDb / FULL_FALL_DB);
            if (sustainDb >= FULL_FALL_DB) attack.insert(attack.end(), {0.0, 0.0});
            if (a.release > 0.0) {
                release = {0.0, 1.0};
                fallInDecibels(release, FULL_FALL_DB, a.release * ms);
                release.insert(release.end(), {0.0, 0.0});
            }
            break;
        }
        case EnvelopeShape::FULL_SCALE:
            attack = {0.0, 0.0, a.delay * ms, 0.0, a.attack * ms, 1.0, a.hold * ms, 1.0, a.decay * ms * (1.0 - s), s};
            // From the sustain level (where a note-off usually finds it) to 0.
            if (a.release > 0.0) release = {0.0, 1.0, a.release * ms * (s > 0.0 ? s : 1.0), 0.0};
            break;
        }
        curve(call(set, "getOrCreateEnvAttackData").o, attack);
        if (!release.empty()) curve(call(set, "getOrCreateEnvReleaseData").o, release);
    }
    static constexpr double FULL_FALL_DB = 100.0;

    void lfo(VOK_Object *l, const Lfo &f, double level) {
        call(l, "setFreq", {f.freq});
        call(l, "setDelay", {f.delay * 1000.0});
        call(l, "setFadeInTime", {0.0});
        call(l, "setStartLevel", {level});
        call(l, "setFadedLevel", {level});
        if (f.triangle) {
            call(l, "setType", {3});  // STLFO_TYPE_TRI, which starts at -1: a quarter on, it starts at 0 rising
            call(l, "setPhase", {0.25});
        }
        if (f.offset != 0.0) call(l, "setDcOffset", {f.offset});
    }

    VOK_Object *mutexGroup(int id) {
        auto it = groups_.find(id);
        if (it != groups_.end()) return it->second;
        VOK_Object *g = create("StSampleMutexGroup");
        handOver(g, "addMutexGroup");
        groups_[id] = g;
        return g;
    }

    // Passes an object to the bank with the ownership box a script uses.
    void handOver(VOK_Object *o, const char *method) {
        VOK_Object *box = host_.hostNewObjectByClassId(VOK_CLASSID_VALUEOBJECT);
        if (box == nullptr) {
            host_.hostDeleteObject(o);
            fail("cannot create a value box");
        }
        static_cast<VOK_ValueObject *>(box)->value.setObject(o, 1);
        host_.takeException();
        std::optional<vokhost::Exception> e;
        try {
            vokhost::call(bank_, method, {box});
            e = host_.takeException();
        } catch (const vokhost::CallError &) {
            e = vokhost::Exception{};
        }
        // A refused object stays in the box with its flag: ours to delete.
        const VOK_Value &v = static_cast<VOK_ValueObject *>(box)->value;
        if (v.deleteMe != 0 && v.value.o != nullptr) host_.hostDeleteObject(v.value.o);
        host_.hostDeleteObject(box);
        if (e) fail(std::string("the bank refused a zone: ") + e->describe());
    }

    // Seconds a one-shot's release holds its level: the sound's length at
    // the slowest key of the placement, and a second more for bends.
    static double oneShotHold(double seconds, const Placement &p) {
        const double speed = keyFrequency(p.keyLo) / p.baseFrequency;
        return (speed > 0.0 && speed < 1.0 ? seconds / speed : seconds) + ONE_SHOT_TAIL;
    }

    void addZone(const ZoneData &z, const Placement &p) {
        VOK_Object *zone = create("StSample");
        try {
            configure(zone, z, p);
        } catch (...) {
            host_.hostDeleteObject(zone);
            throw;
        }
        handOver(zone, "addSample");
        if (choosing_) chosen_.push_back(choosingZone(zone, z, p, call(zone, "getLen").i));
    }

    // The notes and velocities the zone's windows admit, as the bank's
    // note-on filters would.
    static ChoosingZone choosingZone(VOK_Object *zone, const ZoneData &z, const Placement &p, int32_t area) {
        ChoosingZone c;
        c.zone = zone;
        c.area = static_cast<uint32_t>(std::max(0, area));
        if (z.windowed) {
            Window keys = z.keys;
            keys.lo = p.keyLo, keys.hi = p.keyHi;
            const Span k = spanOf(keys), v = spanOf(z.velocities);
            c.keyLo = std::max(0, static_cast<int>(std::ceil(k.lo))), c.keyHi = std::min(127, static_cast<int>(std::floor(k.hi)));
            c.velocityLo = std::max(0, static_cast<int>(std::ceil(v.lo)));
            c.velocityHi = std::min(127, static_cast<int>(std::floor(v.hi)));
            // A key of a region split per key took the fades into its level.
            const bool split = p.keyLo == p.keyHi && (z.keys.lo != p.keyLo || z.keys.hi != p.keyHi);
            c.keyFades = !split && (k.fadeIn > 0.0 || k.fadeOut > 0.0);
        }
        c.sustains = z.loopMode == LoopMode::CONTINUOUS || z.loopMode == LoopMode::SUSTAIN;
        c.rules = z.rules;
        return c;
    }

    void configure(VOK_Object *zone, const ZoneData &z, const Placement &p) {
        const SoundData &s = data_.samples[z.sample].sound;
        const uint32_t frames = static_cast<uint32_t>(s.frames().size() / static_cast<size_t>(std::max(1, s.channels)));
        const uint32_t end = z.end == 0 || z.end > frames ? frames : z.end;
        const uint32_t offset = std::min(z.offset, end);

        call(zone, "setWaveform", {waveform(z.sample, p.baseFrequency)});
        double gain = z.gain;
        if (z.windowed) {
            Window keys = z.keys;
            keys.lo = p.keyLo;
            keys.hi = p.keyHi;
            if (keys.lo == keys.hi && (z.keys.lo != keys.lo || z.keys.hi != keys.hi)) {
                // One key of a region split per key: the region's key fades
                // at that key go into its level (a range of one key would
                // start its fade at the key itself, silent).
                gain *= fadeAt(z.keys, keys.lo);
                keys.fadeInLo = keys.fadeInHi = 0.0;
                keys.fadeOutLo = keys.fadeOutHi = 127.0;
            }
            window(call(zone, "getOrCreateKeyRange").o, keys, 1.0);
            // A zone chosen by the velocity of the note before plays at any velocity of its own.
            window(call(zone, "getOrCreateVelRange").o, z.rules.previousVelocity ? Window() : z.velocities, 1.0 / 127.0);
        }
        call(zone, "setVolume", {gain});
        call(zone, "setVolumeVelocityAmount", {std::clamp(z.velocityTrack, 0.0, 1.0)});
        call(zone, "setPan", {std::clamp(z.pan, -1.0, 1.0)});
        call(zone, "setMaxVoices", {z.polyphony > 0 ? z.polyphony : -1});
        call(zone, "setOffset", {static_cast<int32_t>(offset)});
        if (z.delay > 0.0) call(zone, "setDelay", {z.delay * 1000.0});
        if (z.silencer) {
            call(zone, "setVolume", {0.0});
            call(zone, "setLen", {static_cast<int32_t>(std::min<uint32_t>(1, end - offset))});
            call(zone, "verifySampleAreas");
            if (z.mutexGroup >= 0) call(zone, "setMutexGroup", {mutexGroup(z.mutexGroup)});
            return;
        }

        const bool loops = (z.loopMode == LoopMode::CONTINUOUS || z.loopMode == LoopMode::SUSTAIN) &&
                           z.loopEnd > z.loopStart && z.loopEnd <= end;
        if (!loops) {
            call(zone, "setLen", {static_cast<int32_t>(end - offset)});
        } else {
            // The first pass runs up to the loop's end and carries on in the
            // loop, which repeats until the note ends. A sustain loop goes on
            // past its end after the note-off: the note-off entry plays the
            // loop once more, so the tail follows the loop seamlessly.
            const uint32_t loopLen = z.loopEnd - z.loopStart;
            call(zone, "setLen", {static_cast<int32_t>(z.loopEnd > offset ? z.loopEnd - offset : 0)});
            const bool counted = z.loopMode == LoopMode::CONTINUOUS && z.loopCount > 0;
            std::vector<int32_t> program = {static_cast<int32_t>(z.loopStart), static_cast<int32_t>(loopLen),
                                            counted ? static_cast<int32_t>(std::min<uint32_t>(z.loopCount, 0x0FFFFFFF)) : 0};
            // A counted loop goes on with the rest of the sample once played.
            if (counted && end > z.loopEnd)
                program.insert(program.end(), {static_cast<int32_t>(z.loopEnd), static_cast<int32_t>(end - z.loopEnd), 1});
            if (z.loopMode == LoopMode::SUSTAIN) {
                program.insert(program.end(), {static_cast<int32_t>(z.loopStart), static_cast<int32_t>(loopLen), 1});
                if (end > z.loopEnd)
                    program.insert(program.end(), {static_cast<int32_t>(z.loopEnd), static_cast<int32_t>(end - z.loopEnd), 1});
                call(zone, "setNoteOffLoopIndex", {2});
            }
            VOK_Object *array = call(zone, "allocSampleLoops").o;
            if (array == nullptr || !host_.isKindOf(array, VOK_CLASSID_INTARRAY) ||
                array->vokArrayAlloc(static_cast<uint32_t>(program.size()), 0, 0, 0) == 0 ||
                static_cast<VOK_IntArray *>(array)->numElements != program.size())
                fail("cannot allocate a loop program");
            std::memcpy(static_cast<VOK_IntArray *>(array)->elements, program.data(), program.size() * sizeof(int32_t));
        }
        call(zone, "verifySampleAreas");

        if (z.amp.set || z.loopMode == LoopMode::ONE_SHOT) {
            Adsr amp = z.amp;
            if (z.loopMode == LoopMode::ONE_SHOT) {
                // The note-off does not end a one-shot: its release holds the
                // level for as long as the sample lasts.
                amp.release = 0.0;
            }
            VOK_Object *set = call(zone, "getOrCreateVolADSR").o;
            adsr(set, amp, 1.0);
            if (z.loopMode == LoopMode::ONE_SHOT && s.sampleRate > 0)
                curve(call(set, "getOrCreateEnvReleaseData").o, {0.0, 1.0, 1000.0 * oneShotHold(frames / s.sampleRate, p), 1.0});
        }
        if (z.pitch.set && z.pitch.depth != 0.0) adsr(call(zone, "getOrCreateFreqADSR").o, z.pitch, z.pitch.depth);
        if (z.ampLfo.set && z.ampLfo.depth != 0.0 && z.ampLfo.freq > 0.0)
            lfo(call(zone, "getOrCreateVolLFO").o, z.ampLfo, z.ampLfo.depth);
        if (z.pitchLfo.set && z.pitchLfo.depth != 0.0 && z.pitchLfo.freq > 0.0)
            lfo(call(zone, "getOrCreateFreqLFO").o, z.pitchLfo, z.pitchLfo.depth);
        if (z.mutexGroup >= 0) call(zone, "setMutexGroup", {mutexGroup(z.mutexGroup)});
        if (z.filter.set && z.filter.type >= 0) filter(zone, z);
    }

    // The zone's filter, kept with the bank's waveforms.
    void filter(VOK_Object *zone, const ZoneData &z) {
        VOK_Object *f = create("StFilter");
        filters_.push_back(f);
        const Filter &d = z.filter;
        call(f, "setType", {d.type});
        call(f, "setCutoff", {d.cutoff});
        call(f, "setResonance", {d.resonance});
        call(f, "setVelTrack", {d.velTrack});
        call(f, "setKeyTrack", {d.keyTrack});
        call(f, "setKeyCenter", {d.keyCenter});
        if (z.filterEnv.set && d.envDepth != 0.0) {
            call(f, "setEnvDepth", {d.envDepth});
            adsr(call(f, "getOrCreateEnvADSR").o, z.filterEnv, 1.0);
        }
        if (z.filterLfo.set && d.lfoDepth != 0.0 && z.filterLfo.freq > 0.0) {
            call(f, "setLFODepth", {d.lfoDepth});
            lfo(call(f, "getOrCreateLFO").o, z.filterLfo, 1.0);
        }
        if (call(f, "attachTo", {zone}).i != 1) fail("cannot attach a filter");
    }

    vokhost::Host &host_;
    const InstrumentData &data_;
    const char *who_;
    const Progress &progress_;
    VOK_Object *bank_ = nullptr;
    std::map<std::pair<size_t, float>, VOK_Object *> waveforms_;
    std::map<size_t, SharedFrames> frames_;  // one block per sample
    std::map<int, VOK_Object *> groups_;
    std::vector<VOK_Object *> filters_;
    std::map<std::pair<uint32_t, const void *>, vokhost::MethodRef> methods_;
    size_t done_ = 0, total_ = 0;
    bool choosing_ = false;
    std::vector<ChoosingZone> chosen_;
};

}  // namespace

LoadedBank BankBuilder::build(vokhost::Host &host, const InstrumentData &data, const char *who,
                              const Progress &progress) {
    return Builder(host, data, who, progress).run();
}

LoadedBank BankBuilder::build(vokhost::Host &host, InstrumentData &&data, const char *who,
                              const Progress &progress) {
    for (SampleData &s : data.samples)
        if (s.sound.shared == nullptr) s.sound.shared = std::make_shared<std::vector<float>>(std::move(s.sound.samples));
    return Builder(host, data, who, progress).run();
}

void BankBuilder::release(vokhost::Host &host, LoadedBank &loaded) {
    if (loaded.bank != nullptr) host.hostDeleteObject(loaded.bank);
    for (VOK_Object *w : loaded.waveforms) host.hostDeleteObject(w);
    for (VOK_Object *f : loaded.filters) host.hostDeleteObject(f);
    loaded = LoadedBank{};
}

}  // namespace velmora::formats
