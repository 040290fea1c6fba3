-- velmora demo: three instruments built from waveforms made right here, a
-- short phrase with chords and live changes, rendered at 48 kHz in blocks
-- of 256 frames and written to a stereo float WAV file.
--
--   velmora examples/demo.lua [output.wav]

local RATE = 48000
local BLOCK = 256
local output = arg and arg[1] or "demo.wav"

-- Curves need Envelope:setPoints from the host; without it the notes still
-- play, with the plain fade-in and stop ramp.
local function hasCurves()
  local probe = StADSR.new()
  local ok = probe:getOrCreateEnvAttackData().setPoints ~= nil
  probe:delete()
  return ok
end
local CURVES = hasCurves()

-- Deterministic noise, so every run writes the same file.
local seed = 12345
local function noise()
  seed = (seed * 1103515245 + 12345) % 2147483648
  return seed / 1073741824 - 1
end

-- A waveform of `frames` mono frames from f(i); base frequency in Hz.
local function waveform(frames, base, f)
  local w = StWaveform.new()
  w:alloc(1, frames)
  local data = w:getSampleData()
  for i = 0, frames - 1 do data:set(i, f(i)) end
  w:setSampleRate(RATE)
  w:setBaseFrequency(base)
  return w
end

-- One cycle of a band-limited wave: harmonic n at amplitude amp(n).
local function cycle(frames, harmonics, amp)
  return waveform(frames, RATE / frames, function(i)
    local x, phase = 0, 2 * math.pi * i / frames
    for n = 1, harmonics do x = x + amp(n) * math.sin(n * phase) end
    return x
  end)
end

-- A plucked string (Karplus-Strong) at about 220 Hz, 1.5 s long.
local function pluck()
  local period = math.floor(RATE / 220)
  local line = {}
  for i = 1, period do line[i] = noise() * 0.8 end
  local pos = 1
  return waveform(RATE * 3 // 2, RATE / period, function()
    local nextPos = pos % period + 1
    local v = line[pos]
    line[pos] = 0.996 * 0.5 * (line[pos] + line[nextPos])
    pos = nextPos
    return v
  end)
end

-- Drums play at their recorded speed on their own key: the key's frequency
-- is their base frequency.
local function keyHz(key) return 440 * 2 ^ ((key - 69) / 12) end

local function burst(key, seconds, decay)
  local frames = math.floor(seconds * RATE)
  return waveform(frames, keyHz(key), function(i) return noise() * math.exp(-i / (decay * RATE)) * 0.7 end)
end

local function kickDrum(key)
  local frames = RATE * 2 // 5
  local phase = 0
  return waveform(frames, keyHz(key), function(i)
    local t = i / RATE
    phase = phase + 2 * math.pi * (45 + 110 * math.exp(-t * 30)) / RATE
    return math.sin(phase) * math.exp(-t * 7)
  end)
end

local function window(range, lo, hi)
  range:setLo(lo)
  range:setHi(hi)
  range:setEnableNoteOnFilter(1)
end

-- Points are (duration in ms, level) pairs; the curves run 1 ms per unit.
local function envelope(adsr, attack, sustain, release, intensity)
  if not CURVES then return end
  adsr:setTimescaleMillisec(1)
  adsr:setIntensity(intensity or 1)
  adsr:getOrCreateEnvAttackData():setPoints(attack)
  adsr:getOrCreateEnvSustainData():setPoints(sustain)
  adsr:getOrCreateEnvReleaseData():setPoints(release)
end

local function zone(w, frames)
  local z = StSample.new()
  z:setWaveform(w)
  z:setLen(frames or w:getNumSamples())
  z:setVolume(1.0)
  z:setMaxVoices(8)
  return z
end

-- --- instrument 1: a pad, split at middle C and layered by velocity ------
-- Each zone plays one cycle and loops it for as long as the note lasts.
local mellowLow = cycle(512, 6, function(n) return 0.7 / n ^ 2 end)
local mellowHigh = cycle(128, 6, function(n) return 0.7 / n ^ 2 end)
local brightLow = cycle(512, 24, function(n) return 0.45 / n end)
local brightHigh = cycle(128, 12, function(n) return 0.45 / n end)

local pad = StSampleBank.new()
pad:setMaxVoices(12)
local padZones = {
  {mellowLow, 0, 59.99, 0, 0.7}, {brightLow, 0, 59.99, 0.7, 1.01},
  {mellowHigh, 60, 140, 0, 0.7}, {brightHigh, 60, 140, 0.7, 1.01},
}
for _, row in ipairs(padZones) do
  local w = row[1]
  local frames = w:getNumSamples()
  local z = zone(w, frames)
  window(z:getOrCreateKeyRange(), row[2], row[3])
  window(z:getOrCreateVelRange(), row[4], row[5])
  z:setVolume(0.8)
  local loops = z:allocSampleLoops()
  loops:alloc(3)
  loops:set(0, 0); loops:set(1, frames); loops:set(2, 0)  -- the cycle, endlessly
  z:setVolumeRampSteps(5)
  envelope(z:getOrCreateVolADSR(), {0, 0, 400, 1}, {1, 0.8}, {0, 1, 600, 0})
  envelope(z:getOrCreatePanADSR(), {0, -0.3, 2000, 0.3}, {1, 0.3}, {1, 0.3}, 0.6)
  -- A vibrato that sets in after half a second.
  local vibrato = z:getOrCreateFreqLFO()
  vibrato:setFreq(5.5)
  vibrato:setDelay(500)
  vibrato:setFadeInTime(800)
  vibrato:setStartLevel(0)
  vibrato:setFadedLevel(0.15)
  pad:addSample(velmora.give(z))
end

-- --- instrument 2: a plucked string with a pitch drop at the start --------
local string1 = pluck()
local plucks = StSampleBank.new()
plucks:setMaxVoices(6)
do
  local z = zone(string1)
  z:setVolume(0.9)
  envelope(z:getOrCreateVolADSR(), {0, 1, 1, 1}, {1, 1}, {0, 1, 250, 0})
  envelope(z:getOrCreateFreqADSR(), {0, 0.6, 25, 0}, {1, 0}, {1, 0})
  plucks:addSample(velmora.give(z))
end

-- --- instrument 3: drums, with an open and a closed hi-hat that choke ----
local drums = StSampleBank.new()
drums:setMaxVoices(8)
local hats = StSampleMutexGroup.new()
local drumZones = {
  {kickDrum(36), 36, 0.0, 1.0}, {burst(42, 0.06, 0.015), 42, 0.25, 0.5}, {burst(46, 0.5, 0.12), 46, -0.25, 0.45},
}
for i, row in ipairs(drumZones) do
  local z = zone(row[1])
  -- The window takes the key (the filter includes its top, the key
  -- volume does not).
  window(z:getOrCreateKeyRange(), row[2], row[2] + 0.99)
  z:setPan(row[3])
  z:setVolume(row[4])
  if i > 1 then z:setMutexGroup(hats) end
  drums:addSample(velmora.give(z))
end
drums:addMutexGroup(velmora.give(hats))

-- --- the player ------------------------------------------------------------
local VOICES = 32
local player = StSamplePlayer.new()
player:allocVoices(VOICES)
player:setDefaultMixRate(RATE)
player:setDefaultFreqTable(velmora.freqTable())
-- Every voice gets 1/VOICES of the volume: give the mix some of it back.
player:setVolume(VOICES * 0.25)

-- --- the phrase: 4 bars at 100 beats per minute ----------------------------
local BEAT = 60 / 100
-- Pending events in time order; equal times keep the order they came in.
local events = {}
local function at(beat, f)
  local e = {time = math.floor(beat * BEAT * RATE), run = f}
  local i = #events
  while i > 0 and events[i].time > e.time do i = i - 1 end
  table.insert(events, i + 1, e)
end

local function note(bank, n, velocity, pan, beats, onStart)
  return function(now)
    local key = player:startSampleBank(bank, nil, n, velocity, 0, 1, pan or 0, 0)
    player:initStartedVoicesByKey(key)
    if onStart then onStart(key) end
    at(now / (BEAT * RATE) + beats, function() player:noteOffByKey(key, 0) end)
  end
end

local chords = {{57, 60, 64, 69}, {53, 57, 60, 65}, {48, 55, 60, 64}, {55, 59, 62, 67}}
local swells = {}
for bar, chord in ipairs(chords) do
  local b0 = (bar - 1) * 4
  for i, n in ipairs(chord) do
    local velocity = (i % 2 == 0) and 0.85 or 0.5
    at(b0, note(pad, n, velocity, (i - 2.5) * 0.3, 3.9, function(key)
      if bar == 4 then swells[#swells + 1] = key end
    end))
  end
  -- An arpeggio over the chord, panned from left to right.
  for step = 0, 7 do
    local n = chord[step % 4 + 1] + 12
    at(b0 + step * 0.5, note(plucks, n, 0.8, -0.8 + step * 0.23, 0.45))
  end
  for step = 0, 7 do
    local b = b0 + step * 0.5
    if step % 4 == 0 then at(b, note(drums, 36, 1, 0, 0.4)) end
    at(b, note(drums, step % 4 == 3 and 46 or 42, 1, 0, 0.45))
  end
end

-- Live changes, once per block: the last chord swells and bends up a whole
-- tone, the vibrato deepens over the phrase.
local phraseFrames = math.floor(16 * BEAT * RATE)
local function liveUpdates(frame)
  local beat = frame / (BEAT * RATE)
  if beat >= 12 and #swells > 0 then
    local t = math.min((beat - 12) / 3, 1)
    for _, key in ipairs(swells) do
      player:updateVolByKey(key, 1 + 0.6 * t)
      player:updateFreqByKey(key, 2 * t * t)
    end
  end
  player:updateLFOFreqLvl(math.min(frame / phraseFrames * 1.5, 1))
end

-- --- render ------------------------------------------------------------------
local totalFrames = phraseFrames + RATE  -- one second for the releases
local blocks = (totalFrames + BLOCK - 1) // BLOCK
totalFrames = blocks * BLOCK
local out = FloatArray.new(2 * totalFrames)
local buf = FloatArray.new(2 * BLOCK)

local shown = -1
for b = 0, blocks - 1 do
  local frame = b * BLOCK
  -- An event may schedule more (its note-off).
  while events[1] and events[1].time <= frame do table.remove(events, 1).run(frame) end
  liveUpdates(frame)
  buf:fill(0)
  player:render(buf)
  local base = 2 * frame
  for i = 0, 2 * BLOCK - 1 do out:set(base + i, buf:get(i)) end

  local percent = (b + 1) * 100 // blocks
  if percent ~= shown then
    shown = percent
    local width = 40
    local filled = percent * width // 100
    io.write(string.format("\rrendering [%s%s] %3d%%", string.rep("#", filled), string.rep(".", width - filled), percent))
    io.flush()
  end
end
io.write("\n")

velmora.saveSound(output, out, 2, RATE, "float")

-- --- summary -------------------------------------------------------------------
local peak, sum = {0, 0}, {0, 0}
for i = 0, totalFrames - 1 do
  for c = 1, 2 do
    local v = out:get(2 * i + c - 1)
    peak[c] = math.max(peak[c], math.abs(v))
    sum[c] = sum[c] + v * v
  end
end
local function dB(x) return x > 0 and 20 * math.log(x, 10) or -math.huge end
print(string.format("duration %.2f s, %d frames at %d Hz, stereo float", totalFrames / RATE, totalFrames, RATE))
for c, name in ipairs({"left", "right"}) do
  local rms = math.sqrt(sum[c] / totalFrames)
  print(string.format("%-5s  peak %.3f (%.1f dBFS)  rms %.3f (%.1f dBFS)", name, peak[c], dB(peak[c]), rms, dB(rms)))
end
print("wrote " .. output)
