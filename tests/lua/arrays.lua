-- Host arrays and strings from Lua: sizes, element access, bounds.
local t = require("testing")

for _, name in ipairs({"FloatArray", "IntArray"}) do
  local A = _G[name]
  local isFloat = name == "FloatArray"
  local a = A.new(3)
  t.eq(a:size(), 3, name .. " size")
  t.eq(#a, 3, name .. " length")
  t.eq(a:get(0), isFloat and 0.0 or 0, name .. " starts zero")
  t.eq(math.type(a:get(2)), isFloat and "float" or "integer", name .. " element type")
  a:set(2, 5.75)
  t.eq(a:get(2), isFloat and 5.75 or 5, name .. " set truncates for ints")
  a:set(1.0, -1)
  t.eq(a:get(1), isFloat and -1.0 or -1, name .. " integral float index")

  -- bounds: {index, expected text}
  local bad = {
    {3, name .. ":get: index 3 out of range 0..2"},
    {-1, name .. ":get: index -1 out of range 0..2"},
    {math.maxinteger, name .. ":get: index " .. math.maxinteger .. " out of range 0..2"},
  }
  for _, c in ipairs(bad) do
    local _, err = pcall(a.get, a, c[1])
    t.eq(err, c[2], name .. " get(" .. c[1] .. ")")
  end
  t.fails(name .. ":set: index 3 out of range 0..2", a.set, a, 3, 1)
  t.fails("bad argument #1 to 'get' (number has no integer representation)", a.get, a, 0.5)
  t.fails("bad argument #1 to 'get' (number expected, got string)", a.get, a, "0")
  t.fails("bad argument #2 to 'set' (number expected, got nil)", a.set, a, 0, nil)
  t.fails(name .. ":get: index 0 out of range (the array is empty)", A.new(0).get, A.new(0), 0)

  a:fill(2.5)
  local values = a:totable()
  t.eq(#values, 3, name .. " totable length")
  for i = 1, 3 do t.eq(values[i], isFloat and 2.5 or 2, name .. " fill") end
  a:alloc(5)
  t.eq(#a, 5, name .. " alloc resizes")
  t.eq(a:get(4), isFloat and 0.0 or 0, name .. " alloc zeroes")
  t.fails(name .. ": size -1 out of range 0..268435456", a.alloc, a, -1)
  t.fails(name .. ": size 268435457 out of range 0..268435456", A.new, 268435457)
  t.eq(#A.new(), 0, name .. ".new() is empty")

  local f = A.from({1, 2.5, -3})
  t.eq(#f, 3, name .. ".from size")
  t.eq(f:get(1), isFloat and 2.5 or 2, name .. ".from value")
  t.eq(#A.from({}), 0, name .. ".from{}")
  t.fails(name .. ".from: element 2 is not a number (got string)", A.from, {1, "2"})
  t.fails("bad argument #1 to 'from' (table expected, got number)", A.from, 3)
end

-- Float elements are 32-bit floats; int elements saturate.
local fa = FloatArray.new(1)
fa:set(0, 0.1)
t.eq(fa:get(0), t.f32(0.1), "float rounding")
t.truthy(fa:get(0) ~= 0.1, "not the double")
local ia = IntArray.from({2 ^ 40, -2 ^ 40, 0 / 0, -7.9})
t.eq(ia:get(0), 2147483647, "int saturates up")
t.eq(ia:get(1), -2147483648, "int saturates down")
t.eq(ia:get(2), 0, "NaN as 0")
t.eq(ia:get(3), -7, "toward zero")

-- ObjectArray: references or nil, same bounds.
local list = ObjectArray.new()
t.eq(#list, 0, "ObjectArray starts empty")
t.fails("ObjectArray:set: index 0 out of range (the array is empty)", list.set, list, 0, nil)
list:alloc(3)
t.eq(list:get(0), nil, "empty cell")
local r = StRange.new()
list:set(1, r)
t.truthy(list:get(1) == r, "stored reference")
t.fails("bad argument #2 to 'set' (object expected, got number)", list.set, list, 0, 5)
t.fails("ObjectArray:get: index 3 out of range 0..2", list.get, list, 3)
list:fill(r)
local refs = list:totable()
t.truthy(refs[1] == r and refs[3] == r, "fill and totable")
-- the array only refers: deleting the object makes the cell dead, not dangling
r:delete()
t.fails("object has been deleted", list.get, list, 0)

-- String
local s = String.new("hello")
t.eq(s:text(), "hello", "text")
t.eq(tostring(s), "hello", "tostring")
t.eq(String.new():text(), "", "empty string")
t.eq(String.new(12):text(), "12", "a number as text")
t.fails("bad argument #1 to 'new' (string expected, got table)", String.new, {})
s:delete()
t.eq(tostring(s), "String (deleted)", "dead string")

