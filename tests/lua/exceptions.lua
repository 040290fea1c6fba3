-- Host exceptions raised by a module method arrive as Lua errors after the
-- call: "InvalidPointer: <message> (<file>:<line>)". The bank's
-- ownership-passing methods raise them; what they take, refuse and delete.
local t = require("testing")
local count = velmora.objectCount

local function raised(expected, f, ...)
  local ok, err = pcall(f, ...)
  t.eq(ok, false, expected .. " raised")
  t.eq(err, "InvalidPointer: " .. expected, "exception text")
end

local function alive(ref) return pcall(velmora.className, ref) end

-- What the command adds when a plain object the script owns was passed
-- where the method wants it handed over.
local HINT = "; hint: hand it over with velmora.give(obj)"

local bank = StSampleBank.new()
local methods = {
  {add = "addSample", remove = "removeSample", class = StSample, other = StRange, size = "getNumSamples",
   notDeletable = "_sample is not a deletable StSample object (StSampleBank.cpp:111)",
   notValid = "_sample is not a valid StSample object (StSampleBank.cpp:106)",
   removeNotValid = "_sample is not a valid StSample object (StSampleBank.cpp:152)"},
  {add = "addMutexGroup", remove = "removeMutexGroup", class = StSampleMutexGroup, other = StSample,
   size = "getNumMutexGroups",
   notDeletable = "_mtxgrp is not a deletable StSampleMutexGroup object (StSampleBank.cpp:204)",
   notValid = "_mtxgrp is not a valid StSampleMutexGroup object (StSampleBank.cpp:199)",
   removeNotValid = "_mtxgrp is not a valid StSampleMutexGroup object (StSampleBank.cpp:243)"},
}

for _, m in ipairs(methods) do
  local add, remove = bank[m.add], bank[m.remove]
  local function size() return bank[m.size](bank) end
  local right = m.class.new()
  local wrong, array = m.other.new(), FloatArray.new(3)
  local text = velmora.box("text", true)

  -- {what, argument, expected message, the object it carries, deleted, drop of the object count}
  local cases = {
    {"nil", nil, m.notDeletable},
    {"a plain object", right, m.notDeletable .. HINT, right, false},
    {"a plain host object", FloatArray.new(2), m.notDeletable .. HINT},
    {"a box without the delete flag", velmora.box(right, false), m.notDeletable, right, false},
    {"a box of nil without the flag", velmora.box(nil, false), m.notDeletable},
    {"a box of a number", velmora.box(7, true), m.notDeletable},
    {"a box of nil", velmora.box(nil, true), m.notValid},
    {"an owning box of the wrong class", velmora.give(wrong), m.notValid, wrong, true, 1},
    {"an owning box of a host array", velmora.give(array), m.notValid, array, true},
    {"an owning box of a text", text, m.notValid, text:value(), true},
  }
  for _, c in ipairs(cases) do
    local what = m.add .. " with " .. c[1]
    local arg, carried = c[2], c[4]
    -- An owning box of an object (or of nil) is emptied and freed; one of a
    -- plain value is refused at once and keeps its flag.
    local box = arg ~= nil and velmora.className(arg) == "VOK_ValueObject"
    local flagBefore = box and arg:deleteMe()
    local emptied = box and type(arg:value()) ~= "number" and flagBefore ~= 0
    local objects, before = count(), size()
    raised(c[3], add, bank, arg)
    t.eq(size(), before, what .. ": the list is unchanged")
    t.eq(count(), objects - (c[6] or 0), what .. ": object count")
    if emptied then
      t.eq(alive(arg), false, what .. ": the emptied box is freed")
    elseif box then
      t.eq(arg:deleteMe(), flagBefore, what .. ": delete flag")
    end
    if carried ~= nil then t.eq(alive(carried), not c[5], what .. (c[5] and ": deleted" or ": left alone")) end
  end
  -- The right class in an owning box: taken over, no error, the box freed.
  local box = velmora.give(right)
  local before = size()
  add(bank, box)
  t.eq(alive(box), false, m.add .. ": the box the bank emptied is freed")
  t.eq(size(), before + 1, m.add .. ": one more")
  t.eq(bank:operator(8, bank), 1, "a call after an exception starts clean")
  t.truthy(alive(right), m.add .. ": the freed box leaves the object to the bank")
  t.fails("cannot delete an object the script does not own", right.delete, right)
  -- One the script does not own cannot be handed over: no hint then.
  raised(m.notDeletable, add, bank, right)

  -- Removing: anything but the class raises; an object not in the list is left alone.
  for _, arg in ipairs({m.other.new(), FloatArray.new(1), velmora.give(m.class.new())}) do
    raised(m.removeNotValid, remove, bank, arg)
  end
  raised(m.removeNotValid, remove, bank, nil)
  local stranger = m.class.new()
  remove(bank, stranger)
  t.truthy(alive(stranger) and size() == before + 1, m.remove .. " of an object not in the list")
  local objects = count()
  remove(bank, right)
  t.eq(size(), before, m.remove .. ": one less")
  t.eq(count(), objects - 1, m.remove .. ": deleted")
  t.eq(alive(right), false, m.remove .. ": reference dead")
end
