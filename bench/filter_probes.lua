-- Helper of filter_vs_fluidsynth.sh, run by velmora:
--   filter_probes.lua write DIR     writes one small SoundFont and one MIDI file
--                                   per probe into DIR and lists them in DIR/probes
--   filter_probes.lua compare DIR   reads DIR/NAME.fluid.wav and DIR/NAME.velmora.wav
--                                   and prints harmonics 1, 2, 4, 8 and 16 of each
--                                   relative to the fundamental, side by side
--
-- Each probe plays a looped band-limited saw of 441 Hz (100 frames a period at
-- 44.1 kHz) at key 69, velocity 127, through initialFilterFc and initialFilterQ.

local files = dofile((arg[0]:match("^(.*)/") or ".") .. "/benchfiles.lua")
local RATE = 44100
local PERIOD = 100
local HARMONICS = {1, 2, 4, 8, 16}

local u16, u32, chunk, list, name20 = files.u16, files.u32, files.chunk, files.list, files.name20

-- One zone of the saw with the generators gens ({id, value} pairs).
local function sf2(gens)
  local frames = 44 * PERIOD
  local one = {}
  for i = 0, frames - 1 do
    local v = 0
    for h = 1, PERIOD // 2 - 1 do v = v + math.sin(2 * math.pi * h * i / PERIOD) / h end
    one[#one + 1] = string.pack("<i2", math.floor(0.25 * 32767 * v + 0.5))
  end
  local smpl = table.concat(one) .. string.rep("\0", 92)
  local shdr = name20("saw") .. u32(0) .. u32(frames) .. u32(0) .. u32(frames) .. u32(RATE) .. string.char(69, 0) ..
               u16(0) .. u16(1) .. name20("EOS") .. string.rep("\0", 26)
  local phdr = name20("probe") .. u16(0) .. u16(0) .. u16(0) .. u32(0) .. u32(0) .. u32(0) ..
               name20("EOP") .. u16(0) .. u16(0) .. u16(1) .. u32(0) .. u32(0) .. u32(0)
  local pbag = u16(0) .. u16(0) .. u16(1) .. u16(0)
  local pgen = u16(41) .. u16(0) .. u32(0)
  local inst = name20("probe") .. u16(0) .. name20("EOI") .. u16(1)
  local igen = {}
  for _, g in ipairs(gens) do igen[#igen + 1] = u16(g[1]) .. u16(g[2]) end
  igen[#igen + 1] = u16(54) .. u16(1) .. u16(53) .. u16(0)  -- looped, then the sample
  local ibag = u16(0) .. u16(0) .. u16(#gens + 2) .. u16(0)
  igen[#igen + 1] = u32(0)
  local nomod = string.rep("\0", 10)
  local pdta = chunk("phdr", phdr) .. chunk("pbag", pbag) .. chunk("pmod", nomod) .. chunk("pgen", pgen) ..
               chunk("inst", inst) .. chunk("ibag", ibag) .. chunk("imod", nomod) ..
               chunk("igen", table.concat(igen)) .. chunk("shdr", shdr)
  local info = chunk("ifil", u16(2) .. u16(1)) .. chunk("isng", "EMU8000\0") .. chunk("INAM", "probe\0")
  return chunk("RIFF", "sfbk" .. list("INFO", info) .. list("sdta", chunk("smpl", smpl)) .. list("pdta", pdta))
end

-- Key 69 at velocity 127 for 1.5 s of a 2 s song (960 ticks a second).
local function midi()
  local track = "\0" .. string.char(0x90, 69, 127) .. "\x8B\x40" .. string.char(0x80, 69, 0) ..
                "\x83\x60" .. string.char(0xBF, 110, 0) .. "\0\xFF\x2F\x00"
  return "MThd" .. string.pack(">I4I2I2I2", 6, 0, 1, 480) .. "MTrk" .. string.pack(">I4", #track) .. track
end

-- initialFilterFc 9019 absolute cents: 1500 Hz.
local FC, Q = 8, 9
local PROBES = {
  {"plain", {}, "no filter"},
  {"lp1500q0", {{FC, 9019}}, "low-pass 1.5 kHz, Q 0"},
  {"lp1500q10", {{FC, 9019}, {Q, 100}}, "low-pass 1.5 kHz, Q 10 dB"},
}

local function write(dir)
  local names = {}
  for _, p in ipairs(PROBES) do
    local f = assert(io.open(dir .. "/" .. p[1] .. ".sf2", "wb"))
    f:write(sf2(p[2]))
    f:close()
    f = assert(io.open(dir .. "/" .. p[1] .. ".mid", "wb"))
    f:write(midi())
    f:close()
    names[#names + 1] = p[1]
  end
  local f = assert(io.open(dir .. "/probes", "w"))
  f:write(table.concat(names, "\n"), "\n")
  f:close()
end

-- Levels in dB of the harmonics over 0.5 .. 1.4 s of the left channel.
local function harmonics(path)
  local data, channels, rate = velmora.readSound(path)
  assert(rate == RATE, path .. ": rendered at " .. rate)
  local from, to = math.floor(0.5 * RATE), math.floor(1.4 * RATE)
  local out = {}
  for _, h in ipairs(HARMONICS) do
    local c = 2 * math.cos(2 * math.pi * h / PERIOD)
    local s1, s2 = 0, 0
    for i = from, to - 1 do
      local s = data:get(i * channels) + c * s1 - s2
      s2, s1 = s1, s
    end
    local n = to - from
    out[#out + 1] = 10 * math.log((s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n) + 1e-30, 10)
  end
  return out
end

local function relative(levels)
  local out = {}
  for i, v in ipairs(levels) do out[i] = string.format("%+6.1f", v - levels[1]) end
  return table.concat(out, " ", 2)
end

local function compare(dir)
  print(string.format("%-28s %-30s %-30s %s", "harmonics 2 4 8 16 vs 1 (dB)", "fluidsynth", "velmora", "largest gap"))
  for _, p in ipairs(PROBES) do
    local f = harmonics(dir .. "/" .. p[1] .. ".fluid.wav")
    local v = harmonics(dir .. "/" .. p[1] .. ".velmora.wav")
    local gap = 0
    for i = 2, #HARMONICS do gap = math.max(gap, math.abs((f[i] - f[1]) - (v[i] - v[1]))) end
    print(string.format("%-28s %-30s %-30s %.1f dB", p[3], relative(f), relative(v), gap))
  end
end

if arg[1] == "write" then
  write(assert(arg[2], "folder"))
elseif arg[1] == "compare" then
  compare(assert(arg[2], "folder"))
else
  error("usage: filter_probes.lua write DIR | compare DIR")
end
