-- The Lua examples of docs/guide.md run as they stand, in order, in one
-- script (later examples use the helpers of the first). Each checks what the
-- text claims with assert; a failure names the guide's line.
local here = debug.getinfo(1, "S").source:match("^@(.*)/[^/]*$") or "."
local path = here .. "/../../docs/guide.md"
local file = assert(io.open(path, "r"))

local blocks, current, startLine, lineNo = {}, nil, 0, 0
for line in file:lines() do
  lineNo = lineNo + 1
  if current == nil and line == "```lua" then
    current, startLine = {}, lineNo
  elseif current ~= nil and line == "```" then
    blocks[#blocks + 1] = {code = table.concat(current, "\n"), line = startLine}
    current = nil
  elseif current ~= nil then
    current[#current + 1] = line
  end
end
file:close()
assert(current == nil, "guide.md: a lua block is not closed")
assert(#blocks >= 6, "guide.md has " .. #blocks .. " lua examples")

for _, b in ipairs(blocks) do
  -- Line numbers in errors count from the block's first line in the guide.
  local chunk = assert(load(string.rep("\n", b.line) .. b.code, "=docs/guide.md", "t"))
  chunk()
end
