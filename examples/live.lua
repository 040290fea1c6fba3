-- A scripted piece that changes its sounds while it plays: a drone whose
-- soft tone gives way to a bright one, bells whose notes the script
-- picks bar by bar (from a seeded generator, so every run is the same),
-- and a vibrato, a pan sweep and a bend that move over time.
--
--   velmora examples/live.lua [output.wav]
local instrument = require "velmora.instrument"
local song = require "velmora.song"

local output = arg and arg[1] or "live.wav"

-- Two tones for the drone: soft (odd harmonics) and bright (all of them).
local soft, softLoop, softRoot = instrument.tone(256, 9, function(n) return n % 2 == 1 and 0.6 / n ^ 1.5 or 0 end)
local bright, brightLoop, brightRoot = instrument.tone(256, 20, function(n) return 0.4 / n end)

-- Both tones sound as layers; the bright one starts silent.
local drone = instrument.new{
  name = "drone", polyphony = 8, volume = -18, attack = 1.5, release = 2,
  vibrato = {rate = 4, depth = 6},
  zones = {
    {sound = soft, root = softRoot, loop = softLoop},
    {sound = bright, root = brightRoot, loop = brightLoop, volume = -120},
  },
}

-- A bell: a few inharmonic partials dying away, struck once per note.
local RATE = 48000
local partials = {{1, 0.5, 1.2}, {2.76, 0.25, 0.8}, {5.4, 0.12, 0.4}, {8.93, 0.06, 0.25}}
local ring = {}
for i = 0, RATE * 2 - 1 do
  local t, x = i / RATE, 0
  for _, p in ipairs(partials) do x = x + p[2] * math.sin(2 * math.pi * 440 * p[1] * t) * math.exp(-t / p[3]) end
  ring[i + 1] = x * math.min(t / 0.002, 1)
end
local bells = instrument.new{
  name = "bells", polyphony = 12, volume = -20, oneshot = true, velocityAmount = 0.7,
  zones = {{sound = FloatArray.from(ring), root = 69}},
}

local s = song.new{tempo = 84}
s:add("drone", drone)
s:add("bells", bells)

local BARS = 6
local chord = s:chord("drone", 0, {38, 45, 50}, BARS * 4 - 0.5, 100)

-- From the second bar to the fourth the playing notes cross from the soft
-- tone to the bright one: the script turns the two zones' volumes.
local softZone, brightZone = drone.zones[1].sample, drone.zones[2].sample
local LEVEL = instrument.gainOf(-18)
local FADE = 32
for i = 0, FADE do
  s:at(4 + i * 8 / FADE, function()
    local x = i / FADE
    softZone:setVolume(LEVEL * math.cos(x * math.pi / 2))
    brightZone:setVolume(LEVEL * math.sin(x * math.pi / 2))
  end)
end
-- The vibrato gets faster and deeper toward the end.
s:at(BARS * 3, function()
  softZone:getFreqLFO():setFreq(6.5)
  brightZone:getFreqLFO():setFreq(6.5)
end)
s:ramp("drone", BARS * 2, BARS * 4, "vibrato", 1, 2.5)
-- The top note of the drone sweeps across and bends down a fifth at the end.
s:ramp(chord[3], 0, BARS * 4, "pan", -0.7, 0.7)
s:ramp(chord[3], BARS * 4 - 4, BARS * 4 - 0.5, "bend", 0, -7)

-- Each bar the script picks the bells' notes for the next bar from a scale.
local scale = {62, 64, 66, 69, 71, 74, 76, 78, 81}
local seed = 2024
local function pick()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed
end
for bar = 0, BARS - 2 do
  s:at(bar * 4, function(song)
    for step = 0, 3 do
      if pick() % 3 ~= 0 then
        local key = scale[pick() % #scale + 1]
        song:note("bells", bar * 4 + step + (pick() % 2) * 0.5, key, 1, 60 + pick() % 60,
                  {pan = (pick() % 100) / 50 - 1})
      end
    end
  end)
end

s:render(output)
