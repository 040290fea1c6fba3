-- Helper of midi_vs_fluidsynth.sh, run by velmora:
--   midi_compare.lua song OUT.mid      writes a 30 s General MIDI song
--   midi_compare.lua compare A.wav B.wav
--                                      loudness and octave-band spectral
--                                      envelope of both, their difference, and
--                                      how closely the loudness envelopes
--                                      (dB per 100 ms) follow each other

local files = dofile((arg[0]:match("^(.*)/") or ".") .. "/benchfiles.lua")
local mode = arg[1]

local be = files.be

-- Piano chords, a bass line and a drum groove at 120 bpm, 16 bars.
local function song(path)
  local events = {}
  local function at(tick, bytes) events[#events + 1] = {tick = tick, n = #events, bytes = bytes} end
  local function note(tick, len, ch, n, vel)
    at(tick, string.char(0x90 | ch, n, vel))
    at(tick + len, string.char(0x80 | ch, n, 0))
  end
  local Q = 480
  at(0, "\xFF\x51\x03" .. be(500000, 3))
  at(0, string.char(0xC0, 0))
  at(0, string.char(0xC1, 33))
  local chords = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}}
  for bar = 0, 15 do
    local t = bar * 4 * Q
    local c = chords[bar % 4 + 1]
    for beat = 0, 3 do
      for _, n in ipairs(c) do note(t + beat * Q, Q - 20, 0, n, 80) end
      note(t + beat * Q, Q // 2, 1, c[1] - 24, 100)
      note(t + beat * Q, Q // 4, 9, beat % 2 == 0 and 36 or 38, 110)
      note(t + beat * Q + Q // 2, Q // 4, 9, 42, 80)
    end
  end
  files.writeMidi(path, events, Q)
end

-- A file's mono samples, read from the sound as it is stored: a song of
-- half an hour at 48 kHz is 84 million frames, too many for a Lua table of
-- each file beside the other. x.n frames, x.at(i) the i-th (from 1).
local function load(path)
  local data, channels = velmora.readSound(path)
  local n = data:size() // channels
  if channels == 1 then
    return {n = n, at = function(i) return data:get(i - 1) end}
  end
  return {n = n, at = function(i)
    local s, base = 0, (i - 1) * channels
    for c = 0, channels - 1 do s = s + data:get(base + c) end
    return s / channels
  end}
end

local function fft(re, im)
  local n = #re
  local j = 1
  for i = 1, n do
    if i < j then re[i], re[j] = re[j], re[i]; im[i], im[j] = im[j], im[i] end
    local m = n // 2
    while m >= 1 and j > m do j = j - m; m = m // 2 end
    j = j + m
  end
  local len = 2
  while len <= n do
    local w = -2 * math.pi / len
    for s = 1, n, len do
      for k = 0, len // 2 - 1 do
        local cr, ci = math.cos(w * k), math.sin(w * k)
        local a, b = s + k, s + k + len // 2
        local tr = cr * re[b] - ci * im[b]
        local ti = cr * im[b] + ci * re[b]
        re[b], im[b] = re[a] - tr, im[a] - ti
        re[a], im[a] = re[a] + tr, im[a] + ti
      end
    end
    len = len * 2
  end
end

-- Loudness (RMS dBFS) and mean energy per octave band (dB), 31 Hz to 16 kHz.
local RATE, N = 48000, 4096
local function measure(x)
  local sum, at = 0, x.at
  for i = 1, x.n do
    local v = at(i)
    sum = sum + v * v
  end
  local loud = 10 * math.log(sum / x.n + 1e-20, 10)
  local bands, frames = {}, 0
  for b = 1, 10 do bands[b] = 0 end
  for start = 1, x.n - N, N * 4 do
    local re, im = {}, {}
    for i = 1, N do
      re[i] = at(start + i - 1) * (0.5 - 0.5 * math.cos(2 * math.pi * (i - 1) / N))
      im[i] = 0
    end
    fft(re, im)
    for k = 1, N // 2 do
      local hz = (k - 1) * RATE / N
      local b = math.floor(math.log(hz / 31.25, 2)) + 1
      if b >= 1 and b <= 10 then bands[b] = bands[b] + re[k] ^ 2 + im[k] ^ 2 end
    end
    frames = frames + 1
  end
  for b = 1, 10 do bands[b] = 10 * math.log(bands[b] / math.max(frames, 1) + 1e-20, 10) end
  return loud, bands
end

-- RMS in dB per 100 ms window, floored at -90 dB.
local function loudnessEnvelope(x)
  local out, w, at = {}, RATE // 10, x.at
  for start = 1, x.n - w + 1, w do
    local s = 0
    for i = start, start + w - 1 do
      local v = at(i)
      s = s + v * v
    end
    out[#out + 1] = math.max(-90, 10 * math.log(s / w + 1e-20, 10))
  end
  return out
end

-- Pearson correlation over the windows both have, leaving out those where
-- both are silent (under -80 dB).
local function correlation(a, b)
  local n, sa, sb = 0, 0, 0
  local pairs = {}
  for i = 1, math.min(#a, #b) do
    if a[i] > -80 or b[i] > -80 then
      pairs[#pairs + 1] = {a[i], b[i]}
      sa, sb, n = sa + a[i], sb + b[i], n + 1
    end
  end
  if n < 2 then return 0 / 0 end
  local ma, mb, cab, caa, cbb = sa / n, sb / n, 0, 0, 0
  for _, p in ipairs(pairs) do
    cab = cab + (p[1] - ma) * (p[2] - mb)
    caa = caa + (p[1] - ma) ^ 2
    cbb = cbb + (p[2] - mb) ^ 2
  end
  return cab / math.sqrt(caa * cbb + 1e-30)
end

if mode == "song" then
  song(assert(arg[2], "output path"))
elseif mode == "compare" then
  local xa, xb = load(arg[2]), load(arg[3])
  local la, ba = measure(xa)
  local lb, bb = measure(xb)
  print(string.format("loudness: fluidsynth %.1f dBFS, velmora %.1f dBFS, difference %+.1f dB", la, lb, lb - la))
  -- The envelopes compared after each is levelled to its own loudness.
  local line, worst, sq = {}, 0, 0
  for b = 1, 10 do
    local d = (bb[b] - lb) - (ba[b] - la)
    local lo, hi = 31.25 * 2 ^ (b - 1), math.min(31.25 * 2 ^ b, RATE / 2)
    line[#line + 1] = string.format("%5.0f-%5.0f Hz %+5.1f", lo, hi, d)
    worst = math.max(worst, math.abs(d))
    sq = sq + d * d
  end
  print("spectral envelope, velmora minus fluidsynth per octave band (dB):")
  print("  " .. table.concat(line, "\n  "))
  print(string.format("spectral envelope difference: rms %.1f dB, largest %.1f dB", math.sqrt(sq / 10), worst))
  print(string.format("loudness envelope correlation (100 ms windows): %.3f",
                      correlation(loudnessEnvelope(xa), loudnessEnvelope(xb))))
else
  error("usage: midi_compare.lua song OUT.mid | compare A.wav B.wav")
end
