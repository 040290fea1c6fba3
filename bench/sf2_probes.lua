-- Helper of sf2_vs_fluidsynth.sh, run by velmora:
--   sf2_probes.lua write DIR     writes one small SoundFont and one MIDI file
--                                per probe into DIR and lists them in DIR/probes
--   sf2_probes.lua compare DIR   reads DIR/NAME.fluid.wav and DIR/NAME.velmora.wav
--                                of every probe and prints what each engine made
--                                of it, side by side
--
-- Each probe sets one generator (or one combination) on a single zone that
-- plays a looped sine of 441 Hz (100 frames a period at 44.1 kHz, so one
-- period is one measuring window). Levels are RMS per period in dBFS;
-- relative figures are against the plain probe at velocity 127.

local files = dofile((arg[0]:match("^(.*)/") or ".") .. "/benchfiles.lua")
local RATE = 44100
local PERIOD = 100

-- --- writing ------------------------------------------------------------------

local u16, u32, chunk, list, name20 = files.u16, files.u32, files.chunk, files.list, files.name20

-- font = {samples = {{type =, link =}, ...}, zones = {{sample =, gens = {{id, value}, ...}}, ...}}
-- Every sample is the same looped sine of whole periods, root key 69.
local function sf2(font)
  local frames = 44 * PERIOD
  local one = {}
  for i = 0, frames - 1 do
    one[#one + 1] = string.pack("<i2", math.floor(0.5 * 32767 * math.sin(2 * math.pi * i / PERIOD) + 0.5))
  end
  one = table.concat(one) .. string.rep("\0", 92)
  local smpl, shdr, at = {}, {}, 0
  for _, s in ipairs(font.samples) do
    smpl[#smpl + 1] = one
    shdr[#shdr + 1] = name20("sine") .. u32(at) .. u32(at + frames) .. u32(at) .. u32(at + frames) .. u32(RATE) ..
                      string.char(69, 0) .. u16(s.link or 0) .. u16(s.type or 1)
    at = at + frames + 46
  end
  shdr[#shdr + 1] = name20("EOS") .. string.rep("\0", 26)
  local phdr = name20("probe") .. u16(0) .. u16(0) .. u16(0) .. u32(0) .. u32(0) .. u32(0) ..
               name20("EOP") .. u16(0) .. u16(0) .. u16(1) .. u32(0) .. u32(0) .. u32(0)
  local pbag = u16(0) .. u16(0) .. u16(1) .. u16(0)
  local pgen = u16(41) .. u16(0) .. u32(0)
  local inst = name20("probe") .. u16(0) .. name20("EOI") .. u16(#font.zones)
  local ibag, igen, gi = {}, {}, 0
  for _, z in ipairs(font.zones) do
    ibag[#ibag + 1] = u16(gi) .. u16(0)
    for _, g in ipairs(z.gens) do
      igen[#igen + 1] = u16(g[1]) .. u16(g[2])
      gi = gi + 1
    end
    igen[#igen + 1] = u16(54) .. u16(1) .. u16(53) .. u16(z.sample)  -- looped, then the sample
    gi = gi + 2
  end
  ibag[#ibag + 1] = u16(gi) .. u16(0)
  igen[#igen + 1] = u32(0)
  local nomod = string.rep("\0", 10)
  local pdta = chunk("phdr", phdr) .. chunk("pbag", pbag) .. chunk("pmod", nomod) .. chunk("pgen", pgen) ..
               chunk("inst", inst) .. chunk("ibag", table.concat(ibag)) .. chunk("imod", nomod) ..
               chunk("igen", table.concat(igen)) .. chunk("shdr", table.concat(shdr))
  local info = chunk("ifil", u16(2) .. u16(1)) .. chunk("isng", "EMU8000\0") .. chunk("INAM", "probe\0")
  return chunk("RIFF", "sfbk" .. list("INFO", info) .. list("sdta", chunk("smpl", table.concat(smpl))) ..
                       list("pdta", pdta))
end

local vlq = files.vlq

-- One note on channel 1 from 0 to `off` seconds after the controllers
-- `ccs` ({{number, value}, ...}), the song lasting `total` seconds (a
-- controller on channel 16 at the end keeps the renderers going).
-- 480 ticks a quarter at 120 bpm: 960 ticks a second.
local function midi(key, vel, off, total, ccs)
  local t1, t2 = math.floor(off * 960), math.floor(total * 960)
  local track = ""
  for _, c in ipairs(ccs or {}) do track = track .. vlq(0) .. string.char(0xB0, c[1], c[2]) end
  track = track .. vlq(0) .. string.char(0x90, key, vel) .. vlq(t1) .. string.char(0x80, key, 0) ..
                vlq(t2 - t1) .. string.char(0xBF, 110, 0) .. vlq(0) .. "\xFF\x2F\x00"
  return "MThd" .. string.pack(">I4I2I2I2", 6, 0, 1, 480) .. "MTrk" .. string.pack(">I4", #track) .. track
end

local function tc(seconds) return math.floor(1200 * math.log(seconds, 2) + 0.5) end
local G = {pan = 17, tremolo = 13, lfoFreq = 22, delay = 33, attack = 34, hold = 35, decay = 36, sustain = 37,
           release = 38, keyDecay = 40, attenuation = 48, root = 58, exclusive = 57}

local function mono(gens) return {samples = {{}}, zones = {{sample = 0, gens = gens}}} end
local DECAY = {{G.decay, tc(1)}, {G.sustain, 1000}}

-- name, font, key, velocity, note-off (s), length (s), controllers. The key-scaled
-- probes set the root key to the key, so that every key plays 441 Hz.
local PROBES = {
  {"level", mono({}), 69, 127, 1.5, 2},
  {"vel100", mono({}), 69, 100, 1.5, 2},
  {"vel64", mono({}), 69, 64, 1.5, 2},
  {"vel40", mono({}), 69, 40, 1.5, 2},
  {"vel20", mono({}), 69, 20, 1.5, 2},
  {"atten200", mono({{G.attenuation, 200}}), 69, 127, 1.5, 2},
  {"decay-s200", mono({{G.decay, tc(1)}, {G.sustain, 200}}), 69, 127, 1.5, 2},
  {"decay-s600", mono({{G.decay, tc(1)}, {G.sustain, 600}}), 69, 127, 1.5, 2},
  {"hold", mono({{G.hold, tc(0.5)}, DECAY[1], DECAY[2]}), 69, 127, 1.5, 2},
  {"release", mono({{G.release, tc(1)}}), 69, 127, 0.5, 2},
  {"attack", mono({{G.attack, tc(0.5)}}), 69, 127, 1.5, 2},
  {"tremolo", mono({{G.tremolo, 60}, {G.lfoFreq, 0}}), 69, 127, 1.5, 2},
  {"pan-500", mono({{G.pan, -500}}), 69, 127, 1.5, 2},
  {"pan+250", mono({{G.pan, 250}}), 69, 127, 1.5, 2},
  {"linked", {samples = {{type = 4, link = 1}, {type = 2, link = 0}},
              zones = {{sample = 0, gens = {{G.pan, -500}}}, {sample = 1, gens = {{G.pan, 500}}}}}, 69, 127, 1.5, 2},
  {"linked-c", {samples = {{type = 4, link = 1}, {type = 2, link = 0}},
                zones = {{sample = 0, gens = {}}, {sample = 1, gens = {}}}}, 69, 127, 1.5, 2},
  {"halves", {samples = {{type = 4}, {type = 2}},
              zones = {{sample = 0, gens = {{G.pan, -500}}}, {sample = 1, gens = {{G.pan, 500}}}}}, 69, 127, 1.5, 2},
  {"unlinked", {samples = {{}, {}},
                zones = {{sample = 0, gens = {{G.pan, -500}}}, {sample = 1, gens = {{G.pan, 500}}}}}, 69, 127, 1.5, 2},
  {"keydecay36", mono({{G.keyDecay, 100}, {G.root, 36}, DECAY[1], DECAY[2]}), 36, 127, 1.5, 2},
  {"keydecay60", mono({{G.keyDecay, 100}, {G.root, 60}, DECAY[1], DECAY[2]}), 60, 127, 1.5, 2},
  {"keydecay84", mono({{G.keyDecay, 100}, {G.root, 84}, DECAY[1], DECAY[2]}), 84, 127, 1.5, 2},
  {"cc7-100", mono({}), 69, 127, 1.5, 2, {{7, 100}}},
  {"cc7-64", mono({}), 69, 127, 1.5, 2, {{7, 64}}},
  {"cc7-20", mono({}), 69, 127, 1.5, 2, {{7, 20}}},
  {"cc11-64", mono({}), 69, 127, 1.5, 2, {{11, 64}}},
  {"cc10-0", mono({}), 69, 127, 1.5, 2, {{10, 0}}},
  {"cc10-32", mono({}), 69, 127, 1.5, 2, {{10, 32}}},
  {"cc10-96", mono({}), 69, 127, 1.5, 2, {{10, 96}}},
  {"cc10-127", mono({}), 69, 127, 1.5, 2, {{10, 127}}},
  {"cc10-32-pan250", mono({{G.pan, 250}}), 69, 127, 1.5, 2, {{10, 32}}},
  {"cc10-32-linked", {samples = {{type = 4, link = 1}, {type = 2, link = 0}},
                      zones = {{sample = 0, gens = {{G.pan, -500}}}, {sample = 1, gens = {{G.pan, 500}}}}},
   69, 127, 1.5, 2, {{10, 32}}},
  {"exclusive", {samples = {{}, {}},
                 zones = {{sample = 0, gens = {{G.pan, -500}, {G.exclusive, 1}}},
                          {sample = 1, gens = {{G.pan, 500}, {G.exclusive, 1}}}}}, 69, 127, 1.5, 2},
}

local function write(dir)
  local names = {}
  for _, p in ipairs(PROBES) do
    local f = assert(io.open(dir .. "/" .. p[1] .. ".sf2", "wb"))
    f:write(sf2(p[2]))
    f:close()
    f = assert(io.open(dir .. "/" .. p[1] .. ".mid", "wb"))
    f:write(midi(p[3], p[4], p[5], p[6], p[7]))
    f:close()
    names[#names + 1] = p[1]
  end
  local f = assert(io.open(dir .. "/probes", "w"))
  f:write(table.concat(names, "\n"), "\n")
  f:close()
end

-- --- measuring ----------------------------------------------------------------

-- Per-period RMS in dB of each channel: {left = {...}, right = {...}}, one
-- value per 100 frames.
local function envelopes(path)
  local data, channels, rate = velmora.readSound(path)
  assert(rate == RATE, path .. ": rendered at " .. rate)
  local n = data:size() // channels
  local env = {{}, {}}
  for c = 1, 2 do
    local ch = math.min(c, channels) - 1
    for w = 0, n // PERIOD - 1 do
      local s = 0
      for i = w * PERIOD, w * PERIOD + PERIOD - 1 do
        local v = data:get(i * channels + ch)
        s = s + v * v
      end
      env[c][w + 1] = 10 * math.log(s / PERIOD + 1e-20, 10)
    end
  end
  return env
end

local function at(env, seconds) return env[math.floor(seconds * RATE / PERIOD) + 1] or -200 end
-- The power mean of both channels.
local function both(e, seconds)
  return 10 * math.log((10 ^ (at(e[1], seconds) / 10) + 10 ^ (at(e[2], seconds) / 10)) / 2, 10)
end
-- Seconds from `from` until the level is `drop` dB under its value at `from`.
local function fall(e, from, drop)
  local start = both(e, from)
  for t = from, 10, PERIOD / RATE do
    if both(e, t) <= start - drop then return t - from end
  end
  return 0 / 0
end
-- Highest minus lowest level between two times.
local function swing(e, from, to)
  local hi, lo = -300, 300
  for t = from, to, PERIOD / RATE do
    local v = both(e, t)
    hi, lo = math.max(hi, v), math.min(lo, v)
  end
  return hi - lo
end

-- Each row: what it shows, and a function of a probe's envelopes (and the
-- reference level) that gives a text.
local function db(v) return string.format("%+.1f", v) end
local function lr(e) return db(at(e[1], 1.0)) .. " / " .. db(at(e[2], 1.0)) end
local function rel(name) return function(e, ref) return db(both(e, 1.0) - ref) .. " dB" end end
local function points(...)
  local ts = {...}
  return function(e)
    local out = {}
    for _, t in ipairs(ts) do out[#out + 1] = db(both(e, t) - both(e, 0.01)) end
    return table.concat(out, " ")
  end
end
local ROWS = {
  {"level", "L / R dBFS at 1 s, key 69 vel 127", function(e) return lr(e) end},
  {"vel100", "velocity 100 vs 127", rel()},
  {"vel64", "velocity 64 vs 127", rel()},
  {"vel40", "velocity 40 vs 127", rel()},
  {"vel20", "velocity 20 vs 127", rel()},
  {"atten200", "initialAttenuation 200 cB", rel()},
  {"decay-s200", "decay 1 s sus 200 cB: dB at .1 .2 .4 1", points(0.1, 0.2, 0.4, 1.0)},
  {"decay-s600", "decay 1 s sus 600 cB: dB at .1 .2 .4 1", points(0.1, 0.2, 0.4, 1.0)},
  {"hold", "hold .5 s, decay 1 s: dB at .4 .6 .8 1", points(0.4, 0.6, 0.8, 1.0)},
  {"release", "release 1 s (off .5): dB at .6 .75 1 1.25",
   function(e) local r = both(e, 0.45)
     local out = {}
     for _, t in ipairs({0.6, 0.75, 1.0, 1.25}) do out[#out + 1] = db(both(e, t) - r) end
     return table.concat(out, " ") end},
  {"attack", "attack .5 s: dB at .1 .25 .4 (vs 1 s)",
   function(e) local r = both(e, 1.0)
     local out = {}
     for _, t in ipairs({0.1, 0.25, 0.4}) do out[#out + 1] = db(both(e, t) - r) end
     return table.concat(out, " ") end},
  {"tremolo", "modLfoToVolume 60 cB: peak to peak", function(e) return string.format("%.1f dB", swing(e, 0.5, 1.4)) end},
  {"pan-500", "pan -500: L / R dBFS", lr},
  {"pan+250", "pan +250: L / R dBFS", lr},
  {"linked", "linked pair, pans -500/+500: L / R", lr},
  {"linked-c", "linked pair, pans 0/0: L / R", lr},
  {"halves", "left/right halves, unlinked, -500/+500", lr},
  {"unlinked", "mono samples at -500/+500: L / R", lr},
  {"keydecay36", "keynumToVolEnvDecay 100, key 36: 20 dB in", function(e) return string.format("%.0f ms", 1000 * fall(e, 0.005, 20)) end},
  {"keydecay60", "key 60: 20 dB in", function(e) return string.format("%.0f ms", 1000 * fall(e, 0.005, 20)) end},
  {"keydecay84", "key 84: 20 dB in", function(e) return string.format("%.0f ms", 1000 * fall(e, 0.005, 20)) end},
  {"cc7-100", "CC7 100 set vs the default (100)", rel()},
  {"cc7-64", "CC7 64 vs the default 100", rel()},
  {"cc7-20", "CC7 20 vs the default 100", rel()},
  {"cc11-64", "CC11 64 vs the default 127", rel()},
  {"cc10-0", "CC10 0: L / R dBFS", lr},
  {"cc10-32", "CC10 32: L / R dBFS", lr},
  {"cc10-96", "CC10 96: L / R dBFS", lr},
  {"cc10-127", "CC10 127: L / R dBFS", lr},
  {"cc10-32-pan250", "CC10 32 on a zone at pan +250: L / R", lr},
  {"cc10-32-linked", "CC10 32 on a linked pair -500/+500: L / R", lr},
  {"exclusive", "two layers of one exclusive class: L / R", lr},
}

local function compare(dir)
  local fluidRef = both(envelopes(dir .. "/level.fluid.wav"), 1.0)
  local velmoraRef = both(envelopes(dir .. "/level.velmora.wav"), 1.0)
  print(string.format("%-44s %-26s %-26s", "probe", "fluidsynth", "velmora"))
  for _, row in ipairs(ROWS) do
    local f = row[3](envelopes(dir .. "/" .. row[1] .. ".fluid.wav"), fluidRef)
    local v = row[3](envelopes(dir .. "/" .. row[1] .. ".velmora.wav"), velmoraRef)
    print(string.format("%-44s %-26s %-26s", row[2], f, v))
  end
end

if arg[1] == "write" then
  write(assert(arg[2], "folder"))
elseif arg[1] == "compare" then
  compare(assert(arg[2], "folder"))
else
  error("usage: sf2_probes.lua write DIR | compare DIR")
end
