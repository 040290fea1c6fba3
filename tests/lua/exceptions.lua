-- Host exceptions raised by a module method arrive as Lua errors after the
-- call: "InvalidPointer: <message> (<file>:<line>)". The bank's
-- ownership-passing addSample is the method that raises them.
local t = require("testing")

if not StSampleBank.addSample then
  t.skip("exceptions from StSampleBank:addSample", "the bank has no addSample yet")
  return
end

local function raised(message, f, ...)
  local ok, err = pcall(f, ...)
  t.eq(ok, false, message)
  local pattern = "^InvalidPointer: " .. message:gsub("%p", "%%%0") .. " %(StSampleBank%.cpp:%d+%)$"
  t.truthy(err:match(pattern), string.format("%q is %q", err, pattern))
end

local bank = StSampleBank.new()
local notDeletable = "_sample is not a deletable StSample object"
local notValid = "_sample is not a valid StSample object"

-- A plain object, not a box: nothing is taken, nothing deleted.
local zone = StSample.new()
raised(notDeletable, bank.addSample, bank, zone)
t.eq(velmora.className(zone), "StSample", "zone still alive")

-- A box that does not own its object leaves the object alone.
local raw = velmora.box(zone, false)
raised(notDeletable, bank.addSample, bank, raw)
t.eq(raw:deleteMe(), 0, "flag of the refused box")
t.eq(velmora.className(zone), "StSample", "zone still alive")

-- An owned object of the wrong class is deleted by the method.
local range = StRange.new()
raised(notValid, bank.addSample, bank, velmora.give(range))
t.fails("object has been deleted", range.getLo, range)
raised(notValid, bank.addSample, bank, velmora.box(nil, true))

-- The right class in an owning box: taken over, no error, flag cleared.
local box = velmora.give(zone)
bank:addSample(box)
t.eq(box:deleteMe(), 0, "the bank took the zone")
t.eq(velmora.className(zone), "StSample", "zone still alive")
-- the next call starts clean
t.eq(bank:operator(8, bank), 1, "a call after an exception")
