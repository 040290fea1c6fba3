-- StRange driven from Lua: defaults, stored values and the amount curve.
local t = require("testing")

local function range(lo, hi, fadeIn, fadeOut)
  local r = StRange.new()
  r:setLo(lo); r:setHi(hi); r:setFadeInOff(fadeIn or 0); r:setFadeOutOff(fadeOut or 0)
  return r
end

local fresh = StRange.new()
for _, getter in ipairs({"getLo", "getHi", "getFadeInOff", "getFadeOutOff"}) do
  t.eq(fresh[getter](fresh), 0.0, getter)
  t.eq(math.type(fresh[getter](fresh)), "float", getter .. " type")
end
t.eq(fresh:getEnableNoteOnFilter(), 0, "getEnableNoteOnFilter")
t.eq(math.type(fresh:getEnableNoteOnFilter()), "integer", "int result type")
t.eq(fresh:calcAmount(64), 0.0, "empty range passes nothing")

-- {lo, hi, fadeIn, fadeOut, x, amount}
local cases = {
  {0, 128, 0, 0, 0, 1.0}, {0, 128, 0, 0, 127.9, 1.0}, {0, 128, 0, 0, 128, 0.0}, {0, 128, 0, 0, -0.001, 0.0},
  {60, 72, 4, 0, 60, 0.0}, {60, 72, 4, 0, 62, 0.5}, {60, 72, 4, 0, 61, 0.15625}, {60, 72, 0, 4, 70, 0.5},
  {60, 72, 0, 4, 72, 0.0}, {0, 10, 8, 8, 5, 0.68359375}, {72, 60, 0, 0, 65, 0.0}, {0, 10, -2, -2, 0, 1.0},
  {0, 128, 0, 0, 0 / 0, 0.0}, {0, 128, 0, 0, math.huge, 0.0}, {-math.huge, math.huge, 0, 0, 1e30, 1.0}, {-math.huge, math.huge, 0, 0, 1e300, 0.0},
}
for _, c in ipairs(cases) do
  local r = range(c[1], c[2], c[3], c[4])
  t.eq(r:calcAmount(c[5]), c[6], string.format("calcAmount(%s) in %s..%s in %s out %s", c[5], c[1], c[2], c[3], c[4]))
  r:delete()
end

-- Setters store the argument as a 32-bit float, without clamping.
local r = StRange.new()
for _, v in ipairs({0.1, -3.5, 1e30, -1e-30, math.pi}) do
  r:setLo(v)
  t.eq(r:getLo(), t.f32(v), "setLo(" .. v .. ")")
end
r:setHi(1e300); t.eq(r:getHi(), math.huge, "beyond the float range")
r:setHi(-1e300); t.eq(r:getHi(), -math.huge, "below the float range")
r:setHi(0 / 0); t.truthy(r:getHi() ~= r:getHi(), "NaN stays NaN")
r:setHi(7); t.eq(r:getHi(), 7.0, "an integer for a float parameter")

-- Int parameters: truncation toward zero, saturated, NaN as 0.
local ints = {
  {-2.7, -2}, {2.7, 2}, {-42, -42}, {2 ^ 40, 2147483647}, {-2 ^ 40, -2147483648}, {math.maxinteger, 2147483647},
  {math.mininteger, -2147483648}, {2147483647.9, 2147483647}, {0 / 0, 0}, {math.huge, 2147483647}, {-math.huge, -2147483648},
}
for _, c in ipairs(ints) do
  r:setEnableNoteOnFilter(c[1])
  t.eq(r:getEnableNoteOnFilter(), c[2], "setEnableNoteOnFilter(" .. tostring(c[1]) .. ")")
end

-- The deprecated query answers and says so on the console, once per call.
velmora.takeConsole()
r:setEnableNoteOnFilter(5)
t.eq(r:isNoteOnFilterEnabled(), 5, "isNoteOnFilterEnabled")
t.eq(velmora.takeConsole(), "[---] StRange::_isNoteOnFilterEnabled: **DEPRECATED**\n", "deprecation line")

-- The shared operator: 8 compares with the object, 9 negates, 5 answers nothing.
t.eq(r:operator(8, nil), 0, "operator 8 nil")
t.eq(r:operator(8, r), 1, "operator 8 self")
t.eq(r:operator(9, r), 0, "operator 9 self")
t.eq(r:operator(8, fresh), 0, "operator 8 other")
t.eq(r:operator(12, nil), 0, "operator 12")
t.eq(select("#", r:operator(5, nil)), 0, "operator 5 leaves the cell void")
