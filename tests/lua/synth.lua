-- velmora.newSynth: the MIDI synth of `velmora render` as scripts drive it
-- (the song layer plays through it), checked by what it renders.
local t = require("testing")
local instrument = require("velmora.instrument")
local song = require("velmora.song")

-- A looped sine of 100 Hz at key 60, on keys 0..64 only.
local v = {}
for i = 0, 47999 do v[i + 1] = math.sin(2 * math.pi * i / 480) end
local tone = FloatArray.from(v)
local inst = instrument.new{name = "tone", zones = {{sound = tone, root = 60, keys = {0, 64}, loop = {480, 48000}}}}

local BLOCK = 256
local buf = FloatArray.new(2 * BLOCK)
-- Peak of both channels over the next n blocks, as a share of song.level.
local function peaks(synth, n)
  local l, r = 0, 0
  for _ = 1, n do
    synth:render(buf, BLOCK)
    for i = 0, BLOCK - 1 do
      l = math.max(l, math.abs(buf:get(2 * i)))
      r = math.max(r, math.abs(buf:get(2 * i + 1)))
    end
  end
  return l / song.level, r / song.level
end
local function near(actual, expected, what)
  if math.abs(actual - expected) > 0.01 * math.max(1, expected) then
    error(string.format("%s: expected %.4f, got %.4f", what, expected, actual), 2)
  end
end

local synth = velmora.newSynth{channels = 18, block = BLOCK}
synth:setInstrument(17, inst)
synth:noteOn(17, 60, 127)
peaks(synth, 4)
local l, r = peaks(synth, 8)
near(l, 1, "a centred note at full velocity: song.level")
near(r, 1, "on both sides")
-- {call, arguments, expected left and right}: the controls a channel takes.
local changes = {
  {"control", {7, 127}, (127 / 100) ^ 2, (127 / 100) ^ 2},  -- CC7 at its top
  {"set", {"volume", 0.5}, 0.5, 0.5},                        -- in place of CC7
  {"set", {"pan", 1}, 0, 1},
  {"control", {10, 0}, 1, 0},                                  -- CC10 hard left
  {"setGain", {2}, 2, 0},
}
for i, c in ipairs(changes) do
  synth[c[1]](synth, 17, table.unpack(c[2]))
  peaks(synth, 8)
  l, r = peaks(synth, 8)
  near(l, c[3], "change " .. i .. " left")
  near(r, c[4], "change " .. i .. " right")
end
-- Bent past its zone's top key (64), the note stays in the zone that
-- started it, at its level.
synth:set(17, "bend", 6)
peaks(synth, 8)
l, r = peaks(synth, 8)
near(l, 2, "bent past its zone's keys: left")
near(r, 0, "bent past its zone's keys: right")
synth:set(17, "bend", 0)
synth:noteOff(17, 60)
peaks(synth, 40)
t.eq(synth:activeVoices(), 0, "released")
t.eq(peaks(synth, 1), 0, "and silent")

-- {call, arguments, error}
local mistakes = {
  {velmora.newSynth, {{channel = 3}}, "velmora.newSynth: unknown option 'channel' (known: block, channels, chorus, chorusLevel, polyphony, rate, reverb, reverbLevel)"},
  {velmora.newSynth, {{rate = 100}}, "velmora.newSynth: option 'rate' must be a whole number in 8000..384000"},
  {synth.noteOn, {synth, 18, 60, 100}, "synth:noteOn: the channel must be a whole number in 0..17, not 18"},
  {synth.noteOn, {synth, 0, 60, 0}, "synth:noteOn: the velocity must be a whole number in 1..127, not 0"},
  {synth.set, {synth, 0, "wobble", 1}, "synth:set: unknown value 'wobble' (known: bend, pan, vibrato, volume)"},
  {synth.set, {synth, 0, "bend", 0 / 0}, "synth:set: the value must be a finite number"},
  {synth.setInstrument, {synth, 0, {}}, "synth:setInstrument: expected an instrument of velmora.instrument or an StSampleBank, not table"},
  {synth.render, {synth, buf, BLOCK + 1}, "synth:render: the frame count must be a whole number in 0..256, not 257"},
}
for i, m in ipairs(mistakes) do t.fails(m[3], table.unpack({m[1], table.unpack(m[2])})) end
synth:close()
synth:close()
t.fails("synth:render: the synth is closed", synth.render, synth, buf, 1)

-- A bank the script deletes while a synth plays it stays until the synth
-- is closed: the synth goes on playing it.
local doomed = instrument.new{name = "doomed", zones = {{sound = tone, root = 60, loop = {480, 48000}}}}
local keeping = velmora.newSynth{block = BLOCK}
keeping:setInstrument(0, doomed)
keeping:noteOn(0, 60, 127)
doomed.bank:delete()
t.truthy(tostring(doomed.bank):find("deleted"), "the script's handle is dead")
keeping:noteOn(0, 62, 127)
peaks(keeping, 8)
t.eq(keeping:activeVoices(), 2, "both notes play on")
keeping:close()

-- A synth left open and sounding when the script ends goes after the
-- instruments it plays.
local open = velmora.newSynth{}
open:setInstrument(0, inst)
open:noteOn(0, 60, 100)
open:render(buf, BLOCK)
