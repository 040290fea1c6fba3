-- Ownership through zone and group links: a bank deletes the zones and
-- groups its lists lead to, so no link, made in any order, may let a bank
-- own itself, let meta data own what a bank also deletes, or leave a
-- bank's deletion walking freed zones. A refused call raises and leaves
-- both objects as they were; everything else is freed exactly once. The
-- sanitizer build fails on any read of what is gone.
local t = require("testing")
local count = velmora.objectCount

local function stageOf(zone) return zone:getOrCreateVolADSR():getOrCreateEnvSustain() end
local function bankOf(...)
  local bank = StSampleBank.new()
  for _, z in ipairs({...}) do bank:addSample(velmora.give(z)) end
  return bank
end
local function refusal(text, file, line)
  return string.format("InvalidPointer: %s (%s:%d)", text, file, line)
end
local OWNS_BANK = refusal("_sample is or owns this StSampleBank object", "StSampleBank.cpp", 109)
local SAMPLE_CYCLE = refusal("_sample would make an StSampleBank object own itself", "StSampleBank.cpp", 110)
local SAMPLE_HELD = refusal("_sample leads to a zone that meta data owns", "StSampleBank.cpp", 112)
local NEXT_CYCLE = refusal("_next would make an StSampleBank object own itself", "StSample.cpp", 203)
local NEXT_HELD = refusal("_next leads to a zone that meta data owns", "StSample.cpp", 204)
local GROUP_NEXT_HELD = refusal("_next leads to a group that meta data owns", "StSampleMutexGroup.cpp", 39)
local GROUP_HELD = refusal("_mtxgrp leads to a group that meta data owns", "StSampleBank.cpp", 205)
local META_MEMBER = refusal("_metaData is or owns a zone or group of an StSampleBank object", "StEnvelope.cpp", 60)

local function refused(expected, what, f, ...)
  local ok, err = pcall(f, ...)
  t.eq(ok, false, what .. ": refused")
  t.eq(err, expected, what .. ": exception text")
end

-- addSample: the zone, or a zone its chain brings along, owns the bank
-- (directly or through another bank), or another bank's list runs through
-- the tail and would take over a zone that owns it. The box keeps the zone
-- and the bank's list stays as it was.
local addCases = {
  {"the zone's stage owns the bank", OWNS_BANK, function()
    local bank, zone = StSampleBank.new(), StSample.new()
    stageOf(zone):setMetaData(velmora.give(bank))
    return bank, zone
  end},
  {"through a bank the stage owns", OWNS_BANK, function()
    local bank, zone = StSampleBank.new(), StSample.new()
    local middle = bankOf(StSample.new())
    stageOf(middle:getFirstSample()):setMetaData(velmora.give(bank))
    stageOf(zone):setMetaData(velmora.give(middle))
    return bank, zone
  end},
  {"a zone of its chain owns the bank", OWNS_BANK, function()
    local bank, zone, loose = StSampleBank.new(), StSample.new(), StSample.new()
    stageOf(loose):setMetaData(velmora.give(bank))
    zone:setNext(loose)
    return bank, zone
  end},
  {"another bank's list runs through the tail", SAMPLE_CYCLE, function()
    local tail, other = StSample.new(), StSample.new()
    local bank, otherBank = bankOf(tail), bankOf(other)
    other:setNext(tail)
    local zone, loose = StSample.new(), StSample.new()
    zone:setNext(loose)
    stageOf(loose):setMetaData(velmora.give(otherBank))
    return bank, zone
  end},
  {"its chain leads to a zone meta data owns", SAMPLE_HELD, function()
    local bank, zone, held = StSampleBank.new(), StSample.new(), StSample.new()
    StEnvelope.new():setMetaData(velmora.give(held))
    zone:setNext(held)
    return bank, zone
  end},
}
for _, c in ipairs(addCases) do
  local what, expected, make = c[1], c[2], c[3]
  local bank, zone = make()
  local first, n = bank:getFirstSample(), bank:getNumSamples()
  local box = velmora.give(zone)
  local before = count()
  refused(expected, what, bank.addSample, bank, box)
  t.eq(box:deleteMe(), 1, what .. ": the box still owns the zone")
  t.truthy(bank:getFirstSample() == first and bank:getNumSamples() == n, what .. ": the list stays")
  -- The zone that was refused is no zone of the bank: removing it does nothing.
  bank:removeSample(zone)
  t.eq(count(), before, what .. ": nothing freed")
end

-- The first shape the other way round: taken over first, then the stage
-- refuses the bank, and the bank deletes the zone once.
do
  local bank, zone = StSampleBank.new(), StSample.new()
  bank:addSample(velmora.give(zone))
  local box = velmora.give(bank)
  t.fails("_metaData is or owns this StEnvelope object", stageOf(zone).setMetaData, stageOf(zone), box)
  bank:removeSample(zone)
  t.eq(bank:getNumSamples(), 0, "removed after the refusal")
  box:delete()
end

-- setNext: the link makes a bank whose list runs through the zone own a
-- zone that owns the bank, or a zone that meta data already owns. The old
-- link stays.
local nextCases = {
  {"a loose zone that owns the bank", NEXT_CYCLE, function()
    local a, loose = StSample.new(), StSample.new()
    local bank = bankOf(a)
    stageOf(loose):setMetaData(velmora.give(bank))
    return a, loose
  end},
  {"a loose chain that owns the bank further on", NEXT_CYCLE, function()
    local a, l1, l2 = StSample.new(), StSample.new(), StSample.new()
    local bank = bankOf(a)
    l1:setNext(l2)
    stageOf(l2):setMetaData(velmora.give(bank))
    return a, l1
  end},
  {"a zone of another bank whose list leads back to a loose owner", NEXT_CYCLE, function()
    local a, b, loose = StSample.new(), StSample.new(), StSample.new()
    local bank1 = bankOf(a)
    bankOf(b)
    b:setNext(loose)
    stageOf(loose):setMetaData(velmora.give(bank1))
    return a, b
  end},
  {"a zone meta data owns", NEXT_HELD, function()
    local a, held = StSample.new(), StSample.new()
    bankOf(a)
    StEnvelope.new():setMetaData(velmora.give(held))
    return a, held
  end},
  {"a zone a box in meta data owns", NEXT_HELD, function()
    local a, held = StSample.new(), StSample.new()
    bankOf(a)
    StEnvelope.new():setMetaData(velmora.give(velmora.give(held)))
    return a, held
  end},
}
for _, c in ipairs(nextCases) do
  local what, expected, make = c[1], c[2], c[3]
  local zone, target = make()
  local old = StSample.new()
  zone:setNext(old)
  refused(expected, what, zone.setNext, zone, target)
  t.truthy(zone:getNext() == old, what .. ": the old link stays")
  zone:setNext(nil)
  old:delete()
end

-- Links between zones of different banks with meta data that owns banks:
-- allowed, and each bank's deletion frees every zone once, in whichever
-- order the links, the meta data and the deletions come.
local shapes = {
  -- a -> b, a's stage owns b's bank; deleting a's bank takes b's along.
  {"a linked to b, a owns b's bank", function(a, b, banks)
    a:setNext(b)
    a:getOrCreateVolADSR():getOrCreateEnvAttack():setMetaData(velmora.give(banks[2]))
    return {banks[1]}
  end},
  {"the same, meta data first", function(a, b, banks)
    a:getOrCreateVolADSR():getOrCreateEnvAttack():setMetaData(velmora.give(banks[2]))
    a:setNext(b)
    return {banks[1]}
  end},
  -- x -> b -> a: the walk passes b, then deleting a frees b.
  {"a foreign zone before the owner", function(a, b, banks)
    local x = StSample.new()
    banks[1]:removeSample(a)
    a = StSample.new()
    banks[1]:addSample(velmora.give(x))
    x:setNext(b)
    b:setNext(a)
    banks[1]:addSample(velmora.give(a))
    stageOf(a):setMetaData(velmora.give(banks[2]))
    return {banks[1]}
  end},
  -- A loose zone in both lists, and a owns b's bank.
  {"a loose zone in both lists", function(a, b, banks)
    local loose = StSample.new()
    a:setNext(loose)
    b:setNext(loose)
    stageOf(a):setMetaData(velmora.give(banks[2]))
    return {banks[1]}
  end},
  -- Both banks deleted by the script, the owned one first.
  {"deleted in turn", function(a, b, banks)
    a:setNext(b)
    b:setNext(a)
    return {banks[2], banks[1]}
  end},
  -- A zone of the other bank owns a bank that owns nothing of these.
  {"a chain of owners", function(a, b, banks)
    local c = StSample.new()
    local third = bankOf(c)
    a:setNext(b)
    b:setNext(c)
    stageOf(b):setMetaData(velmora.give(third))
    stageOf(a):setMetaData(velmora.give(banks[2]))
    return {banks[1]}
  end},
}
for _, s in ipairs(shapes) do
  local what, make = s[1], s[2]
  local before = count()
  local a, b = StSample.new(), StSample.new()
  local banks = {bankOf(a), bankOf(b)}
  for _, bank in ipairs(make(a, b, banks)) do bank:delete() end
  t.eq(count(), before, what .. ": everything freed")
end

-- removeSample of a zone whose deletion frees another bank whose list
-- leads back: the bank's own count and list stay right.
do
  local before = count()
  local a, b, c = StSample.new(), StSample.new(), StSample.new()
  local bank1, bank2 = bankOf(a, c), bankOf(b)
  b:setNext(c)
  stageOf(a):setMetaData(velmora.give(bank2))
  bank1:removeSample(a)
  t.eq(bank1:getNumSamples(), 1, "one zone left")
  t.truthy(bank1:getFirstSample() == c and c:getNext() == nil, "the list moved on")
  bank1:delete()
  t.eq(count(), before, "removeSample: everything freed")
end

-- setMetaData: a loose zone or group that a bank's list deletes, or a zone
-- or group a bank took over, is not the stage's to take.
local metaCases = {
  {"a loose zone in a bank's list", function()
    local a, loose = StSample.new(), StSample.new()
    bankOf(a)
    a:setNext(loose)
    return loose
  end},
  {"a box of a loose zone in a list", function()
    local a, loose = StSample.new(), StSample.new()
    bankOf(a)
    a:setNext(loose)
    return velmora.give(loose)
  end},
  {"a loose group in a bank's list", function()
    local bank, g, loose = StSampleBank.new(), StSampleMutexGroup.new(), StSampleMutexGroup.new()
    bank:addMutexGroup(velmora.give(g))
    g:setNext(loose)
    return loose
  end},
}
for _, c in ipairs(metaCases) do
  local what, make = c[1], c[2]
  local stage = StEnvelope.new()
  local old = StRange.new()
  stage:setMetaData(old)
  local box = velmora.give(make())
  local before = count()
  refused(META_MEMBER, what, stage.setMetaData, stage, box)
  t.eq(stage:getMetaData(), old, what .. ": the meta data stays")
  t.eq(box:deleteMe(), 1, what .. ": the box still owns it")
  t.eq(count(), before, what .. ": nothing freed")
end
-- Once out of the list, the zone may go to meta data.
do
  local a, loose = StSample.new(), StSample.new()
  local bank = bankOf(a)
  a:setNext(loose)
  a:setNext(nil)
  local stage = StEnvelope.new()
  stage:setMetaData(velmora.give(loose))
  bank:delete()
  stage:delete()
  t.fails("object has been deleted", loose.getNext, loose)
end

-- Groups: one that meta data owns never joins a bank's group list.
do
  local bank, g, held = StSampleBank.new(), StSampleMutexGroup.new(), StSampleMutexGroup.new()
  bank:addMutexGroup(velmora.give(g))
  StEnvelope.new():setMetaData(velmora.give(held))
  refused(GROUP_NEXT_HELD, "group setNext", g.setNext, g, held)
  t.eq(g:getNext(), nil, "group setNext: the old link stays")
  local carrier = StSampleMutexGroup.new()
  carrier:setNext(held)
  local box = velmora.give(carrier)
  refused(GROUP_HELD, "addMutexGroup", bank.addMutexGroup, bank, box)
  t.eq(box:deleteMe(), 1, "addMutexGroup: the box still owns the group")
  t.eq(bank:getNumMutexGroups(), 1, "addMutexGroup: the list stays")
end

-- A box the script holds owns a loose zone that a bank's list deletes: the
-- box forgets the zone, and nothing reaches it through the box later.
do
  local a, loose = StSample.new(), StSample.new()
  local bank = bankOf(a)
  a:setNext(loose)
  local box = velmora.give(loose)
  bank:delete()
  t.fails("object has been deleted", loose.getNext, loose)
  t.eq(box:value(), nil, "the box names nothing")
  t.eq(box:deleteMe(), 0, "the box owns nothing")
  local stage = StEnvelope.new()
  stage:setMetaData(velmora.give(box))
  stage:delete()
end
