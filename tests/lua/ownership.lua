-- Who owns what: script-owned objects, handing them over in value boxes,
-- deletion and dead references.
local t = require("testing")
local count = velmora.objectCount

-- The script deletes what it owns; the reference dies with the object.
local base = count()
local r = StRange.new()
t.eq(count(), base + 1, "new object counted")
r:delete()
t.eq(count(), base, "deleted object no longer counted")
t.fails("object has been deleted", r.getLo, r)
t.fails("object has been deleted", r.delete, r)
t.fails("object has been deleted", velmora.give, r)
t.eq(tostring(r), "StRange (deleted)", "tostring of a dead reference")

-- give: a box that owns the object; the script keeps a borrowed reference.
local z = StRange.new()
local b = velmora.give(z)
t.eq(velmora.className(b), "VOK_ValueObject", "give returns a value box")
t.eq(b:deleteMe(), 1, "the box owns its object")
t.truthy(b:value() == z, "the box holds the object")
z:setLo(2)
t.eq(z:getLo(), 2.0, "a given object is still usable")
t.fails("velmora.give: cannot hand over an object the script does not own", velmora.give, z)
t.fails("velmora.box: cannot hand over an object the script does not own", velmora.box, z, true)
t.fails("cannot delete an object the script does not own", z.delete, z)
local before = count()
b:delete()
t.eq(count(), before - 1, "deleting the box released its object")
t.fails("object has been deleted", z.getLo, z)

-- box without the flag refers to the object; the script still owns it.
local o = StRange.new()
local raw = velmora.box(o, false)
t.eq(raw:deleteMe(), 0, "raw box flag")
t.truthy(raw:value() == o, "raw box value")
raw:delete()
t.eq(o:getLo(), 0.0, "object outlives a box that did not own it")
o:delete()

-- box with the flag takes ownership like give.
local o2 = StRange.new()
local owner = velmora.box(o2, true)
t.fails("cannot delete an object the script does not own", o2.delete, o2)
owner:delete()
t.fails("object has been deleted", o2.getLo, o2)

-- Raw boxes of plain values: {box, value, deleteMe}
local plain = {
  {velmora.box(), nil, 0}, {velmora.box(nil), nil, 0}, {velmora.box(nil, true), nil, 1},
  {velmora.box(7), 7, 0}, {velmora.box(2.5, 1), 2.5, 1}, {velmora.box(-3, 2), -3, 2},
}
for i, c in ipairs(plain) do
  t.eq(c[1]:value(), c[2], "box " .. i .. " value")
  t.eq(c[1]:deleteMe(), c[3], "box " .. i .. " flag")
end
t.eq(math.type(velmora.box(7):value()), "integer", "int box")
t.eq(math.type(velmora.box(7.0):value()), "float", "float box")
t.fails("bad argument #1 to 'box' (number, string, object or nil expected, got table)", velmora.box, {})
t.fails("bad argument #2 to 'box' (boolean expected, got string)", velmora.box, 1, "yes")

-- A text in a box is a host String; with the flag the box owns it.
local textBox = velmora.box("text", true)
local text = textBox:value()
t.eq(velmora.className(text), "String", "boxed text")
t.eq(text:text(), "text", "boxed text value")
textBox:delete()
t.fails("object has been deleted", text.text, text)
local keptBox = velmora.box("kept", false)
local kept = keptBox:value()
keptBox:delete()
t.eq(tostring(kept), "kept", "text the script kept")
kept:delete()

-- An envelope stage never takes over an object that owns it, or itself:
-- through meta data, an ADSR's stages, a zone's ADSRs, a bank's zones or
-- value boxes.
-- The call raises, and both objects stay as they were.
local refused = "InvalidPointer: _metaData is or owns this StEnvelope object (StEnvelope.cpp:59)"
local function stageOf(holder) return holder:getOrCreateVolADSR():getOrCreateEnvSustain() end
-- {what, a function returning the stage and the object to give it}
local cycles = {
  {"itself", function() local e = StEnvelope.new() return e, e end},
  {"an envelope that owns it", function()
    local a, b = StEnvelope.new(), StEnvelope.new()
    a:setMetaData(velmora.give(b))
    return b, a
  end},
  {"its own ADSR", function() local adsr = StADSR.new() return adsr:getOrCreateEnvAttack(), adsr end},
  -- A box that owns its content hands the ownership on.
  {"itself, in a box", function() local e = StEnvelope.new() return e, velmora.give(e) end},
  {"its own ADSR, in two boxes", function()
    local adsr = StADSR.new()
    return adsr:getOrCreateEnvAttack(), velmora.give(velmora.give(adsr))
  end},
  {"its zone", function() local z = StSample.new() return stageOf(z), z end},
  {"the bank of its zone", function()
    local bank, z = StSampleBank.new(), StSample.new()
    bank:addSample(velmora.give(z))
    return stageOf(z), bank
  end},
  {"the bank that cut its zone out", function()
    local bank, z1, z2 = StSampleBank.new(), StSample.new(), StSample.new()
    bank:addSample(velmora.give(z1))
    bank:addSample(velmora.give(z2))
    z1:setNext(nil)
    return stageOf(z2), bank
  end},
}
for _, c in ipairs(cycles) do
  local what, make = c[1], c[2]
  local stage, owner = make()
  local old = StRange.new()
  stage:setMetaData(old)
  local box = velmora.give(owner)
  local before = count()
  local ok, err = pcall(stage.setMetaData, stage, box)
  t.eq(ok, false, what .. ": refused")
  t.eq(err, refused, what .. ": exception text")
  t.eq(stage:getMetaData(), old, what .. ": the meta data stays")
  t.eq(box:deleteMe(), 1, what .. ": the box still owns the object")
  t.eq(count(), before, what .. ": nothing freed")
  box:delete()
  old:delete()
end
-- A reference is no ownership: an envelope may name itself.
local selfNamed = StEnvelope.new()
selfNamed:setMetaData(selfNamed)
t.eq(selfNamed:getMetaData(), selfNamed, "an envelope may refer to itself")
selfNamed:setMetaData(nil)
selfNamed:delete()

-- The collector never deletes an object, only references.
local alive = count()
do
  local tmp = StRange.new()
  local given = velmora.give(StRange.new())
end
collectgarbage("collect")
collectgarbage("collect")
t.eq(count(), alive + 2, "unreferenced objects stay until the end")

-- Objects the script owns at the end are deleted by velmora, silently.
local leftover = StRange.new()
velmora.give(StRange.new())
