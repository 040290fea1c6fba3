-- A note end to end: a DC waveform in a bank, started through the player,
-- rendered, released and freed.
local t = require("testing")

local RATE = 48000
local w = StWaveform.new()
w:alloc(1, RATE)
w:getSampleData():fill(1.0)
w:setSampleRate(RATE)
w:setBaseFrequency(440)

local zone = StSample.new()
zone:setWaveform(w)
zone:setLen(RATE)
zone:setVolume(1.0)
local bank = StSampleBank.new()
bank:addSample(velmora.give(zone))

local player = StSamplePlayer.new()
player:allocVoices(4)
player:setDefaultFreqTable(velmora.freqTable())
local buf = FloatArray.new(2 * 256)

local function block()
  buf:fill(0)
  player:render(buf)
  return buf:get(2 * 255), buf:get(2 * 255 + 1)
end

-- Armed, not yet sounding.
local key = player:startSampleBank(bank, nil, 69, 1.0, 0, 1, 0, 0)
t.eq(key, 1, "first voice key")
t.eq(player:getNumActiveVoices(), 1, "armed voice counts")
local l = block()
t.eq(l, 0.0, "nothing before initStartedVoicesByKey")

-- A centred voice of the pool of 4 at volume 1: 1/4 of the level, half to each side.
player:initStartedVoicesByKey(key)
block()
local left, right = block()
t.eq(left, 0.125, "left level")
t.eq(right, 0.125, "right level")

-- Player-wide volume scales it.
player:updateVol(0.5)
block()
t.eq(block(), 0.0625, "updateVol halves the level")
player:updateVol(1.0)
block()

local probe = StADSR.new()
local withCurves = probe:getOrCreateEnvReleaseData().setPoints ~= nil
probe:delete()
if withCurves then
  -- A release that falls from 1 to 0 over 20 ms.
  local adsr = zone:getOrCreateVolADSR()
  adsr:setTimescaleMillisec(1)
  adsr:getOrCreateEnvAttackData():setPoints({0, 1, 1, 1})
  adsr:getOrCreateEnvSustainData():setPoints({1, 1})
  adsr:getOrCreateEnvReleaseData():setPoints({0, 1, 20, 0})
  player:allNotesOff()
  for _ = 1, 4 do block() end
  key = player:startSampleBank(bank, nil, 69, 1.0, 0, 1, 0, 0)
  player:initStartedVoicesByKey(key)
  for _ = 1, 4 do block() end
  local held = block()
  t.truthy(math.abs(held - 0.125) < 1e-6, "sustain holds the level, got " .. held)
  t.eq(player:noteOffByKey(key, 0), 1, "one voice released")
  block()
  local falling = block()
  t.truthy(falling > 0 and falling < held, "the release falls, got " .. falling)
  t.eq(player:getNumActiveVoices(), 1, "sounding while the release runs")
  -- The rest of the release (about 9 ms), then the 512-frame stop ramp.
  local blocks = 0
  while player:getNumActiveVoices() > 0 and blocks < 20 do
    block()
    blocks = blocks + 1
  end
  t.truthy(blocks >= 2 and blocks <= 6, "freed after the release and the ramp, blocks: " .. blocks)
else
  t.skip("release through the volume envelope", "Envelope:setPoints is not available")
end

-- Without a volume envelope a note-off stops the voice: the last frame
-- fades out over 512 frames and the voice frees itself.
player:resetVoices()
local adsr = zone:getVolADSR()
if adsr then
  for _, stage in ipairs({"deleteEnvAttack", "deleteEnvSustain", "deleteEnvRelease"}) do adsr[stage](adsr) end
end
key = player:startSample(zone, nil, 69, 1.0, 0, 1, 0, 0)
player:initStartedVoicesByKey(key)
block(); block()
t.eq(player:noteOffByKey(key, 0), 1, "note-off")
local first = block()
t.truthy(first > 0 and first < 0.125, "fading, got " .. first)
block()
t.eq(player:getNumActiveVoices(), 0, "free after the 512-frame ramp")
t.eq(block(), 0.0, "silent")
t.eq(player:noteOffByKey(key, 0), 0, "the key addresses no voice any more")
