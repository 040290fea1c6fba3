-- Zone and group lists a script rewires through setNext, cycles included:
-- every walk of the bank ends at the first repeated node, and deleting the
-- bank deletes each object once.
local t = require("testing")
local count = velmora.objectCount
local start = count()

local function zonesOf(bank)
  local list, i = {}, 0
  while bank:getSampleByIdx(i) ~= nil do
    list[#list + 1] = bank:getSampleByIdx(i)
    i = i + 1
    if i > 100 then error("getSampleByIdx does not end") end
  end
  return list
end

local function expectList(bank, expected, what)
  local list = zonesOf(bank)
  t.eq(#list, #expected, what .. ": length")
  for i = 1, #expected do t.truthy(list[i] == expected[i], what .. ": zone " .. i) end
end

local bank = StSampleBank.new()
local a, b, c = StSample.new(), StSample.new(), StSample.new()
for _, z in ipairs({a, b, c}) do bank:addSample(velmora.give(z)) end

-- a -> b -> c -> a
c:setNext(a)
expectList(bank, {a, b, c}, "a ring")
t.eq(bank:getNumSamples(), 3, "the counter")
for _, i in ipairs({3, 4, 1000000, math.maxinteger}) do t.eq(bank:getSampleByIdx(i), nil, "index " .. i) end

-- Appending replaces the link back into the list.
local d = StSample.new()
bank:addSample(velmora.give(d))
t.truthy(c:getNext() == d and d:getNext() == nil, "appended after the last distinct zone")
expectList(bank, {a, b, c, d}, "after appending")
t.eq(bank:getNumSamples(), 4, "counter after appending")

-- a -> b -> c -> d -> b: removing b leaves no zone pointing at it.
d:setNext(b)
expectList(bank, {a, b, c, d}, "a loop behind the head")
bank:removeSample(b)
t.fails("object has been deleted", b.getNext, b)
t.truthy(a:getNext() == c and d:getNext() == c, "both links that led to b move on")
expectList(bank, {a, c, d}, "after removing b")
t.eq(bank:getNumSamples(), 3, "counter after removing")

-- The head in a ring: a -> c -> d -> a.
d:setNext(a)
bank:removeSample(a)
t.truthy(bank:getFirstSample() == c and d:getNext() == c, "the head's successor leads")
expectList(bank, {c, d}, "after removing the head")

-- A zone linked to itself: c -> d -> d.
d:setNext(d)
expectList(bank, {c, d}, "a self link")
bank:removeSample(d)
t.eq(c:getNext(), nil, "removing a self-linked zone ends the list")
expectList(bank, {c}, "one zone left")

-- Groups: g1 -> g2 -> g1.
local g1, g2, other = StSampleMutexGroup.new(), StSampleMutexGroup.new(), StSampleMutexGroup.new()
bank:addMutexGroup(velmora.give(g1))
bank:addMutexGroup(velmora.give(g2))
g2:setNext(g1)
t.eq(bank:getNumMutexGroups(), 2, "groups in a ring")
t.eq(bank:getMutexGroupIndexByObject(g2), 1, "index in a ring")
t.eq(bank:getMutexGroupIndexByObject(other), 2, "a group from elsewhere")
t.eq(bank:getMutexGroupIndexByObject(nil), 2, "no group")
t.eq(bank:getMutexGroupByIdx(2), nil, "group index past the ring")
local g3 = StSampleMutexGroup.new()
bank:addMutexGroup(velmora.give(g3))
t.truthy(g2:getNext() == g3, "group appended after the last distinct group")
g3:setNext(g3)
t.eq(bank:getNumMutexGroups(), 3, "a self-linked group")
c:setMutexGroup(g3)
bank:removeMutexGroup(g3)
t.eq(g2:getNext(), nil, "removing the self-linked group")
t.eq(c:getMutexGroup(), nil, "the bank's zone no longer names the removed group")
t.eq(bank:getNumMutexGroups(), 2, "two groups left")

-- Deleting a bank whose lists are rings deletes every node once. A zone the
-- script made itself and linked in goes with the bank (the bank trusts its
-- links); its reference dies and the end of the script deletes nothing twice.
local e, loose = StSample.new(), StSample.new()
bank:addSample(velmora.give(e))
e:setNext(loose)
loose:setNext(c)
g2:setNext(g1)
expectList(bank, {c, e, loose}, "a ring through a zone the script owns")
t.eq(bank:getNumSamples(), 2, "the counter only counts added zones")
bank:delete()
for _, ref in ipairs({c, e, loose, g1, g2}) do t.fails("object has been deleted", velmora.className, ref) end
t.eq(count(), start + 1, "only the group that never joined the bank is left")
other:delete()
t.eq(count(), start, "back to the start")

