// The score of the front-end comparisons: a Lua instrument of split keys,
// velocity layers, a loop, a choke group of one-shots; notes and bends that
// show which zones sound; the windows of time that say what must sound and
// what must not. LuaInstrumentTest plays it through song:render and
// `velmora render`, the JACK suite through `velmora play`.
#ifndef VELMORA_TESTS_LUA_LUAINSTRUMENTSCORE_H
#define VELMORA_TESTS_LUA_LUAINSTRUMENTSCORE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "MidiTestSupport.h"

namespace miditest {

// Zones of sines that sound at distinct pitches at key 60 (one second of
// sound each): which zone played shows in the pitch.
inline const char *const INSTRUMENT = R"(
local instrument = require "velmora.instrument"
local function sine(cycle)
  local t = {}
  for i = 0, 47999 do t[i + 1] = 0.5 * math.sin(2 * math.pi * i / cycle) end
  return FloatArray.from(t)
end
return instrument.new{
  name = "split", polyphony = 8, release = 0.05,
  zones = {
    {sound = sine(60), root = 60, keys = {0, 59}, velocity = {1, 80}},                           -- 800 Hz
    {sound = sine(40), root = 60, keys = {0, 59}, velocity = {81, 127}, volume = -6},            -- 1200 Hz
    {sound = sine(24), root = 60, keys = {60, 69}, loop = {960, 47040}},                         -- 2000 Hz
    {sound = sine(30), root = 60, key = 70, oneshot = true, choke = "hats"},                     -- 1600 Hz
    {sound = sine(20), root = 60, key = 71, oneshot = true, choke = "hats", volume = -3},         -- 2400 Hz
  },
}
)";

inline double hzOf(double zoneHz, double key) { return zoneHz * std::pow(2.0, (key - 60.0) / 12.0); }

struct Note {
    double on, off;
    int key, velocity;
};

// The score. The note at key 69 outlasts its sound (0.6 s, 9 semitones
// up): the loop holds it. The one-shot at 3.4 s plays on after its
// note-off until the one at 3.7 s chokes it. Key 48 struck softly at 6.0 s
// while held ends the hard note; its note-off at 6.4 s ends the key.
inline const Note NOTES[] = {
    {0.0, 0.4, 48, 40},   {0.6, 1.0, 48, 120},  {1.2, 2.1, 69, 100}, {2.2, 2.6, 59, 81},
    {2.8, 3.2, 60, 80},   {3.4, 3.45, 70, 127}, {3.7, 3.75, 71, 127}, {4.2, 4.8, 59, 40},
    {5.0, 5.6, 59, 40},   {5.8, 6.6, 48, 120},  {6.0, 6.4, 48, 40},
};
inline const double LENGTH = 7.0;

// Bends in semitones at times: half a semitone from 4.4 s to 4.9 s, and two
// from 5.2 s, which take the note at key 59 (the low zones' top key) past
// its zone's keys: it stays in the zone that started it.
struct Bend {
    double at, semitones;
};
inline const Bend BENDS[] = {{4.4, 0.5}, {4.9, 0.0}, {5.2, 2.0}, {5.7, 0.0}};
inline const double BEND = 0.5;

struct Window {
    const char *what;
    double from, to;
    double hz;                 // what must sound; 0: nothing must
    std::vector<double> quiet;  // what must not
};

inline const Window WINDOWS[] = {
    {"low key, soft layer", 0.1, 0.35, hzOf(800, 48), {hzOf(1200, 48)}},
    {"low key, hard layer", 0.7, 0.95, hzOf(1200, 48), {hzOf(800, 48)}},
    {"high key, held by the loop past its sound", 1.85, 2.05, hzOf(2000, 69), {hzOf(800, 69), hzOf(1200, 69)}},
    {"top key of the low zones, hard layer's lowest velocity", 2.3, 2.55, hzOf(1200, 59), {hzOf(800, 59), hzOf(2000, 59)}},
    {"bottom key of the high zone", 2.9, 3.15, hzOf(2000, 60), {hzOf(800, 60), hzOf(1200, 60)}},
    {"one-shot after its note-off", 3.5, 3.65, hzOf(1600, 70), {hzOf(2000, 70)}},
    {"choked by the other one-shot", 3.8, 3.95, hzOf(2400, 71), {hzOf(1600, 70)}},
    {"bent within its zone's keys", 4.5, 4.75, hzOf(800, 59 + BEND), {hzOf(1200, 59 + BEND), hzOf(2000, 59 + BEND)}},
    {"unbent again", 5.05, 5.18, hzOf(800, 59), {hzOf(1200, 59)}},
    {"bent past its zone's keys: its own zone", 5.3, 5.55, hzOf(800, 61), {hzOf(1200, 61), hzOf(2000, 61)}},
    {"struck again softly: the hard note ended", 6.1, 6.35, hzOf(800, 48), {hzOf(1200, 48)}},
    {"the later note-off ended the key", 6.5, 6.75, 0.0, {}},
};

// 120 bpm at 480 ticks a beat: 960 ticks a second.
// The pitch-bend value of a bend in semitones (the default range: 2).
inline int bendValue(double semitones) { return std::min(16383, 8192 + static_cast<int>(semitones / 2.0 * 8192)); }

inline uint32_t ticks(double seconds) { return static_cast<uint32_t>(std::lround(seconds * 960.0)); }

inline std::vector<uint8_t> midiScore() {
    Track t;
    t.tempo(0, 500000);
    for (const Note &n : NOTES) t.note(ticks(n.on), ticks(n.off), 0, n.key, n.velocity);
    for (const Bend &b : BENDS) t.bend(ticks(b.at), 0, bendValue(b.semitones));
    return smf(0, 480, {t});
}

inline std::string songScript(const std::string &instrument, const std::string &out) {
    std::ostringstream s;
    s << "local song = require 'velmora.song'\n"
      << "local s = song.new{}\n"
      << "s:add('x', dofile('" << instrument << "'))\n";
    for (const Note &n : NOTES)
        s << "s:note('x', " << n.on << ", " << n.key << ", " << n.off - n.on << ", " << n.velocity << ")\n";
    for (const Bend &b : BENDS) s << "s:control('x', " << b.at << ", 'bend', " << b.semitones << ")\n";
    s << "s:render('" << out << "', {summary = false, progress = false, length = " << LENGTH << "})\n";
    return s.str();
}

// Checks a take (mono) window by window against the sound song:render made
// of the same score: the same zones sound, the others do not, at the same
// level within 0.5 dB.
inline void expectSameZones(const std::vector<float> &take, const std::vector<float> &song, const char *name,
                            double rate) {
    for (const Window &w : WINDOWS) {
        SCOPED_TRACE(w.what);
        for (const auto &[what, x] : {std::pair<const char *, const std::vector<float> &>{name, take}, {"song:render", song}}) {
            SCOPED_TRACE(what);
            if (w.hz == 0.0) {
                EXPECT_LT(rms(x, w.from, w.to, rate), 1e-5);
                continue;
            }
            EXPECT_TRUE(sounds(x, w.hz, w.from, w.to, rate)) << w.hz << " Hz";
            const double at = level(x, w.hz, w.from, w.to, rate);
            for (double q : w.quiet) EXPECT_LT(level(x, q, w.from, w.to, rate), 0.05 * at) << q << " Hz";
        }
        if (w.hz == 0.0) continue;
        const double dB = 20.0 * std::log10(level(song, w.hz, w.from, w.to, rate) / level(take, w.hz, w.from, w.to, rate));
        EXPECT_LT(std::fabs(dB), 0.5) << "song:render against " << name << ", dB";
    }
}

}  // namespace miditest

#endif
