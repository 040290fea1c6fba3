-- Helper of effects_vs_fluidsynth.sh, run by velmora:
--   effects_compare.lua song OUT.mid       a 30 s General MIDI song that sets
--                                          CC91/CC93 as such files do
--   effects_compare.lua staccato OUT.mid   one short piano note, CC91 127,
--                                          then 4 s of nothing
--   effects_compare.lua loudness A.wav     RMS level in dBFS
--   effects_compare.lua decay WET.wav DRY.wav
--                                          the 60 dB decay time of WET - DRY

local files = dofile((arg[0]:match("^(.*)/") or ".") .. "/benchfiles.lua")
local mode = arg[1]

local be = files.be

local Q = 480
local function write(path, events) files.writeMidi(path, events, Q) end

local function recorder()
  local events = {}
  local r = {events = events}
  function r.at(tick, bytes) events[#events + 1] = {tick = tick, n = #events, bytes = bytes} end
  function r.note(tick, len, ch, n, vel)
    r.at(tick, string.char(0x90 | ch, n, vel))
    r.at(tick + len, string.char(0x80 | ch, n, 0))
  end
  r.at(0, "\xFF\x51\x03" .. be(500000, 3))
  return r
end

-- Piano chords, strings, a bass line and a drum groove at 120 bpm, 16 bars;
-- reverb depth 40 (the General MIDI level 2 default) on every channel, more
-- on the strings and the drums, chorus on the strings.
local function song(path)
  local r = recorder()
  local parts = {{0, 0, 40, 0}, {1, 33, 30, 0}, {2, 48, 70, 40}, {9, 0, 60, 0}}
  for _, p in ipairs(parts) do
    r.at(0, string.char(0xC0 | p[1], p[2]))
    r.at(0, string.char(0xB0 | p[1], 91, p[3]))
    r.at(0, string.char(0xB0 | p[1], 93, p[4]))
  end
  local chords = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}}
  for bar = 0, 15 do
    local t = bar * 4 * Q
    local c = chords[bar % 4 + 1]
    for _, n in ipairs(c) do r.note(t, 4 * Q - 40, 2, n + 12, 60) end
    for beat = 0, 3 do
      for _, n in ipairs(c) do r.note(t + beat * Q, Q // 4, 0, n, 80) end
      r.note(t + beat * Q, Q // 2, 1, c[1] - 24, 100)
      r.note(t + beat * Q, Q // 4, 9, beat % 2 == 0 and 36 or 38, 110)
      r.note(t + beat * Q + Q // 2, Q // 4, 9, 42, 80)
    end
  end
  r.at(16 * 4 * Q + 4 * Q, string.char(0xB0, 7, 100))  -- the tails ring into the file's last two seconds
  write(path, r.events)
end

local function staccato(path)
  local r = recorder()
  r.at(0, string.char(0xC0, 0))
  r.at(0, string.char(0xB0, 91, 127))
  r.at(0, string.char(0xB0, 93, 0))
  r.note(0, Q // 10, 0, 60, 100)
  r.at(8 * Q, string.char(0xB0, 7, 100))  -- 4 s
  write(path, r.events)
end

-- Interleaved samples and the channel count.
local function load(path)
  local data, channels = velmora.readSound(path)
  local x = {}
  for i = 0, data:size() - 1 do x[i + 1] = data:get(i) end
  return x, channels
end

local function loudness(path)
  local x = load(path)
  local sum = 0
  for i = 1, #x do sum = sum + x[i] * x[i] end
  return 10 * math.log(sum / #x + 1e-30, 10)
end

-- Energy of WET - DRY in 10 ms windows, integrated backwards (Schroeder);
-- twice the time from -5 dB to -35 dB.
local function decay(wetPath, dryPath)
  local w, ch = load(wetPath)
  local d = load(dryPath)
  local win = 480 * ch
  local energy = {}
  for s = 1, #w, win do
    local e = 0
    for i = s, math.min(s + win - 1, #w) do
      local v = w[i] - (d[i] or 0)
      e = e + v * v
    end
    energy[#energy + 1] = e
  end
  local left, total = {}, 0
  for i = #energy, 1, -1 do total = total + energy[i]; left[i] = total end
  local function crossing(dB)
    for i = 1, #left do
      if 10 * math.log(left[i] / left[1] + 1e-300, 10) < dB then return (i - 1) * 0.01 end
    end
    return 0 / 0
  end
  return 2 * (crossing(-35) - crossing(-5))
end

if mode == "song" then
  song(assert(arg[2], "output path"))
elseif mode == "staccato" then
  staccato(assert(arg[2], "output path"))
elseif mode == "loudness" then
  print(string.format("%.2f", loudness(arg[2])))
elseif mode == "decay" then
  print(string.format("%.3f", decay(arg[2], arg[3])))
else
  error("usage: effects_compare.lua song OUT.mid | staccato OUT.mid | loudness A.wav | decay WET.wav DRY.wav")
end
