#include "formats/Sf2Modulators.h"

#include <algorithm>
#include <cmath>

namespace velmora::formats {

namespace {

// A source word: index (bits 0-6), controller flag (7), direction (8: from
// max to min), polarity (9: bipolar), curve (10-15).
struct Source {
    explicit Source(uint16_t word)
        : index(word & 0x7F), controller((word & 0x80) != 0), negative((word & 0x100) != 0), bipolar((word & 0x200) != 0),
          curve(word >> 10) {}
    int index;
    bool controller, negative, bipolar;
    int curve;
};

enum Curve { LINEAR = 0, CONCAVE = 1, CONVEX = 2, SWITCH = 3 };

// Concave: a fall of 96 dB drawn in amplitude, reaching 1 at 1 (the curve
// of velocity and volume: 960 cB x concave(1 - v / 127) = -40 log10(v / 127) dB).
double concave(double x) {
    if (x >= 1.0) return 1.0;
    return std::clamp(-(40.0 / 96.0) * std::log10(1.0 - x), 0.0, 1.0);
}

// A unipolar curve over 0..1.
double shaped(int curve, double x) {
    switch (curve) {
    case CONCAVE: return concave(x);
    case CONVEX: return 1.0 - concave(1.0 - x);
    case SWITCH: return x >= 0.5 ? 1.0 : 0.0;
    default: return x;
    }
}

const char *noteSourceName(uint16_t word) {
    const Source s(word);
    switch (s.index) {
    case 0: return "no source";
    case 2: return "velocity";
    case 3: return "key";
    case 10: return "poly pressure";
    case 13: return "channel pressure";
    case 14: return "pitch wheel";
    case 16: return "pitch wheel sensitivity";
    case 127: return "a linked modulator";
    default: return "an unknown source";
    }
}

}  // namespace

const std::vector<Sf2Modulators::Modulator> &Sf2Modulators::defaults() {
    static const std::vector<Modulator> list = {
        {0x0502, 48, 960, 0, 0},       // velocity -> attenuation, concave
        // Not velocity -> filter cutoff (linear, -2400 cents): FluidSynth
        // plays none by default, and the fonts made on it are voiced without
        // one; a file that sets that modulator itself gets it.
        {0x000D, 6, 50, 0, 0},         // channel pressure -> vibrato depth
        {0x0081, 6, 50, 0, 0},         // CC1 -> vibrato depth
        {0x0587, 48, 960, 0, 0},       // CC7 -> attenuation, concave
        {0x028A, 17, 1000, 0, 0},      // CC10 -> pan
        {0x058B, 48, 960, 0, 0},       // CC11 -> attenuation, concave
        {0x00DB, 16, 200, 0, 0},       // CC91 -> reverb send
        {0x00DD, 15, 200, 0, 0},       // CC93 -> chorus send
        {0x020E, 59, 12700, 0x10, 0},  // pitch wheel x its sensitivity -> pitch
    };
    return list;
}

bool Sf2Modulators::identical(const Modulator &a, const Modulator &b) {
    return a.source == b.source && a.destination == b.destination && a.amountSource == b.amountSource &&
           a.transform == b.transform;
}

namespace {

// One level's list with the later of identical ones kept, in first-seen order.
std::vector<Sf2Modulators::Modulator> level(const std::vector<Sf2Modulators::Modulator> &list) {
    std::vector<Sf2Modulators::Modulator> kept;
    for (const Sf2Modulators::Modulator &m : list) {
        auto same = std::find_if(kept.begin(), kept.end(),
                                 [&](const Sf2Modulators::Modulator &k) { return Sf2Modulators::identical(k, m); });
        if (same != kept.end())
            *same = m;
        else
            kept.push_back(m);
    }
    return kept;
}

}  // namespace

std::vector<Sf2Modulators::Modulator> Sf2Modulators::combine(const std::vector<const std::vector<Modulator> *> &instrument,
                                                             const std::vector<const std::vector<Modulator> *> &preset) {
    std::vector<Modulator> out = instrumentLevels(instrument);
    addPresetLevels(out, preset);
    return out;
}

std::vector<Sf2Modulators::Modulator> Sf2Modulators::instrumentLevels(const std::vector<const std::vector<Modulator> *> &instrument) {
    std::vector<Modulator> out = defaults();
    for (const std::vector<Modulator> *list : instrument) {
        if (list == nullptr) continue;
        for (const Modulator &m : level(*list)) {
            auto same = std::find_if(out.begin(), out.end(), [&](const Modulator &k) { return identical(k, m); });
            if (same != out.end())
                *same = m;
            else
                out.push_back(m);
        }
    }
    return out;
}

void Sf2Modulators::addPresetLevels(std::vector<Modulator> &out, const std::vector<const std::vector<Modulator> *> &preset) {
    // Within the preset, a zone's modulator replaces an identical one of its
    // global zone; what the preset then has adds to the instrument's.
    std::vector<Modulator> own;
    for (const std::vector<Modulator> *list : preset) {
        if (list == nullptr) continue;
        for (const Modulator &m : level(*list)) {
            auto same = std::find_if(own.begin(), own.end(), [&](const Modulator &k) { return identical(k, m); });
            if (same != own.end())
                *same = m;
            else
                own.push_back(m);
        }
    }
    for (const Modulator &m : own) {
        auto same = std::find_if(out.begin(), out.end(), [&](const Modulator &k) { return identical(k, m); });
        if (same != out.end())
            same->amount = static_cast<int16_t>(std::clamp(same->amount + m.amount, -32768, 32767));
        else
            out.push_back(m);
    }
}

bool Sf2Modulators::knownAtNoteOn(uint16_t word) {
    const Source s(word);
    return !s.controller && (s.index == NO_SOURCE || s.index == VELOCITY || s.index == KEY);
}

bool Sf2Modulators::liveSource(uint16_t word) {
    const Source s(word);
    if (!s.controller) return s.index == CHANNEL_PRESSURE || s.index == PITCH_WHEEL || s.index == WHEEL_SENSITIVITY;
    switch (s.index) {
    case 0: case 6: case 32: case 38: case 98: case 99: case 100: case 101:  // bank, data entry, (N)RPN
    case 1: case 7: case 10: case 11: case 91: case 93:                      // the defaults' own
        return false;
    default:
        return s.index < 120;  // 120..127: channel modes
    }
}

bool Sf2Modulators::live(const Modulator &m) {
    if (m.destination != ATTENUATION && m.destination != FILTER_FC) return false;
    if (m.transform != 0 && m.transform != 2) return false;
    if (Source(m.source).curve > SWITCH || Source(m.amountSource).curve > SWITCH) return false;
    const bool a = liveSource(m.source), b = liveSource(m.amountSource);
    return (a || (m.source & 0xFF) == NO_SOURCE) && (b || (m.amountSource & 0xFF) == NO_SOURCE) && (a || b);
}

double Sf2Modulators::shape(uint16_t word, double x) noexcept {
    const Source s(word);
    if (s.index == NO_SOURCE && !s.controller) return 1.0;
    x = std::clamp(x, 0.0, 1.0);
    if (s.negative) x = 1.0 - x;
    if (!s.bipolar) return shaped(s.curve, x);
    const double u = 2.0 * x - 1.0;
    return u < 0.0 ? -shaped(s.curve, -u) : shaped(s.curve, u);
}

std::optional<double> Sf2Modulators::sourceValue(uint16_t word, int key, int velocity) {
    const Source s(word);
    if (!knownAtNoteOn(word) || s.curve > SWITCH) return std::nullopt;
    // No source counts as a constant 1, whatever its curve.
    if (s.index == NO_SOURCE) return 1.0;
    return shape(word, std::clamp(s.index == VELOCITY ? velocity : key, 0, 127) / 127.0);
}

std::optional<double> Sf2Modulators::valueAt(const Modulator &m, int key, int velocity) {
    if ((m.destination & 0x8000) != 0 || (m.transform != 0 && m.transform != 2)) return std::nullopt;
    const std::optional<double> a = sourceValue(m.source, key, velocity);
    const std::optional<double> b = sourceValue(m.amountSource, key, velocity);
    if (!a || !b) return std::nullopt;
    const double v = m.amount * *a * *b;
    return m.transform == 2 ? std::fabs(v) : v;
}

std::string Sf2Modulators::sourceName(uint16_t word) {
    if ((word & CONTROLLER_FLAG) != 0) return "CC" + std::to_string(word & 0x7F);
    return noteSourceName(word);
}

}  // namespace velmora::formats
