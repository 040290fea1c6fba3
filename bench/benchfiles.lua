-- What the comparison helpers write their test files with: RIFF chunks
-- (SoundFonts) and Standard MIDI File numbers. Loaded with dofile from the
-- helpers beside it.
local M = {}

function M.u16(v) return string.pack("<I2", v & 0xFFFF) end
function M.u32(v) return string.pack("<I4", v) end

-- A RIFF chunk, padded to an even length.
function M.chunk(id, body)
  if #body % 2 == 1 then return id .. M.u32(#body) .. body .. "\0" end
  return id .. M.u32(#body) .. body
end
function M.list(kind, body) return M.chunk("LIST", kind .. body) end
-- A SoundFont name field: 20 bytes, zero-padded.
function M.name20(s) return (s .. string.rep("\0", 20)):sub(1, 20) end

-- A MIDI variable-length quantity.
function M.vlq(v)
  local bytes = {string.char(v & 0x7F)}
  v = v >> 7
  while v > 0 do
    table.insert(bytes, 1, string.char((v & 0x7F) | 0x80))
    v = v >> 7
  end
  return table.concat(bytes)
end

-- v as n big-endian bytes.
function M.be(v, n)
  local s = {}
  for i = n - 1, 0, -1 do s[#s + 1] = string.char((v >> (8 * i)) & 0xFF) end
  return table.concat(s)
end

-- A one-track Standard MIDI File of events {tick =, n =, bytes =} (n
-- orders events of one tick), at q ticks a quarter note.
function M.writeMidi(path, events, q)
  table.sort(events, function(a, b) if a.tick ~= b.tick then return a.tick < b.tick end return a.n < b.n end)
  local body, last = {}, 0
  for _, e in ipairs(events) do
    body[#body + 1] = M.vlq(e.tick - last) .. e.bytes
    last = e.tick
  end
  body[#body + 1] = "\x00\xFF\x2F\x00"
  local track = table.concat(body)
  local f = assert(io.open(path, "wb"))
  f:write("MThd", M.be(6, 4), M.be(0, 2), M.be(1, 2), M.be(q, 2), "MTrk", M.be(#track, 4), track)
  f:close()
end

return M
