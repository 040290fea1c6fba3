-- An instrument from recorded sound files: first the example "records" an
-- organ-like tone at two keys and two strengths into WAV files (plain
-- synthesis, so nothing needs downloading), then it maps the files across
-- the keyboard with velocity layers and a sustain loop, and plays a short
-- phrase.
--
--   velmora examples/recorded.lua [output.wav]
local instrument = require "velmora.instrument"
local song = require "velmora.song"

local output = arg and arg[1] or "recorded.wav"
local dir = output:match("^(.*)/") or "."
local RATE = 44100

-- --- recording the sound files ---------------------------------------------------

-- Two seconds of a tone near the key: a quick attack, a steady middle and
-- a fade. Its period is a whole number of frames, so whole periods of the
-- steady middle make a seamless loop. Returns the path, the loop and the
-- tuning offset in cents.
local function record(name, key, harmonics)
  local period = math.floor(RATE / (440 * 2 ^ ((key - 69) / 12)) + 0.5)
  local frames = 2 * RATE
  local samples = {}
  for i = 0, frames - 1 do
    local t = i / RATE
    local level = math.min(t / 0.01, 1) * (t < 0.3 and 1 - t or 0.7) * math.min((2 - t) / 0.4, 1)
    local x = 0
    for n = 1, harmonics do x = x + math.cos(2 * math.pi * n * i / period) / n end
    samples[i + 1] = 0.4 * level * x
  end
  local path = dir .. "/" .. name .. ".wav"
  local data = FloatArray.from(samples)
  velmora.saveSound(path, data, 1, RATE, "pcm24")
  local hz = RATE / period
  local cents = -1200 * math.log(hz / (440 * 2 ^ ((key - 69) / 12)), 2)
  -- The steady middle runs from 0.3 s to 1.6 s.
  local loop = instrument.loopPoints(data, period, math.floor(0.35 * RATE), math.floor(1.55 * RATE))
  data:delete()
  return path, {loop[1], loop[2], mode = "sustain"}, cents
end

local zones = {}
for _, take in ipairs({{"organ_c3", 48, {0, 59}}, {"organ_c5", 72, {60, 127}}}) do
  for _, strength in ipairs({{"soft", 3, {1, 80}}, {"hard", 9, {81, 127}}}) do
    local path, loop, cents = record(take[1] .. "_" .. strength[1], take[2], strength[2])
    zones[#zones + 1] = {file = path, root = take[2], tune = cents, keys = take[3], velocity = strength[3],
                         loop = loop}
  end
end

-- --- the instrument: four files across the keyboard -------------------------------

local organ = instrument.new{
  name = "organ", polyphony = 12, volume = -16,
  attack = 0.01, release = 0.3,
  vibrato = {rate = 6, depth = 8, delay = 0.3, fade = 0.5},
  zones = zones,
}

-- --- a phrase ------------------------------------------------------------------------

local s = song.new{tempo = 72}
s:add("organ", organ)
s:chord("organ", 0, {48, 55, 64}, 2, 60)
s:chord("organ", 2, {50, 57, 65}, 2, 70)
s:chord("organ", 4, {52, 59, 67, 72}, 4, 110)
for i, key in ipairs({72, 74, 76, 79, 76, 74}) do s:note("organ", (i - 1) * 0.5, key, 0.45, 90) end
s:render(output)
