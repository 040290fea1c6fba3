-- Frequency tables and sound files: write, read back, compare.
local t = require("testing")

local ft = velmora.freqTable()
t.eq(velmora.className(ft), "FloatArray", "freqTable class")
t.eq(#ft, 128, "freqTable size")
for note, hz in pairs({[69] = 440.0, [81] = 880.0, [57] = 220.0, [0] = 8.17579891564371, [127] = 12543.8539514160}) do
  t.eq(ft:get(note), t.f32(hz), "note " .. note)
end
t.eq(velmora.freqTable(432):get(69), 432.0, "a4 = 432")
t.eq(velmora.freqTable(432):get(57), 216.0, "an octave below")
t.fails("bad argument #1 to 'freqTable' (number expected, got string)", velmora.freqTable, "440")

-- Two channels, values a 24-bit encoding holds exactly and some it rounds.
local frames = 1000
local samples = {}
for i = 0, frames - 1 do
  samples[2 * i + 1] = math.sin(i * 0.05) * 0.9
  samples[2 * i + 2] = (i % 64) / 64 - 0.5
end
local data = FloatArray.from(samples)

local function compare(a, b, tolerance, what)
  t.eq(#a, #b, what .. " length")
  for i = 0, #a - 1 do
    local d = math.abs(a:get(i) - b:get(i))
    if d > tolerance then error(string.format("%s: sample %d differs by %g", what, i, d)) end
  end
end

-- {file, encoding, tolerance}
local files = {
  {"round_trip_float.wav", nil, 0}, {"round_trip_pcm24.wav", "pcm24", 2 ^ -23}, {"round_trip.flac", nil, 2 ^ -23},
  {"round_trip.aiff", nil, 0}, {"round_trip_pcm16.aiff", "pcm16", 2 ^ -15},
}
for _, f in ipairs(files) do
  local path = t.scratch(f[1])
  t.eq(velmora.saveSound(path, data, 2, 48000, f[2]), frames, f[1] .. " frames written")
  local back, channels, rate = velmora.readSound(path)
  t.eq(channels, 2, f[1] .. " channels")
  t.eq(rate, 48000, f[1] .. " sample rate")
  compare(back, data, f[3], f[1])
end

-- A mono file of one frame, and an empty one.
local one = t.scratch("one.wav")
velmora.saveSound(one, FloatArray.from({0.25}), 1, 8000)
local back, channels, rate = velmora.readSound(one)
t.truthy(#back == 1 and back:get(0) == 0.25 and channels == 1 and rate == 8000, "one frame")
velmora.saveSound(t.scratch("empty.wav"), FloatArray.new(0), 1, 44100)
t.eq(#velmora.readSound(t.scratch("empty.wav")), 0, "no frames")

-- Errors name the path and the reason.
local missing = t.scratch("no_such_file.wav")
local err = t.fails("velmora.readSound: cannot read '" .. missing .. "': ", velmora.readSound, missing)
t.truthy(err:find("No such file", 1, true), "reason in " .. err)
local notSound = t.scratch("not_sound.wav")
local f = assert(io.open(notSound, "w"))
f:write("this is not a sound file\n")
f:close()
t.fails("velmora.readSound: cannot read '" .. notSound .. "': ", velmora.readSound, notSound)
t.fails("velmora.saveSound: cannot tell the sound format of 'x.mp3' (use .wav, .flac, .ogg or .aiff)",
        velmora.saveSound, "x.mp3", data, 2, 48000)
t.fails("velmora.saveSound: 2000 samples do not make whole frames of 3 channels", velmora.saveSound,
        t.scratch("odd.wav"), data, 3, 48000)
t.fails("bad argument #3 to 'saveSound' (0 is outside 1..1024)", velmora.saveSound, t.scratch("x.wav"), data, 0, 48000)
t.fails("bad argument #4 to 'saveSound' (-1 is outside 1..2147483647)", velmora.saveSound, t.scratch("x.wav"), data,
        2, -1)
t.fails("bad argument #2 to 'saveSound' (FloatArray expected, got IntArray)", velmora.saveSound,
        t.scratch("x.wav"), IntArray.new(2), 2, 48000)
t.fails("bad argument #5 to 'saveSound' (\"float\", \"pcm16\" or \"pcm24\" expected)", velmora.saveSound,
        t.scratch("x.wav"), data, 2, 48000, "mp3")
t.fails("velmora.saveSound: '" .. t.scratch("float.flac") .. "': FLAC holds 16- or 24-bit samples, not float", velmora.saveSound,
        t.scratch("float.flac"), data, 2, 48000, "float")
t.fails("velmora.saveSound: cannot write '/nonexistent/dir/x.wav': ", velmora.saveSound, "/nonexistent/dir/x.wav",
        data, 2, 48000)

-- loadSound fills a new StWaveform the script owns: channels, sample rate
-- and frames from the file, the base frequency at its default.
local mono = FloatArray.from({0.25})
-- {file, channels, sample rate, data, tolerance}
local loads = {
  {"round_trip_float.wav", 2, 48000, data, 0}, {"round_trip_pcm24.wav", 2, 48000, data, 2 ^ -23},
  {"round_trip.flac", 2, 48000, data, 2 ^ -23}, {"round_trip.aiff", 2, 48000, data, 0},
  {"one.wav", 1, 8000, mono, 0}, {"empty.wav", 1, 44100, FloatArray.new(0), 0},
}
local objects = velmora.objectCount()
for _, c in ipairs(loads) do
  local name = c[1]
  local w = velmora.loadSound(t.scratch(name))
  t.eq(velmora.className(w), "StWaveform", name .. " class")
  t.eq(velmora.objectCount(), objects + 1, name .. " one new object")
  t.eq(w:getNumChannels(), c[2], name .. " channels")
  t.eq(w:getSampleRate(), c[3] + 0.0, name .. " sample rate")
  t.eq(w:getNumSamples(), #c[4] // c[2], name .. " frames")
  t.eq(w:getBaseFrequency(), 440.0, name .. " base frequency left at its default")
  compare(w:getSampleData(), c[4], c[5], name .. " data")
  w:delete()
  t.eq(velmora.objectCount(), objects, name .. " deleted with the script's delete")
end
local err = t.fails("velmora.loadSound: cannot read '" .. missing .. "': ", velmora.loadSound, missing)
t.truthy(err:find("No such file", 1, true), "reason in " .. err)
t.fails("velmora.loadSound: cannot read '" .. notSound .. "': ", velmora.loadSound, notSound)
t.fails("bad argument #1 to 'loadSound' (string expected, got number)", velmora.loadSound, 42)
t.eq(velmora.objectCount(), objects, "a failed load leaves no waveform behind")

-- A path with a NUL byte names no file: refused, nothing opened or written.
os.remove(t.scratch("nul.wav"))
local nulPaths = {
  {"readSound", velmora.readSound, one .. "\0.junk"}, {"loadSound", velmora.loadSound, one .. "\0"},
  {"saveSound", velmora.saveSound, t.scratch("nul.wav\0.flac"), data, 2, 48000},
  {"openSound", velmora.openSound, t.scratch("nul.wav\0.flac")},
}
for _, c in ipairs(nulPaths) do
  t.fails("velmora." .. c[1] .. ": the path contains a NUL byte", c[2], table.unpack(c, 3))
end
t.eq(io.open(t.scratch("nul.wav")), nil, "nothing written under the part before the NUL")

-- Headers: the storage follows what the header claims, and a claim beyond
-- the limits is refused before anything is read.
local function peakResident()
  local f = assert(io.open("/proc/self/status"))
  local kb = f:read("a"):match("VmHWM:%s*(%d+) kB")
  f:close()
  return tonumber(kb) * 1024
end
local function writeFile(name, bytes)
  local path = t.scratch(name)
  local out = assert(io.open(path, "wb"))
  out:write(bytes)
  out:close()
  return path
end
-- 16-bit PCM: 1000 channels, one frame, about 2 KB.
local wide = writeFile("wide.wav", "RIFF" .. string.pack("<I4", 36 + 2000) .. "WAVEfmt " ..
  string.pack("<I4I2I2I4I4I2I2", 16, 1, 1000, 8000, 8000 * 2000, 2000, 16) .. "data" .. string.pack("<I4", 2000) ..
  string.rep(string.pack("<i2", 16384), 1000))
local peak = peakResident()
local samples, channels = velmora.readSound(wide)
t.truthy(#samples == 1000 and channels == 1000 and samples:get(999) == 0.5, "one frame of 1000 channels")
t.truthy(peakResident() - peak < 32 * 1024 * 1024, "read into storage for one frame")
-- A FLAC whose stream header promises 2^36 - 1 frames more than it holds.
local short = t.scratch("short.flac")
velmora.saveSound(short, FloatArray.from({0.5, -0.5}), 1, 8000)
local bytes = assert(io.open(short, "rb")):read("a")
local claims = writeFile("claims.flac", bytes:sub(1, 21) .. string.char(bytes:byte(22) | 0x0f) ..
  "\255\255\255\255" .. bytes:sub(27))
for _, f in ipairs({velmora.readSound, velmora.loadSound}) do
  t.fails("'" .. claims .. "' is too long (more than 268435456 samples)", f, claims)
end
