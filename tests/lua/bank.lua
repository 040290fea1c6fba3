-- An instrument built by a script: a bank of three zones with key ranges,
-- envelopes, LFOs and loop programs. What the script set reads back, and
-- deleting the bank deletes everything the bank took over.
local t = require("testing")
local count = velmora.objectCount
local S, L = StSample, StLFO

-- The script keeps the waveform and the LFO wave table: zones and LFOs only link them.
local frames = 1000
local wave = StWaveform.new()
wave:alloc(1, frames)
local wavetable = FloatArray.from({0, 1, 0, -1})
local start = count()

local bank = StSampleBank.new()
local bankName = String.new("keys")
bank:setName(bankName)
bank:setMaxVoices(8)
bank:setTranspose(-12)
local group = StSampleMutexGroup.new()
bank:addMutexGroup(velmora.give(group))

local layers = {
  {name = "low", key = {0, 48, 0, 4}, offset = 0, len = 600, volume = 0.5, lfoHz = 2, lfoType = L.STLFO_TYPE_TRI,
   attack = {0, 0, 1, 1}, loops = {{100, 200, 2}, {0, 0, S.STSAMPLE_LOOP_OP_SET | 3}, {950, 100, 0}}},
  {name = "mid", key = {44, 84, 4, 4}, offset = 900, len = 200, volume = 0.75, lfoHz = 4, lfoType = L.STLFO_TYPE_PULSE,
   attack = {0, 0, 2, 1}, loops = {{0, 1000, 1}, {5000, 5000, S.STSAMPLE_LOOP_OP_JMP | 0}}},
  {name = "high", key = {80, 128, 4, 0}, offset = 10, len = 20, volume = 1.0, lfoHz = 0.5, lfoType = L.STLFO_TYPE_WAVE,
   attack = {0, 0.5, 4, 1}, loops = {{1200, 10, 3}}},
}

local zones = {}
for i, s in ipairs(layers) do
  local z = StSample.new()
  z:setName(String.new(s.name))
  z:setWaveform(wave)
  z:setOffset(s.offset)
  z:setLen(s.len)
  z:setVolume(s.volume)
  local key = z:getOrCreateKeyRange()
  key:setLo(s.key[1]); key:setHi(s.key[2]); key:setFadeInOff(s.key[3]); key:setFadeOutOff(s.key[4])

  local lfo = z:getOrCreateVolLFO()
  lfo:setFreq(s.lfoHz)
  lfo:setType(s.lfoType)
  lfo:setDelay(10 * i)
  if s.lfoType == L.STLFO_TYPE_WAVE then lfo:setWaveform(wavetable) end
  z:getOrCreatePanLFO():setDcOffset(0.25 * i)

  local adsr = z:getOrCreateVolADSR()
  adsr:getOrCreateEnvAttackData():setPoints(s.attack)
  adsr:getOrCreateEnvSustainData():setPoints({1, 1})
  adsr:getOrCreateEnvReleaseData():setPoints({0, 1, 2, 0})
  adsr:getEnvRelease():setIntensity(0.5)
  z:getOrCreateFreqADSR():setLevel(i)

  local program = {}
  for _, entry in ipairs(s.loops) do
    for _, word in ipairs(entry) do program[#program + 1] = word end
  end
  local loops = z:getOrCreateSampleLoops()
  loops:alloc(#program)
  for j, word in ipairs(program) do loops:set(j - 1, word) end
  if i < 3 then z:setMutexGroup(group) end
  zones[i] = z
end
-- The soft layer: only low velocities, scaled by velocity.
zones[1]:getOrCreateVelRange():setHi(0.5)
zones[1]:setVolumeVelocityAmount(1)

for _, z in ipairs(zones) do bank:addSample(velmora.give(z)) end
t.eq(count(), start + 1 + 1 + 3 * 9 + 1, "bank, group, three zones of nine objects each, one velocity range")

-- The lists in the order the script built them.
t.eq(bank:getNumSamples(), 3, "getNumSamples")
t.truthy(bank:getFirstSample() == zones[1], "getFirstSample")
for i, z in ipairs(zones) do
  t.truthy(bank:getSampleByIdx(i - 1) == z, "getSampleByIdx(" .. (i - 1) .. ")")
  t.truthy(z:getNext() == zones[i + 1], "zone " .. i .. " next")
end
for _, i in ipairs({3, 4, -1, math.mininteger}) do t.eq(bank:getSampleByIdx(i), nil, "getSampleByIdx(" .. i .. ")") end
t.eq(bank:getNumMutexGroups(), 1, "getNumMutexGroups")
t.truthy(bank:getFirstMutexGroup() == group and bank:getMutexGroupByIdx(0) == group, "the group")
t.eq(bank:getMutexGroupIndexByObject(group), 0, "index of the group")
t.eq(bank:getMutexGroupIndexByObject(nil), 1, "index of no group")
t.eq(bank:getName():text(), "keys", "bank name")
t.truthy(bank:getName() ~= bankName, "the bank keeps a copy of the name")
t.eq(bank:getMaxVoices(), 8, "bank max voices")
t.eq(bank:getTranspose(), -12.0, "bank transpose")

-- Each zone's settings.
for i, z in ipairs(zones) do
  local s = layers[i]
  local what = "zone " .. s.name
  t.eq(z:getName():text(), s.name, what .. " name")
  t.truthy(z:getWaveform() == wave, what .. " waveform")
  t.truthy(z:getMutexGroup() == (i < 3 and group or nil), what .. " mutex group")
  t.eq(z:getVolume(), t.f32(s.volume), what .. " volume")
  local key = z:getKeyRange()
  t.truthy(key ~= nil and key == z:getOrCreateKeyRange(), what .. " one key range")
  t.eq(key:getHi(), s.key[2] + 0.0, what .. " key hi")
  t.eq(z:getModRange(), nil, what .. " no mod range")

  local lfo = z:getVolLFO()
  t.eq(lfo:getType(), s.lfoType, what .. " LFO type")
  t.eq(lfo:getFreq(), t.f32(t.f32(s.lfoHz * 0.0010000000474974513) * 1000.0), what .. " LFO frequency in Hz")
  t.eq(lfo:getDelay(), 10.0 * i, what .. " LFO delay")
  t.truthy(lfo:getWaveform() == (s.lfoType == L.STLFO_TYPE_WAVE and wavetable or nil), what .. " LFO wave table")
  t.eq(z:getPanLFO():getDcOffset(), 0.25 * i, what .. " pan LFO")
  t.eq(z:getFreqLFO(), nil, what .. " no pitch LFO")

  local adsr = z:getVolADSR()
  local attack = adsr:getEnvAttack():getData():points()
  t.eq(#attack, #s.attack, what .. " attack points")
  for j, v in ipairs(s.attack) do t.eq(attack[j], v + 0.0, what .. " attack point " .. j) end
  -- stage curves made by the module are linear
  t.eq(adsr:getEnvAttack():getData():valueAt(s.attack[3] / 2), (s.attack[2] + s.attack[4]) / 2,
       what .. " attack midway")
  t.eq(adsr:getEnvRelease():getData():valueAt(1), 0.5, what .. " release midway")
  t.eq(adsr:getEnvRelease():getIntensity(), 0.5, what .. " release intensity")
  t.eq(adsr:getEnvSustainMetaData(), nil, what .. " no sustain meta data")
  t.eq(z:getFreqADSR():getLevel(), i + 0.0, what .. " pitch envelope level")
  t.eq(z:getPanADSR(), nil, what .. " no pan envelope")
end

-- The key crossfades through the zones' ranges: {key, amount of low, mid, high}
local crossfades = {
  {20, 1.0, 0.0, 0.0}, {46, 0.5, 0.5, 0.0}, {48, 0.0, 1.0, 0.0}, {60, 0.0, 1.0, 0.0}, {82, 0.0, 0.5, 0.5},
  {100, 0.0, 0.0, 1.0}, {128, 0.0, 0.0, 0.0}, {-1, 0.0, 0.0, 0.0},
}
for _, c in ipairs(crossfades) do
  for i, z in ipairs(zones) do
    t.eq(z:getKeyRange():calcAmount(c[1]), c[i + 1], layers[i].name .. " key range at " .. c[1])
    t.eq(z:calcKeyModZoneVolume(c[1], 64), c[i + 1], layers[i].name .. " key zone volume at " .. c[1])
  end
end
-- Velocity: {velocity, low, mid}; only the low zone has a velocity range and amount.
for _, c in ipairs({{0.25, 0.25, 1.0}, {0.5, 0.0, 1.0}, {1.5, 0.0, 1.0}}) do
  t.eq(zones[1]:calcVelZoneVolume(c[1]), c[2], "low zone at velocity " .. c[1])
  t.eq(zones[2]:calcVelZoneVolume(c[1]), c[3], "mid zone at velocity " .. c[1])
end

-- The areas against the 1000-frame waveform: the zone's own and the loop
-- entries are clipped, instructions are left alone.
-- {changed, offset, len, loop program after}
local areas = {
  {1, 0, 600, {100, 200, 2, 0, 0, S.STSAMPLE_LOOP_OP_SET | 3, 950, 50, 0}},
  {1, 900, 100, {0, 1000, 1, 5000, 5000, S.STSAMPLE_LOOP_OP_JMP}},
  {1, 10, 20, {999, 1, 3}},
}
for i, z in ipairs(zones) do
  local a = areas[i]
  local what = "zone " .. layers[i].name
  t.eq(z:verifySampleAreas(), a[1], what .. " verifySampleAreas")
  t.eq(z:getOffset(), a[2], what .. " offset")
  t.eq(z:getLen(), a[3], what .. " len")
  local words = z:getSampleLoops():totable()
  t.eq(#words, #a[4], what .. " loop words")
  for j, w in ipairs(a[4]) do t.eq(words[j], w, what .. " loop word " .. j) end
  t.eq(z:verifySampleAreas(), 0, what .. " nothing left to repair")
end

-- Removing the middle zone deletes it and what it owned.
local mid = zones[2]
local midCurve = mid:getVolADSR():getEnvAttack():getData()
local midLoops = mid:getSampleLoops()
local before = count()
bank:removeSample(mid)
t.eq(count(), before - 9, "the zone and its eight objects")
t.eq(bank:getNumSamples(), 2, "two zones left")
t.truthy(bank:getSampleByIdx(1) == zones[3] and zones[1]:getNext() == zones[3], "low, high")
for _, ref in ipairs({mid, midCurve, midLoops}) do t.fails("object has been deleted", velmora.className, ref) end
t.truthy(bank:getMutexGroupByIdx(0) == group, "the group stays")

-- Deleting the bank deletes its zones, their parts and the group; the
-- script's waveform, wave table and name string stay.
local owned = {bank:getName(), group, zones[1]:getVolADSR():getEnvSustain():getData(), zones[3]:getSampleLoops(),
               zones[3]:getName(), zones[1]:getVelRange()}
bank:delete()
t.eq(count(), start, "back to the count before the bank")
for i, ref in ipairs(owned) do t.fails("object has been deleted", velmora.className, ref) end
t.fails("object has been deleted", zones[1].getNext, zones[1])
t.eq(wave:getNumSamples(), frames, "waveform alive")
t.eq(#wavetable, 4, "wave table alive")
t.eq(bankName:text(), "keys", "the script's name string alive")
