-- Frequency tables a module object owns (a waveform's own sample data):
-- when the owner frees them, every player and voice that holds one lets go
-- and plays on as without a table. The sanitizer build fails on any read
-- of freed memory.
local t = require("testing")
local count = velmora.objectCount
local start = count()

local RATE = 48000
local w = StWaveform.new()
w:alloc(1, RATE)
w:getSampleData():fill(1.0)
w:setSampleRate(RATE)
local zone = StSample.new()
zone:setWaveform(w)
zone:setLen(RATE)
zone:setVolume(1.0)
local bank = StSampleBank.new()
bank:addSample(velmora.give(zone))

-- A waveform whose data holds the usual 128 note frequencies.
local notes = velmora.freqTable()
local function tableWave()
  local tw = StWaveform.new()
  tw:alloc(1, 128)
  local data = tw:getSampleData()
  for i = 0, 127 do data:set(i, notes:get(i)) end
  return tw
end

local buf = FloatArray.new(2 * 256)
local function finite(x) return x == x and x > -math.huge and x < math.huge end
local function sounds(render)
  buf:fill(0)
  render(buf)
  local x = buf:get(2 * 255)
  return finite(x) and x > 0
end

for _, way in ipairs({"free", "delete"}) do
  local default, given = tableWave(), tableWave()
  local player = StSamplePlayer.new()
  player:allocVoices(4)
  player:setDefaultFreqTable(default:getSampleData())
  player:initStartedVoicesByKey(player:startSampleBank(bank, given:getSampleData(), 69, 1.0, 0, 1, 0, 0))
  player:initStartedVoicesByKey(player:startSample(zone, nil, 69, 1.0, 0, 1, 0, 0))
  for i = 0, 1 do t.eq(player:getVoice(i):noteToFreq(81), 880.0, way .. ": voice " .. i .. " reads its table") end
  t.truthy(sounds(function(b) player:render(b) end), way .. ": the notes sound")

  for _, tw in ipairs({default, given}) do tw[way](tw) end
  t.eq(player:getDefaultFreqTable(), nil, way .. ": the player let go of its default table")
  for i = 0, 1 do t.eq(player:getVoice(i):noteToFreq(81), 440.0, way .. ": voice " .. i .. " has no table") end
  t.truthy(sounds(function(b) player:render(b) end), way .. ": the notes play on")
  velmora.takeConsole()
  t.eq(player:startSample(zone, nil, 60, 1.0, 0, 1, 0, 0), 0, way .. ": no default table left to start with")
  t.truthy(velmora.takeConsole():find("invalid frequency table", 1, true), way .. ": and it says so")

  player:delete()
  if way == "free" then
    default:delete()
    given:delete()
  end
end

bank:delete()
w:delete()
notes:delete()
t.eq(count(), start, "nothing left")
