-- Links a script sets between zones, groups and banks of different banks:
-- deleting one end leaves the other side walkable, playable and deletable.
-- The sanitizer build fails on any read of what is gone.
local t = require("testing")
local count = velmora.objectCount
local start = count()

local RATE = 48000
local w = StWaveform.new()
w:alloc(1, RATE)
w:getSampleData():fill(1.0)
w:setSampleRate(RATE)

local function zone()
  local z = StSample.new()
  z:setWaveform(w)
  z:setLen(RATE)
  z:setVolume(1.0)
  return z
end

local player = StSamplePlayer.new()
player:allocVoices(8)
player:setDefaultFreqTable(velmora.freqTable())
local buf = FloatArray.new(2 * 256)
local function play(z, key)
  player:initStartedVoicesByKey(player:startSample(z, nil, key, 1.0, 0, 1, 0, 0))
  buf:fill(0)
  player:render(buf)
  return buf:get(2 * 255)
end

-- Another bank's zone linked into a list goes with its own bank.
local drums, keys = StSampleBank.new(), StSampleBank.new()
local kick, piano = zone(), zone()
drums:addSample(velmora.give(kick))
keys:addSample(velmora.give(piano))
piano:setNext(kick)
t.eq(keys:getSampleByIdx(1), kick, "the linked zone is walked")
drums:delete()
t.eq(piano:getNext(), nil, "the link to the deleted zone is gone")
t.eq(keys:getSampleByIdx(1), nil, "the walk ends at the remaining zone")
t.eq(keys:getNumSamples(), 1, "the bank's own count")

-- A zone outside any bank names a group of a bank that goes, in either way.
for _, way in ipairs({"bank", "group"}) do
  local owner = StSampleBank.new()
  local group = StSampleMutexGroup.new()
  owner:addMutexGroup(velmora.give(group))
  local loose = zone()
  loose:setMutexGroup(group)
  if way == "bank" then owner:delete() else owner:removeMutexGroup(group) end
  t.eq(loose:getMutexGroup(), nil, way .. ": the zone no longer names the group")
  t.truthy(play(loose, 60) > 0, way .. ": the zone plays")
  player:resetVoices()
  if way == "group" then owner:delete() end
  loose:delete()
end

-- A zone cut out of its bank's list still goes with the bank; its note stops.
local strings = StSampleBank.new()
strings:setTranspose(12)
local violin, viola = zone(), zone()
strings:addSample(velmora.give(violin))
strings:addSample(velmora.give(viola))
violin:setNext(nil)
t.truthy(play(viola, 69) > 0, "the cut-out zone plays")
strings:delete()
t.fails("object has been deleted", viola.getNext, viola)
t.eq(player:getNumActiveVoices(), 0, "its voice stopped")
buf:fill(0)
player:render(buf)

-- So does a group cut out of its bank's list.
local hats = StSampleBank.new()
local open, closed = StSampleMutexGroup.new(), StSampleMutexGroup.new()
hats:addMutexGroup(velmora.give(open))
hats:addMutexGroup(velmora.give(closed))
open:setNext(nil)
t.eq(hats:getNumMutexGroups(), 1, "the cut-out group is off the list")
hats:delete()
t.fails("object has been deleted", velmora.className, closed)

player:delete()
keys:delete()
w:delete()
t.eq(count(), start, "nothing left")
