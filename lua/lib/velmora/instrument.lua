-- velmora.instrument: instruments described by tables.
--
--   local instrument = require "velmora.instrument"
--   local piano = instrument.new{
--     name = "piano", release = 0.4,
--     zones = {
--       {file = "piano_c3.wav", root = 48, keys = {0, 54}},
--       {file = "piano_c4.wav", root = 60, keys = {55, 127}},
--     },
--   }
--
-- Units are a musician's: keys and velocities in MIDI numbers 0..127,
-- volume in dB, tune in cents, transpose in semitones, pan -1 (left) .. 1
-- (right), times in seconds, loop points in frames of the sound. A zone's
-- volume is its level at full velocity (0 dB: the sound as recorded; a
-- song plays a centred note at song.level times it, as `velmora render`
-- does). Fields given on the instrument are the defaults of its zones,
-- except volume, tune and transpose, which add to the zone's own.
--
-- An instrument is built by the builder the SF2 and SFZ readers use
-- (velmora.buildBank) as one StSampleBank, `bank`, whose zones carry their
-- key and velocity windows, so the bank picks the zones of a note itself:
-- `velmora render`, `velmora play` and a song (through the same synth)
-- play it alike. The key window is measured at the bent pitch and reaches
-- 0.99 semitone past the zone's edge keys: a note bent further out of its
-- zone falls silent. zonesFor lists the zones of a note by the same
-- windows.
local errors = require "velmora.errors"

local fail = errors.fail
local M = {}

local DEFAULT_POLYPHONY = 16
local DEFAULT_RATE = 48000
-- A one-shot's release holds its level for as long as its sound lasts at
-- the zone's slowest key and this much more (ms), as in the SF2 and SFZ
-- builder.
local ONESHOT_TAIL_MS = 1000

-- Fields of a zone; those marked `shared` may also stand on the instrument.
local ZONE_FIELDS = {
  file = {}, sound = {}, waveform = {}, rate = {}, channels = {},
  root = {}, key = {}, keys = {}, velocity = {},
  volume = {shared = true}, pan = {shared = true}, tune = {shared = true}, transpose = {shared = true},
  velocityAmount = {shared = true},
  loop = {}, attack = {shared = true}, decay = {shared = true}, sustain = {shared = true},
  release = {shared = true}, vibrato = {shared = true}, glide = {shared = true}, choke = {},
  oneshot = {shared = true},
  roundRobin = {}, chance = {}, trigger = {shared = true}, releaseDecay = {shared = true}, switch = {},
}
local INSTRUMENT_FIELDS = {name = true, polyphony = true, zones = true, switches = true, firstSwitch = true}
local TRIGGERS = {attack = "attack", release = "release", first = "first", legato = "legato"}
local LOOP_FIELDS = {[1] = true, [2] = true, mode = true, count = true, crossfade = true}
-- A loop whose points lie between frames blends its last frames into the
-- ones before its start over this long (s), unless it says otherwise.
local DEFAULT_CROSSFADE = 0.01
local VIBRATO_FIELDS = {rate = true, depth = true, delay = true, fade = true}
local GLIDE_FIELDS = {from = true, time = true}

local function sortedNames(set)
  local names = {}
  for k in pairs(set) do if type(k) == "string" then names[#names + 1] = k end end
  table.sort(names)
  return table.concat(names, ", ")
end

local function checkFields(t, known, where)
  for k in pairs(t) do
    if not known[k] then
      fail("%s: unknown field '%s' (known: %s)", where, tostring(k), sortedNames(known))
    end
  end
end

local function number(v, where, field, lo, hi, unit)
  if type(v) ~= "number" then fail("%s: %s must be a number, not %s", where, field, type(v)) end
  if v ~= v or (lo and v < lo) or (hi and v > hi) then
    fail("%s: %s %s is out of range (%s%s..%s)", where, field, tostring(v), unit and (unit .. " ") or "",
         tostring(lo or "-inf"), tostring(hi or "inf"))
  end
  return v
end

local function whole(v, where, field, lo, hi, unit)
  number(v, where, field, lo, hi, unit)
  if v % 1 ~= 0 then fail("%s: %s must be a whole number, not %s", where, field, tostring(v)) end
  return v
end

-- The class name of an object, the Lua type of anything else.
local function kindOf(v)
  return type(v) == "userdata" and velmora.className(v) or type(v)
end

-- A key by name, as SFZ files name them: "C4" is 60, "C#4" and "Db4" 61,
-- "C-1" 0; nil for anything else.
local STEPS = {c = 0, d = 2, e = 4, f = 5, g = 7, a = 9, b = 11}
local function noteNamed(s)
  local letter, sign, octave = s:match("^([A-Ga-g])([#b]?)(%-?%d+)$")
  if not letter then return nil end
  return STEPS[letter:lower()] + (sign == "#" and 1 or sign == "b" and -1 or 0) + 12 * (tonumber(octave) + 1)
end

local function midi(v, where, field, keys)
  if keys and type(v) == "string" then
    local n = noteNamed(v)
    if n == nil then fail("%s: %s '%s' is not a key (a MIDI number or a name such as \"C4\")", where, field, v) end
    v = n
  end
  if type(v) ~= "number" then fail("%s: %s must be a MIDI number, not %s", where, field, type(v)) end
  if v ~= v or v < 0 or v > 127 then fail("%s: %s %s is out of range (MIDI 0..127)", where, field, tostring(v)) end
  return v
end

-- A {lo, hi} window of MIDI numbers.
-- keys: names count too.
local function window(v, where, field, keys)
  if type(v) ~= "table" or #v ~= 2 then fail("%s: %s must be {low, high}", where, field) end
  local lo, hi = midi(v[1], where, field .. " low", keys), midi(v[2], where, field .. " high", keys)
  if lo > hi then fail("%s: %s {%s, %s} is empty (low above high)", where, field, tostring(lo), tostring(hi)) end
  return {lo, hi}
end

function M.gainOf(dB) return 10 ^ (dB / 20) end

local function fileExists(path)
  local f = io.open(path, "rb")
  if f then f:close() end
  return f ~= nil
end

-- --- sounds -----------------------------------------------------------------

-- The frames of a source as the builder takes them: a FloatArray of
-- interleaved frames, its channels and rate. One entry per source, shared
-- by the zones that play it.
local function soundOf(inst, z, where)
  local sources = (z.file and 1 or 0) + (z.sound and 1 or 0) + (z.waveform and 1 or 0)
  if sources ~= 1 then fail("%s: give exactly one of file=, sound= or waveform=", where) end
  local source = z.file or z.sound or z.waveform
  local cached = inst.sounds[source]
  if cached then return cached end
  local data, rate, channels, name, loaded
  if z.file then
    if type(z.file) ~= "string" then fail("%s: file must be a path, not %s", where, type(z.file)) end
    if not fileExists(z.file) then fail("%s: sound file '%s' not found", where, z.file) end
    local ok, w = pcall(velmora.loadSound, z.file)
    if not ok then fail("%s: cannot read sound file '%s': %s", where, z.file, tostring(w):match("[^:]*$")) end
    loaded, name = w, z.file
  elseif z.sound then
    if kindOf(z.sound) ~= "FloatArray" then fail("%s: sound must be a FloatArray, not %s", where, kindOf(z.sound)) end
    rate = z.rate and number(z.rate, where, "rate", 1, nil, "Hz") or DEFAULT_RATE
    channels = z.channels and whole(z.channels, where, "channels", 1, 2) or 1
    if #z.sound % channels ~= 0 then
      fail("%s: %d samples do not make whole frames of %d channels", where, #z.sound, channels)
    end
    data, name = z.sound, "sound"
  else
    if kindOf(z.waveform) ~= "StWaveform" then
      fail("%s: waveform must be an StWaveform, not %s", where, kindOf(z.waveform))
    end
    loaded, name = z.waveform, "waveform"
  end
  if loaded then
    data, rate, channels = loaded:getSampleData(), loaded:getSampleRate(), math.max(1, loaded:getNumChannels())
  end
  local frames = data and #data // channels or 0
  -- A waveform never given a sample rate counts as DEFAULT_RATE.
  if not (rate and rate >= 1) then rate = DEFAULT_RATE end
  inst.samples[#inst.samples + 1] = {data = data, rate = rate, channels = channels, name = name}
  cached = {index = #inst.samples, frames = frames, rate = rate, file = z.file and loaded or nil}
  inst.sounds[source] = cached
  return cached
end

-- --- zones ------------------------------------------------------------------

local function setCurve(stage, points) stage:setPoints(points) end

-- Volume envelope in seconds: the attack stage rises to full level and
-- decays to the sustain level, an empty sustain stage holds it, the
-- release falls to silence. Curve units are milliseconds.
local function envelope(s, e, oneshotMs)
  local adsr = s:getOrCreateVolADSR()
  adsr:setTimescaleMillisec(1)
  local a, d, level, r = e.attack * 1000, e.decay * 1000, e.sustain, e.release * 1000
  local points = a > 0 and {0, 0, a, 1} or {0, 1}
  if d > 0 then
    points[#points + 1] = d
    points[#points + 1] = level
  else
    points[#points] = level
  end
  -- A stage of no length counts as empty: keep at least a millisecond.
  if a + d <= 0 then points = {0, level, 1, level} end
  setCurve(adsr:getOrCreateEnvAttackData(), points)
  if oneshotMs then
    -- One-shot: the note-off changes nothing; the sound ends by itself.
    setCurve(adsr:getOrCreateEnvReleaseData(), {0, 1, oneshotMs, 1, 1, 0})
  else
    setCurve(adsr:getOrCreateEnvReleaseData(), {0, 1, math.max(r, 1), 0})
  end
end

local function vibrato(s, v, where)
  if type(v) ~= "table" then fail("%s: vibrato must be a table {rate=, depth=, delay=, fade=}", where) end
  checkFields(v, VIBRATO_FIELDS, where .. ", vibrato")
  local rate = number(v.rate or 5, where, "vibrato rate", 0, 100, "Hz")
  local depth = number(v.depth or 10, where, "vibrato depth", 0, 1200, "cents")
  local delay = number(v.delay or 0, where, "vibrato delay", 0, nil, "s")
  local fade = number(v.fade or 0, where, "vibrato fade", 0, nil, "s")
  if s == nil then return end
  local lfo = s:getOrCreateFreqLFO()
  lfo:setFreq(rate)
  lfo:setDelay(delay * 1000)
  lfo:setFadeInTime(fade * 1000)
  lfo:setStartLevel(fade > 0 and 0 or depth / 100)
  lfo:setFadedLevel(depth / 100)
end

-- A note that starts `from` semitones off its pitch and glides onto it in
-- `time` seconds (a plucked string's sharp start, a brass scoop).
local function glide(s, g, where)
  if type(g) ~= "table" then fail("%s: glide must be a table {from=, time=}", where) end
  checkFields(g, GLIDE_FIELDS, where .. ", glide")
  local from = number(g.from or 0, where, "glide from", -48, 48, "semitones")
  local time = number(g.time or 0.05, where, "glide time", 0.001, 60, "s")
  if s == nil then return end
  local adsr = s:getOrCreateFreqADSR()
  adsr:setTimescaleMillisec(1)
  setCurve(adsr:getOrCreateEnvAttackData(), {0, from, time * 1000, 0})
end

-- A copy of a sound whose last n frames before the loop's end blend into
-- the n frames before its start: the frame before the seam then is the
-- frame before the loop's start, so the loop joins without a step however
-- far rounding moved its points. One copy per sound and loop, shared.
local function crossfaded(inst, sound, start, stop, n)
  local key = string.format("%d:%d:%d:%d", sound.index, start, stop, n)
  if inst.crossfades[key] then return inst.crossfades[key] end
  local src = inst.samples[sound.index]
  local c, from = src.channels, src.data
  local data = FloatArray.new(#from)
  velmora.copyFloats(data, 0, from)
  for j = 0, n - 1 do
    local w = (j + 1) / n
    for ch = 0, c - 1 do
      local at, before = (stop - n + j) * c + ch, (start - n + j) * c + ch
      data:set(at, (1 - w) * from:get(at) + w * from:get(before))
    end
  end
  inst.samples[#inst.samples + 1] = {data = data, rate = src.rate, channels = c, name = src.name}
  inst.made[#inst.made + 1] = data
  inst.crossfades[key] = #inst.samples
  return #inst.samples
end

-- The loop program: the start of the sound up to the loop's end, then the
-- loop. A counted loop goes on with the rest of the sound once its count is
-- played. A sustain loop does so after the note-off: the note-off moves
-- the program to a copy of the loop that plays once more, so the rest of
-- the sound follows a loop pass that ended where it joins, never a jump
-- from the middle of one. Points between frames (a period that is no whole
-- number of frames, as loopPoints finds them) go to the nearest frames,
-- with a crossfade that hides the step the rounding leaves; `crossfade`
-- (seconds) asks for one on any loop. Returns the loop, the note-off entry
-- and the sample the zone plays.
local function loops(inst, sound, loop, where)
  if type(loop) ~= "table" then fail("%s: loop must be {start, end} in frames", where) end
  checkFields(loop, LOOP_FIELDS, where .. ", loop")
  local frames = sound.frames
  local a = number(loop[1], where, "loop start", 0, frames - 2, "frames")
  local b = number(loop[2], where, "loop end", a + 2, frames, "frames")
  local mode = loop.mode or "forward"
  if mode ~= "forward" and mode ~= "sustain" then
    fail("%s: loop mode '%s' is neither \"forward\" nor \"sustain\"", where, tostring(mode))
  end
  if loop.count ~= nil and mode == "sustain" then fail("%s: a sustain loop has no count", where) end
  local count = loop.count and number(loop.count, where, "loop count", 1, 0x0FFFFFFF, "plays") or 0
  if count % 1 ~= 0 then fail("%s: loop count must be a whole number, not %s", where, tostring(count)) end
  local fade = loop.crossfade ~= nil and number(loop.crossfade, where, "loop crossfade", 0, 10, "s")
      or ((a % 1 ~= 0 or b % 1 ~= 0) and DEFAULT_CROSSFADE or 0)
  local start, stop = math.floor(a + 0.5), math.floor(b + 0.5)
  if stop - start < 2 then start = stop - 2 end
  local n = math.min(math.floor(fade * sound.rate + 0.5), start, (stop - start) // 2)
  local sample = n >= 1 and crossfaded(inst, sound, start, stop, n) or sound.index
  -- The builder's program: a sustain loop's note-off entry (2) is a copy
  -- of the loop that plays once more, then the rest of the sound.
  local rest = mode == "sustain" and 2 or nil
  return {start = start, ["end"] = stop, count = count, sustain = mode == "sustain"}, rest, sample
end

local ADDED = {volume = true, tune = true, transpose = true}

local function zoneSetting(z, defaults, name, fallback)
  if ADDED[name] then
    local own, shared = z[name], defaults[name]
    -- Not numbers: left for the caller's check to report.
    if own ~= nil and type(own) ~= "number" then return own end
    if shared ~= nil and type(shared) ~= "number" then return shared end
    return (own or 0) + (shared or 0)
  end
  local v = z[name]
  if v == nil then v = defaults[name] end
  if v == nil then v = fallback end
  return v
end

-- The whole MIDI numbers of a window, for the bank.
local function wholeWindow(w, where, field)
  local lo, hi = math.ceil(w[1]), math.floor(w[2])
  if lo > hi then
    fail("%s: %s {%s, %s} holds no whole MIDI number", where, field, tostring(w[1]), tostring(w[2]))
  end
  return {lo, hi}
end

-- Checks a zone and describes it for the builder; what the builder does
-- not set (envelopes, vibrato, glide) waits in `finish` for the built zone.
local function describeZone(inst, z, index, defaults, groups)
  local where = string.format("instrument '%s', zone %d", inst.name, index)
  if type(z) ~= "table" then fail("%s: a zone must be a table, not %s", where, type(z)) end
  checkFields(z, ZONE_FIELDS, where)
  local sound = soundOf(inst, z, where)
  if sound.frames < 1 then fail("%s: the sound is empty", where) end

  local keys
  if z.key ~= nil then
    if z.keys ~= nil then fail("%s: give key= or keys=, not both", where) end
    local k = midi(z.key, where, "key", true)
    keys = {k, k}
  else
    keys = z.keys and window(z.keys, where, "keys", true) or {0, 127}
  end
  local root = z.root ~= nil and midi(z.root, where, "root", true) or (z.key ~= nil and keys[1] or 60)
  local velocity = z.velocity and window(z.velocity, where, "velocity") or {0, 127}

  local setting = function(name, fallback) return zoneSetting(z, defaults, name, fallback) end
  local volume = number(setting("volume", 0), where, "volume", nil, 40, "dB")
  local pan = number(setting("pan", 0), where, "pan", -1, 1)
  local tune = number(setting("tune", 0), where, "tune", -1200, 1200, "cents")
  local transpose = number(setting("transpose", 0), where, "transpose", -127, 127, "semitones")
  local velocityAmount = number(setting("velocityAmount", 1), where, "velocityAmount", 0, 1)
  local env = {
    attack = number(setting("attack", 0.002), where, "attack", 0, 600, "s"),
    decay = number(setting("decay", 0), where, "decay", 0, 600, "s"),
    sustain = number(setting("sustain", 1), where, "sustain", 0, 1),
    release = number(setting("release", 0.05), where, "release", 0, 600, "s"),
  }
  local loop, releaseEntry
  local sample = sound.index
  if z.loop ~= nil then loop, releaseEntry, sample = loops(inst, sound, z.loop, where) end
  local oneshot = setting("oneshot", false)
  -- Checked now, set on the built zone.
  local vib = setting("vibrato", nil)
  if vib ~= nil then vibrato(nil, vib, where) end
  local gl = setting("glide", nil)
  if gl ~= nil then glide(nil, gl, where) end
  local group
  if z.choke ~= nil then
    if type(z.choke) ~= "string" then fail("%s: choke must be a group name, not %s", where, type(z.choke)) end
    group = groups[z.choke]
    if group == nil then
      groups.count = groups.count + 1
      group = groups.count
      groups[z.choke] = group
    end
  end

  -- What the synth chooses at note-on (velmora render and play,
  -- velmora::Synth): the rules of its zones, as an SFZ region's.
  local rules
  local function rule(name, value)
    rules = rules or {}
    rules[name] = value
  end
  if z.roundRobin ~= nil then
    local rr = z.roundRobin
    if type(rr) ~= "table" or #rr ~= 2 then fail("%s: roundRobin must be {position, length}", where) end
    local length = whole(rr[2], where, "roundRobin length", 1, 100, "notes")
    rule("seqPosition", whole(rr[1], where, "roundRobin position", 1, length))
    rule("seqLength", length)
  end
  if z.chance ~= nil then
    local c = z.chance
    if type(c) ~= "table" or #c ~= 2 then fail("%s: chance must be {from, to}", where) end
    local from = number(c[1], where, "chance from", 0, 1)
    rule("randLo", from)
    rule("randHi", number(c[2], where, "chance to", from, 1))
  end
  local trigger = setting("trigger", nil)
  if trigger ~= nil then
    if TRIGGERS[trigger] == nil then
      fail("%s: trigger '%s' is none of attack, release, first, legato", where, tostring(trigger))
    end
    rule("trigger", trigger)
  end
  local decay = setting("releaseDecay", nil)
  if decay ~= nil then rule("rtDecay", number(decay, where, "releaseDecay", 0, 200, "dB/s")) end
  if z.switch ~= nil then rule("switchLast", midi(z.switch, where, "switch", true)) end

  local wholeKeys = wholeWindow(keys, where, "keys")
  local oneshotMs
  if oneshot then
    local slowest = 2 ^ ((wholeKeys[1] + transpose + tune / 100 - root) / 12)
    oneshotMs = sound.frames / sound.rate / math.min(1, slowest) * 1000 + ONESHOT_TAIL_MS
  end
  local data = {
    sample = sample, keys = wholeKeys, velocity = wholeWindow(velocity, where, "velocity"),
    root = root, tune = transpose + tune / 100, gain = M.gainOf(volume), velocityTrack = velocityAmount, pan = pan,
    polyphony = inst.polyphony, group = group, loop = loop,
  }
  local function finish(s)
    -- Voices that change notes ramp over 5 ms instead of jumping.
    s:setVolumeRampSteps(5)
    envelope(s, env, oneshotMs)
    if vib ~= nil then vibrato(s, vib, where) end
    if gl ~= nil then glide(s, gl, where) end
  end
  return data, finish, {keys = keys, velocity = velocity, root = root, releaseEntry = releaseEntry, rules = rules,
                       sustains = loop ~= nil and not oneshot}
end

-- --- instruments --------------------------------------------------------------

local Instrument = {}
Instrument.__index = Instrument

-- When some zone has rules: every zone of `bank` with its windows and rules,
-- for the synth that starts them one by one (and the switches in force);
-- nil otherwise.
local function choices(inst, desc, bank, where)
  local any = desc.switches ~= nil or desc.firstSwitch ~= nil
  for _, zone in ipairs(inst.zones) do any = any or zone.rules ~= nil end
  if not any then return nil end
  local switches = desc.switches and window(desc.switches, where, "switches", true)
  local out = {firstSwitch = desc.firstSwitch ~= nil and midi(desc.firstSwitch, where, "firstSwitch", true) or nil}
  for i, zone in ipairs(inst.zones) do
    local rules = {}
    for k, v in pairs(zone.rules or {}) do rules[k] = v end
    rules.region = i - 1
    if switches then rules.switchLo, rules.switchHi = switches[1], switches[2] end
    out[i] = {zone = bank:getSampleByIdx(i - 1), keys = wholeWindow(zone.keys, where, "keys"),
              velocity = wholeWindow(zone.velocity, where, "velocity"), sustains = zone.sustains, rules = rules}
  end
  return out
end

local function build(desc)
  if type(desc) ~= "table" then fail("instrument.new: expected a table describing the instrument, got %s", type(desc)) end
  local known = {}
  for k in pairs(INSTRUMENT_FIELDS) do known[k] = true end
  for k, f in pairs(ZONE_FIELDS) do if f.shared then known[k] = true end end
  local name = desc.name or "instrument"
  checkFields(desc, known, string.format("instrument '%s'", tostring(name)))
  if type(name) ~= "string" then fail("instrument name must be a string, not %s", type(name)) end
  local where = string.format("instrument '%s'", name)
  local inst = setmetatable({
    name = name,
    polyphony = whole(desc.polyphony or DEFAULT_POLYPHONY, where, "polyphony", 1, 256, "voices"),
    zones = {},
    sounds = {},
    samples = {},
    crossfades = {},
    made = {},
  }, Instrument)
  if type(desc.zones) ~= "table" or #desc.zones == 0 then fail("%s: zones must be a list of at least one zone", where) end
  local groups, described, finishers = {count = 0}, {}, {}
  for i, z in ipairs(desc.zones) do
    described[i], finishers[i], inst.zones[i] = describeZone(inst, z, i, desc, groups)
  end
  local ok, bank = pcall(velmora.buildBank, {name = name, samples = inst.samples, zones = described})
  -- Sound files were read for their frames, which the banks now show.
  for _, sound in pairs(inst.sounds) do
    if sound.file then sound.file:delete() end
  end
  for _, data in ipairs(inst.made) do data:delete() end
  inst.sounds, inst.samples, inst.crossfades, inst.made = nil, nil, nil, nil
  if not ok then fail("%s: %s", where, (tostring(bank):gsub("^velmora.buildBank: ", ""))) end
  -- `bank` picks the zones of a note by their windows; where zones make
  -- choices (round robins, chances, triggers, switches) the synth makes them
  -- through the selector `choosing` describes.
  inst.bank = bank
  inst.choosing = choices(inst, desc, bank, where)
  bank:setMaxVoices(inst.polyphony)
  bank:setName(String.new(name))
  -- The builder adds one zone per description, in order.
  for i, zone in ipairs(inst.zones) do
    zone.sample = bank:getSampleByIdx(i - 1)
    finishers[i](zone.sample)
  end
  return inst
end

-- Builds an instrument from its table. Mistakes raise an error at the
-- line that called new().
M.new = errors.public(build)

-- The zones a note plays: those whose key and velocity windows hold it.
function Instrument:zonesFor(key, velocity)
  local found = {}
  for _, z in ipairs(self.zones) do
    if key >= z.keys[1] and key <= z.keys[2] and velocity >= z.velocity[1] and velocity <= z.velocity[2] then
      found[#found + 1] = z
    end
  end
  return found
end

-- --- sounds made here ---------------------------------------------------------

-- Loop points for a periodic stretch of a mono sound: both points lie
-- `period` frames apart times a whole number, within from..to, at the
-- place in the period where the wave moves least from one frame to the
-- next. There the loop's seam (where the engine holds the last frame
-- instead of moving on to the first) changes the sound least.
function M.loopPoints(data, period, from, to)
  local best, flattest = from + 1, math.huge
  for k = from + 1, from + period do
    local d = math.abs(data:get(k) - data:get(k - 1))
    if d < flattest then best, flattest = k, d end
  end
  local last = best + (to - best) // period * period
  return {best, last}
end

-- A looping tone for a zone: `cycle` frames per period (a whole number),
-- harmonic n at amplitude amp(n), repeated `cycles` times (default 64, at
-- least 3: a period before the loop and one after it).
-- Returns the FloatArray, loop points over many whole periods (see
-- loopPoints), and the key the tone sounds at when played at `rate`
-- (default 48000).
function M.tone(cycle, harmonics, amp, cycles, rate)
  cycles = math.max(cycles or 64, 3)
  rate = rate or DEFAULT_RATE
  local one = {}
  for i = 0, cycle - 1 do
    local x, phase = 0, 2 * math.pi * i / cycle
    for n = 1, harmonics do x = x + amp(n) * math.sin(n * phase) end
    one[i + 1] = x
  end
  local period = FloatArray.from(one)
  local data = FloatArray.new(cycle * cycles)
  for c = 0, cycles - 1 do velmora.copyFloats(data, c * cycle, period) end
  period:delete()
  return data, M.loopPoints(data, cycle, cycle, cycle * (cycles - 1)), 69 + 12 * math.log(rate / cycle / 440, 2)
end

return M
