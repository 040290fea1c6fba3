-- Objects passed to module objects are lent to them: deleting one drops
-- the script's handle, and the object lives on until every module object it
-- was passed to is gone (or the script ends).
local t = require("testing")
local count = velmora.objectCount

local function dcZone(frames)
  local w = StWaveform.new()
  w:alloc(1, frames)
  w:getSampleData():fill(1.0)
  w:setSampleRate(48000)
  local z = StSample.new()
  z:setWaveform(w)
  z:setLen(frames)
  z:setVolume(1.0)
  return z, w
end

-- A table lent to a player: the handle dies, the notes go on.
local p = StSamplePlayer.new()
p:allocVoices(2)
local ft = velmora.freqTable()
p:setDefaultFreqTable(ft)
local z, w = dcZone(48000)
local key = p:startSample(z, nil, 69, 1.0, 0, 1, 0, 0)
p:initStartedVoicesByKey(key)
ft:delete()
t.fails("object has been deleted", ft.get, ft, 0)
local buf = FloatArray.new(512)
p:render(buf)
t.truthy(buf:get(400) > 0.2, "the note plays on the lent table")
local still = p:getDefaultFreqTable()
t.eq(#still, 128, "the player still has its table")
t.fails("cannot delete an object the script does not own", still.delete, still)

-- The waveform too: a zone that links it keeps it.
local wCount = count()
w:delete()
t.eq(count(), wCount, "a lent waveform stays alive")
buf:fill(0)
p:render(buf)
t.truthy(buf:get(400) > 0.2, "the zone still plays its waveform")

-- The last borrower gone, the lent objects go with it.
p:delete()
t.eq(tostring(still), "FloatArray (deleted)", "table freed with the player")
local zCount = count()
z:delete()
t.eq(count(), zCount - 2, "the zone and the waveform it held")

-- An object never passed to a module object goes at once.
local loose = velmora.freqTable()
local ref = loose
loose:delete()
t.eq(tostring(ref), "FloatArray (deleted)", "not lent: deleted at once")

-- Lent to two objects: freed when both are gone.
local shared = FloatArray.new(8)
local lfo1, lfo2 = StLFO.new(), StLFO.new()
lfo1:setWaveform(shared)
lfo2:setWaveform(shared)
shared:delete()
local view = lfo1:getWaveform()
lfo1:delete()
t.eq(#view, 8, "one borrower is left")
lfo2:delete()
t.eq(tostring(view), "FloatArray (deleted)", "freed with the last borrower")

-- A bank that takes zones over lends nothing to the script's boxes' fate:
-- the zone goes with the bank, and what the zone borrowed goes after it.
local bank = StSampleBank.new()
local bz, bw = dcZone(100)
bank:addSample(velmora.give(bz))
bw:delete()
local before = count()
bank:delete()
t.eq(count(), before - 3, "bank, zone and the waveform lent to the zone")

-- A host object that module objects use stays the script's: handed over,
-- its new owner (a box, an envelope's meta data) would free it under them.
-- Neither order is accepted.
local user = StSamplePlayer.new()
local used = velmora.freqTable()
user:setDefaultFreqTable(used)
for _, f in ipairs({velmora.give, function(o) return velmora.box(o, true) end}) do
  t.fails("cannot hand over an object that module objects use", f, used)
end
local stage = StEnvelope.new()
local given = velmora.freqTable()
stage:setMetaData(velmora.give(given))
-- {method, object}
local users = {{user.setDefaultFreqTable, user}, {StLFO.setWaveform, StLFO.new()}}
for _, u in ipairs(users) do
  t.fails("bad argument #1 to '", u[1], u[2], given)
  t.fails("(the script handed this object over; its owner may free it)", u[1], u[2], given)
end
t.truthy(user:getDefaultFreqTable() == used, "the player keeps its table")
stage:delete()
t.eq(tostring(given), "FloatArray (deleted)", "freed with its owner, used by nobody")
local buf = FloatArray.new(64)
user:render(buf)

-- Lent objects left at the end of the script are freed with it (the leak
-- checker of the sanitizer build watches this).
local keeper = StSamplePlayer.new()
local leftover = velmora.freqTable()
keeper:setDefaultFreqTable(leftover)
leftover:delete()
