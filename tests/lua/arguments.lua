-- Argument checks before a call: types, counts, self, dead objects, and
-- the position the error names.
local t = require("testing")

local r = StRange.new()
local other = StRange.new()
local floats = FloatArray.new(2)
local player, wave = StSamplePlayer.new(), StWaveform.new()

-- {expected text, function, arguments...}
local function case(text, f, ...) return {text = text, f = f, args = table.pack(...)} end
local cases = {
  case("bad argument #1 to 'setLo' (number expected, got string)", r.setLo, r, "1.5"),
  case("bad argument #1 to 'setLo' (number expected, got nil)", r.setLo, r, nil),
  case("bad argument #1 to 'setLo' (number expected, got StRange)", r.setLo, r, other),
  case("bad argument #1 to 'setLo' (number expected, got FloatArray)", r.setLo, r, floats),
  case("bad argument #1 to 'setEnableNoteOnFilter' (number expected, got boolean)", r.setEnableNoteOnFilter, r, true),
  case("bad argument #2 to 'operator' (object expected, got number)", r.operator, r, 8, 3),
  case("bad argument #2 to 'operator' (object expected, got table)", r.operator, r, 8, {}),
  case("bad argument #2 to 'operator' (object expected, got FILE*)", r.operator, r, 8, io.stdout),
  case("bad argument #1 to 'operator' (number expected, got string)", r.operator, r, "8", nil),
  case("wrong number of arguments to 'getLo' (0 expected, got 1)", r.getLo, r, 1),
  case("wrong number of arguments to 'operator' (2 expected: command, other; got 1)", r.operator, r, 8),
  case("wrong number of arguments to 'setLo' (1 expected: lo; got 0)", r.setLo, r),
  case("wrong number of arguments to 'setLo' (1 expected: lo; got 2)", r.setLo, r, 1, nil),
  case("wrong number of arguments to 'startSampleBank' (8 expected: bank, freqTable, note, velocity, mod, vol, pan, " ..
       "freq; got 0)", player.startSampleBank, player),
  case("wrong number of arguments to 'alloc' (2 expected: channels, frames; got 1)", wave.alloc, wave, 1),
  case("wrong number of arguments to 'set' (2 expected: index, value; got 1)", floats.set, floats, 0),
  case("wrong number of arguments to 'size' (0 expected, got 1)", floats.size, floats, 0),
  case("calling 'getLo' on bad self (StRange expected, got no value)", StRange.getLo),
  case("calling 'getLo' on bad self (StRange expected, got number)", StRange.getLo, 5),
  case("calling 'getLo' on bad self (StRange expected, got FloatArray)", StRange.getLo, floats),
  case("calling 'size' on bad self (FloatArray expected, got StRange)", FloatArray.size, r),
}
for _, c in ipairs(cases) do
  -- called through pcall no script line is involved: the text is all
  local ok, err = pcall(c.f, table.unpack(c.args, 1, c.args.n))
  t.eq(ok, false, c.text)
  t.eq(err, c.text, "message")
end

-- A call from a script line names that line, as Lua's own errors do.
local err = t.fails("bad argument", function() r:setLo("x") end)
t.truthy(err:find("^.-arguments%.lua:%d+: bad argument #1 to 'setLo'"), "position in " .. err)

-- A failed check leaves the object untouched and calls nothing.
r:setLo(3)
pcall(r.setLo, r, "x")
t.eq(r:getLo(), 3.0, "value after a rejected call")

-- Dead objects are refused as self and as arguments.
local dead = StRange.new()
dead:delete()
t.fails("object has been deleted", dead.getLo, dead)
t.fails("object has been deleted", r.operator, r, 8, dead)
t.fails("object has been deleted", velmora.classId, dead)

-- Unknown methods are plain Lua errors naming the method.
t.fails("method 'frobnicate'", function() r:frobnicate() end)
