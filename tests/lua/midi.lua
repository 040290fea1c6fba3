-- velmora.readMidi: every kind of event with its fields, the tempo map and
-- the file's facts; unreadable files raise the reader's message.
local t = require("testing")
local dir = arg[1]

local function be(v, n)
  local s = {}
  for i = n - 1, 0, -1 do s[#s + 1] = string.char((v >> (8 * i)) & 0xFF) end
  return table.concat(s)
end
local function track(body) return "MTrk" .. be(#body, 4) .. body end
local function write(name, bytes)
  local path = dir .. "/" .. name
  local f = assert(io.open(path, "wb"))
  f:write(bytes)
  f:close()
  return path
end

-- 96 ticks per quarter; the conductor doubles the tempo's length at tick 96.
local conductor = track("\0\xFF\x51\3" .. be(500000, 3) .. "\0\xFF\x58\4\6\3\24\8" ..
                        "\x60\xFF\x51\3" .. be(1000000, 3) .. "\0\xFF\x2F\0")
local music = track("\0\x91\60\100" .. "\x30\60\0" .. "\x30\x81\64\10" .. "\0\xB9\7\90" .. "\0\xC2\40" ..
                    "\0\xE0\0\0" .. "\x60\xA1\60\5" .. "\0\xD1\70" .. "\0\xFF\x2F\0")
local path = write("midi_read.mid", "MThd" .. be(6, 4) .. be(1, 2) .. be(2, 2) .. be(96, 2) .. conductor .. music)

local song = velmora.readMidi(path)
t.eq(song.format, 1, "format")
t.eq(song.tracks, 2, "tracks")
t.eq(song.ticksPerQuarter, 96, "division")
t.eq(song.duration, 1.5, "duration")
t.eq(#song.tempos, 2, "tempo changes")
t.eq(song.tempos[2].bpm, 60.0, "second tempo")
t.eq(song.tempos[2].time, 0.5, "second tempo time")
t.eq(song.timeSignatures[1].numerator, 6, "time signature")
t.eq(song.timeSignatures[1].denominator, 8, "time signature denominator")

local expected = {
  {time = 0.0, channel = 2, type = "noteOn", note = 60, velocity = 100},
  {time = 0.25, channel = 2, type = "noteOff", note = 60, velocity = 0},  -- running status, velocity 0
  {time = 0.5, channel = 2, type = "noteOff", note = 64, velocity = 10},
  {time = 0.5, channel = 10, type = "control", controller = 7, value = 90},
  {time = 0.5, channel = 3, type = "program", program = 40},
  {time = 0.5, channel = 1, type = "pitchBend", bend = -8192},
  {time = 1.5, channel = 2, type = "polyPressure", note = 60, pressure = 5},
  {time = 1.5, channel = 2, type = "channelPressure", pressure = 70},
}
t.eq(#song, #expected, "events")
for i, e in ipairs(expected) do
  for k, v in pairs(e) do t.eq(song[i][k], v, "event " .. i .. " " .. k) end
  t.eq(song[i].track, 2, "event " .. i .. " track")
end

t.fails("not a MIDI file (no MThd header)", velmora.readMidi, write("midi_text.mid", "just text, no MIDI"))
t.fails("past the end of the file", velmora.readMidi, write("midi_cut.mid", ("MThd" .. be(6, 4) .. be(0, 2) .. be(1, 2) .. be(96, 2) .. music):sub(1, 30)))
t.fails("bad argument #1 to 'readMidi' (string expected, got number)", velmora.readMidi, 3)
