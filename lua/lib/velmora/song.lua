-- velmora.song: a score of notes and control changes on named instruments,
-- rendered to a sound file.
--
--   local song = require "velmora.song"
--   local s = song.new{tempo = 100}          -- times in beats; without a tempo, seconds
--   s:add("piano", piano)                    -- an instrument from velmora.instrument
--   s:chord("piano", 0, {60, 64, 67}, 4, 90) -- at beat 0, three keys, 4 beats, velocity 90
--   s:control("piano", 2, "bend", 1)         -- a semitone up from beat 2
--   s:render("chord.wav")
--
-- Every instrument plays on a channel of its own of the synth that
-- `velmora render` and `velmora play` play through (velmora.newSynth): the
-- instrument's bank picks the zones of each note, and the same instrument
-- and notes sound the same there and here. Events take effect on their
-- frame; ramps move once a block (128 frames by default). While it renders,
-- a progress line shows on a terminal; at the end the level summary prints.
-- VELMORA_SECONDS in the environment cuts renders short (for quick runs).
local errors = require "velmora.errors"
local instrument = require "velmora.instrument"

local fail = errors.fail
local M = {}

local Song = {}
Song.__index = Song

local SONG_FIELDS = {tempo = true, rate = true, block = true}
local ADD_FIELDS = {volume = true, pan = true, reverb = true, chorus = true}
local NOTE_FIELDS = {pan = true}
local RENDER_FIELDS = {format = true, progress = true, summary = true, tail = true, length = true, reverb = true,
                       chorus = true}

local function names(set)
  local list = {}
  for k in pairs(set) do list[#list + 1] = k end
  table.sort(list)
  return table.concat(list, ", ")
end

-- Options table of a call: unknown fields are refused.
local function options(t, known, what)
  if t == nil then return {} end
  if type(t) ~= "table" then fail("%s: options must be a table, not %s", what, type(t)) end
  for k in pairs(t) do
    if not known[k] then fail("%s: unknown option '%s' (known: %s)", what, tostring(k), names(known)) end
  end
  return t
end

function M.new(desc)
  desc = desc or {}
  if type(desc) ~= "table" then fail("song.new: expected a table {tempo=, rate=, block=}, got %s", type(desc)) end
  for k in pairs(desc) do
    if not SONG_FIELDS[k] then fail("song.new: unknown field '%s' (known: %s)", tostring(k), names(SONG_FIELDS)) end
  end
  local tempo, rate, block = desc.tempo, desc.rate or 48000, desc.block or 128
  if tempo ~= nil and (type(tempo) ~= "number" or not (tempo >= 1 and tempo <= 1000)) then
    fail("song.new: tempo must be beats per minute in 1..1000, not %s", tostring(tempo))
  end
  if type(rate) ~= "number" or rate < 8000 or rate > 384000 or rate % 1 ~= 0 then
    fail("song.new: rate must be a whole number of Hz in 8000..384000, not %s", tostring(rate))
  end
  if type(block) ~= "number" or block < 16 or block > 8192 or block % 1 ~= 0 then
    fail("song.new: block must be a whole number of frames in 16..8192, not %s", tostring(block))
  end
  return setmetatable({
    tempo = tempo, rate = rate, block = block,
    tracks = {}, order = {}, events = {}, ramps = {}, serial = 0, lastFrame = 0,
  }, Song)
end

-- Seconds of a score time (beats when the song has a tempo).
function Song:seconds(t) return self.tempo and t * 60 / self.tempo or t end

function Song:frameOf(t) return math.floor(self:seconds(t) * self.rate + 0.5) end

function Song:schedule(frame, run)
  -- During the render nothing goes before the event that is running: a
  -- callback's note in the past plays now.
  if self.now and frame < self.now then frame = self.now end
  self.serial = self.serial + 1
  local e = {frame = frame, serial = self.serial, run = run}
  local events = self.events
  -- Kept in time order; equal times keep the order they came in.
  local i = #events
  while i > 0 and events[i].frame > frame do i = i - 1 end
  table.insert(events, i + 1, e)
  if frame > self.lastFrame then self.lastFrame = frame end
end

local function timeAt(song, t, what)
  if type(t) ~= "number" or t ~= t or t < 0 then
    fail("%s: time must be a number >= 0, not %s", what, tostring(t))
  end
  return song:frameOf(t)
end

local function trackOf(song, name, what)
  local track = song.tracks[name]
  if track == nil then
    fail("%s: no instrument named '%s' in this song (add it with song:add)", what, tostring(name))
  end
  return track
end

-- Adds an instrument under a name, on a channel of its own.
-- options: volume (dB), pan (-1..1), reverb and chorus (how much it sends
-- to them, 0..1 as MIDI's CC91 and CC93 0..127; default 0).
function Song:add(name, inst, opts)
  if type(name) ~= "string" then fail("song:add: the name must be a string, not %s", type(name)) end
  if self.tracks[name] then fail("song:add: there is already an instrument named '%s'", name) end
  if type(inst) ~= "table" or inst.bank == nil then
    fail("song:add: '%s' must be an instrument from velmora.instrument, not %s", name, type(inst))
  end
  opts = options(opts, ADD_FIELDS, "song:add")
  local volume, pan = opts.volume or 0, opts.pan or 0
  if type(volume) ~= "number" or volume > 40 then fail("song:add: volume must be dB up to 40, not %s", tostring(volume)) end
  if type(pan) ~= "number" or pan < -1 or pan > 1 then fail("song:add: pan must be in -1..1, not %s", tostring(pan)) end
  local sends = {}
  for _, effect in ipairs({"reverb", "chorus"}) do
    local depth = opts[effect] or 0
    if type(depth) ~= "number" or not (depth >= 0 and depth <= 1) then
      fail("song:add: %s must be a send of 0..1, not %s", effect, tostring(depth))
    end
    sends[effect] = depth
  end
  local track = {name = name, instrument = inst, volume = volume, pan = pan, sends = sends}
  self.tracks[name] = track
  self.order[#self.order + 1] = track
  return track
end

local Note = {}
Note.__index = Note

-- A note: key (MIDI 0..127) at a time, for a length, at a velocity (1..127).
-- Returns a handle that control() and ramp() accept to change only it.
function Song:noteOf(name, at, key, length, velocity, opts)
  local track = trackOf(self, name, "song:note")
  local start = timeAt(self, at, "song:note")
  if type(key) ~= "number" or key < 0 or key > 127 or key % 1 ~= 0 then
    fail("song:note: key %s is out of range (MIDI 0..127)", tostring(key))
  end
  if type(length) ~= "number" or not (length > 0) then fail("song:note: length must be a number > 0, not %s", tostring(length)) end
  velocity = velocity or 100
  if type(velocity) ~= "number" or not (velocity >= 1 and velocity <= 127) then
    fail("song:note: velocity %s is out of range (MIDI 1..127)", tostring(velocity))
  end
  -- A MIDI velocity: a fraction goes to the nearest whole one.
  velocity = math.floor(velocity + 0.5)
  opts = options(opts, NOTE_FIELDS, "song:note")
  local pan = opts.pan or 0
  if type(pan) ~= "number" or pan < -1 or pan > 1 then fail("song:note: pan must be in -1..1, not %s", tostring(pan)) end
  local zones = track.instrument:zonesFor(key, velocity)
  if #zones == 0 then
    fail("song:note: instrument '%s' has no zone for key %d at velocity %s", track.instrument.name, key, tostring(velocity))
  end
  local n = setmetatable({track = track, key = key, velocity = velocity, pan = pan, zones = zones}, Note)
  local stop = math.max(self:frameOf(at + length), start + 1)
  -- A callback's note for a time already past starts now, as long as written.
  if self.now and start < self.now then start, stop = self.now, stop + self.now - start end
  self:schedule(start, function() self:startNote(n) end)
  self:schedule(stop, function() self:stopNote(n) end)
  return n
end

-- Several keys at once; returns their handles.
function Song:chord(name, at, keys, length, velocity, opts)
  if type(keys) ~= "table" or #keys == 0 then fail("song:chord: keys must be a list of MIDI keys") end
  local notes = {}
  for i, key in ipairs(keys) do
    notes[i] = Song.noteOf(self, name, at, key, length, velocity, opts)
  end
  return notes
end

-- As on a MIDI channel, a key struck again ends the note it held: the
-- earlier note's own end and controls no longer reach the later one.
function Song:startNote(n)
  local track = n.track
  track.synth:noteOn(track.channel, n.key, n.velocity, n.pan)
  track.held[n.key] = n
end

function Song:stopNote(n)
  local track = n.track
  if track.held[n.key] ~= n then return end
  track.synth:noteOff(track.channel, n.key)
  track.held[n.key] = nil
end

-- Controls: the synth's value each sets (on the instrument's channel or
-- on one held note), how a score value becomes the synth's, its unit.
local CONTROLS = {
  volume = {instrument.gainOf, "dB"},
  pan = {nil, "-1..1"},
  bend = {nil, "semitones"},
  vibrato = {nil, "depth factor"},
}

local function apply(target, control, value)
  local c = CONTROLS[control]
  if c[1] then value = c[1](value) end
  if getmetatable(target) == Note then
    local track = target.track
    if track.held[target.key] == target then track.synth:setNote(track.channel, target.key, control, value) end
  else
    target.synth:set(target.channel, control, value)
  end
end

local function controlTarget(song, target, control, value, what)
  if getmetatable(target) ~= Note then target = trackOf(song, target, what) end
  if CONTROLS[control] == nil then
    fail("%s: unknown control '%s' (known: %s)", what, tostring(control), names(CONTROLS))
  end
  if type(value) ~= "number" then
    fail("%s: the %s value must be a number (%s), not %s", what, control, CONTROLS[control][2],
                        type(value))
  end
  return target
end

-- A control change at a time: "volume" (dB), "pan", "bend" (semitones) or
-- "vibrato" (depth factor, 1 as built), on an instrument by name or on a
-- note handle.
function Song:control(target, at, control, value)
  target = controlTarget(self, target, control, value, "song:control")
  self:schedule(timeAt(self, at, "song:control"), function() apply(target, control, value) end)
end

-- A control moving in a straight line from one value to another between
-- two times, updated every block.
function Song:ramp(target, from, to, control, v0, v1)
  controlTarget(self, target, control, v1, "song:ramp")
  target = controlTarget(self, target, control, v0, "song:ramp")
  local f0, f1 = timeAt(self, from, "song:ramp"), timeAt(self, to, "song:ramp")
  if f1 <= f0 then fail("song:ramp: the end time must come after the start time") end
  self:schedule(f0, function()
    self.ramps[#self.ramps + 1] = {target = target, control = control, f0 = f0, f1 = f1, v0 = v0, v1 = v1}
    apply(target, control, v0)
  end)
  if f1 > self.lastFrame then self.lastFrame = f1 end
end

-- Runs f(song, seconds) at a time during the render: for changes a
-- control cannot make (sounds, zones, envelopes, more notes).
function Song:at(when, f)
  if type(f) ~= "function" then fail("song:at: expected a function, not %s", type(f)) end
  local frame = timeAt(self, when, "song:at")
  self:schedule(frame, function() f(self, frame / self.rate) end)
end

function Song:runRamps(frame)
  local still = {}
  for _, r in ipairs(self.ramps) do
    local t = math.min((frame - r.f0) / (r.f1 - r.f0), 1)
    apply(r.target, r.control, r.v0 + (r.v1 - r.v0) * t)
    if t < 1 then still[#still + 1] = r end
  end
  self.ramps = still
end

-- The level at which a centred note at full velocity plays its zone's
-- sound on each channel: the synth's, that of a note on a MIDI channel at
-- its default volume (CC7 100) in `velmora render` and `velmora play`, a
-- quarter times (100/127)^2, about -16 dB. A dense score has room.
M.level = 0.25 * (100 / 127) ^ 2

-- Voices per channel: as many as `velmora render` gives a channel, or the
-- most notes an instrument of the song may sound at once.
local VOICES = 32

-- Renders the song into a sound file (.wav, .flac, .aiff).
-- options: format ("float", "pcm16", "pcm24"), progress, summary (booleans),
-- tail (seconds after the last event, default 1.5), length (seconds in all),
-- reverb and chorus (false: off; true: on, the default; a number: on at
-- that output level, reverb 0..1 (0.9), chorus 0..10 (2), as in `velmora
-- render`; only instruments that send to them are heard in them).
-- Returns the number of frames written.
function Song:render(path, opts)
  if type(path) ~= "string" then fail("song:render: the path must be a string, not %s", type(path)) end
  opts = options(opts, RENDER_FIELDS, "song:render")
  if self.rendered then fail("song:render: this song has been rendered already") end
  local rate, block = self.rate, self.block
  local tail, length = opts.tail or 1.5, opts.length
  if type(tail) ~= "number" or not (tail >= 0) then fail("song:render: tail must be seconds >= 0, not %s", tostring(tail)) end
  if length ~= nil and (type(length) ~= "number" or not (length > 0)) then
    fail("song:render: length must be seconds > 0, not %s", tostring(length))
  end
  local effects = {}
  for effect, top in pairs({reverb = 1, chorus = 10}) do
    local v = opts[effect]
    if v ~= nil and type(v) ~= "boolean" and not (type(v) == "number" and v >= 0 and v <= top) then
      fail("song:render: %s must be true, false or a level of 0..%d, not %s", effect, top, tostring(v))
    end
    effects[effect] = v ~= false
    if type(v) == "number" then effects[effect .. "Level"] = v end
  end
  self.rendered = true
  local total = length and math.floor(length * rate) or self.lastFrame + math.floor(tail * rate)
  local limit = tonumber(os.getenv("VELMORA_SECONDS") or "")
  if limit then total = math.min(total, math.floor(limit * rate)) end
  local blocks = (total + block - 1) // block
  total = blocks * block

  local voices = VOICES
  for _, track in ipairs(self.order) do voices = math.max(voices, track.instrument.polyphony) end
  -- More than 16 instruments take more than one MIDI synth; the binder mixes them.
  local synth = velmora.newSynth{rate = rate, channels = math.max(#self.order, 1), polyphony = voices, block = block,
                                 reverb = effects.reverb, chorus = effects.chorus, reverbLevel = effects.reverbLevel,
                                 chorusLevel = effects.chorusLevel}
  for i, track in ipairs(self.order) do
    track.synth, track.channel, track.held = synth, i - 1, {}
    synth:setInstrument(track.channel, track.instrument)
    synth:setGain(track.channel, instrument.gainOf(track.volume))
    synth:set(track.channel, "pan", track.pan)
    synth:control(track.channel, 91, math.floor(track.sends.reverb * 127 + 0.5))
    synth:control(track.channel, 93, math.floor(track.sends.chorus * 127 + 0.5))
  end
  local out, buf
  local ok, err = pcall(function()
    out = velmora.openSound(path, {rate = rate, channels = 2, format = opts.format, progress = opts.progress,
                                   summary = opts.summary, total = total})
    buf = FloatArray.new(2 * block)
    local events, nextEvent, frame = self.events, 1, 0
    while frame < total do
      -- An event may schedule more (a callback's notes); they land after it.
      while events[nextEvent] and events[nextEvent].frame <= frame do
        local e = events[nextEvent]
        nextEvent = nextEvent + 1
        self.now = e.frame
        e.run()
      end
      if frame % block == 0 and #self.ramps > 0 then self:runRamps(frame) end
      -- Up to the next event or the next block, whichever comes first.
      local stop = (frame // block + 1) * block
      local e = events[nextEvent]
      if e and e.frame < stop then stop = e.frame end
      synth:render(buf, stop - frame)
      out:write(buf, stop - frame)
      frame = stop
    end
    out:close()
  end)
  synth:close()
  if buf then buf:delete() end
  for _, track in ipairs(self.order) do track.synth, track.channel, track.held = nil, nil, nil end
  if not ok then error(err, 0) end
  return total
end

-- The public functions report mistakes at the caller's line.
Song.note = Song.noteOf
for _, name in ipairs({"add", "note", "chord", "control", "ramp", "at", "render"}) do
  Song[name] = errors.public(Song[name])
end
M.new = errors.public(M.new)

return M
