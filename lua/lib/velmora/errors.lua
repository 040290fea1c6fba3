-- velmora.errors: mistakes in a score or an instrument table are reported
-- at the line of the script that made them, not inside the layer.
local M = {}

local Failure = {}

-- Raises a mistake; the public function it happens in reports it.
function M.fail(fmt, ...)
  error(setmetatable({message = string.format(fmt, ...)}, Failure), 0)
end

-- Wraps a public function: a mistake raised inside it becomes an error at
-- its caller's line. Other errors pass unchanged.
function M.public(f)
  return function(...)
    local results = table.pack(pcall(f, ...))
    if results[1] then return table.unpack(results, 2, results.n) end
    local e = results[2]
    if getmetatable(e) == Failure then error(e.message, 2) end
    error(e, 0)
  end
end

return M
