-- Small checks for the end-to-end scripts. Every failure raises, which
-- makes velmora exit with status 1 and fails the test.
local testing = {}

local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  if math.type(v) == "float" then return string.format("%.9g (float)", v) end
  return tostring(v)
end

function testing.eq(actual, expected, what)
  if actual ~= expected and not (actual ~= actual and expected ~= expected) then
    error(string.format("%s: expected %s, got %s", what or "value", show(expected), show(actual)), 2)
  end
end

function testing.truthy(v, what)
  if not v then error((what or "condition") .. " does not hold", 2) end
end

-- Calls f(...) and returns its error message, which must contain text.
function testing.fails(text, f, ...)
  local ok, err = pcall(f, ...)
  if ok then error(string.format("expected an error containing %q", text), 2) end
  err = tostring(err)
  if not err:find(text, 1, true) then
    error(string.format("error %q does not contain %q", err, text), 2)
  end
  return err
end

-- The 32-bit float nearest to x (x within the float range).
function testing.f32(x)
  return (string.unpack("f", string.pack("f", x)))
end

function testing.skip(what, reason)
  print(string.format("skipped: %s (%s)", what, reason))
end

-- A path in the scratch directory the test runner passes as arg[1].
function testing.scratch(name)
  local dir = arg and arg[1] or "."
  return dir .. "/" .. name
end

return testing
