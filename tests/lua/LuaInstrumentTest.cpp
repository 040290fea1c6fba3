// An instrument of velmora.instrument in every front end: the same score
// played by song:render and, as a MIDI file, by `velmora render` sounds
// the same zones (key splits, velocity layers, a loop that sustains a note
// past its sound, a choke group of one-shots, a bend within the zone's
// reach and one past it, a key struck again while held) at the same level.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <sstream>

#include "LuaInstrumentScore.h"
#include "MidiTestSupport.h"
#include "ScriptRuntime.h"
#include "commands/RenderCommand.h"
#include "soundio/SoundFile.h"
#include "vokhost/Host.h"
#include "vokhost/Module.h"

using namespace miditest;

namespace {

const double RATE = 48000.0;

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
    expectSameZones(midi, song, "velmora render", RATE);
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
