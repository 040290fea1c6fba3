-- The Lua layer for musicians: instruments from tables and songs rendered
-- to files, checked by what the files hold.
local t = require("testing")
local instrument = require("velmora.instrument")
local song = require("velmora.song")

local RATE = 48000

-- A sine of `cycle` frames per period, `cycles` periods long.
local function sine(cycle, cycles, amplitude)
  local v = {}
  for i = 0, cycle * cycles - 1 do v[i + 1] = (amplitude or 1) * math.sin(2 * math.pi * i / cycle) end
  return FloatArray.from(v)
end

-- Renders a song built by f(s) and returns its frames (stereo FloatArray).
local function render(name, f, songOptions)
  local s = song.new(songOptions or {})
  f(s)
  local path = t.scratch("layer_" .. name .. ".wav")
  s:render(path, {summary = false, progress = false})
  local data = velmora.readSound(path)
  return data
end

-- Peak of one channel (0 left, 1 right) between two times in seconds, as
-- a share of the level a centred note at full velocity plays its zone at.
local function peak(data, channel, from, to)
  local p = 0
  for i = math.floor(from * RATE), math.min(math.floor(to * RATE), #data // 2) - 1 do
    p = math.max(p, math.abs(data:get(2 * i + channel)))
  end
  return p / song.level
end

-- Frequency from the upward zero crossings of the left channel.
local function frequency(data, from, to)
  local first, last, count, prev = nil, nil, 0, data:get(2 * math.floor(from * RATE))
  for i = math.floor(from * RATE) + 1, math.floor(to * RATE) do
    local x = data:get(2 * i)
    if prev < 0 and x >= 0 then
      local at = i - x / (x - prev)
      first = first or at
      last = at
      count = count + 1
    end
    prev = x
  end
  return (count - 1) * RATE / (last - first)
end

local function near(actual, expected, tolerance, what)
  if math.abs(actual - expected) > tolerance then
    error(string.format("%s: expected %.4f within %g, got %.4f", what, expected, tolerance, actual), 2)
  end
end

-- --- levels: unit gain at full velocity, volume in dB, velocity, pan -----------

local tone = sine(480, 100)  -- 100 Hz at 48 kHz, one second, looped below
local function zone(extra)
  -- Key 60 plays it at 100 Hz.
  local z = {sound = tone, root = 60, loop = {480, 48000}}
  -- false: leave the field out
  for k, v in pairs(extra or {}) do z[k] = v or nil end
  return z
end

-- {zone fields, velocity, song options, expected peak left, right, note options}
local levels = {
  {{}, 127, nil, 1, 1},
  {{volume = -6}, 127, nil, 10 ^ (-6 / 20), 10 ^ (-6 / 20)},
  {{}, 127, {volume = -12}, 10 ^ (-12 / 20), 10 ^ (-12 / 20)},
  {{}, 127, {volume = 6}, 10 ^ (6 / 20), 10 ^ (6 / 20)},
  {{}, 64, nil, 64 / 127, 64 / 127},
  {{velocityAmount = 0}, 30, nil, 1, 1},
  -- A velocity is a whole MIDI number: 63.5 plays as 64.
  {{velocityAmount = 0.5}, 63.5, nil, 0.5 + 0.5 * 64 / 127, 0.5 + 0.5 * 64 / 127},
  {{pan = -1}, 127, nil, 2, 0},
  {{pan = 1}, 127, nil, 0, 2},
  {{pan = 0.5}, 127, nil, 0.5, 1.5},
  {{}, 127, {pan = -0.5}, 1.5, 0.5},
  {{}, 127, nil, 0, 2, {pan = 1}},
  -- Zone, instrument and note pans add up.
  {{pan = -0.5}, 127, {pan = -0.25}, 1.25, 0.75, {pan = 0.5}},
}
for i, c in ipairs(levels) do
  local inst = instrument.new{name = "level" .. i, zones = {zone(c[1])}}
  local data = render("level" .. i, function(s)
    s:add("x", inst, c[3])
    s:note("x", 0, 60, 0.5, c[2], c[6])
  end)
  near(peak(data, 0, 0.1, 0.4), c[4], 0.01, "case " .. i .. " left")
  near(peak(data, 1, 0.1, 0.4), c[5], 0.01, "case " .. i .. " right")
end

-- --- pitch: root key, tune, transpose, the shared waveform, bends -----------------

-- {zone fields, key, expected Hz}
local pitches = {
  {{}, 60, 100}, {{}, 72, 200}, {{}, 48, 50},
  {{tune = 100}, 60, 100 * 2 ^ (1 / 12)}, {{transpose = -12}, 60, 50},
  {{root = 72}, 72, 100},
}
for i, c in ipairs(pitches) do
  local inst = instrument.new{name = "pitch" .. i, zones = {zone(c[1])}}
  local data = render("pitch" .. i, function(s)
    s:add("x", inst)
    s:note("x", 0, c[2], 0.5, 127)
  end)
  near(frequency(data, 0.1, 0.4), c[3], c[3] * 0.002, "pitch case " .. i)
end

-- A glide starts an octave up and reaches the note's pitch in 0.2 s.
local gliding = instrument.new{name = "glide", zones = {zone{glide = {from = 12, time = 0.2}}}}
data = render("glide", function(s)
  s:add("x", gliding)
  s:note("x", 0, 60, 0.5, 127)
end)
near(frequency(data, 0.01, 0.04), 100 * 2 ^ ((12 * (1 - 0.025 / 0.2)) / 12), 8, "glide's start")
near(frequency(data, 0.25, 0.45), 100, 0.2, "glide's end")

-- Two zones of one sound with different roots, split at 66. A note at
-- the split's edge bent less than a semitone keeps its zone and its level;
-- bent further out of its zone it falls silent (the zones pick a note by
-- its bent pitch, as in velmora render), the neighbour zone never takes it.
local split = instrument.new{name = "split", zones = {zone{keys = {0, 65}}, zone{root = 72, keys = {66, 127}}}}
local data = render("split", function(s)
  s:add("x", split)
  s:note("x", 0, 60, 0.25, 127)
  s:note("x", 0.25, 72, 0.25, 127)
  local bent = s:note("x", 0.5, 65, 1, 127)
  s:control(bent, 0.6, "bend", 0.9)
  s:control(bent, 1.0, "bend", 7)
end)
near(frequency(data, 0.05, 0.2), 100, 0.3, "split low")
near(frequency(data, 0.3, 0.45), 100, 0.3, "split high, its own root")
near(frequency(data, 0.7, 0.95), 100 * 2 ^ (5.9 / 12), 0.5, "bent within its zone's reach")
near(peak(data, 0, 0.7, 0.95), 1, 0.02, "bent note keeps its level")
t.truthy(peak(data, 0, 1.05, 1.45) < 0.001, "bent out of its zone: silent")

-- --- velocity layers, choke groups --------------------------------------------------

local layers = instrument.new{name = "layers", zones = {
  zone{velocity = {1, 63}, volume = -20, velocityAmount = 0},
  zone{velocity = {64, 127}, velocityAmount = 0},
  zone{velocity = {100, 127}, velocityAmount = 0, pan = 1},
}}
t.eq(#layers:zonesFor(60, 50), 1, "soft layer")
t.eq(#layers:zonesFor(60, 63.5), 0, "between layers")
t.eq(#layers:zonesFor(60, 110), 2, "two layers at once")
data = render("layers", function(s)
  s:add("x", layers)
  s:note("x", 0, 60, 0.2, 50)
  s:note("x", 0.3, 60, 0.2, 80)
end)
near(peak(data, 0, 0.05, 0.2), 0.1, 0.005, "soft layer level")
near(peak(data, 0, 0.35, 0.5), 1, 0.01, "hard layer level")

local hats = instrument.new{name = "hats", oneshot = true, zones = {
  zone{key = 42, loop = false, choke = "hats"}, zone{key = 46, loop = false, choke = "hats"}, zone{key = 36, root = 36, loop = false},
}}
data = render("choke", function(s)
  s:add("x", hats)
  s:note("x", 0, 46, 0.01, 127)   -- open hat, one-shot: plays on after its note-off
  s:note("x", 0, 36, 0.01, 127)   -- another group: both sound
  s:note("x", 0.5, 42, 0.1, 127)  -- closed hat cuts the open one
end)
near(peak(data, 0, 0.1, 0.4), 2, 0.02, "one-shots play past their note-off, layered")
-- Without the choke the three would add up to 3.
near(peak(data, 0, 0.65, 0.9), 2, 0.02, "the closed hat choked the open one, the kick plays on")
near(peak(data, 0, 1.1, 1.4), 1, 0.02, "the kick's sound ended, the closed hat's goes on")

-- Two octaves below its root a one-shot's second of sound lasts four.
local low = instrument.new{name = "low", oneshot = true, zones = {zone{key = 36, loop = false}}}
data = render("oneshot_low", function(s)
  s:add("x", low)
  s:note("x", 0, 36, 0.01, 127)
  s:at(4.5, function() end)
end)
near(peak(data, 0, 3.7, 3.9), 1, 0.02, "a one-shot below its root plays its sound out")
t.truthy(peak(data, 0, 4.1, 4.4) == 0, "and ends with it")

-- --- loops, envelopes ---------------------------------------------------------------

-- A forward loop sustains past the sound's end; a sound without loop ends.
-- Sustain loop: the rest of the sound (here silence after a quieter part)
-- follows the note-off.
local ramp = {}
for i = 0, 48000 - 1 do ramp[i + 1] = (i < 24000 and 1 or 0.25) * math.sin(2 * math.pi * i / 480) end
local tail = FloatArray.from(ramp)
local function hold(name, z)
  local inst = instrument.new{name = name, release = 2, zones = {z}}
  return render(name, function(s)
    s:add("x", inst)
    s:note("x", 0, 60, 2, 127)
  end)
end
local root = 60
data = hold("noloop", {sound = tone, root = root})
t.truthy(peak(data, 0, 0.5, 0.9) > 0.99 and peak(data, 0, 1.1, 1.9) == 0, "without a loop the sound ends")
data = hold("forward", {sound = tone, root = root, loop = {4800, 9600}})
t.truthy(peak(data, 0, 1.1, 1.9) > 0.99, "a forward loop sustains")
data = hold("sustain", {sound = tail, root = root, loop = {4800, 9600, mode = "sustain"}})
near(peak(data, 0, 1.0, 1.95), 1, 0.01, "the sustain loop holds the loud part")
-- The loop ends the pass it is in and plays once more (at most 0.2 s), the
-- loud rest of the sound follows (0.3 s), then the quiet part under the
-- release.
near(peak(data, 0, 2.15, 2.4), 1 - 0.15 / 2, 0.02, "the loud rest follows the loop")
near(peak(data, 0, 2.55, 2.7), 0.25 * (1 - 0.55 / 2), 0.02, "after the note-off the rest of the sound follows")
data = hold("counted", {sound = tail, root = root, loop = {4800, 9600, count = 3}})
near(peak(data, 0, 0.1, 0.4), 1, 0.01, "counted loop plays")
near(peak(data, 0, 0.85, 1.0), 0.25, 0.01, "then the rest of the sound")

-- Loop points between frames: 440 Hz at 48 kHz is 109.09 frames a period,
-- and loopPoints ends the loop between frames. Rounded to whole frames the
-- loop would step at every wrap; the crossfade joins it. A step shows in
-- the fourth difference, which the steady tone keeps below its own top.
local period = RATE / 440
local a440 = {}
for i = 0, RATE - 1 do
  local p = 2 * math.pi * i / period
  a440[i + 1] = 0.5 * math.sin(p) + 0.25 * math.sin(5 * p + 1) + 0.125 * math.sin(11 * p + 2)
end
local function fourthDifference(get, from, to)
  local worst = 0
  for i = from, to do
    worst = math.max(worst, math.abs(get(i + 2) - 4 * get(i + 1) + 6 * get(i) - 4 * get(i - 1) + get(i - 2)))
  end
  return worst
end
local steady = fourthDifference(function(i) return a440[i + 1] end, 2, RATE - 3)
a440 = FloatArray.from(a440)
local points, to = nil, 24000
repeat  -- an end half a frame from the nearest, where rounding steps most
  points, to = instrument.loopPoints(a440, period, 4800, to), to + 7
until math.abs(points[2] % 1 - 0.5) < 0.2
local function roughness(name, loop)
  local held = hold(name, {sound = a440, root = 60, loop = loop})
  local worst = fourthDifference(function(i) return held:get(2 * i) end, math.floor(0.2 * RATE), math.floor(1.9 * RATE))
  return worst / (steady * song.level)
end
t.truthy(roughness("fractional", {points[1], points[2]}) < 1.2, "a loop between frames joins without a step")
t.truthy(roughness("rounded", {points[1], points[2], crossfade = 0}) > 2, "rounded alone it steps")

-- Keys by name, as SFZ names them: C4 is 60.
local named = instrument.new{name = "named", zones = {{sound = tone, root = "C4", keys = {"C4", "B4"}}, {sound = tone, key = "Db5"}}}
t.eq(named.zones[1].root, 60, "root C4")
t.eq(named.zones[1].keys[2], 71, "keys up to B4")
t.eq(named.zones[2].root, 73, "key Db5, its own root")

-- ADSR in seconds: attack to full level, decay to the sustain level, release.
local adsr = instrument.new{name = "adsr", attack = 0.1, decay = 0.1, sustain = 0.5, release = 0.2,
                            zones = {zone()}}
data = render("adsr", function(s)
  s:add("x", adsr)
  s:note("x", 0, 60, 0.5, 127)
end)
near(peak(data, 0, 0.04, 0.05), 0.5, 0.08, "halfway up the attack")
near(peak(data, 0, 0.095, 0.105), 1, 0.03, "top of the attack")
near(peak(data, 0, 0.25, 0.45), 0.5, 0.01, "sustain level")
near(peak(data, 0, 0.6, 0.61), 0.25, 0.04, "halfway down the release")
near(peak(data, 0, 0.75, 1.0), 0, 0.001, "released")

-- --- the score: beats and seconds, controls, ramps, callbacks ------------------------

local plain = instrument.new{name = "plain", zones = {zone()}}
-- {song options, note time, length, expected start and end in seconds}
local times = {{{}, 0.5, 0.25, 0.5, 0.75}, {{tempo = 120}, 1, 0.5, 0.5, 0.75}, {{tempo = 60}, 0.25, 0.5, 0.25, 0.75}}
for i, c in ipairs(times) do
  data = render("times" .. i, function(s)
    s:add("x", plain)
    s:note("x", c[2], 60, c[3], 127)
  end, c[1])
  local first
  for f = 0, #data // 2 - 1 do
    if data:get(2 * f) ~= 0 then first = f break end
  end
  near(first / RATE, c[4], 128 / RATE, "times case " .. i .. " start")
  t.truthy(peak(data, 0, c[5] + 0.1, c[5] + 0.3) < 0.001, "times case " .. i .. " ended")
end

-- The callback changes the zone of the sounding note.
local changing = instrument.new{name = "changing", zones = {zone()}}
data = render("controls", function(s)
  s:add("x", changing)
  s:note("x", 0, 60, 1, 127)
  s:control("x", 0.2, "volume", -6)
  s:ramp("x", 0.4, 0.6, "pan", 0, 1)
  s:at(0.8, function(song, seconds)
    t.truthy(math.abs(seconds - 0.8) < 0.003, "callback time")
    changing.zones[1].sample:setVolume(0.25)
  end)
end)
near(peak(data, 0, 0.05, 0.15), 1, 0.01, "before the volume change")
near(peak(data, 0, 0.25, 0.35), 10 ^ (-6 / 20), 0.01, "volume -6 dB")
near(peak(data, 0, 0.65, 0.75), 0, 0.01, "panned right by the ramp: left silent")
near(peak(data, 1, 0.85, 0.95), 0.25 * 2 * 10 ^ (-6 / 20), 0.01, "the callback's change reaches the sounding note")

-- A control on a note reaches that note alone, and only while its key
-- holds it: once it has ended, the later note on its key is not its own.
data = render("note_controls", function(s)
  s:add("x", plain)
  local first = s:note("x", 0, 60, 0.5, 127)
  local second = s:note("x", 0.5, 60, 0.5, 127)
  s:control(first, 0.1, "volume", -6)
  s:control(first, 0.6, "volume", -20)
  s:control(second, 0.8, "pan", 1)
end)
near(peak(data, 0, 0.2, 0.45), 10 ^ (-6 / 20), 0.01, "the note's own volume")
near(peak(data, 0, 0.6, 0.75), 1, 0.01, "the next note on its key keeps its own")
near(peak(data, 1, 0.85, 0.95), 2, 0.02, "the next note's own pan")
near(peak(data, 0, 0.85, 0.95), 0, 0.01, "the next note's own pan: left silent")

-- More instruments than a MIDI synth has channels: the first and the
-- seventeenth each play at unit level, together at twice that.
data = render("many", function(s)
  for i = 1, 17 do s:add("i" .. i, plain) end
  s:note("i1", 0, 60, 0.3, 127)
  s:note("i17", 0.5, 60, 0.3, 127)
  s:chord("i1", 1, {60}, 0.3, 127)
  s:note("i17", 1, 60, 0.3, 127)
end)
near(peak(data, 0, 0.1, 0.25), 1, 0.01, "the first of 17 instruments")
near(peak(data, 0, 0.6, 0.75), 1, 0.01, "the seventeenth")
near(peak(data, 0, 1.1, 1.25), 2, 0.02, "both")

-- Reverb and chorus: an instrument is heard in them as far as it sends to
-- them; a render turns them off or sets their level.
local function rmsOf(data, from, to)
  local sum, n = 0, 0
  for i = math.floor(from * RATE), math.floor(to * RATE) - 1 do
    sum, n = sum + data:get(2 * i) ^ 2 + data:get(2 * i + 1) ^ 2, n + 2
  end
  return math.sqrt(sum / n) / song.level
end
-- {add options, render options}: the level after the note's end (0.4 s on)
local effects = {
  {nil, nil}, {{reverb = 1}, nil}, {{reverb = 1}, {reverb = false}}, {{reverb = 1}, {reverb = 0.45}},
  {{chorus = 1}, nil}, {{chorus = 1}, {chorus = false}},
}
local tails = {}
for i, c in ipairs(effects) do
  local s = song.new{}
  s:add("x", plain, c[1])
  s:note("x", 0, 60, 0.3, 127)
  local path = t.scratch("layer_effects" .. i .. ".wav")
  local o = {summary = false, progress = false}
  for k, v in pairs(c[2] or {}) do o[k] = v end
  s:render(path, o)
  data = velmora.readSound(path)
  tails[i] = {rmsOf(data, 0.4, 0.6), rmsOf(data, 0.1, 0.25)}
end
t.truthy(tails[1][1] == 0, "sending nothing: no tail")
near(tails[1][2], math.sqrt(0.5), 0.01, "sending nothing: the dry sound")
t.truthy(tails[2][1] > 0.01, "sent to the reverb: a tail")
t.truthy(tails[3][1] == 0 and tails[3][2] == tails[1][2], "the reverb off: the dry sound")
near(tails[4][1] / tails[2][1], 0.5, 0.05, "half the reverb's level: half its tail")
t.truthy(math.abs(tails[5][2] - tails[1][2]) > 0.01, "sent to the chorus: more than the dry sound")
t.truthy(tails[6][1] == 0 and tails[6][2] == tails[1][2], "the chorus off: the dry sound")

-- A callback's notes: one written for a time already past plays at once,
-- a later one at its time.
data = render("callback_notes", function(s)
  s:add("x", plain)
  s:at(0.5, function(song)
    song:note("x", 0.2, 60, 0.1, 127)
    song:note("x", 0.8, 60, 0.1, 127)
  end)
end)
t.truthy(peak(data, 0, 0, 0.49) == 0, "nothing before the callback")
near(peak(data, 0, 0.52, 0.58), 1, 0.01, "the late note plays at the callback's time")
t.truthy(peak(data, 0, 0.7, 0.79) < 0.001, "and ends after its length")
near(peak(data, 0, 0.82, 0.88), 1, 0.01, "the later note at its own time")

-- --- mistakes are reported at the line that made them --------------------------------

-- The error must name the line of the script that made the call.
local here = debug.getinfo(1, "S").short_src
local callLine
local function callAt(f, ...)
  callLine = debug.getinfo(1, "l").currentline + 1
  local result = f(...)
  return result
end
local function failsHere(text, f, ...)
  local err = t.fails(text, callAt, f, ...)
  t.truthy(err:find(here .. ":" .. callLine .. ": ", 1, true), "position in: " .. err)
end

local missing = t.scratch("no_such_sound.wav")
-- {zone or instrument table, error}
local mistakes = {
  {{zones = {{sound = tone, roots = 60}}}, "instrument 'instrument', zone 1: unknown field 'roots' (known: "},
  {{name = "p", zones = {{sound = tone, keys = {0, 130}}}}, "instrument 'p', zone 1: keys high 130 is out of range (MIDI 0..127)"},
  {{zones = {{sound = tone, key = -1}}}, "zone 1: key -1 is out of range (MIDI 0..127)"},
  {{zones = {{sound = tone, roundRobin = {3, 2}}}}, "zone 1: roundRobin position 3 is out of range (1..2)"},
  {{zones = {{sound = tone, chance = {0.6, 0.5}}}}, "zone 1: chance to 0.5 is out of range (0.6..1)"},
  {{zones = {{sound = tone, trigger = "later"}}}, "zone 1: trigger 'later' is none of attack, release, first, legato"},
  {{switches = {"C1", "x"}, zones = {{sound = tone}}}, "instrument 'instrument': switches high 'x' is not a key"},
  {{zones = {{sound = tone, root = "H4"}}}, "zone 1: root 'H4' is not a key (a MIDI number or a name such as \"C4\")"},
  {{zones = {{sound = tone, velocity = {"C4", 100}}}}, "zone 1: velocity low must be a MIDI number, not string"},
  {{zones = {{sound = tone, keys = {70, 60}}}}, "zone 1: keys {70, 60} is empty (low above high)"},
  {{zones = {{file = missing}}}, "zone 1: sound file '" .. missing .. "' not found"},
  {{zones = {{sound = tone}, {}}}, "zone 2: give exactly one of file=, sound= or waveform="},
  {{zones = {{sound = tone, loop = {0, 999999}}}}, "zone 1: loop end 999999 is out of range (frames 2..48000)"},
  {{zones = {{sound = tone, loop = {10, 20, mode = "pingpong"}}}}, "loop mode 'pingpong' is neither"},
  {{zones = {{sound = tone, attack = "slow"}}}, "zone 1: attack must be a number, not string"},
  {{zones = {{sound = tone, vibrato = {speed = 4}}}}, "zone 1, vibrato: unknown field 'speed'"},
  {{zones = {{sound = tone, glide = {from = 99}}}}, "zone 1: glide from 99 is out of range (semitones -48..48)"},
  {{polyphony = 1000, zones = {{sound = tone}}}, "polyphony 1000 is out of range (voices 1..256)"},
  {{zones = {}}, "zones must be a list of at least one zone"},
  {{volume = "loud", zones = {{sound = tone}}}, "zone 1: volume must be a number, not string"},
  {{zones = {{sound = IntArray.new(4)}}}, "zone 1: sound must be a FloatArray, not IntArray"},
  {{zones = {{sound = {0.1, 0.2}}}}, "zone 1: sound must be a FloatArray, not table"},
  {{zones = {{sound = tone, channels = 1.5}}}, "zone 1: channels must be a whole number, not 1.5"},
  {{polyphony = 2.5, zones = {{sound = tone}}}, "instrument 'instrument': polyphony must be a whole number, not 2.5"},
}
for _, m in ipairs(mistakes) do failsHere(m[2], instrument.new, m[1]) end
local s = song.new{tempo = 100}
s:add("plain", plain)
-- {function, arguments, error}
local scoreMistakes = {
  {s.note, {s, "piano", 0, 60, 1, 100}, "song:note: no instrument named 'piano' in this song (add it with song:add)"},
  {s.note, {s, "plain", 0, 128, 1, 100}, "song:note: key 128 is out of range (MIDI 0..127)"},
  {s.note, {s, "plain", 0, 60, 1, 0}, "song:note: velocity 0 is out of range (MIDI 1..127)"},
  {s.note, {s, "plain", -1, 60, 1, 100}, "song:note: time must be a number >= 0, not -1"},
  {s.note, {s, "plain", 0, 60, 1, 100, {pann = 1}}, "song:note: unknown option 'pann' (known: pan)"},
  {s.chord, {s, "plain", 0, {60, 200}, 1, 100}, "song:note: key 200 is out of range"},
  {s.control, {s, "plain", 0, "wobble", 1}, "song:control: unknown control 'wobble' (known: bend, pan, vibrato, volume)"},
  {s.add, {s, "plain", plain}, "song:add: there is already an instrument named 'plain'"},
  {s.render, {s, t.scratch("x.wav"), {loud = true}}, "song:render: unknown option 'loud'"},
  {s.render, {s, t.scratch("x.wav"), {tail = -1}}, "song:render: tail must be seconds >= 0, not -1"},
  {s.render, {s, t.scratch("x.wav"), {length = "long"}}, "song:render: length must be seconds > 0, not long"},
  {s.render, {s, t.scratch("x.wav"), {reverb = 2}}, "song:render: reverb must be true, false or a level of 0..1, not 2"},
  {s.add, {s, "wet", plain, {chorus = -1}}, "song:add: chorus must be a send of 0..1, not -1"},
  {song.new, {{tempo = 0.5}}, "song.new: tempo must be beats per minute in 1..1000, not 0.5"},
}
for _, m in ipairs(scoreMistakes) do failsHere(m[3], m[1], table.unpack(m[2])) end
-- A note no zone covers is refused where it is written.
local narrow = instrument.new{name = "narrow", zones = {zone{keys = {60, 62}}}}
s:add("narrow", narrow)
failsHere("song:note: instrument 'narrow' has no zone for key 70 at velocity 100", s.note, s, "narrow", 0, 70, 1, 100)
-- Refused options left the song unrendered; once rendered it stays so.
s:render(t.scratch("layer_once.wav"), {summary = false, length = 0.1})
failsHere("song:render: this song has been rendered already", s.render, s, t.scratch("layer_twice.wav"))
