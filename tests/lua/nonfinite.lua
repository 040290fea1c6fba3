-- Values no gain can take: infinities, NaN and finite products past the
-- float range. Whatever a setter or update is given, a render writes only
-- finite samples; a huge gain saturates at the largest float.
local t = require("testing")
local count = velmora.objectCount
local start = count()

local RATE = 48000
local FLT_MAX = 3.4028234663852886e38
local inf, nan = math.huge, 0 / 0
local w = StWaveform.new()
w:alloc(1, RATE)
w:getSampleData():fill(1.0)
w:setSampleRate(RATE)
local table = velmora.freqTable()
local buf = FloatArray.new(2 * 256)

-- {what, voices started, set up before the notes, set up after them}
local cases = {
  {"player volume inf", 1, function(p) p:setVolume(inf) end},
  {"player volume -inf", 1, function(p) p:setVolume(-inf) end},
  {"player volume NaN", 1, function(p) p:setVolume(nan) end},
  {"player volume 1e39", 1, function(p) p:setVolume(1e39) end},
  {"zone volume 3.4e38, player volume 1000", 1, function(p, z) z:setVolume(3.4e38) p:setVolume(1000) end},
  {"zone volume inf", 1, function(p, z) z:setVolume(inf) end},
  {"live volume inf", 1, nil, function(p) p:updateVol(inf) end},
  {"voice volume NaN", 1, nil, function(p) p:getVoice(0):setVol(nan) end},
  {"voice volume inf, LFO level huge", 1, function(p, z) z:getOrCreateVolLFO():setFadedLevel(3e38) end,
   function(p) p:getVoice(0):setVol(inf) p:updateLFOVolLvl(1e30) end},
  {"eight voices at the largest gain, panned hard", 8,
   function(p, z) z:setVolume(FLT_MAX) z:setPan(-1) p:setVolume(FLT_MAX) end},
}
for _, c in ipairs(cases) do
  local what, notes, before, after = c[1], c[2], c[3], c[4]
  local z = StSample.new()
  z:setWaveform(w)
  z:setLen(RATE)
  z:setVolume(1.0)
  z:setMaxVoices(8)
  local player = StSamplePlayer.new()
  player:allocVoices(8)
  player:setDefaultFreqTable(table)
  if before then before(player, z) end
  for i = 1, notes do player:initStartedVoicesByKey(player:startSample(z, nil, 60 + i, 1.0, 0, 1, 0, 0)) end
  if after then after(player, z) end
  for _ = 1, 3 do
    buf:fill(0)
    player:render(buf)
    for i = 0, 2 * 256 - 1 do
      local x = buf:get(i)
      if not (x == x and x >= -FLT_MAX and x <= FLT_MAX) then
        error(string.format("%s: sample %d is %s", what, i, tostring(x)))
      end
    end
  end
  player:delete()
  z:delete()
end

-- The setters keep what they can: NaN to 0, infinities at the largest float.
local player = StSamplePlayer.new()
for _, c in ipairs({{nan, 0.0}, {inf, FLT_MAX}, {-inf, -FLT_MAX}, {1e39, FLT_MAX}, {0.5, 0.5}}) do
  player:setVolume(c[1])
  t.eq(player:getVolume(), c[2], "player volume " .. tostring(c[1]))
end
player:delete()

w:delete()
table:delete()
t.eq(count(), start, "nothing left")
