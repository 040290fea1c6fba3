-- velmora.openSound writes blocks as they come, velmora.copyFloats moves
-- blocks between FloatArrays; both refuse what does not fit.
local t = require("testing")

-- A stereo block: left counts up, right counts down.
local block = FloatArray.new(2 * 100)
for i = 0, 99 do block:set(2 * i, i / 100); block:set(2 * i + 1, -i / 100) end

local path = t.scratch("blocks.wav")
local out = velmora.openSound(path, {rate = 44100, channels = 2, format = "float", total = 250, summary = false})
out:write(block)
out:write(block, 100)
out:write(block, 50)
out:write(block, 0)
t.eq(out:frames(), 250, "frames written")
out:close()
out:close()
t.fails("the sound file is closed", out.write, out, block)
local back, channels, rate = velmora.readSound(path)
t.truthy(channels == 2 and rate == 44100 and #back == 500, "file shape")
for i, want in pairs({[0] = 0, [1] = 0, [199] = -0.99, [200] = 0, [499] = -0.49}) do
  t.eq(back:get(i), t.f32(want), "sample " .. i)
end

-- A writer the script drops still leaves a complete file.
do
  local dropped = velmora.openSound(t.scratch("dropped.wav"), {channels = 1, summary = false})
  dropped:write(FloatArray.from({0.5, 0.25}))
end
collectgarbage()
local kept = velmora.readSound(t.scratch("dropped.wav"))
t.truthy(#kept == 2 and kept:get(1) == 0.25, "dropped writer's file")

-- Nothing is at the path until the file is complete.
local pendingPath = t.scratch("pending.wav")
os.remove(pendingPath)
local pending = velmora.openSound(pendingPath, {channels = 2, summary = false})
pending:write(block)
t.truthy(io.open(pendingPath) == nil, "nothing at the path before close")
pending:close()
t.eq(#velmora.readSound(pendingPath), 200, "the file once closed")

-- A total past 4 GiB makes the file RF64 while it is written; ending
-- short it is a plain WAV again (with the RF64 header's room kept as a
-- JUNK chunk), without a time stamp.
local longPath = t.scratch("long.wav")
local long = velmora.openSound(longPath, {channels = 2, total = 1 << 30, summary = false})
long:write(block)
long:close()
local f = assert(io.open(longPath, "rb"))
local bytes = f:read("a")
f:close()
t.truthy(bytes:sub(1, 4) == "RIFF" and bytes:sub(13, 16) == "JUNK", "header of a long file that ended short")
t.truthy(not bytes:find("PEAK", 1, true), "no time stamp")
t.eq(#velmora.readSound(longPath), 200, "its samples")

-- {options, error}
local bad = {
  {{rat = 48000}, "velmora.openSound: unknown option 'rat' (known: rate, channels, format, progress, total, summary)"},
  {{[1] = 2}, "unknown option 'number'"},
  {{rate = 0}, "option 'rate' must be a whole number in 1..2147483647"},
  {{channels = 1.5}, "option 'channels' must be a whole number in 1..1024"},
  {{format = "mp3"}, "format 'mp3' is none of \"float\", \"pcm16\", \"pcm24\""},
  {{progress = "yes"}, "option 'progress' must be true or false, not string"},
  {{total = -1}, "option 'total' must be a whole number"},
}
for _, c in ipairs(bad) do t.fails(c[2], velmora.openSound, t.scratch("bad.wav"), c[1]) end
t.fails("cannot tell the sound format of 'take.mp3'", velmora.openSound, "take.mp3")
t.fails("bad argument #1 to 'openSound' (string expected, got no value)", velmora.openSound)

local mono = velmora.openSound(t.scratch("mono.wav"), {channels = 3, summary = false})
t.fails("bad argument #2 to 'write' (a frame count in 0..66 expected)", mono.write, mono, block, 67)
t.fails("200 samples do not make whole frames of 3 channels", mono.write, mono, block)
t.fails("bad argument #1 to 'write' (FloatArray expected, got IntArray)", mono.write, mono, IntArray.new(3))
mono:close()

-- copyFloats: {dst start, src start, count, what lands in a 6-element array}
local src = FloatArray.from({1, 2, 3, 4})
local copies = {
  {0, nil, nil, {1, 2, 3, 4, 0, 0}}, {2, nil, nil, {0, 0, 1, 2, 3, 4}},
  {1, 2, nil, {0, 3, 4, 0, 0, 0}}, {5, 3, 1, {0, 0, 0, 0, 0, 4}}, {6, 4, 0, {0, 0, 0, 0, 0, 0}},
}
for _, c in ipairs(copies) do
  local dst = FloatArray.new(6)
  local n = velmora.copyFloats(dst, c[1], src, c[2], c[3])
  local got = {}
  for i = 0, 5 do got[#got + 1] = dst:get(i) end
  t.eq(table.concat(got, " "), table.concat(c[4], ".0 ") .. ".0", "copy to " .. c[1])
  t.eq(n, c[3] or #src - (c[2] or 0), "count of copy to " .. c[1])
end
-- Overlapping ranges of one array.
local same = FloatArray.from({1, 2, 3, 4, 5})
velmora.copyFloats(same, 1, same, 0, 4)
t.eq(same:get(4), 4.0, "overlapping copy")
t.eq(same:get(1), 1.0, "overlapping copy start")

local dst = FloatArray.new(6)
t.fails("4 elements from 0 of 4 do not fit at 3 of 6", velmora.copyFloats, dst, 3, src)
t.fails("2 elements from 3 of 4 do not fit", velmora.copyFloats, dst, 0, src, 3, 2)
t.fails("start 5 is past the end of a FloatArray of 4", velmora.copyFloats, dst, 0, src, 5)
t.fails("bad argument #2 to 'copyFloats' (a whole number >= 0 expected)", velmora.copyFloats, dst, -1, src)
t.fails("bad argument #2 to 'copyFloats' (a start index expected)", velmora.copyFloats, dst, nil, src)
t.fails("bad argument #3 to 'copyFloats' (FloatArray expected, got IntArray)", velmora.copyFloats, dst, 0, IntArray.new(2))
