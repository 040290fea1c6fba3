// SoundFont 2 presets: Sf2File reads the records, this file combines the
// zones the way the format defines it and maps the generators by the table
// below, the one place that says what each generator becomes.
#include "formats/Sf2Loader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "formats/Sf2File.h"
#include "formats/Sf2Modulators.h"

namespace velmora::formats {

namespace {

// --- the generator table ---------------------------------------------------

enum Generator : int {
    START = 0, END = 1, LOOP_START = 2, LOOP_END = 3, COARSE_START = 4, MOD_LFO_TO_PITCH = 5, VIB_LFO_TO_PITCH = 6,
    MOD_ENV_TO_PITCH = 7, FILTER_FC = 8, FILTER_Q = 9, MOD_LFO_TO_FILTER = 10, MOD_ENV_TO_FILTER = 11, COARSE_END = 12,
    MOD_LFO_TO_VOLUME = 13, CHORUS = 15, REVERB = 16, PAN = 17, MOD_LFO_DELAY = 21, MOD_LFO_FREQ = 22,
    VIB_LFO_DELAY = 23, VIB_LFO_FREQ = 24, MOD_ENV_DELAY = 25, MOD_ENV_ATTACK = 26, MOD_ENV_HOLD = 27,
    MOD_ENV_DECAY = 28, MOD_ENV_SUSTAIN = 29, MOD_ENV_RELEASE = 30, MOD_ENV_KEY_HOLD = 31, MOD_ENV_KEY_DECAY = 32,
    VOL_ENV_DELAY = 33, VOL_ENV_ATTACK = 34, VOL_ENV_HOLD = 35, VOL_ENV_DECAY = 36, VOL_ENV_SUSTAIN = 37,
    VOL_ENV_RELEASE = 38, VOL_ENV_KEY_HOLD = 39, VOL_ENV_KEY_DECAY = 40, INSTRUMENT = 41, KEY_RANGE = 43,
    VEL_RANGE = 44, COARSE_LOOP_START = 45, KEYNUM = 46, VELOCITY = 47, ATTENUATION = 48, COARSE_LOOP_END = 50,
    COARSE_TUNE = 51, FINE_TUNE = 52, SAMPLE = 53, SAMPLE_MODES = 54, SCALE_TUNING = 56, EXCLUSIVE_CLASS = 57,
    ROOT_KEY = 58, GENERATOR_COUNT = 61,
};

enum class Use {
    MAPPED,       // becomes part of a zone (see zoneOf)
    STRUCTURE,    // ranges and links: how zones combine
    UNSUPPORTED,  // has no place in the engine: reported once per file
};

// Preset values of the generators marked instrument-only are ignored.
struct GeneratorInfo {
    int id;
    const char *name;
    Use use;
    int16_t defaultValue;
    bool instrumentOnly;
};

const GeneratorInfo GENERATORS[] = {
    {START, "startAddrsOffset", Use::MAPPED, 0, true},
    {END, "endAddrsOffset", Use::MAPPED, 0, true},
    {LOOP_START, "startloopAddrsOffset", Use::MAPPED, 0, true},
    {LOOP_END, "endloopAddrsOffset", Use::MAPPED, 0, true},
    {COARSE_START, "startAddrsCoarseOffset", Use::MAPPED, 0, true},
    {MOD_LFO_TO_PITCH, "modLfoToPitch", Use::MAPPED, 0, false},  // when there is no vibrato
    {VIB_LFO_TO_PITCH, "vibLfoToPitch", Use::MAPPED, 0, false},
    {MOD_ENV_TO_PITCH, "modEnvToPitch", Use::MAPPED, 0, false},
    {FILTER_FC, "initialFilterFc", Use::MAPPED, 13500, false},
    {FILTER_Q, "initialFilterQ", Use::MAPPED, 0, false},
    {MOD_LFO_TO_FILTER, "modLfoToFilterFc", Use::MAPPED, 0, false},
    {MOD_ENV_TO_FILTER, "modEnvToFilterFc", Use::MAPPED, 0, false},
    {COARSE_END, "endAddrsCoarseOffset", Use::MAPPED, 0, true},
    {MOD_LFO_TO_VOLUME, "modLfoToVolume", Use::MAPPED, 0, false},
    {CHORUS, "chorusEffectsSend", Use::MAPPED, 0, false},
    {REVERB, "reverbEffectsSend", Use::MAPPED, 0, false},
    {PAN, "pan", Use::MAPPED, 0, false},
    {MOD_LFO_DELAY, "delayModLFO", Use::MAPPED, -12000, false},
    {MOD_LFO_FREQ, "freqModLFO", Use::MAPPED, 0, false},
    {VIB_LFO_DELAY, "delayVibLFO", Use::MAPPED, -12000, false},
    {VIB_LFO_FREQ, "freqVibLFO", Use::MAPPED, 0, false},
    {MOD_ENV_DELAY, "delayModEnv", Use::MAPPED, -12000, false},
    {MOD_ENV_ATTACK, "attackModEnv", Use::MAPPED, -12000, false},
    {MOD_ENV_HOLD, "holdModEnv", Use::MAPPED, -12000, false},
    {MOD_ENV_DECAY, "decayModEnv", Use::MAPPED, -12000, false},
    {MOD_ENV_SUSTAIN, "sustainModEnv", Use::MAPPED, 0, false},
    {MOD_ENV_RELEASE, "releaseModEnv", Use::MAPPED, -12000, false},
    {MOD_ENV_KEY_HOLD, "keynumToModEnvHold", Use::MAPPED, 0, false},
    {MOD_ENV_KEY_DECAY, "keynumToModEnvDecay", Use::MAPPED, 0, false},
    {VOL_ENV_DELAY, "delayVolEnv", Use::MAPPED, -12000, false},
    {VOL_ENV_ATTACK, "attackVolEnv", Use::MAPPED, -12000, false},
    {VOL_ENV_HOLD, "holdVolEnv", Use::MAPPED, -12000, false},
    {VOL_ENV_DECAY, "decayVolEnv", Use::MAPPED, -12000, false},
    {VOL_ENV_SUSTAIN, "sustainVolEnv", Use::MAPPED, 0, false},
    {VOL_ENV_RELEASE, "releaseVolEnv", Use::MAPPED, -12000, false},
    {VOL_ENV_KEY_HOLD, "keynumToVolEnvHold", Use::MAPPED, 0, false},
    {VOL_ENV_KEY_DECAY, "keynumToVolEnvDecay", Use::MAPPED, 0, false},
    {INSTRUMENT, "instrument", Use::STRUCTURE, 0, false},
    {KEY_RANGE, "keyRange", Use::STRUCTURE, 0x7f00, false},
    {VEL_RANGE, "velRange", Use::STRUCTURE, 0x7f00, false},
    {COARSE_LOOP_START, "startloopAddrsCoarseOffset", Use::MAPPED, 0, true},
    {KEYNUM, "keynum", Use::UNSUPPORTED, -1, true},
    {VELOCITY, "velocity", Use::UNSUPPORTED, -1, true},
    {ATTENUATION, "initialAttenuation", Use::MAPPED, 0, false},
    {COARSE_LOOP_END, "endloopAddrsCoarseOffset", Use::MAPPED, 0, true},
    {COARSE_TUNE, "coarseTune", Use::MAPPED, 0, false},
    {FINE_TUNE, "fineTune", Use::MAPPED, 0, false},
    {SAMPLE, "sampleID", Use::STRUCTURE, 0, true},
    {SAMPLE_MODES, "sampleModes", Use::MAPPED, 0, true},
    {SCALE_TUNING, "scaleTuning", Use::MAPPED, 100, false},
    {EXCLUSIVE_CLASS, "exclusiveClass", Use::MAPPED, 0, true},
    {ROOT_KEY, "overridingRootKey", Use::MAPPED, -1, true},
};

const GeneratorInfo *infoOf(int id) {
    for (const GeneratorInfo &g : GENERATORS)
        if (g.id == id) return &g;
    return nullptr;
}

// --- units -------------------------------------------------------------------

double seconds(int timecents) { return timecents <= -32768 ? 0.0 : std::pow(2.0, std::min(timecents, 8000) / 1200.0); }
double centibelGain(double cB) { return std::pow(10.0, -std::clamp(cB, 0.0, 1440.0) / 200.0); }
double lfoHz(int absoluteCents) { return 8.176 * std::pow(2.0, std::clamp(absoluteCents, -16000, 4500) / 1200.0); }

// initialAttenuation as FluidSynth applies it, and as the fonts made on it
// are balanced: 0.4 cB per unit.
constexpr double ATTENUATION_SCALE = 0.4;

// A zone's level from its attenuation in cB. Preset zones may take their
// instrument's attenuation below 0 (MuseScore's kick: -100 under its
// instrument's 0), which FluidSynth plays as a boost of up to 4.5 dB
// (measured: -100 units +4.0 dB, -120 and below +4.5 dB).
constexpr double MOST_BOOST = 45.0;
double levelGain(double cB) { return std::pow(10.0, -std::clamp(cB, -MOST_BOOST, 1440.0) / 200.0); }

// A resonant filter lowers the pass band by half its peak, as FluidSynth
// plays it (measured: initialFilterQ 100 cB, a 10 dB peak, 5 dB under the
// same zone with none; 400 cB, 20 dB under), so that the peak stands 5 dB
// above the unfiltered level.
double resonanceGain(int filterQ) { return std::pow(10.0, -std::clamp(filterQ, 0, 960) / 400.0); }

// The filter's quality for initialFilterQ as FluidSynth plays it: the
// response at the cutoff stands the generator's dB less 3.01 above the pass
// band (measured at 3 to 40 dB; 0 is the flat Butterworth), as the peak
// the engine's filter is given (dB of its highest point): the quality q is
// the response at the cutoff, and a 2-pole low-pass of quality q peaks at
// q^2 / sqrt(q^2 - 1/4). Below 30 cB, no peak.
double resonancePeakDb(int filterQ) {
    const double q = std::pow(10.0, (std::clamp(filterQ, 0, 960) / 10.0 - 3.01) / 20.0);
    if (q <= std::sqrt(0.5)) return 0.0;
    return 20.0 * std::log10(q * q / std::sqrt(q * q - 0.25));
}

// What a SoundFont note plays at against the synth's own level, so that a
// font sounds as loud as under FluidSynth at its default gain: measured
// 0.79 dB under the synth's level, the same at every velocity, controller
// value and pan, on sine probes and on real fonts' notes alike.
const double PLAYING_LEVEL = std::pow(10.0, -0.79 / 20.0);

// The engine's pan law is linear (left 0.5 (1 - pan), right 0.5 (1 + pan)
// of the volume) and the synth doubles it back, so that a centred zone
// plays its volume on each side: the volume and pan that give each side
// the level asked.
void setSides(ZoneData &z, double left, double right) {
    const double sum = left + right;
    z.gain = 0.5 * sum;
    z.pan = sum > 0.0 ? std::clamp((right - left) / sum, -1.0, 1.0) : 0.0;
}
// Constant power: a side's level is the cosine of the angle from it, so a
// centred zone plays at -3 dB on both sides and a hard pan at full level.
double leftOf(double pan) { return std::cos((std::clamp(pan, -1.0, 1.0) + 1.0) * M_PI / 4.0); }
double rightOf(double pan) { return std::sin((std::clamp(pan, -1.0, 1.0) + 1.0) * M_PI / 4.0); }

// The values of one zone as played: instrument values (defaults, global
// zone, zone) plus preset offsets (global zone, zone).
struct Values {
    int v[GENERATOR_COUNT] = {};
    int operator[](int id) const { return v[id]; }
};

// --- combining zones ---------------------------------------------------------

class Reader {
public:
    Reader(Sf2File file, const std::string &name, const Warn &warn) : file_(std::move(file)), name_(name), warn_(warn) {}

    // From now on each sample (and stereo pair) is decoded once for all the
    // presets this reader reads, and the presets share its frames.
    void shareFrames() { share_ = true; }

    // From now on the presets' pitch LFO is built for the vibrato of CC1
    // and channel pressure (see wheelVibrato).
    void buildWheelVibrato() { wheelVibrato_ = true; }

    // The frames of a sample (left, right) of the last instrument read,
    // decoded the first time any preset plays them; only with shareFrames().
    const SharedFrames &frames(size_t sample) { return decoded(sources_[sample].first, sources_[sample].second); }

    const Sf2File &file() const { return file_; }

    InstrumentData instrument(const Sf2File::Preset &preset) {
        InstrumentData out;
        out.name = preset.name;
        samples_.clear();  // indices into this instrument's samples
        sources_.clear();
        std::vector<Piece> pieces;
        size_t pairs = 0;
        const Sf2File::Zone *presetGlobal = nullptr;
        for (const Sf2File::Zone &pz : preset.zones) {
            if (pz.link < 0) {
                presetGlobal = &pz;
                continue;
            }
            const Sf2File::Instrument &inst = file_.instruments[static_cast<size_t>(pz.link)];
            const Sf2File::Zone *instGlobal = nullptr;
            for (const Sf2File::Zone &iz : inst.zones) {
                // Pairs whose ranges do not meet cost time too.
                if (++pairs > MAX_PAIRS)
                    throw FormatError("sf2: cannot read " + name_ + ": preset '" + preset.name + "' lays more than " +
                                      std::to_string(MAX_PAIRS) + " instrument zones under its zones");
                if (iz.link < 0) {
                    instGlobal = &iz;
                    continue;
                }
                const Sf2File::Sample &sample = file_.samples[static_cast<size_t>(iz.link)];
                if (sample.type & Sf2File::ROM) {
                    warnOnce("ROM samples are");
                    continue;
                }
                Piece piece;
                piece.sample = iz.link;
                if (!combine(presetGlobal, pz, instGlobal, iz, piece)) continue;
                modulate(presetGlobal, pz, instGlobal, iz, piece);
                // Preset zones times instrument zones: a few kilobytes could
                // otherwise ask for millions of zones.
                if (pieces.size() == MAX_ZONES)
                    throw FormatError("sf2: cannot read " + name_ + ": preset '" + preset.name + "' has more than " +
                                      std::to_string(MAX_ZONES) + " zones");
                pieces.push_back(piece);
            }
        }
        controllerModulators(pieces, out);
        for (Piece &p : pieces) p.zone = zoneOf(p, out);
        pairStereo(pieces, out);
        velocityCurve(pieces, out);
        panLaw(pieces, out);
        wheelVibrato(pieces, out);
        controllerSends(pieces, out);
        // Zones whose envelopes, modulators or velocity curve change with the
        // key or the velocity: one zone per key and per band of velocities,
        // on the same sample. Bands are as fine as the change needs, within
        // a budget for the preset.
        std::vector<int> bands(pieces.size(), 1);
        size_t planned = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].merged) continue;
            bands[i] = velocityBands(pieces[i]);
            planned += static_cast<size_t>(bands[i]) * (perKey(pieces[i]) ? static_cast<size_t>(pieces[i].keyHi - pieces[i].keyLo + 1) : 1);
        }
        if (planned > ZONE_BUDGET) {
            for (int &b : bands) b = 1;
            noteOnce("sf2: presets whose modulators of velocity would make more than " + std::to_string(ZONE_BUDGET) +
                     " zones play them at each zone's middle velocity (" + name_ + ")");
        }
        for (size_t i = 0; i < pieces.size(); ++i) {
            const Piece &p = pieces[i];
            if (p.merged) continue;
            const bool keys = perKey(p);
            if (!keys && bands[i] == 1 && p.velocityMods.empty() && p.curveRatio.empty()) {
                out.zones.push_back(p.zone);
                continue;
            }
            const int spans = keys ? p.zone.keys.hi - p.zone.keys.lo + 1 : 1;
            for (int k = 0; k < spans; ++k) {
                const int keyLo = keys ? p.zone.keys.lo + k : p.zone.keys.lo, keyHi = keys ? keyLo : p.zone.keys.hi;
                const int velLo = p.zone.velocities.lo, velCount = p.zone.velocities.hi - velLo + 1;
                for (int b = 0; b < bands[i]; ++b) {
                    if (out.zones.size() == MAX_ZONES)
                        throw FormatError("sf2: cannot read " + name_ + ": preset '" + preset.name + "' has more than " +
                                          std::to_string(MAX_ZONES) + " zones");
                    ZoneData z = p.zone;
                    z.keys.lo = keyLo, z.keys.hi = keyHi;
                    z.velocities.lo = velLo + velCount * b / bands[i];
                    z.velocities.hi = velLo + velCount * (b + 1) / bands[i] - 1;
                    at(p, (keyLo + keyHi) / 2, (z.velocities.lo + z.velocities.hi + 1) / 2, z, out);
                    out.zones.push_back(z);
                }
            }
        }
        exclusiveClasses(out);
        return out;
    }

private:
    static constexpr size_t MAX_ZONES = 65536;
    static constexpr size_t MAX_PAIRS = 1u << 20;

    // One instrument zone under one preset zone.
    struct Piece {
        int sample = 0;
        Values values;  // generators, with what modulators of no source add (but attenuation, below)
        double modAttenuation = 0.0;  // cB that modulators of no source add, not scaled as the generator is
        std::vector<Sf2File::Modulator> keyed;     // modulators of the key alone, evaluated per key
        std::vector<Sf2File::Modulator> velocity;  // modulators of velocity (and the key) on attenuation
        int keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
        ZoneData zone;
        double gain = 1.0, pan = 0.0;  // the file's level and pan (-1..1), before the pan law
        double rightGain = 0.0, rightPan = 0.0;  // a stereo zone's right half (gain, pan: its left half's)
        bool stereo = false;
        std::vector<double> curveRatio;  // by velocity, the zone's curve against the preset's; empty: the same
        std::vector<Sf2File::Modulator> velocityMods;  // modulators of velocity on what a zone per velocity band sets
        double wheelCents = 0.0, pressureCents = 0.0;  // vibrato the modulators of CC1 and channel pressure add
        double reverbCc = 0.0, chorusCc = 0.0;  // tenths of a percent of send the modulators of CC91 and CC93 add
        std::vector<Sf2File::Modulator> live;  // modulators of controllers, pressure and the wheel the synth may play
        bool liveCutoff = false;  // the synth moves the zone's cutoff with them: the zone is filtered
        bool merged = false;
    };

    using Modulator = Sf2File::Modulator;

    // Destinations a modulator of the key may have: the zone is made per key.
    static bool keyedDestination(int id) {
        return id == ATTENUATION || id == PAN || id == COARSE_TUNE || id == FINE_TUNE || id == MOD_ENV_TO_PITCH ||
               id == FILTER_FC || id == FILTER_Q || id == MOD_LFO_TO_FILTER || id == MOD_ENV_TO_FILTER ||
               (id >= MOD_ENV_DELAY && id <= VOL_ENV_KEY_DECAY);
    }

    // A default modulator with its own amount: what the engine already does
    // (velocity on attenuation, CC7, CC11 and CC10 in the synth) or does not
    // do for any SoundFont (the vibrato and the sends of the defaults):
    // nothing to report.
    static bool isDefault(const Modulator &m) {
        for (const Modulator &d : Sf2Modulators::defaults())
            if (Sf2Modulators::identical(d, m) && d.amount == m.amount) return true;
        return false;
    }

    void ignoreModulator(const Modulator &m, const char *why) {
        const GeneratorInfo *g = infoOf(m.destination);
        const std::string to = g != nullptr ? g->name : "destination " + std::to_string(m.destination);
        std::string from = Sf2Modulators::sourceName(m.source);
        if (m.amountSource != 0) from += " x " + Sf2Modulators::sourceName(m.amountSource);
        warnOnce("modulator " + from + " -> " + to + " (" + why + ")");
    }

    // A line of its own, once per file.
    void noteOnce(const std::string &line) {
        if (!reported_.insert(line).second) return;
        if (warn_)
            warn_(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    // The zone's modulators (the defaults, the instrument's, the preset's):
    // those of no source go into the values now, those of the key are kept
    // for the zones made per key, those of velocity on attenuation for the
    // preset's velocity curve; the others are reported once per file.
    void modulate(const Sf2File::Zone *presetGlobal, const Sf2File::Zone &presetZone, const Sf2File::Zone *instGlobal,
                  const Sf2File::Zone &instZone, Piece &piece) {
        auto list = [this](const Sf2File::Zone *z) -> const std::vector<Modulator> * {
            if (z == nullptr) return nullptr;
            if (z->modulatorsLeftOut > 0)
                warnOnce("more than " + std::to_string(Sf2File::MAX_ZONE_MODULATORS) + " modulators in a zone are");
            return &z->modulators;
        };
        // The instrument's part once per instrument zone, however many preset zones lay over it.
        auto known = instrumentMods_.find(&instZone);
        if (known == instrumentMods_.end())
            known = instrumentMods_.emplace(&instZone, Sf2Modulators::instrumentLevels({list(instGlobal), list(&instZone)})).first;
        std::vector<Modulator> mods = known->second;
        if ((presetGlobal != nullptr && !presetGlobal->modulators.empty()) || !presetZone.modulators.empty())
            Sf2Modulators::addPresetLevels(mods, {list(presetGlobal), list(&presetZone)});
        for (const Modulator &m : mods) {
            if (m.amount == 0) continue;
            if (double *cents = vibratoOf(m, piece)) {
                *cents = m.amount;
                continue;
            }
            if (double *send = controllerSendOf(m, piece)) {
                *send = m.amount;
                continue;
            }
            const bool velocity = Sf2Modulators::usesSource(m, Sf2Modulators::VELOCITY);
            if (velocity && m.destination == ATTENUATION && Sf2Modulators::valueAt(m, 60, 64)) {
                piece.velocity.push_back(m);
                continue;
            }
            if (isDefault(m)) continue;
            if (Sf2Modulators::live(m)) {
                piece.live.push_back(m);
                continue;
            }
            if (!Sf2Modulators::knownAtNoteOn(m.source) || !Sf2Modulators::knownAtNoteOn(m.amountSource)) {
                ignoreModulator(m, "its source changes while the note plays");
                continue;
            }
            if (!Sf2Modulators::valueAt(m, 60, 64)) {
                ignoreModulator(m, "a linked, unknown or damaged modulator");
                continue;
            }
            const GeneratorInfo *g = infoOf(m.destination);
            if (g == nullptr || g->use != Use::MAPPED || g->instrumentOnly) {
                ignoreModulator(m, "a destination the engine does not play");
                continue;
            }
            if (velocity) {
                if (keyedDestination(m.destination))
                    piece.velocityMods.push_back(m);
                else
                    ignoreModulator(m, "velocity and the key reach attenuation, pan, tuning and envelopes only");
                continue;
            }
            if (Sf2Modulators::usesSource(m, Sf2Modulators::KEY)) {
                if (keyedDestination(m.destination))
                    piece.keyed.push_back(m);
                else
                    ignoreModulator(m, "velocity and the key reach attenuation, pan, tuning and envelopes only");
                continue;
            }
            // No source: a constant.
            if (m.destination == ATTENUATION)
                piece.modAttenuation += m.amount;
            else
                piece.values.v[m.destination] = std::clamp(piece.values.v[m.destination] + m.amount, -32768, 32767);
        }
    }

    // The modulators of controllers, channel pressure and the pitch wheel on
    // attenuation and the cutoff: the synth has one level and one cutoff
    // offset per channel, so it plays them when every zone of the preset has
    // the same ones (amounts too); a preset whose zones differ keeps them
    // reported and unplayed. Zones are filtered where the cutoff moves.
    void controllerModulators(std::vector<Piece> &pieces, InstrumentData &out) {
        if (pieces.empty()) return;
        auto key = [](const Modulator &m) { return std::make_tuple(m.source, m.destination, m.amountSource, m.transform, m.amount); };
        auto sorted = [&](std::vector<Modulator> list) {
            std::sort(list.begin(), list.end(), [&](const Modulator &a, const Modulator &b) { return key(a) < key(b); });
            return list;
        };
        const std::vector<Modulator> shared = sorted(pieces.front().live);
        bool same = shared.size() <= MAX_LIVE_MODULATORS;
        for (const Piece &p : pieces) {
            if (!same) break;
            const std::vector<Modulator> own = sorted(p.live);
            same = own.size() == shared.size() &&
                   std::equal(own.begin(), own.end(), shared.begin(), [&](const Modulator &a, const Modulator &b) { return key(a) == key(b); });
        }
        if (!same) {
            for (const Piece &p : pieces)
                for (const Modulator &m : p.live)
                    ignoreModulator(m, shared.size() > MAX_LIVE_MODULATORS ? "more than 8 of controllers in a preset"
                                                                          : "the preset's zones differ in their modulators of controllers");
            return;
        }
        for (const Modulator &m : shared) {
            PlayingCurves::ControllerModulator c;
            c.source = m.source, c.amountSource = m.amountSource, c.amount = m.amount;
            c.absolute = m.transform == 2;
            c.cutoff = m.destination == FILTER_FC;
            out.playing.controllerModulators.push_back(c);
            if (c.cutoff)
                for (Piece &p : pieces) p.liveCutoff = true;
        }
    }

    // The default modulators of CC1 and channel pressure on the vibrato (or
    // the file's in their place, at its amount): where the piece keeps
    // their cents; null for any other modulator.
    static double *vibratoOf(const Modulator &m, Piece &piece) {
        for (const Modulator &d : Sf2Modulators::defaults()) {
            if (d.destination != VIB_LFO_TO_PITCH || !Sf2Modulators::identical(d, m)) continue;
            return (m.source & Sf2Modulators::CONTROLLER_FLAG) != 0 ? &piece.wheelCents : &piece.pressureCents;
        }
        return nullptr;
    }

    // The default modulators of CC91 and CC93 on the sends, or the file's
    // in their place: where the piece keeps their amounts; null for others.
    static double *controllerSendOf(const Modulator &m, Piece &piece) {
        for (const Modulator &d : Sf2Modulators::defaults()) {
            if ((d.destination != REVERB && d.destination != CHORUS) || !Sf2Modulators::identical(d, m)) continue;
            return d.destination == REVERB ? &piece.reverbCc : &piece.chorusCc;
        }
        return nullptr;
    }

    // What CC91 and CC93 add to the channel's sends: the synth has one send
    // of each per channel, so a preset's zones share the mean of theirs.
    static void controllerSends(const std::vector<Piece> &pieces, InstrumentData &out) {
        double reverb = 0.0, chorus = 0.0;
        size_t n = 0;
        for (const Piece &p : pieces) {
            if (p.merged) continue;
            reverb += p.reverbCc, chorus += p.chorusCc, ++n;
        }
        if (n == 0) return;
        out.playing.reverbDepth = std::clamp(reverb / static_cast<double>(n) / 1000.0, 0.0, 1.0);
        out.playing.chorusDepth = std::clamp(chorus / static_cast<double>(n) / 1000.0, 0.0, 1.0);
    }

    // The vibrato the modulation wheel and channel pressure add while a note
    // plays: the synth scales each voice's pitch LFO by one share, so the
    // preset's zones must agree on their vibrato (depth, rate, delay and
    // what the two add) and have no other pitch LFO; their LFO is then built
    // at its depth plus what the two reach. Presets whose zones differ keep
    // their own vibrato, and the wheel and pressure leave it alone.
    void wheelVibrato(std::vector<Piece> &pieces, InstrumentData &out) {
        if (!wheelVibrato_) return;
        using Vibrato = std::tuple<int, int, int, double, double>;
        const Vibrato *shared = nullptr;
        std::vector<Vibrato> of;
        of.reserve(pieces.size());
        for (const Piece &p : pieces) {
            if (p.merged) continue;
            const Values &g = p.values;
            if (g[MOD_LFO_TO_PITCH] != 0 && g[VIB_LFO_TO_PITCH] == 0) return;
            of.emplace_back(g[VIB_LFO_TO_PITCH], g[VIB_LFO_FREQ], g[VIB_LFO_DELAY], p.wheelCents, p.pressureCents);
            if (shared == nullptr) shared = &of.back();
            if (of.back() != *shared) return;
        }
        if (shared == nullptr) return;
        const auto [depth, freq, delay, wheel, pressure] = *shared;
        if (depth < 0 || wheel < 0.0 || pressure < 0.0 || wheel + pressure <= 0.0) return;
        out.playing.vibrato = depth;
        out.playing.wheelVibrato = wheel;
        out.playing.pressureVibrato = pressure;
        for (Piece &p : pieces)
            if (!p.merged) p.zone.pitchLfo = {true, lfoHz(freq), (depth + wheel + pressure) / 100.0, seconds(delay), true};
    }

    // Attenuation in cB by velocity (index 0..127) that a piece's velocity
    // modulators give at its middle key.
    static std::vector<double> velocityCentibels(const Piece &p) {
        std::vector<double> cB(128, 0.0);
        const int key = (p.keyLo + p.keyHi) / 2;
        for (const Modulator &m : p.velocity)
            for (int v = 0; v < 128; ++v) cB[static_cast<size_t>(v)] += Sf2Modulators::valueAt(m, key, v).value_or(0.0);
        // Within what attenuation can be: no boost, at most 144 dB.
        for (double &c : cB) c = std::clamp(c, 0.0, 1440.0);
        return cB;
    }

    // Velocity reaches a zone's level as a curve the player applies per
    // note, on top of the zones' own straight velocity line (which any
    // player of the bank gets), at the SoundFont playing level: the
    // preset's curve is the one most of its zones have; a zone whose
    // modulators give another keeps its own level at velocity 100.
    void velocityCurve(std::vector<Piece> &pieces, InstrumentData &out) {
        std::map<std::vector<long>, std::pair<size_t, std::vector<double>>> curves;
        std::vector<const std::vector<double> *> of(pieces.size(), nullptr);
        const std::vector<long> *most = nullptr;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].merged) continue;
            std::vector<double> cB = velocityCentibels(pieces[i]);
            std::vector<long> key(cB.size());
            for (size_t v = 0; v < cB.size(); ++v) key[v] = std::lround(cB[v] * 100.0);
            auto &entry = curves[key];
            if (entry.first++ == 0) entry.second = std::move(cB);
            of[i] = &entry.second;
            if (most == nullptr || entry.first > curves[*most].first) most = &curves.find(key)->first;
        }
        out.playing.constantPowerPan = true;
        if (most == nullptr) return;
        const std::vector<double> &preset = curves[*most].second;
        out.playing.velocityGain.assign(128, 0.0);
        for (size_t v = 1; v < 128; ++v)
            out.playing.velocityGain[v] = PLAYING_LEVEL * std::pow(10.0, -preset[v] / 200.0) / (static_cast<double>(v) / 127.0);
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (of[i] == nullptr || of[i] == &preset) continue;
            pieces[i].curveRatio.assign(128, 1.0);
            for (size_t v = 0; v < 128; ++v) pieces[i].curveRatio[v] = std::pow(10.0, -((*of[i])[v] - preset[v]) / 200.0);
        }
    }

    // CC10 moves each zone's pan as FluidSynth moves each voice's: by
    // (value - 64) / 64 of the whole range, within the ends, each side at
    // the cosine law. The engine moves a channel's voices with one pan and
    // its pan law is straight, so a preset of hard-panned halves (stereo
    // pairs) or of zones at many pans (a drum kit) needs its own law: for
    // each value, the engine's pan and a gain on the channel volume that
    // give each side the power the zones would give it (each zone by its
    // power and its share of the keys and velocities, the halves' sounds
    // taken as equally loud and much alike). A preset of centred mono zones
    // keeps the law of ControllerCurves, which this gives too.
    // How alike a pair's halves sound: the correlation of their signals,
    // fitted on FluidR3's stereo pianos and organs hard-panned by CC10
    // (0.5 left them 0.6 to 0.9 dB under FluidSynth, 1 up to 0.3 dB over).
    static constexpr double PAIR_CORRELATION = 0.9;
    static void panLaw(const std::vector<Piece> &pieces, InstrumentData &out) {
        struct Voice {
            double share, gain, pan;  // of the keys and velocities; the file's level and pan (-1..1)
            int side;                 // where the engine plays it: -1 a stereo zone's left side, 1 its right, 0 both (mono)
            double zone, zonePan;     // the engine's zone volume and pan
        };
        std::vector<Voice> voices;
        bool centred = true;
        for (const Piece &p : pieces) {
            if (p.merged) continue;
            const double share = (p.keyHi - p.keyLo + 1) * (p.velHi - p.velLo + 1) / (128.0 * 128.0);
            if (p.stereo) {
                voices.push_back({share, p.gain, p.pan, -1, p.zone.gain, p.zone.pan});
                voices.push_back({share, p.rightGain, p.rightPan, 1, p.zone.gain, p.zone.pan});
            } else {
                voices.push_back({share, p.gain, p.pan, 0, p.zone.gain, p.zone.pan});
            }
            centred = centred && !p.stereo && p.pan == 0.0;
        }
        if (centred) return;
        // The engine's power on each side at pan `pan` and gain 1: a zone
        // plays volume x (1 -+ (its pan + pan)) on each side (the synth
        // doubles the straight law's halves), a stereo zone each half on its
        // own side only.
        auto engine = [&voices](double pan, double &l, double &r) {
            l = r = 0.0;
            for (const Voice &v : voices) {
                const double q = std::clamp(v.zonePan + pan, -1.0, 1.0);
                if (v.side <= 0) l += v.share * std::pow(v.zone * (1.0 - q), 2);
                if (v.side >= 0) r += v.share * std::pow(v.zone * (1.0 + q), 2);
            }
        };
        out.playing.panByValue.assign(128, 0.0);
        out.playing.panGain.assign(128, 1.0);
        for (int value = 0; value < 128; ++value) {
            if (value == 64) continue;  // the zones' own pans
            const double moved = std::clamp((value - 64) / 64.0, -1.0, 1.0);
            double wantL = 0.0, wantR = 0.0;
            for (size_t i = 0; i < voices.size(); ++i) {
                const Voice &v = voices[i];
                const double at = std::clamp(v.pan + moved, -1.0, 1.0);
                double l = v.gain * leftOf(at), r = v.gain * rightOf(at);
                wantL += v.share * l * l;
                wantR += v.share * r * r;
                if (v.side != -1) continue;
                // A pair's halves: the part of their sound they share adds in amplitude.
                const Voice &w = voices[i + 1];
                const double at2 = std::clamp(w.pan + moved, -1.0, 1.0);
                const double l2 = w.gain * leftOf(at2), r2 = w.gain * rightOf(at2);
                wantL += w.share * (l2 * l2 + 2.0 * PAIR_CORRELATION * l * l2);
                wantR += w.share * (r2 * r2 + 2.0 * PAIR_CORRELATION * r * r2);
                ++i;
            }
            // The balance of the sides grows with the pan: halve the interval.
            double lo = -1.0, hi = 1.0, l = 0.0, r = 0.0;
            for (int i = 0; i < 48; ++i) {
                const double mid = 0.5 * (lo + hi);
                engine(mid, l, r);
                (r * wantL < wantR * l ? lo : hi) = mid;
            }
            const double pan = 0.5 * (lo + hi);
            engine(pan, l, r);
            out.playing.panByValue[static_cast<size_t>(value)] = pan;
            out.playing.panGain[static_cast<size_t>(value)] = l + r > 0.0 ? std::sqrt((wantL + wantR) / (l + r)) : 1.0;
        }
    }

    static bool perKey(const Piece &p) {
        if (keyScaled(p.values) || !p.keyed.empty()) return true;
        for (const Modulator &m : p.velocityMods)
            if (Sf2Modulators::usesSource(m, Sf2Modulators::KEY)) return true;
        return false;
    }

    // What a change of one band of velocities may be: 100 timecents of an
    // envelope time, 10 cB or 1 % of a sustain, 2 % of pan, 5 cents of
    // tuning, 10 of the pitch envelope's depth, 1 dB of level or resonance,
    // 100 cents of cutoff.
    static double stepOf(int destination) {
        switch (destination) {
        case PAN: return 20.0;
        case FINE_TUNE: return 5.0;
        case MOD_ENV_TO_PITCH: return 10.0;
        case COARSE_TUNE: return 1.0;
        case VOL_ENV_SUSTAIN: case MOD_ENV_SUSTAIN: case FILTER_Q: return 10.0;
        default: return 100.0;
        }
    }

    // Bands of velocities a piece is split into: enough that what changes
    // with velocity moves by at most a step from band to band.
    static int velocityBands(const Piece &p) {
        const int lo = p.velLo, hi = p.velHi, key = (p.keyLo + p.keyHi) / 2;
        if (hi <= lo) return 1;
        double bands = 1.0;
        for (const Modulator &m : p.velocityMods) {
            double least = 1e300, most = -1e300;
            for (int v = lo; v <= hi; ++v) {
                const double x = Sf2Modulators::valueAt(m, key, v).value_or(0.0);
                least = std::min(least, x), most = std::max(most, x);
            }
            bands = std::max(bands, std::ceil((most - least) / stepOf(m.destination)));
        }
        if (!p.curveRatio.empty()) {
            const auto [least, most] = std::minmax_element(p.curveRatio.begin() + lo, p.curveRatio.begin() + hi + 1);
            if (*least > 0.0) bands = std::max(bands, std::ceil(20.0 * std::log10(*most / *least)));
        }
        return static_cast<int>(std::clamp(bands, 1.0, std::min(static_cast<double>(MAX_VELOCITY_BANDS), hi - lo + 1.0)));
    }

    // A zone at one key and velocity: its envelopes at the key, and what
    // modulators of the key and velocity add to attenuation, pan (of a mono
    // zone), tuning and envelopes, and its velocity curve's level there.
    void at(const Piece &p, int key, int velocity, ZoneData &z, const InstrumentData &out) {
        Values v = p.values;
        double cB = 0.0, pan = 0.0, tune = 0.0;
        auto add = [&](const Modulator &m) {
            const double value = Sf2Modulators::valueAt(m, key, velocity).value_or(0.0);
            switch (m.destination) {
            case ATTENUATION: cB += value; break;
            case PAN: pan += value; break;
            case COARSE_TUNE: tune += value; break;
            case FINE_TUNE: tune += value / 100.0; break;
            default:
                v.v[m.destination] = static_cast<int>(std::clamp<long>(v.v[m.destination] + std::lround(value), -32768, 32767));
                break;
            }
        };
        for (const Modulator &m : p.keyed) add(m);
        for (const Modulator &m : p.velocityMods) add(m);
        z.pitch = Adsr{};
        envelopes(v, key, z);
        z.filter = Filter{};
        z.filterEnv = Adsr{};
        z.filterLfo = Lfo{};
        filter(v, z, p.liveCutoff);
        z.tune += tune;
        if (pan != 0.0 && out.samples[z.sample].sound.channels == 1) {
            const double at = std::clamp((p.values[PAN] + pan) / 500.0, -1.0, 1.0);
            setSides(z, p.gain * leftOf(at), p.gain * rightOf(at));
        }
        if (cB != 0.0) z.gain *= std::pow(10.0, -cB / 200.0);
        if (v[FILTER_Q] != p.values[FILTER_Q]) z.gain *= resonanceGain(v[FILTER_Q]) / resonanceGain(p.values[FILTER_Q]);
        if (!p.curveRatio.empty()) z.gain *= p.curveRatio[static_cast<size_t>(std::clamp(velocity, 0, 127))];
    }

    // An exclusive class stops the earlier notes of the class, never a layer
    // of the same note-on. The engine's group stops every voice of its group,
    // those of the note that starts too: zones of a class that can sound
    // together (their key and velocity ranges meet) go into groups of their
    // own, and where a note starts no zone of one of the class's groups, a
    // silencer of that group (first in the bank, so it starts before the
    // zones) stops that group's earlier notes.
    static constexpr size_t ZONE_BUDGET = 16384;
    static constexpr size_t MAX_LIVE_MODULATORS = 8;  // ChannelCurves holds as many
    static constexpr int MAX_VELOCITY_BANDS = 16;
    static constexpr size_t MAX_CLASS_ZONES = 4096;
    static constexpr int MAX_LAYERS = 16;
    void exclusiveClasses(InstrumentData &out) {
        std::map<int, std::vector<size_t>> classes;
        for (size_t i = 0; i < out.zones.size(); ++i)
            if (out.zones[i].mutexGroup >= 0) classes[out.zones[i].mutexGroup].push_back(i);
        int nextGroup = 0;
        for (const auto &c : classes) nextGroup = std::max(nextGroup, c.first + 1);
        std::vector<ZoneData> silencers;
        for (const auto &[id, zones] : classes) {
            // Larger classes than fonts have keep one group.
            if (zones.size() > MAX_CLASS_ZONES) continue;
            // Colour the zones: each takes the first group none of the zones
            // it meets has taken (the last one when all are).
            auto meet = [&out](size_t a, size_t b) {
                const ZoneData &x = out.zones[a], &y = out.zones[b];
                return x.keys.lo <= y.keys.hi && y.keys.lo <= x.keys.hi && x.velocities.lo <= y.velocities.hi &&
                       y.velocities.lo <= x.velocities.hi;
            };
            std::vector<int> colour(zones.size(), 0);
            int colours = 1;
            for (size_t i = 0; i < zones.size(); ++i) {
                uint32_t taken = 0;
                for (size_t j = 0; j < i; ++j)
                    if (meet(zones[i], zones[j])) taken |= 1u << colour[j];
                while (colour[i] + 1 < MAX_LAYERS && (taken & (1u << colour[i])) != 0) ++colour[i];
                colours = std::max(colours, colour[i] + 1);
            }
            if (colours == 1) continue;
            std::vector<int> group(static_cast<size_t>(colours));
            group[0] = id;
            for (int k = 1; k < colours; ++k) group[static_cast<size_t>(k)] = nextGroup++;
            for (size_t i = 0; i < zones.size(); ++i) out.zones[zones[i]].mutexGroup = group[static_cast<size_t>(colour[i])];
            // Where the class sounds but a group has no zone: its silencer,
            // one per key and run of velocities.
            for (int key = 0; key < 128; ++key) {
                uint32_t present[128] = {};  // the groups with a zone at each velocity
                for (size_t i = 0; i < zones.size(); ++i) {
                    const ZoneData &z = out.zones[zones[i]];
                    if (key < z.keys.lo || key > z.keys.hi) continue;
                    for (int v = std::max(0, z.velocities.lo); v <= std::min(127, z.velocities.hi); ++v)
                        present[v] |= 1u << colour[i];
                }
                for (int k = 0; k < colours; ++k) {
                    auto wanted = [&](int v) { return present[v] != 0 && (present[v] & (1u << k)) == 0; };
                    for (int v = 0; v < 128; ++v) {
                        if (!wanted(v)) continue;
                        int hi = v;
                        while (hi + 1 < 128 && wanted(hi + 1)) ++hi;
                        ZoneData s;
                        s.sample = out.zones[zones[0]].sample;
                        s.keys.lo = s.keys.hi = key;
                        s.velocities.lo = v, s.velocities.hi = hi;
                        s.mutexGroup = group[static_cast<size_t>(k)];
                        s.silencer = true;
                        s.gain = 0.0;
                        s.velocityTrack = 0.0;
                        silencers.push_back(s);
                        v = hi;
                    }
                }
            }
        }
        if (out.zones.size() + silencers.size() > MAX_ZONES)
            throw FormatError("sf2: cannot read " + name_ + ": preset '" + out.name + "' has more than " +
                              std::to_string(MAX_ZONES) + " zones");
        out.zones.insert(out.zones.begin(), silencers.begin(), silencers.end());
    }

    void warnOnce(const std::string &what) {
        if (!reported_.insert(what).second) return;
        const std::string line = "sf2: " + what + " not supported, ignored (" + name_ + ")";
        if (warn_)
            warn_(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    // What one zone's generators set: later ones override earlier ones of
    // the same kind. Worked out once per zone, however many zones it is
    // combined with.
    struct Setting {
        int values[GENERATOR_COUNT] = {};
        bool set[GENERATOR_COUNT] = {};
    };
    const Setting &settingOf(const Sf2File::Zone &zone) {
        auto known = settings_.find(&zone);
        if (known != settings_.end()) return known->second;
        Setting &s = settings_[&zone];
        for (const Sf2File::Generator &g : zone.generators) {
            if (g.id >= GENERATOR_COUNT || infoOf(g.id) == nullptr) continue;  // unknown: ignored
            const bool unsignedValue = g.id == KEY_RANGE || g.id == VEL_RANGE || g.id == SAMPLE_MODES ||
                                       g.id == EXCLUSIVE_CLASS;
            s.values[g.id] = unsignedValue ? g.amount : static_cast<int16_t>(g.amount);
            s.set[g.id] = true;
        }
        return s;
    }

    void apply(const Sf2File::Zone *zone, int (&values)[GENERATOR_COUNT], bool (&set)[GENERATOR_COUNT]) {
        if (zone == nullptr) return;
        const Setting &s = settingOf(*zone);
        for (int id = 0; id < GENERATOR_COUNT; ++id)
            if (s.set[id]) values[id] = s.values[id], set[id] = true;
    }

    // Ranges intersect; false when nothing is left.
    bool combine(const Sf2File::Zone *presetGlobal, const Sf2File::Zone &presetZone, const Sf2File::Zone *instGlobal,
                 const Sf2File::Zone &instZone, Piece &piece) {
        int inst[GENERATOR_COUNT], preset[GENERATOR_COUNT] = {};
        bool instSet[GENERATOR_COUNT] = {}, presetSet[GENERATOR_COUNT] = {};
        for (int i = 0; i < GENERATOR_COUNT; ++i) inst[i] = 0;
        for (const GeneratorInfo &g : GENERATORS) inst[g.id] = g.defaultValue;
        apply(instGlobal, inst, instSet);
        apply(&instZone, inst, instSet);
        apply(presetGlobal, preset, presetSet);
        apply(&presetZone, preset, presetSet);

        for (const GeneratorInfo &g : GENERATORS) {
            const int id = g.id;
            if (id == KEY_RANGE || id == VEL_RANGE) {
                int lo = inst[id] & 0xff, hi = (inst[id] >> 8) & 0xff;
                if (presetSet[id]) lo = std::max(lo, preset[id] & 0xff), hi = std::min(hi, (preset[id] >> 8) & 0xff);
                hi = std::min(hi, 127);
                if (lo > hi) return false;
                (id == KEY_RANGE ? piece.keyLo : piece.velLo) = lo;
                (id == KEY_RANGE ? piece.keyHi : piece.velHi) = hi;
                continue;
            }
            int value = inst[id];
            if (presetSet[id] && !g.instrumentOnly) value += preset[id];
            piece.values.v[id] = value;
            if ((instSet[id] || presetSet[id]) && g.use == Use::UNSUPPORTED) warnOnce(std::string("generator '") + g.name + "'");
        }
        return true;
    }

    size_t sampleIndex(int left, int right, InstrumentData &out) {
        const auto key = std::make_pair(left, right);
        auto it = samples_.find(key);
        if (it != samples_.end()) return it->second;
        const Sf2File::Sample &l = file_.samples[static_cast<size_t>(left)];
        SampleData s;
        s.name = l.name;
        s.sound.sampleRate = l.rate > 0 ? l.rate : 44100;
        s.sound.channels = right >= 0 ? 2 : 1;
        if (share_) {
            // Decoded once pairing has settled which samples play.
        } else if (right < 0) {
            s.sound.samples = file_.sampleFrames(static_cast<size_t>(left), l.end - l.start);
        } else {
            s.sound.samples = interleaved(left, right);
        }
        out.samples.push_back(std::move(s));
        sources_.push_back(key);
        samples_[key] = out.samples.size() - 1;
        return out.samples.size() - 1;
    }

    // A stereo pair's frames, left and right in turn; the right half is
    // cut or padded to the left one's length.
    std::vector<float> interleaved(int left, int right) {
        const Sf2File::Sample &l = file_.samples[static_cast<size_t>(left)];
        return file_.stereoFrames(static_cast<size_t>(left), static_cast<size_t>(right), l.end - l.start);
    }

    // The frames of a sample or pair, decoded the first time any preset asks.
    const SharedFrames &decoded(int left, int right) {
        SharedFrames &f = decoded_[std::make_pair(left, right)];
        if (f == nullptr) {
            const Sf2File::Sample &l = file_.samples[static_cast<size_t>(left)];
            f = std::make_shared<std::vector<float>>(right < 0 ? file_.sampleFrames(static_cast<size_t>(left), l.end - l.start)
                                                               : interleaved(left, right));
        }
        return f;
    }

    static bool keyScaled(const Values &g) {
        return g[VOL_ENV_KEY_HOLD] != 0 || g[VOL_ENV_KEY_DECAY] != 0 ||
               (g[MOD_ENV_TO_PITCH] != 0 && (g[MOD_ENV_KEY_HOLD] != 0 || g[MOD_ENV_KEY_DECAY] != 0));
    }

    // The volume envelope (decay and release straight in dB, sustain as
    // attenuation) and the modulation envelope on pitch (straight, sustain
    // as a fraction of the full level) of a zone played at `key`: the
    // keynumTo* generators scale hold and decay by 2^(cents x (60 - key) / 1200).
    static void envelopes(const Values &g, int key, ZoneData &z) {
        auto envelope = [&](int delay, int attack, int hold, int decay, int release, int holdKey, int decayKey) {
            Adsr a;
            a.set = true;
            a.delay = seconds(g[delay]);
            a.attack = seconds(g[attack]);
            a.hold = seconds(g[hold]) * std::pow(2.0, g[holdKey] * (60.0 - key) / 1200.0);
            a.decay = seconds(g[decay]) * std::pow(2.0, g[decayKey] * (60.0 - key) / 1200.0);
            a.release = seconds(g[release]);
            return a;
        };
        z.amp = envelope(VOL_ENV_DELAY, VOL_ENV_ATTACK, VOL_ENV_HOLD, VOL_ENV_DECAY, VOL_ENV_RELEASE, VOL_ENV_KEY_HOLD,
                         VOL_ENV_KEY_DECAY);
        z.amp.shape = EnvelopeShape::DECIBELS;
        z.amp.sustain = centibelGain(g[VOL_ENV_SUSTAIN]);
        if (g[MOD_ENV_TO_PITCH] != 0) {
            z.pitch = envelope(MOD_ENV_DELAY, MOD_ENV_ATTACK, MOD_ENV_HOLD, MOD_ENV_DECAY, MOD_ENV_RELEASE, MOD_ENV_KEY_HOLD,
                               MOD_ENV_KEY_DECAY);
            z.pitch.shape = EnvelopeShape::FULL_SCALE;
            z.pitch.sustain = std::clamp(1.0 - g[MOD_ENV_SUSTAIN] / 1000.0, 0.0, 1.0);
            z.pitch.depth = g[MOD_ENV_TO_PITCH] / 100.0;
        }
    }

    // The mapped generators of one piece as a zone.
    ZoneData zoneOf(Piece &p, InstrumentData &out) {
        const Values &g = p.values;
        const Sf2File::Sample &sample = file_.samples[static_cast<size_t>(p.sample)];
        ZoneData z;
        z.sample = sampleIndex(p.sample, -1, out);
        z.keys.lo = p.keyLo, z.keys.hi = p.keyHi;
        z.velocities.lo = p.velLo, z.velocities.hi = p.velHi;

        const int root = g[ROOT_KEY] >= 0 && g[ROOT_KEY] <= 127 ? g[ROOT_KEY] : sample.root;
        z.rootKey = root;
        z.tune = g[COARSE_TUNE] + (g[FINE_TUNE] + sample.correction) / 100.0;
        z.keyTrack = g[SCALE_TUNING] / 100.0;
        p.gain = levelGain(ATTENUATION_SCALE * g[ATTENUATION] + p.modAttenuation) * resonanceGain(g[FILTER_Q]);
        p.pan = std::clamp(g[PAN] / 500.0, -1.0, 1.0);
        setSides(z, p.gain * leftOf(p.pan), p.gain * rightOf(p.pan));
        z.velocityTrack = 1.0;

        // Addresses relative to the sample's start; loop ends name the frame
        // after the loop, the one that repeats its start.
        const int64_t frames = sample.end - sample.start;
        auto address = [&](int64_t base, int fine, int coarse) {
            return static_cast<uint32_t>(std::clamp<int64_t>(base + g[fine] + 32768LL * g[coarse], 0, frames));
        };
        auto relative = [&](uint32_t a) { return static_cast<int64_t>(a) - sample.start; };
        z.offset = address(0, START, COARSE_START);
        z.end = address(frames, END, COARSE_END);
        z.loopStart = address(relative(sample.loopStart), LOOP_START, COARSE_LOOP_START);
        z.loopEnd = address(relative(sample.loopEnd), LOOP_END, COARSE_LOOP_END);
        switch (g[SAMPLE_MODES] & 3) {
        case 1: z.loopMode = LoopMode::CONTINUOUS; break;
        case 3: z.loopMode = LoopMode::SUSTAIN; break;
        default: z.loopMode = LoopMode::NONE; break;
        }

        envelopes(g, (p.keyLo + p.keyHi) / 2, z);

        // The engine has one pitch LFO and one volume LFO: the vibrato LFO
        // drives pitch, the modulation LFO volume (and pitch when there is
        // no vibrato).
        if (g[VIB_LFO_TO_PITCH] != 0)
            z.pitchLfo = {true, lfoHz(g[VIB_LFO_FREQ]), g[VIB_LFO_TO_PITCH] / 100.0, seconds(g[VIB_LFO_DELAY]), true};
        else if (g[MOD_LFO_TO_PITCH] != 0)
            z.pitchLfo = {true, lfoHz(g[MOD_LFO_FREQ]), g[MOD_LFO_TO_PITCH] / 100.0, seconds(g[MOD_LFO_DELAY]), true};
        if (g[VIB_LFO_TO_PITCH] != 0 && g[MOD_LFO_TO_PITCH] != 0) warnOnce("generator 'modLfoToPitch' beside a vibrato is");
        if (g[MOD_LFO_TO_VOLUME] != 0) {
            // The LFO runs from -1 to 1 over the generator's cB: the gain
            // moves by +-half of them around the zone's level, evenly in dB.
            // The engine's gain factor is 1 + wave: cosh a + sinh a x wave
            // runs from e^-a to e^a.
            const double a = std::fabs(g[MOD_LFO_TO_VOLUME]) / 20.0 * 0.05 * std::log(10.0);
            z.ampLfo = {true, lfoHz(g[MOD_LFO_FREQ]), std::sinh(a), seconds(g[MOD_LFO_DELAY]), true, std::cosh(a) - 1.0};
        }
        filter(g, z, p.liveCutoff);
        z.mutexGroup = g[EXCLUSIVE_CLASS] != 0 ? g[EXCLUSIVE_CLASS] : -1;
        // Tenths of a percent.
        z.reverbSend = std::clamp(g[REVERB] / 1000.0, 0.0, 1.0);
        z.chorusSend = std::clamp(g[CHORUS] / 1000.0, 0.0, 1.0);
        return z;
    }

    // The low-pass of a zone that uses it (a cutoff below 13500 cents, a
    // resonance, or the modulation envelope or LFO on the cutoff): cutoff in
    // absolute cents, the resonance as FluidSynth's quality (see
    // resonancePeakDb), the modulation envelope and LFO at their cents.
    // Velocity moves the cutoff only through the file's own modulators:
    // FluidSynth plays no default one. `moving`: the synth moves the
    // cutoff with a controller, so the zone is filtered whatever it is.
    static void filter(const Values &g, ZoneData &z, bool moving) {
        const int fc = std::clamp<int>(g[FILTER_FC], 1500, 13500);
        if (!moving && fc >= 13500 && g[FILTER_Q] <= 0 && g[MOD_ENV_TO_FILTER] == 0 && g[MOD_LFO_TO_FILTER] == 0) return;
        Filter &f = z.filter;
        f.set = true;
        f.type = 0;
        f.cutoff = 8.176 * std::pow(2.0, fc / 1200.0);
        f.resonance = resonancePeakDb(g[FILTER_Q]);
        if (g[MOD_ENV_TO_FILTER] != 0) {
            // The modulation envelope, as the pitch plays it.
            const int key = (z.keys.lo + z.keys.hi) / 2;
            Adsr &a = z.filterEnv;
            a.set = true;
            a.shape = EnvelopeShape::FULL_SCALE;
            a.delay = seconds(g[MOD_ENV_DELAY]);
            a.attack = seconds(g[MOD_ENV_ATTACK]);
            a.hold = seconds(g[MOD_ENV_HOLD]) * std::pow(2.0, g[MOD_ENV_KEY_HOLD] * (60.0 - key) / 1200.0);
            a.decay = seconds(g[MOD_ENV_DECAY]) * std::pow(2.0, g[MOD_ENV_KEY_DECAY] * (60.0 - key) / 1200.0);
            a.release = seconds(g[MOD_ENV_RELEASE]);
            a.sustain = std::clamp(1.0 - g[MOD_ENV_SUSTAIN] / 1000.0, 0.0, 1.0);
            f.envDepth = g[MOD_ENV_TO_FILTER];
        }
        if (g[MOD_LFO_TO_FILTER] != 0) {
            z.filterLfo = {true, lfoHz(g[MOD_LFO_FREQ]), 1.0, seconds(g[MOD_LFO_DELAY]), true};
            f.lfoDepth = g[MOD_LFO_TO_FILTER];
        }
    }

    // What two halves must share to play as one stereo zone, with the
    // sample; equal keys play alike.
    using Placement =
        std::tuple<int, int, int, int, int, uint32_t, uint32_t, LoopMode, uint32_t, uint32_t, double, double, double>;
    static Placement placementOf(int sample, const ZoneData &z) {
        // + 0.0 makes -0 and 0 one key, as == holds them equal.
        return Placement(sample, z.keys.lo, z.keys.hi, z.velocities.lo, z.velocities.hi, z.offset, z.end, z.loopMode,
                         z.loopStart, z.loopEnd, z.rootKey + 0.0, z.tune + 0.0, z.keyTrack + 0.0);
    }

    // A left and a right half that play alike become one stereo zone; halves
    // that differ stay two zones, each at its own pan. Each left half (in
    // order) takes the first piece, in order, not yet taken that plays its
    // linked sample alike, or else (fonts that type the halves but leave
    // them unlinked) the first right half of the same length that plays
    // alike and that no left half links to. Pieces are found by their placement, so a large instrument
    // costs no more per zone than a small one. Each side plays its half at
    // the level the half's own pan gives that side: only halves panned to
    // their own sides pair (a half panned towards the other side sounds on
    // both).
    static constexpr double MAX_CROSSFEED = 0.01;  // -40 dB: a pan within 0.6 % of the half's own side
    void pairStereo(std::vector<Piece> &pieces, InstrumentData &out) {
        struct Candidates {
            std::vector<size_t> pieces;
            size_t first = 0;  // those before it are all taken
        };
        auto length = [this](int sample) {
            const Sf2File::Sample &s = file_.samples[static_cast<size_t>(sample)];
            return s.end - s.start;
        };
        std::map<Placement, Candidates> alike;
        // Right halves no left half links to, by length, any sample.
        auto linked = [this](int right) {
            const Sf2File::Sample &r = file_.samples[static_cast<size_t>(right)];
            if (r.link < 0) return false;
            const Sf2File::Sample &l = file_.samples[static_cast<size_t>(r.link)];
            return (l.type & Sf2File::LEFT) != 0 && l.link == right;
        };
        std::map<std::pair<uint32_t, Placement>, Candidates> unlinkedRights;
        for (size_t i = 0; i < pieces.size(); ++i) {
            alike[placementOf(pieces[i].sample, pieces[i].zone)].pieces.push_back(i);
            if ((file_.samples[static_cast<size_t>(pieces[i].sample)].type & Sf2File::RIGHT) && !linked(pieces[i].sample))
                unlinkedRights[{length(pieces[i].sample), placementOf(-1, pieces[i].zone)}].pieces.push_back(i);
        }
        auto take = [&pieces](Candidates &c, size_t self) -> Piece * {
            while (c.first < c.pieces.size() && pieces[c.pieces[c.first]].merged) ++c.first;
            size_t k = c.first;
            while (k < c.pieces.size() && (pieces[c.pieces[k]].merged || c.pieces[k] == self)) ++k;
            return k < c.pieces.size() ? &pieces[c.pieces[k]] : nullptr;
        };
        for (size_t li = 0; li < pieces.size(); ++li) {
            Piece &left = pieces[li];
            const Sf2File::Sample &l = file_.samples[static_cast<size_t>(left.sample)];
            if (left.merged || !(l.type & Sf2File::LEFT)) continue;
            Piece *right = nullptr;
            if (l.link >= 0 && length(l.link) == length(left.sample)) {
                auto group = alike.find(placementOf(l.link, left.zone));
                if (group != alike.end()) right = take(group->second, li);
            }
            if (right == nullptr) {
                auto group = unlinkedRights.find({length(left.sample), placementOf(-1, left.zone)});
                if (group != unlinkedRights.end()) right = take(group->second, li);
            }
            if (right == nullptr) continue;
            // A stereo waveform keeps its sides apart; a half whose pan
            // reaches the other side (FluidSynth plays each half as a voice
            // of its own at its pan) stays a zone of its own, or a pair at
            // the centre would miss half of each side.
            if (rightOf(left.pan) > MAX_CROSSFEED || leftOf(right->pan) > MAX_CROSSFEED) continue;
            left.zone.sample = sampleIndex(left.sample, right->sample, out);
            setSides(left.zone, left.gain * leftOf(left.pan), right->gain * rightOf(right->pan));
            left.stereo = true;
            left.rightGain = right->gain, left.rightPan = right->pan;
            right->merged = true;
        }
    }

    Sf2File file_;
    std::string name_;
    Warn warn_;
    std::set<std::string> reported_;
    std::map<std::pair<int, int>, size_t> samples_;
    std::vector<std::pair<int, int>> sources_;  // of each sample of the instrument read last
    bool share_ = false;
    bool wheelVibrato_ = false;
    std::map<std::pair<int, int>, SharedFrames> decoded_;
    std::map<const Sf2File::Zone *, Setting> settings_;
    std::map<const Sf2File::Zone *, std::vector<Sf2File::Modulator>> instrumentMods_;
};

// Samples paired into stereo leave their mono copies unused: drop them.
// `keep` is told of each sample kept, by its index before.
void dropUnused(InstrumentData &data, const std::function<void(size_t, SampleData &)> &keep = {}) {
    std::vector<size_t> index(data.samples.size(), SIZE_MAX);
    std::vector<SampleData> kept;
    for (ZoneData &z : data.zones) {
        if (index[z.sample] == SIZE_MAX) {
            index[z.sample] = kept.size();
            kept.push_back(std::move(data.samples[z.sample]));
            if (keep) keep(z.sample, kept.back());
        }
        z.sample = index[z.sample];
    }
    data.samples = std::move(kept);
}

}  // namespace

std::vector<Sf2Preset> Sf2Loader::presets(const std::string &path) {
    const Sf2File file = Sf2File::read(path);
    std::vector<Sf2Preset> out;
    for (const Sf2File::Preset &p : file.presets) out.push_back({p.bank, p.program, p.name});
    return out;
}

InstrumentData Sf2Loader::read(const std::string &path, int bank, int program, const Warn &warn) {
    Reader reader(Sf2File::read(path), path, warn);
    for (const Sf2File::Preset &p : reader.file().presets) {
        if (p.bank != bank || p.program != program) continue;
        InstrumentData data = reader.instrument(p);
        dropUnused(data);
        return data;
    }
    throw FormatError("sf2: " + path + " has no preset " + std::to_string(bank) + ":" + std::to_string(program));
}

std::vector<InstrumentData> Sf2Loader::readBytes(const uint8_t *data, size_t size, const Warn &warn) {
    Reader reader(Sf2File::parse(std::string(reinterpret_cast<const char *>(data), size), "(bytes)"), "(bytes)", warn);
    std::vector<InstrumentData> out;
    for (const Sf2File::Preset &p : reader.file().presets) {
        out.push_back(reader.instrument(p));
        dropUnused(out.back());
    }
    return out;
}

LoadedBank Sf2Loader::load(vokhost::Host &host, const std::string &path, int bank, int program,
                           const Options &options) {
    return Font(path, options.warn).load(host, bank, program, options.progress);
}

struct Sf2Loader::Font::State {
    State(Sf2File file, const std::string &fontPath, const Warn &warn)
        : path(fontPath), reader(std::move(file), fontPath, warn) {}
    std::string path;
    Reader reader;
};

Sf2Loader::Font::Font(const std::string &path, const Warn &warn, bool forSynth)
    : state_(std::make_unique<State>(Sf2File::read(path), path, warn)) {
    state_->reader.shareFrames();
    if (forSynth) state_->reader.buildWheelVibrato();
}

Sf2Loader::Font::~Font() = default;

std::vector<Sf2Preset> Sf2Loader::Font::presets() const {
    std::vector<Sf2Preset> out;
    for (const Sf2File::Preset &p : state_->reader.file().presets) out.push_back({p.bank, p.program, p.name});
    return out;
}

LoadedBank Sf2Loader::Font::load(vokhost::Host &host, int bank, int program, const Progress &progress) {
    for (const Sf2File::Preset &p : state_->reader.file().presets) {
        if (p.bank != bank || p.program != program) continue;
        Reader &reader = state_->reader;
        InstrumentData data = reader.instrument(p);
        dropUnused(data, [&reader](size_t sample, SampleData &s) { s.sound.shared = reader.frames(sample); });
        return BankBuilder::build(host, std::move(data), "sf2", progress);
    }
    throw FormatError("sf2: " + state_->path + " has no preset " + std::to_string(bank) + ":" + std::to_string(program));
}

}  // namespace velmora::formats
