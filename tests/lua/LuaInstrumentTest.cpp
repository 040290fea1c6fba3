// An instrument of velmora.instrument in every front end: the same score
// played by song:render and, as a MIDI file, by `velmora render` sounds
// the same zones (key splits, velocity layers, a loop that sustains a note
// past its sound, a choke group of one-shots, a bend within the zone's
// reach) at the same level.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <sstream>

#include "MidiTestSupport.h"
#include "ScriptRuntime.h"
#include "commands/RenderCommand.h"
#include "soundio/SoundFile.h"
#include "vokhost/Host.h"
#include "vokhost/Module.h"

using namespace miditest;

namespace {

const double RATE = 48000.0;

// Zones of sines that sound at distinct pitches at key 60 (one second of
// sound each): which zone played shows in the pitch.
const char *INSTRUMENT = R"(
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

double hzOf(double zoneHz, double key) { return zoneHz * std::pow(2.0, (key - 60.0) / 12.0); }

struct Note {
    double on, off;
    int key, velocity;
};

// The score. The note at key 69 outlasts its sound (0.6 s, 9 semitones
// up): the loop holds it. The one-shot at 3.4 s plays on after its
// note-off until the one at 3.7 s chokes it.
const Note NOTES[] = {
    {0.0, 0.4, 48, 40}, {0.6, 1.0, 48, 120}, {1.2, 2.1, 69, 100}, {2.2, 2.6, 59, 81},
    {2.8, 3.2, 60, 80}, {3.4, 3.45, 70, 127}, {3.7, 3.75, 71, 127}, {4.2, 4.8, 59, 40},
};
// A bend of half a semitone from 4.4 s to 4.9 s: within the reach of the
// key window of the note at key 59.
const double BEND_ON = 4.4, BEND_OFF = 4.9, BEND = 0.5;

struct Window {
    const char *what;
    double from, to;
    double hz;                 // what must sound
    std::vector<double> quiet;  // what must not
};

const Window WINDOWS[] = {
    {"low key, soft layer", 0.1, 0.35, hzOf(800, 48), {hzOf(1200, 48)}},
    {"low key, hard layer", 0.7, 0.95, hzOf(1200, 48), {hzOf(800, 48)}},
    {"high key, held by the loop past its sound", 1.85, 2.05, hzOf(2000, 69), {hzOf(800, 69), hzOf(1200, 69)}},
    {"top key of the low zones, hard layer's lowest velocity", 2.3, 2.55, hzOf(1200, 59), {hzOf(800, 59), hzOf(2000, 59)}},
    {"bottom key of the high zone", 2.9, 3.15, hzOf(2000, 60), {hzOf(800, 60), hzOf(1200, 60)}},
    {"one-shot after its note-off", 3.5, 3.65, hzOf(1600, 70), {hzOf(2000, 70)}},
    {"choked by the other one-shot", 3.8, 3.95, hzOf(2400, 71), {hzOf(1600, 70)}},
    {"bent within its zone's reach", 4.5, 4.75, hzOf(800, 59 + BEND), {hzOf(1200, 59 + BEND), hzOf(2000, 59 + BEND)}},
};

// 120 bpm at 480 ticks a beat: 960 ticks a second.
uint32_t ticks(double seconds) { return static_cast<uint32_t>(std::lround(seconds * 960.0)); }

std::vector<uint8_t> midiScore() {
    Track t;
    t.tempo(0, 500000);
    for (const Note &n : NOTES) t.note(ticks(n.on), ticks(n.off), 0, n.key, n.velocity);
    // The default bend range is 2 semitones.
    t.bend(ticks(BEND_ON), 0, 8192 + static_cast<int>(BEND / 2.0 * 8192)).bend(ticks(BEND_OFF), 0, 8192);
    return smf(0, 480, {t});
}

std::string songScript(const std::string &instrument, const std::string &out) {
    std::ostringstream s;
    s << "local song = require 'velmora.song'\n"
      << "local s = song.new{}\n"
      << "s:add('x', dofile('" << instrument << "'))\n";
    for (const Note &n : NOTES)
        s << "s:note('x', " << n.on << ", " << n.key << ", " << n.off - n.on << ", " << n.velocity << ")\n";
    s << "s:control('x', " << BEND_ON << ", 'bend', " << BEND << ")\n"
      << "s:control('x', " << BEND_OFF << ", 'bend', 0)\n"
      << "s:render('" << out << "', {summary = false, progress = false, length = 5.5})\n";
    return s.str();
}

std::vector<float> monoOf(const std::string &path) {
    return mono(velmora::SoundFile::read("test", path, 1u << 26).samples);
}

class LuaInstrumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The layer from the source tree (the command finds it beside itself).
        setenv("LUA_PATH", VELMORA_LAYER_DIR "/?.lua;;", 1);
        writeFile(instrument, INSTRUMENT);
        writeFile(score, midiScore());
    }

    int render(const std::string &inst, const std::string &out) {
        return velmora::RenderCommand::run({"velmora", "render", score, "--instrument", inst, "-o", out, "--quiet"},
                                           VELMORA_MODULE_PATH);
    }

    std::string instrument = scratch("lua_instrument.lua"), score = scratch("lua_instrument.mid");
};

}  // namespace

TEST_F(LuaInstrumentTest, SongAndMidiRenderPlayTheSameZonesAtTheSameLevel) {
    const std::string midiOut = scratch("lua_instrument_midi.wav"), songOut = scratch("lua_instrument_song.wav");
    ASSERT_EQ(render(instrument, midiOut), 0);

    const std::string script = scratch("lua_instrument_song.lua");
    writeFile(script, songScript(instrument, songOut));
    {
        vokhost::Host host;
        host.setConsoleEcho(false);
        vokhost::Module module(host, VELMORA_MODULE_PATH);
        ASSERT_TRUE(module.ok()) << module.error();
        std::string message;
        {
            velmora::ScriptRuntime runtime(host, module.objectCounter());
            ASSERT_EQ(runtime.runFile(script, {}, message), velmora::ScriptRuntime::Status::OK) << message;
        }
        module.unload();
    }

    const std::vector<float> midi = monoOf(midiOut), song = monoOf(songOut);
    for (const Window &w : WINDOWS) {
        SCOPED_TRACE(w.what);
        for (const auto &[name, x] : {std::pair<const char *, const std::vector<float> &>{"velmora render", midi}, {"song:render", song}}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(sounds(x, w.hz, w.from, w.to, RATE)) << w.hz << " Hz";
            const double at = level(x, w.hz, w.from, w.to, RATE);
            for (double q : w.quiet) EXPECT_LT(level(x, q, w.from, w.to, RATE), 0.05 * at) << q << " Hz";
        }
        const double dB = 20.0 * std::log10(level(song, w.hz, w.from, w.to, RATE) / level(midi, w.hz, w.from, w.to, RATE));
        EXPECT_LT(std::fabs(dB), 0.5) << "song:render against velmora render, dB";
    }
    // A centred note at full velocity: song.level times the zone's level
    // (the sine's 0.5 at -3 dB), within what the interpolation at 4.5 kHz
    // and the measurement take (0.4 dB).
    const double full = 0.25 * (100.0 / 127) * (100.0 / 127) * 0.5 * std::pow(10.0, -3.0 / 20);
    EXPECT_NEAR(level(midi, hzOf(2400, 71), 3.8, 3.95, RATE), full, 0.05 * full);
}

// A table of programs takes instruments as well as banks; anything else in
// it is refused with its key named.
TEST_F(LuaInstrumentTest, ProgramTablesTakeInstruments) {
    const std::string direct = scratch("lua_instrument_direct.wav"), programs = scratch("lua_instrument_programs.wav");
    ASSERT_EQ(render(instrument, direct), 0);
    const std::string table = scratch("lua_instrument_table.lua");
    writeFile(table, "local piano = dofile('" + instrument + "') return {[0] = piano, drums = piano}");
    ASSERT_EQ(render(table, programs), 0);
    EXPECT_EQ(velmora::SoundFile::read("test", direct, 1u << 26).samples,
              velmora::SoundFile::read("test", programs, 1u << 26).samples);

    const std::string bad = scratch("lua_instrument_bad.lua");
    writeFile(bad, "return {[0] = {zones = {}}}");
    testing::internal::CaptureStderr();
    EXPECT_EQ(render(bad, scratch("lua_instrument_bad.wav")), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("program 0 is a table, not an StSampleBank"), std::string::npos);
}

// Round robins, a release zone and key switches of a hand-built instrument
// are the synth's choices, as an SFZ file's: `velmora render` plays each
// note's own zone.
TEST_F(LuaInstrumentTest, TheSynthMakesTheZonesChoices) {
    const std::string inst = scratch("lua_instrument_choosing.lua");
    writeFile(inst, R"(
local instrument = require "velmora.instrument"
local function sine(cycle)
  local t = {}
  for i = 0, 47999 do t[i + 1] = 0.5 * math.sin(2 * math.pi * i / cycle) end
  return FloatArray.from(t)
end
return instrument.new{
  name = "choosing", release = 0.02, switches = {"C1", "D1"}, firstSwitch = "C1",
  zones = {
    {sound = sine(60), root = 60, keys = {60, 61}, roundRobin = {1, 2}},  -- 800 Hz
    {sound = sine(40), root = 60, keys = {60, 61}, roundRobin = {2, 2}},  -- 1200 Hz
    {sound = sine(24), root = 64, key = 64, trigger = "release"},         -- 2000 Hz
    {sound = sine(30), root = 72, key = 72, switch = "C1"},               -- 1600 Hz
    {sound = sine(20), root = 72, key = 72, switch = "D1"},               -- 2400 Hz
  },
}
)");
    const std::string mid = scratch("lua_instrument_choosing.mid"), out = scratch("lua_instrument_choosing.wav");
    Track t;
    t.tempo(0, 500000);
    t.note(ticks(0.0), ticks(0.3), 0, 60).note(ticks(0.5), ticks(0.8), 0, 60).note(ticks(1.0), ticks(1.3), 0, 64);
    t.note(ticks(2.0), ticks(2.3), 0, 72).note(ticks(2.5), ticks(2.6), 0, 26).note(ticks(2.8), ticks(3.1), 0, 72);
    writeFile(mid, smf(0, 480, {t}));
    ASSERT_EQ(velmora::RenderCommand::run({"velmora", "render", mid, "--instrument", inst, "-o", out, "--quiet"},
                                          VELMORA_MODULE_PATH),
              0);
    const std::vector<float> x = monoOf(out);
    const Window windows[] = {
        {"first of the round robin", 0.05, 0.25, 800, {1200}},
        {"second of the round robin", 0.55, 0.75, 1200, {800}},
        {"the release zone waits for the note's end", 1.05, 1.25, 0, {2000}},
        {"and sounds after it", 1.35, 1.55, 2000, {}},
        {"the first switch", 2.05, 2.25, 1600, {2400}},
        {"the switch pressed, which sounded nothing", 2.85, 3.05, 2400, {1600}},
    };
    const double note = level(x, 800, 0.05, 0.25, RATE);
    ASSERT_GT(note, 0.01);
    for (const Window &w : windows) {
        SCOPED_TRACE(w.what);
        if (w.hz > 0) {
            EXPECT_TRUE(sounds(x, w.hz, w.from, w.to, RATE)) << w.hz << " Hz";
        }
        for (double q : w.quiet) EXPECT_LT(level(x, q, w.from, w.to, RATE), 0.05 * note) << q << " Hz";
    }
    EXPECT_LT(rms(x, 2.52, 2.58, RATE), 0.05 * note);  // the switch key
}
