-- Class tables built from the reflection tables, constants and identity.
local t = require("testing")

local moduleClasses = {"StADSR", "StEnvelope", "StLFO", "StRange", "StSample", "StSampleBank",
                       "StSampleMutexGroup", "StSamplePlayer", "StSampleVoice", "StWaveform"}
local ids = {}
for _, name in ipairs(moduleClasses) do
  local class = _G[name]
  t.eq(type(class), "table", name)
  t.eq(type(class.new), "function", name .. ".new")
  t.eq(type(class.operator), "function", name .. ".operator")
  local obj = class.new()
  t.eq(velmora.className(obj), name, "className")
  local id = velmora.classId(obj)
  t.truthy(math.type(id) == "integer" and id > 0 and id < 256, name .. " class ID " .. tostring(id))
  t.truthy(ids[id] == nil, name .. " has a class ID of its own")
  ids[id] = name
  t.eq(velmora.classId(class.new()), id, name .. " instances share the class ID")
  -- the object's methods are the class table's functions
  for key, value in pairs(class) do
    if type(value) == "function" and key ~= "new" then t.eq(obj[key], value, name .. "." .. key) end
    -- constants are upper case numbers; everything else is a function
    if type(value) ~= "function" then
      t.truthy(key:match("^[A-Z][A-Z0-9_]*$") and type(value) == "number", name .. "." .. key .. " is a constant")
    end
  end
end

-- StRange has methods only.
for key, value in pairs(StRange) do t.eq(type(value), "function", "StRange." .. key) end
for _, m in ipairs({"getLo", "setLo", "getHi", "setHi", "getFadeInOff", "setFadeInOff", "getFadeOutOff",
                    "setFadeOutOff", "setEnableNoteOnFilter", "getEnableNoteOnFilter", "isNoteOnFilterEnabled",
                    "calcAmount"}) do
  t.eq(type(StRange[m]), "function", "StRange." .. m)
end

-- Host classes carry their fixed class IDs.
for name, id in pairs({FloatArray = 20, IntArray = 19, ObjectArray = 25, String = 12}) do
  local obj = name == "String" and String.new("x") or _G[name].new()
  t.eq(velmora.classId(obj), id, name .. " class ID")
  t.eq(velmora.className(obj), name, name .. " class name")
end
t.eq(velmora.classId(velmora.box(1)), 14, "value box class ID")
t.eq(velmora.className(velmora.box(1)), "VOK_ValueObject", "value box class name")

-- Identity: one object, one reference, wherever it comes from.
local r = StRange.new()
local list = ObjectArray.new()
list:alloc(2)
list:set(0, r)
list:set(1, r)
t.truthy(list:get(0) == r and rawequal(list:get(1), r), "references from an array equal the original")
t.truthy(velmora.box(r):value() == r, "reference from a box")
t.truthy(r ~= StRange.new(), "different objects differ")

-- A borrowed reference the script dropped comes back equal and alive.
local holder = ObjectArray.new()
holder:alloc(1)
holder:set(0, StRange.new())
local id = velmora.classId(holder:get(0))
collectgarbage("collect")
local again = holder:get(0)
t.eq(velmora.classId(again), id, "reference made again after collection")
t.truthy(again == holder:get(0), "and it is one reference again")

t.truthy(tostring(r):match("^StRange: 0x%x+$"), "tostring " .. tostring(r))
t.truthy(type(velmora.version) == "string" and velmora.version:match("^%d+%.%d+%.%d+"), "version")
t.eq(math.type(velmora.objectCount()), "integer", "object count")
