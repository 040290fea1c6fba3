-- velmora.buildBank: plain instrument data to banks. The windowed bank's
-- zones pick notes by key and velocity, the open bank's take every note;
-- a description it cannot build is refused with the field named and
-- leaves no object behind.
local t = require("testing")

local frames = FloatArray.from({0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5})
local function describe(zone, sample)
  local z = {sample = 1, keys = {60, 64}, velocity = {1, 80}, root = 60}
  for k, v in pairs(zone or {}) do z[k] = v end
  return {name = "test", open = true, samples = {sample or {data = frames, rate = 8000}}, zones = {z}}
end

local bank, open = velmora.buildBank(describe({loop = {start = 0, ["end"] = 8}, group = 1}))
t.eq(bank:getNumSamples(), 1, "one zone")
t.eq(open:getNumSamples(), 1, "one zone in the open bank")
local zone, free = bank:getSampleByIdx(0), open:getSampleByIdx(0)
-- Keys and velocities admit exactly the window's whole numbers.
local keys, vels = zone:getKeyRange(), zone:getVelRange()
t.truthy(keys:getLo() > 59 and keys:getLo() <= 60 and keys:getHi() >= 64 and keys:getHi() < 65, "key window")
t.truthy(vels:getLo() * 127 > 0 and vels:getHi() * 127 < 81 and vels:getHi() * 127 >= 80, "velocity window")
t.eq(free:getKeyRange(), nil, "the open bank's zone has no key window")
t.eq(free:getVelRange(), nil, "nor a velocity window")
-- Both show the same frames.
t.eq(zone:getWaveform():getSampleData():get(2), 1, "frames")
t.eq(free:getWaveform():getSampleData():get(2), 1, "the same frames")
t.eq(bank:getNumMutexGroups(), 1, "the choke group")
bank:delete()
open:delete()

local before = velmora.objectCount()
local cases = {
  {{keys = {64, 60}}, "zone 1: keys must be {low, high} with low not above high"},
  {{velocity = {0, 200}}, "zone 1: velocity must be {low, high} of whole MIDI numbers 0..127"},
  {{sample = 2}, "zone 1: sample must be a whole number 1..1"},
  {{root = "c"}, "zone 1: root must be a number"},
  {{gain = 0 / 0}, "zone 1: gain must be a finite number"},
  {{loop = {start = 0, ["end"] = 1.5}}, "zone 1, loop: end must be a whole number"},
  {{loop = 3}, "zone 1: loop must be a table"},
  {nil, "sample 1: data must be a FloatArray", {data = {1, 2}}},
  {nil, "sample 1: the data makes no whole frames", {data = FloatArray.from({1, 2, 3}), channels = 2}},
  {nil, "sample 1: channels must be a whole number 1..2", {data = frames, channels = 3}},
  {nil, "sample 1: rate must be Hz of at least 1", {data = frames, rate = 0}},
}
for i, c in ipairs(cases) do
  t.fails(c[2], velmora.buildBank, describe(c[1], c[3]))
  t.eq(velmora.objectCount(), before, "case " .. i .. " leaves nothing behind")
end
t.fails("bad argument #1 to 'buildBank'", velmora.buildBank, "piano")
t.fails("the instrument: zones must be a list of tables", velmora.buildBank, {samples = {}})
