-- Finds clicks in a rendered file: single frames that jump out of the
-- signal's own fine structure. The third difference of a signal is small
-- where it moves smoothly and follows the level of noise where it is
-- noisy; a click (a held or skipped frame in a sustained tone) shows as a
-- third difference many times the typical one around it.
--
--   velmora clicks.lua FILE [RATIO]     exits 1 and lists the clicks found
local path, ratio = arg[1], tonumber(arg[2] or "") or 8
local data, channels, rate = velmora.readSound(path)
local frames = #data // channels
local HALF = rate // 100          -- 10 ms on each side
local FLOOR = 10 ^ (-66 / 20)     -- below this a jump is inaudible

local found = {}
for c = 0, channels - 1 do
  -- d[i] = x[i] - 3x[i-1] + 3x[i-2] - x[i-3]
  local d = {}
  for i = 3, frames - 1 do
    local a = data:get(i * channels + c)
    local b = data:get((i - 1) * channels + c)
    local e = data:get((i - 2) * channels + c)
    local f = data:get((i - 3) * channels + c)
    d[i] = a - 3 * b + 3 * e - f
  end
  -- Running sum of squares over the window around each frame.
  local sum, lo, hi = 0, 3, 3
  for i = 3, frames - 1 do
    while hi <= math.min(i + HALF, frames - 1) do sum = sum + d[hi] * d[hi]; hi = hi + 1 end
    while lo < i - HALF do sum = sum - d[lo] * d[lo]; lo = lo + 1 end
    local v = math.abs(d[i])
    if v > FLOOR then
      local others = math.max(sum - v * v, 0) / math.max(hi - lo - 1, 1)
      if v * v > ratio * ratio * others then
        found[#found + 1] = string.format("%s at %.4f s: jump %.5f, %.1f times the signal around it",
                                          channels == 2 and (c == 0 and "left" or "right") or "mono", i / rate, v,
                                          v / math.sqrt(others))
      end
    end
  end
end
for i = 1, math.min(#found, 20) do print(found[i]) end
if #found > 0 then
  print(string.format("%d clicks in %s", #found, path))
  os.exit(1)
end
print("no clicks in " .. path)
