-- A SoundFont preset and its drum kit, one call each, playing a short
-- phrase: chords on the piano, a melody above them, a beat below.
--
--   velmora examples/soundfont.lua [output.wav [font.sf2 [program]]]
--
-- VELMORA_SECONDS in the environment cuts the render short.

local OUTPUT = arg and arg[1] or "soundfont.wav"
local FONT = arg and arg[2] or "/usr/share/sounds/sf2/TimGM6mb.sf2"
local PROGRAM = tonumber(arg and arg[3] or "0")
local RATE, BLOCK = 44100, 256

for _, p in ipairs(velmora.sf2Presets(FONT)) do
  if p.bank == 0 and p.program == PROGRAM then print("preset: " .. p.name) end
end
local piano = velmora.loadSf2(FONT, {bank = 0, program = PROGRAM})
local drums = velmora.loadSf2(FONT, {bank = 128, program = 0})

local VOICES = 48
local player = StSamplePlayer.new()
player:allocVoices(VOICES)
player:setDefaultMixRate(RATE)
player:setDefaultFreqTable(velmora.freqTable())
-- Each voice gets 1/VOICES of the volume: give it all back, so that a note
-- plays at the level the font gives it.
player:setVolume(VOICES)

-- Events in beats: {beat, bank, note, velocity (0..127), length in beats}.
local events = {}
local function note(beat, bank, n, velocity, length) events[#events + 1] = {beat, bank, n, velocity, length} end
local chords = {{48, 55, 64}, {45, 52, 60}, {41, 48, 57}, {43, 50, 59}}
local melody = {72, 74, 76, 79, 76, 74, 72, 71, 69, 71, 72, 74, 72, 71, 67, 69}
for bar, chord in ipairs(chords) do
  local b0 = (bar - 1) * 4
  for _, n in ipairs(chord) do note(b0, piano, n, 70, 3.8) end
  for step = 0, 3 do note(b0 + step, piano, melody[(bar - 1) * 4 + step + 1], 95, 0.9) end
  for step = 0, 7 do
    if step % 4 == 0 then note(b0 + step / 2, drums, 36, 110, 0.4) end
    if step % 4 == 2 then note(b0 + step / 2, drums, 38, 100, 0.4) end
    -- Closed and open hi-hats cut each other off (their exclusive class).
    note(b0 + step / 2, drums, step == 7 and 46 or 42, 80, 0.4)
  end
end

local BEAT = 60 / 96
local function frameOf(beat) return math.floor(beat * BEAT * RATE) end
local pending = {}
for _, e in ipairs(events) do
  pending[#pending + 1] = {frame = frameOf(e[1]), start = e}
  pending[#pending + 1] = {frame = frameOf(e[1] + e[5]), stop = e}
end
table.sort(pending, function(a, b) return a.frame < b.frame or (a.frame == b.frame and a.stop ~= nil and b.start ~= nil) end)

local total = frameOf(16) + 2 * RATE
local limit = tonumber(os.getenv("VELMORA_SECONDS") or "")
if limit then total = math.min(total, math.floor(limit * RATE)) end
local blocks = (total + BLOCK - 1) // BLOCK
local out = FloatArray.new(2 * blocks * BLOCK)
local buf = FloatArray.new(2 * BLOCK)
local keys, nextEvent = {}, 1
for b = 0, blocks - 1 do
  local frame = b * BLOCK
  while pending[nextEvent] and pending[nextEvent].frame <= frame do
    local p = pending[nextEvent]
    if p.start then
      local e = p.start
      keys[e] = player:startSampleBank(e[2], nil, e[3], e[4] / 127, 0, 1, 0, 0)
      player:initStartedVoicesByKey(keys[e])
    elseif keys[p.stop] then
      player:noteOffByKey(keys[p.stop], 0)
    end
    nextEvent = nextEvent + 1
  end
  buf:fill(0)
  player:render(buf)
  for i = 0, 2 * BLOCK - 1 do out:set(2 * frame + i, buf:get(i)) end
end

velmora.saveSound(OUTPUT, out, 2, RATE, "float")
local peakLevel = 0
for i = 0, out:size() - 1 do peakLevel = math.max(peakLevel, math.abs(out:get(i))) end
print(string.format("wrote %s: %.2f s, peak %.3f", OUTPUT, blocks * BLOCK / RATE, peakLevel))
