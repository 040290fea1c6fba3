-- velmora demo: three instruments made from sounds synthesised right here,
-- four bars of chords, arpeggios and drums with live changes, rendered to a
-- stereo float WAV file.
--
--   velmora examples/demo.lua [output.wav]
local instrument = require "velmora.instrument"
local song = require "velmora.song"

local output = arg and arg[1] or "demo.wav"
local RATE = 48000

-- --- sounds ------------------------------------------------------------------

-- Deterministic noise, so every run writes the same file.
local seed = 12345
local function noise()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed / 1073741824 - 1
end

local function sound(frames, f)
  local t = {}
  for i = 0, frames - 1 do t[i + 1] = f(i) end
  return FloatArray.from(t)
end

-- A plucked string (Karplus-Strong) 1.5 s long, and the key it sounds at.
local function pluck()
  local period = RATE // 220
  local line = {}
  for i = 1, period do line[i] = noise() * 0.8 end
  local pos = 1
  local data = sound(RATE * 3 // 2, function()
    local nextPos = pos % period + 1
    local v = line[pos]
    line[pos] = 0.996 * 0.5 * (line[pos] + line[nextPos])
    pos = nextPos
    return v
  end)
  return data, 69 + 12 * math.log(RATE / period / 440, 2)
end

local function burst(seconds, decay)
  return sound(math.floor(seconds * RATE), function(i) return noise() * math.exp(-i / (decay * RATE)) * 0.7 end)
end

local function kick()
  local phase = 0
  return sound(RATE * 2 // 5, function(i)
    local t = i / RATE
    phase = phase + 2 * math.pi * (45 + 110 * math.exp(-t * 30)) / RATE
    return math.sin(phase) * math.exp(-t * 7)
  end)
end

-- --- instruments ---------------------------------------------------------------

-- A pad split at middle C and layered by velocity: mellow tones when played
-- softly, bright ones when played hard, looping over many whole cycles.
local function tone(cycle, harmonics, amp, keys, velocity)
  local data, loop, root = instrument.tone(cycle, harmonics, amp)
  return {sound = data, root = root, loop = loop, keys = keys, velocity = velocity}
end
local mellow = function(n) return 0.7 / n ^ 2 end
local bright = function(n) return 0.45 / n end
local pad = instrument.new{
  name = "pad", polyphony = 12, volume = 1,
  attack = 0.4, sustain = 0.8, release = 0.6,
  vibrato = {rate = 5.5, depth = 15, delay = 0.5, fade = 0.8},
  zones = {
    tone(512, 6, mellow, {0, 59}, {1, 88}), tone(512, 24, bright, {0, 59}, {89, 127}),
    tone(128, 6, mellow, {60, 127}, {1, 88}), tone(128, 12, bright, {60, 127}, {89, 127}),
  },
}

local string1, stringRoot = pluck()
local plucks = instrument.new{
  name = "pluck", polyphony = 6, volume = 4, release = 0.25, glide = {from = 0.6, time = 0.025},
  zones = {{sound = string1, root = stringRoot}},
}

-- Drums play at their recorded speed on their own key; the open and the
-- closed hi-hat choke each other.
local drums = instrument.new{
  name = "drums", polyphony = 8, volume = 5, oneshot = true,
  zones = {
    {sound = kick(), key = 36},
    {sound = burst(0.06, 0.015), key = 42, pan = 0.25, volume = -6, choke = "hats"},
    {sound = burst(0.5, 0.12), key = 46, pan = -0.25, volume = -7, choke = "hats"},
  },
}

-- --- the score: 4 bars at 100 beats per minute -------------------------------------

local s = song.new{tempo = 100, rate = RATE}
s:add("pad", pad)
s:add("pluck", plucks)
s:add("drums", drums)

-- The last chord, bent a whole tone, keeps clear of the top keys of the
-- pad's lower zones: a note bent more than a semitone past its zone's
-- edge falls silent (the zones pick each note by its bent pitch).
local chords = {{57, 60, 64, 69}, {53, 57, 60, 65}, {48, 55, 60, 64}, {55, 62, 67, 71}}
for bar, chord in ipairs(chords) do
  local beat = (bar - 1) * 4
  for i, key in ipairs(chord) do
    local note = s:note("pad", beat, key, 3.9, i % 2 == 0 and 108 or 64, {pan = (i - 2.5) * 0.3})
    -- The last chord swells and bends up a whole tone.
    if bar == 4 then
      s:ramp(note, 12, 15, "volume", 0, 4)
      s:ramp(note, 12, 15, "bend", 0, 2)
    end
  end
  -- An arpeggio over the chord, panned from left to right, and the drums.
  for step = 0, 7 do
    local at = beat + step / 2
    s:note("pluck", at, chord[step % 4 + 1] + 12, 0.45, 100, {pan = -0.8 + step * 0.23})
    if step % 4 == 0 then s:note("drums", at, 36, 0.4, 127) end
    s:note("drums", at, step % 4 == 3 and 46 or 42, 0.45, 127)
  end
end
-- The vibrato deepens over the phrase.
s:ramp("pad", 0, 16, "vibrato", 0, 1.5)

s:render(output)
