// SoundFont 2 presets through libinstpatch, which reads the RIFF structure,
// the zones with their generators and the sample data. What it hands over
// is combined here the way the format defines it and mapped by the table
// below, the one place that says what each generator becomes.
#include "formats/Sf2Loader.h"

#include <libinstpatch/libinstpatch.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace velmora::formats {

namespace {

// --- the generator table ---------------------------------------------------

enum class Use {
    MAPPED,       // becomes part of a zone (see zoneOf)
    STRUCTURE,    // ranges and links: how zones combine
    UNSUPPORTED,  // has no place in the engine: reported once per file
};

struct Generator {
    int id;
    const char *name;
    Use use;
};

const Generator GENERATORS[] = {
    {IPATCH_SF2_GEN_SAMPLE_START, "startAddrsOffset", Use::MAPPED},
    {IPATCH_SF2_GEN_SAMPLE_END, "endAddrsOffset", Use::MAPPED},
    {IPATCH_SF2_GEN_SAMPLE_LOOP_START, "startloopAddrsOffset", Use::MAPPED},
    {IPATCH_SF2_GEN_SAMPLE_LOOP_END, "endloopAddrsOffset", Use::MAPPED},
    {IPATCH_SF2_GEN_SAMPLE_COARSE_START, "startAddrsCoarseOffset", Use::MAPPED},
    {IPATCH_SF2_GEN_MOD_LFO_TO_PITCH, "modLfoToPitch", Use::MAPPED},  // when there is no vibrato
    {IPATCH_SF2_GEN_VIB_LFO_TO_PITCH, "vibLfoToPitch", Use::MAPPED},
    {IPATCH_SF2_GEN_MOD_ENV_TO_PITCH, "modEnvToPitch", Use::MAPPED},
    {8, "initialFilterFc", Use::UNSUPPORTED},
    {9, "initialFilterQ", Use::UNSUPPORTED},
    {IPATCH_SF2_GEN_MOD_LFO_TO_FILTER_CUTOFF, "modLfoToFilterFc", Use::UNSUPPORTED},
    {IPATCH_SF2_GEN_MOD_ENV_TO_FILTER_CUTOFF, "modEnvToFilterFc", Use::UNSUPPORTED},
    {IPATCH_SF2_GEN_SAMPLE_COARSE_END, "endAddrsCoarseOffset", Use::MAPPED},
    {IPATCH_SF2_GEN_MOD_LFO_TO_VOLUME, "modLfoToVolume", Use::MAPPED},
    {15, "chorusEffectsSend", Use::UNSUPPORTED},
    {16, "reverbEffectsSend", Use::UNSUPPORTED},
    {IPATCH_SF2_GEN_PAN, "pan", Use::MAPPED},
    {IPATCH_SF2_GEN_MOD_LFO_DELAY, "delayModLFO", Use::MAPPED},
    {IPATCH_SF2_GEN_MOD_LFO_FREQ, "freqModLFO", Use::MAPPED},
    {IPATCH_SF2_GEN_VIB_LFO_DELAY, "delayVibLFO", Use::MAPPED},
    {IPATCH_SF2_GEN_VIB_LFO_FREQ, "freqVibLFO", Use::MAPPED},
    {IPATCH_SF2_GEN_MOD_ENV_DELAY, "delayModEnv", Use::MAPPED},
    {IPATCH_SF2_GEN_MOD_ENV_ATTACK, "attackModEnv", Use::MAPPED},
    {IPATCH_SF2_GEN_MOD_ENV_HOLD, "holdModEnv", Use::MAPPED},
    {IPATCH_SF2_GEN_MOD_ENV_DECAY, "decayModEnv", Use::MAPPED},
    {IPATCH_SF2_GEN_MOD_ENV_SUSTAIN, "sustainModEnv", Use::MAPPED},
    {IPATCH_SF2_GEN_MOD_ENV_RELEASE, "releaseModEnv", Use::MAPPED},
    {31, "keynumToModEnvHold", Use::MAPPED},
    {32, "keynumToModEnvDecay", Use::MAPPED},
    {IPATCH_SF2_GEN_VOL_ENV_DELAY, "delayVolEnv", Use::MAPPED},
    {IPATCH_SF2_GEN_VOL_ENV_ATTACK, "attackVolEnv", Use::MAPPED},
    {IPATCH_SF2_GEN_VOL_ENV_HOLD, "holdVolEnv", Use::MAPPED},
    {IPATCH_SF2_GEN_VOL_ENV_DECAY, "decayVolEnv", Use::MAPPED},
    {IPATCH_SF2_GEN_VOL_ENV_SUSTAIN, "sustainVolEnv", Use::MAPPED},
    {IPATCH_SF2_GEN_VOL_ENV_RELEASE, "releaseVolEnv", Use::MAPPED},
    {39, "keynumToVolEnvHold", Use::MAPPED},
    {40, "keynumToVolEnvDecay", Use::MAPPED},
    {IPATCH_SF2_GEN_INSTRUMENT_ID, "instrument", Use::STRUCTURE},
    {IPATCH_SF2_GEN_NOTE_RANGE, "keyRange", Use::STRUCTURE},
    {IPATCH_SF2_GEN_VELOCITY_RANGE, "velRange", Use::STRUCTURE},
    {IPATCH_SF2_GEN_SAMPLE_COARSE_LOOP_START, "startloopAddrsCoarseOffset", Use::MAPPED},
    {IPATCH_SF2_GEN_FIXED_NOTE, "keynum", Use::UNSUPPORTED},
    {IPATCH_SF2_GEN_FIXED_VELOCITY, "velocity", Use::UNSUPPORTED},
    {IPATCH_SF2_GEN_ATTENUATION, "initialAttenuation", Use::MAPPED},
    {IPATCH_SF2_GEN_SAMPLE_COARSE_LOOP_END, "endloopAddrsCoarseOffset", Use::MAPPED},
    {IPATCH_SF2_GEN_COARSE_TUNE, "coarseTune", Use::MAPPED},
    {IPATCH_SF2_GEN_FINE_TUNE_OVERRIDE, "fineTune", Use::MAPPED},
    {IPATCH_SF2_GEN_SAMPLE_ID, "sampleID", Use::STRUCTURE},
    {IPATCH_SF2_GEN_SAMPLE_MODES, "sampleModes", Use::MAPPED},
    {IPATCH_SF2_GEN_SCALE_TUNE, "scaleTuning", Use::MAPPED},
    {IPATCH_SF2_GEN_EXCLUSIVE_CLASS, "exclusiveClass", Use::MAPPED},
    {IPATCH_SF2_GEN_ROOT_NOTE_OVERRIDE, "overridingRootKey", Use::MAPPED},
};

// Generators a preset zone must not carry (their preset values are ignored).
bool instrumentOnly(int id) {
    switch (id) {
    case IPATCH_SF2_GEN_SAMPLE_START: case IPATCH_SF2_GEN_SAMPLE_END: case IPATCH_SF2_GEN_SAMPLE_LOOP_START:
    case IPATCH_SF2_GEN_SAMPLE_LOOP_END: case IPATCH_SF2_GEN_SAMPLE_COARSE_START:
    case IPATCH_SF2_GEN_SAMPLE_COARSE_END: case IPATCH_SF2_GEN_SAMPLE_COARSE_LOOP_START:
    case IPATCH_SF2_GEN_SAMPLE_COARSE_LOOP_END: case IPATCH_SF2_GEN_FIXED_NOTE: case IPATCH_SF2_GEN_FIXED_VELOCITY:
    case IPATCH_SF2_GEN_SAMPLE_MODES: case IPATCH_SF2_GEN_EXCLUSIVE_CLASS: case IPATCH_SF2_GEN_ROOT_NOTE_OVERRIDE:
        return true;
    default:
        return false;
    }
}

// --- units -------------------------------------------------------------------

double seconds(int timecents) { return timecents <= -32768 ? 0.0 : std::pow(2.0, timecents / 1200.0); }
double centibelGain(double cB) { return std::pow(10.0, -std::max(0.0, cB) / 200.0); }
double lfoHz(int absoluteCents) { return 8.176 * std::pow(2.0, absoluteCents / 1200.0); }

// The generator values of one combined zone: instrument values plus preset offsets.
struct Values {
    int v[IPATCH_SF2_GEN_COUNT];
    int operator[](int id) const { return v[id]; }
};

// --- reading -------------------------------------------------------------------

// The library's own warnings about damaged files would go to standard
// error beside ours; what matters reaches the caller as an error.
void dropMessage(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                        G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
        g_log_set_handler(nullptr, levels, dropMessage, nullptr);
        g_log_set_handler("libInstPatch", levels, dropMessage, nullptr);
        ipatch_init();
    });
}

template <class T>
struct Unref {
    void operator()(T *p) const {
        if (p != nullptr) g_object_unref(p);
    }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

class Reader {
public:
    Reader(const std::string &path, const Warn &warn) : path_(path), warn_(warn) {
        initLibrary();
        GError *err = nullptr;
        Ref<IpatchSF2File> file(ipatch_sf2_file_new());
        IpatchFileHandle *handle = ipatch_file_open(IPATCH_FILE(file.get()), path.c_str(), "r", &err);
        if (handle == nullptr) fail(err);
        Ref<IpatchSF2Reader> reader(ipatch_sf2_reader_new(handle));
        sf2_.reset(ipatch_sf2_reader_load(reader.get(), &err));
        if (!sf2_) fail(err);
    }

    std::vector<IpatchSF2Preset *> presets() const {
        std::vector<IpatchSF2Preset *> out;
        IpatchList *list = ipatch_sf2_get_presets(sf2_.get());
        if (list == nullptr) return out;
        for (GList *p = list->items; p != nullptr; p = p->next) out.push_back(IPATCH_SF2_PRESET(p->data));
        g_object_unref(list);
        return out;
    }

    InstrumentData instrument(IpatchSF2Preset *preset) {
        InstrumentData out;
        out.name = preset->name != nullptr ? preset->name : "";
        std::vector<Piece> pieces;
        checkModulators(preset->mods);
        for (GSList *pz = preset->zones; pz != nullptr; pz = pz->next) {
            IpatchSF2Zone *pzone = IPATCH_SF2_ZONE(pz->data);
            checkModulators(pzone->mods);
            auto *inst = reinterpret_cast<IpatchSF2Inst *>(ipatch_sf2_zone_peek_link_item(pzone));
            if (inst == nullptr || !IPATCH_IS_SF2_INST(inst)) continue;
            checkModulators(inst->mods);
            for (GSList *iz = inst->zones; iz != nullptr; iz = iz->next) {
                IpatchSF2Zone *izone = IPATCH_SF2_ZONE(iz->data);
                checkModulators(izone->mods);
                auto *sample = reinterpret_cast<IpatchSF2Sample *>(ipatch_sf2_zone_peek_link_item(izone));
                if (sample == nullptr || !IPATCH_IS_SF2_SAMPLE(sample)) continue;
                Piece piece;
                if (!combine(preset->genarray, pzone->genarray, inst->genarray, izone->genarray, piece)) continue;
                piece.sample = sample;
                pieces.push_back(piece);
            }
        }
        for (Piece &p : pieces) p.zone = zoneOf(p, out);
        pairStereo(pieces, out);
        for (const Piece &p : pieces)
            if (!p.merged) out.zones.push_back(p.zone);
        return out;
    }

private:
    // One instrument zone under one preset zone.
    struct Piece {
        IpatchSF2Sample *sample = nullptr;
        Values values{};
        int keyLo = 0, keyHi = 127, velLo = 0, velHi = 127;
        ZoneData zone;
        bool merged = false;
    };

    [[noreturn]] void fail(GError *err) const {
        std::string why = err != nullptr && err->message != nullptr ? err->message : "unreadable";
        if (err != nullptr) g_error_free(err);
        throw FormatError("sf2: cannot read " + path_ + ": " + why);
    }

    void warnOnce(const std::string &what) {
        if (!reported_.insert(what).second) return;
        const std::string line = "sf2: " + what + " not supported, ignored (" + path_ + ")";
        if (warn_)
            warn_(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    // The default modulators (velocity to volume and the like) stand for
    // what the engine does anyway; a file's own modulators have no place.
    void checkModulators(GSList *mods) {
        if (mods != nullptr) warnOnce("modulators are");
    }

    static bool isSet(const IpatchSF2GenArray &a, int id) { return IPATCH_SF2_GEN_ARRAY_TEST_FLAG(&a, id) != 0; }

    // Instrument values: defaults, then the instrument's global zone, then
    // the zone. Preset values: 0, then the preset's global zone, then the
    // zone, added on top. Ranges intersect; false when nothing is left.
    bool combine(const IpatchSF2GenArray &presetGlobal, const IpatchSF2GenArray &presetZone,
                 const IpatchSF2GenArray &instGlobal, const IpatchSF2GenArray &instZone, Piece &piece) {
        static const IpatchSF2GenArray defaults = [] {
            IpatchSF2GenArray a;
            ipatch_sf2_gen_array_init(&a, FALSE, FALSE);
            return a;
        }();
        for (const Generator &g : GENERATORS) {
            const int id = g.id;
            IpatchSF2GenAmount inst = defaults.values[id];
            if (isSet(instGlobal, id)) inst = instGlobal.values[id];
            if (isSet(instZone, id)) inst = instZone.values[id];
            IpatchSF2GenAmount preset;
            preset.sword = 0;
            bool presetSet = false;
            if (isSet(presetGlobal, id)) preset = presetGlobal.values[id], presetSet = true;
            if (isSet(presetZone, id)) preset = presetZone.values[id], presetSet = true;
            const bool used = isSet(instGlobal, id) || isSet(instZone, id) || presetSet;

            if (id == IPATCH_SF2_GEN_NOTE_RANGE || id == IPATCH_SF2_GEN_VELOCITY_RANGE) {
                int lo = inst.range.low, hi = inst.range.high;
                if (presetSet) lo = std::max<int>(lo, preset.range.low), hi = std::min<int>(hi, preset.range.high);
                if (lo > hi) return false;
                (id == IPATCH_SF2_GEN_NOTE_RANGE ? piece.keyLo : piece.velLo) = lo;
                (id == IPATCH_SF2_GEN_NOTE_RANGE ? piece.keyHi : piece.velHi) = hi;
                continue;
            }
            const bool unsigned16 = id == IPATCH_SF2_GEN_SAMPLE_MODES || id == IPATCH_SF2_GEN_EXCLUSIVE_CLASS;
            int value = unsigned16 ? inst.uword : inst.sword;
            if (presetSet && !instrumentOnly(id)) value += preset.sword;
            piece.values.v[id] = value;
            if (used && g.use == Use::UNSUPPORTED) warnOnce(std::string("generator '") + g.name + "'");
        }
        return true;
    }

    size_t sampleIndex(IpatchSF2Sample *left, IpatchSF2Sample *right, InstrumentData &out) {
        const auto key = std::make_pair(left, right);
        auto it = samples_.find(key);
        if (it != samples_.end()) return it->second;
        SampleData s;
        s.name = left->name != nullptr ? left->name : "";
        s.sound = read(left, right);
        out.samples.push_back(std::move(s));
        samples_[key] = out.samples.size() - 1;
        return out.samples.size() - 1;
    }

    // Mono, or the two halves of a stereo pair interleaved.
    SoundData read(IpatchSF2Sample *left, IpatchSF2Sample *right) {
        SoundData out;
        out.channels = right != nullptr ? 2 : 1;
        out.sampleRate = left->rate > 0 ? left->rate : 44100;
        const guint frames = ipatch_sample_get_size(IPATCH_SAMPLE(left), nullptr);
        std::vector<float> l(frames), r;
        GError *err = nullptr;
        const int format = IPATCH_SAMPLE_FLOAT | IPATCH_SAMPLE_MONO | IPATCH_SAMPLE_ENDIAN_HOST;
        if (frames > 0 && !ipatch_sample_read_transform(IPATCH_SAMPLE(left), 0, frames, l.data(), format,
                                                        IPATCH_SAMPLE_UNITY_CHANNEL_MAP, &err))
            fail(err);
        if (right == nullptr) {
            out.samples = std::move(l);
            return out;
        }
        r.resize(frames);
        if (frames > 0 && !ipatch_sample_read_transform(IPATCH_SAMPLE(right), 0, frames, r.data(), format,
                                                        IPATCH_SAMPLE_UNITY_CHANNEL_MAP, &err))
            fail(err);
        out.samples.resize(2 * static_cast<size_t>(frames));
        for (guint i = 0; i < frames; ++i) out.samples[2 * i] = l[i], out.samples[2 * i + 1] = r[i];
        return out;
    }

    // The mapped generators of one piece as a zone.
    ZoneData zoneOf(const Piece &p, InstrumentData &out) {
        const Values &g = p.values;
        ZoneData z;
        z.sample = sampleIndex(p.sample, nullptr, out);
        z.keys.lo = p.keyLo, z.keys.hi = p.keyHi;
        z.velocities.lo = p.velLo, z.velocities.hi = p.velHi;

        const int root = g[IPATCH_SF2_GEN_ROOT_NOTE_OVERRIDE] >= 0 ? g[IPATCH_SF2_GEN_ROOT_NOTE_OVERRIDE]
                                                                     : p.sample->root_note;
        z.rootKey = std::clamp(root, 0, 127);
        z.tune = g[IPATCH_SF2_GEN_COARSE_TUNE] + (g[IPATCH_SF2_GEN_FINE_TUNE_OVERRIDE] + p.sample->fine_tune) / 100.0;
        z.keyTrack = g[IPATCH_SF2_GEN_SCALE_TUNE] / 100.0;
        z.gain = centibelGain(g[IPATCH_SF2_GEN_ATTENUATION]);
        z.velocityTrack = 1.0;
        z.pan = std::clamp(g[IPATCH_SF2_GEN_PAN] / 500.0, -1.0, 1.0);

        const int64_t frames = ipatch_sample_get_size(IPATCH_SAMPLE(p.sample), nullptr);
        auto address = [&](int64_t base, int fine, int coarse) {
            return static_cast<uint32_t>(std::clamp<int64_t>(base + g[fine] + 32768LL * g[coarse], 0, frames));
        };
        z.offset = address(0, IPATCH_SF2_GEN_SAMPLE_START, IPATCH_SF2_GEN_SAMPLE_COARSE_START);
        z.end = address(frames, IPATCH_SF2_GEN_SAMPLE_END, IPATCH_SF2_GEN_SAMPLE_COARSE_END);
        // The loop's end point is the frame after the loop: the frame that
        // repeats its start. The area stops before it.
        z.loopStart = address(p.sample->loop_start, IPATCH_SF2_GEN_SAMPLE_LOOP_START, IPATCH_SF2_GEN_SAMPLE_COARSE_LOOP_START);
        z.loopEnd = address(p.sample->loop_end, IPATCH_SF2_GEN_SAMPLE_LOOP_END, IPATCH_SF2_GEN_SAMPLE_COARSE_LOOP_END);
        switch (g[IPATCH_SF2_GEN_SAMPLE_MODES] & 3) {
        case 1: z.loopMode = LoopMode::CONTINUOUS; break;
        case 3: z.loopMode = LoopMode::SUSTAIN; break;
        default: z.loopMode = LoopMode::NONE; break;
        }

        // Key-dependent hold and decay, taken at the middle of the zone's keys.
        const double keyFromMiddle = 60.0 - 0.5 * (p.keyLo + p.keyHi);
        auto envelope = [&](int delay, int attack, int hold, int decay, int release, int holdKey, int decayKey) {
            Adsr a;
            a.set = true;
            a.delay = seconds(g[delay]);
            a.attack = seconds(g[attack]);
            a.hold = seconds(g[hold]) * std::pow(2.0, g[holdKey] * keyFromMiddle / 1200.0);
            a.decay = seconds(g[decay]) * std::pow(2.0, g[decayKey] * keyFromMiddle / 1200.0);
            a.release = seconds(g[release]);
            return a;
        };
        z.amp = envelope(IPATCH_SF2_GEN_VOL_ENV_DELAY, IPATCH_SF2_GEN_VOL_ENV_ATTACK, IPATCH_SF2_GEN_VOL_ENV_HOLD,
                         IPATCH_SF2_GEN_VOL_ENV_DECAY, IPATCH_SF2_GEN_VOL_ENV_RELEASE, 39, 40);
        z.amp.sustain = centibelGain(g[IPATCH_SF2_GEN_VOL_ENV_SUSTAIN]);
        if (g[IPATCH_SF2_GEN_MOD_ENV_TO_PITCH] != 0) {
            z.pitch = envelope(IPATCH_SF2_GEN_MOD_ENV_DELAY, IPATCH_SF2_GEN_MOD_ENV_ATTACK, IPATCH_SF2_GEN_MOD_ENV_HOLD,
                               IPATCH_SF2_GEN_MOD_ENV_DECAY, IPATCH_SF2_GEN_MOD_ENV_RELEASE, 31, 32);
            z.pitch.sustain = std::clamp(1.0 - g[IPATCH_SF2_GEN_MOD_ENV_SUSTAIN] / 1000.0, 0.0, 1.0);
            z.pitch.depth = g[IPATCH_SF2_GEN_MOD_ENV_TO_PITCH] / 100.0;
        }

        // The engine has one pitch LFO and one volume LFO: the vibrato LFO
        // drives pitch, the modulation LFO volume (and pitch when there is
        // no vibrato).
        if (g[IPATCH_SF2_GEN_VIB_LFO_TO_PITCH] != 0) {
            z.pitchLfo = {true, lfoHz(g[IPATCH_SF2_GEN_VIB_LFO_FREQ]), g[IPATCH_SF2_GEN_VIB_LFO_TO_PITCH] / 100.0,
                          seconds(g[IPATCH_SF2_GEN_VIB_LFO_DELAY])};
        } else if (g[IPATCH_SF2_GEN_MOD_LFO_TO_PITCH] != 0) {
            z.pitchLfo = {true, lfoHz(g[IPATCH_SF2_GEN_MOD_LFO_FREQ]), g[IPATCH_SF2_GEN_MOD_LFO_TO_PITCH] / 100.0,
                          seconds(g[IPATCH_SF2_GEN_MOD_LFO_DELAY])};
        }
        if (g[IPATCH_SF2_GEN_VIB_LFO_TO_PITCH] != 0 && g[IPATCH_SF2_GEN_MOD_LFO_TO_PITCH] != 0)
            warnOnce("generator 'modLfoToPitch' beside a vibrato is");
        if (g[IPATCH_SF2_GEN_MOD_LFO_TO_VOLUME] != 0)
            z.ampLfo = {true, lfoHz(g[IPATCH_SF2_GEN_MOD_LFO_FREQ]),
                        swingOfDecibels(g[IPATCH_SF2_GEN_MOD_LFO_TO_VOLUME] / 10.0),
                        seconds(g[IPATCH_SF2_GEN_MOD_LFO_DELAY])};
        z.mutexGroup = g[IPATCH_SF2_GEN_EXCLUSIVE_CLASS] != 0 ? g[IPATCH_SF2_GEN_EXCLUSIVE_CLASS] : -1;
        return z;
    }

    static bool samePlacement(const ZoneData &a, const ZoneData &b) {
        return a.keys.lo == b.keys.lo && a.keys.hi == b.keys.hi && a.velocities.lo == b.velocities.lo &&
               a.velocities.hi == b.velocities.hi && a.offset == b.offset && a.end == b.end &&
               a.loopMode == b.loopMode && a.loopStart == b.loopStart && a.loopEnd == b.loopEnd &&
               a.rootKey == b.rootKey && a.tune == b.tune && a.keyTrack == b.keyTrack;
    }

    // A left and a right half that play alike become one stereo zone; halves
    // that differ stay two zones, each at its own pan.
    void pairStereo(std::vector<Piece> &pieces, InstrumentData &out) {
        for (Piece &left : pieces) {
            if (left.merged || left.sample->channel != IPATCH_SF2_SAMPLE_CHANNEL_LEFT) continue;
            IpatchSF2Sample *partner = ipatch_sf2_sample_peek_linked(left.sample);
            if (partner == nullptr) continue;
            for (Piece &right : pieces) {
                if (right.merged || right.sample != partner || !samePlacement(left.zone, right.zone)) continue;
                if (ipatch_sample_get_size(IPATCH_SAMPLE(partner), nullptr) !=
                    ipatch_sample_get_size(IPATCH_SAMPLE(left.sample), nullptr))
                    continue;
                left.zone.sample = sampleIndex(left.sample, partner, out);
                left.zone.pan = 0.5 * (left.zone.pan + right.zone.pan);
                right.merged = true;
                break;
            }
        }
    }

    std::string path_;
    Warn warn_;
    Ref<IpatchSF2> sf2_;
    std::set<std::string> reported_;
    std::map<std::pair<IpatchSF2Sample *, IpatchSF2Sample *>, size_t> samples_;
};

// Samples paired into stereo leave their mono copies unused: drop them.
void dropUnused(InstrumentData &data) {
    std::vector<size_t> index(data.samples.size(), SIZE_MAX);
    std::vector<SampleData> kept;
    for (ZoneData &z : data.zones) {
        if (index[z.sample] == SIZE_MAX) {
            index[z.sample] = kept.size();
            kept.push_back(std::move(data.samples[z.sample]));
        }
        z.sample = index[z.sample];
    }
    data.samples = std::move(kept);
}

// A temporary file with the given bytes, removed again.
class TemporaryFile {
public:
    TemporaryFile(const uint8_t *data, size_t size) {
        const char *dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/velmora-sf2-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) throw FormatError("sf2: cannot create a temporary file");
        path_ = name.data();
        size_t written = 0;
        while (written < size) {
            const ssize_t n = ::write(fd, data + written, size - written);
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        ::close(fd);
        if (written < size) {
            ::unlink(path_.c_str());
            throw FormatError("sf2: cannot write a temporary file");
        }
    }
    ~TemporaryFile() { ::unlink(path_.c_str()); }
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

std::vector<Sf2Preset> Sf2Loader::presets(const std::string &path) {
    Reader reader(path, {});
    std::vector<Sf2Preset> out;
    for (IpatchSF2Preset *p : reader.presets()) out.push_back({p->bank, p->program, p->name != nullptr ? p->name : ""});
    return out;
}

InstrumentData Sf2Loader::read(const std::string &path, int bank, int program, const Warn &warn) {
    Reader reader(path, warn);
    for (IpatchSF2Preset *p : reader.presets()) {
        if (p->bank != bank || p->program != program) continue;
        InstrumentData data = reader.instrument(p);
        dropUnused(data);
        return data;
    }
    throw FormatError("sf2: " + path + " has no preset " + std::to_string(bank) + ":" + std::to_string(program));
}

std::vector<InstrumentData> Sf2Loader::readBytes(const uint8_t *data, size_t size, const Warn &warn) {
    TemporaryFile file(data, size);
    Reader reader(file.path(), warn);
    std::vector<InstrumentData> out;
    for (IpatchSF2Preset *p : reader.presets()) {
        out.push_back(reader.instrument(p));
        dropUnused(out.back());
    }
    return out;
}

LoadedBank Sf2Loader::load(vokhost::Host &host, const std::string &path, int bank, int program,
                           const Options &options) {
    const InstrumentData data = read(path, bank, program, options.warn);
    return BankBuilder::build(host, data, "sf2", options.progress);
}

}  // namespace velmora::formats
