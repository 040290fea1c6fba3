-- Envelope curves from Lua: points, values, errors, and the curves the
-- module creates for envelope stages.
local t = require("testing")

velmora.takeConsole()
local held = Envelope.new()
t.eq(velmora.className(held), "Envelope", "Envelope.new")
t.eq(velmora.classId(held), 40, "Envelope class ID")
t.eq(velmora.takeConsole(), "", "creating a curve prints nothing")
t.eq(#held:points(), 0, "a new curve is empty")
t.eq(held:valueAt(3), 0.0, "an empty curve gives 0")

-- A script's curve holds each level; a stage's curve (the module switches
-- it to linear) moves between them.
local stage = StEnvelope.new()
local linear = stage:getOrCreateData()
t.eq(velmora.className(linear), "Envelope", "a stage's curve")
t.truthy(stage:getOrCreateData() == linear and stage:getData() == linear, "one curve per stage")

local list = {0, 0, 10, 1, 10, 0.5}
held:setPoints(list)
linear:setPoints(list)
for _, e in ipairs({held, linear}) do
  local back = e:points()
  t.eq(#back, #list, "points length")
  for i = 1, #list do
    t.eq(back[i], list[i] + 0.0, "point " .. i)
    t.eq(math.type(back[i]), "float", "point type")
  end
end

-- {position, held value, linear value}
local values = {
  {-1, 0.0, 0.0}, {0, 0.0, 0.0}, {5, 0.0, 0.5}, {9.99, 0.0, t.f32(0.999)}, {10, 1.0, 1.0}, {15, 1.0, 0.75},
  {20, 0.5, 0.5}, {1e9, 0.5, 0.5}, {math.huge, 0.5, 0.5}, {-math.huge, 0.0, 0.0}, {0 / 0, 0.0, 0.0},
}
for _, c in ipairs(values) do
  t.eq(held:valueAt(c[1]), c[2], "held valueAt(" .. c[1] .. ")")
  t.eq(linear:valueAt(c[1]), c[3], "linear valueAt(" .. c[1] .. ")")
end
t.eq(math.type(linear:valueAt(5)), "float", "valueAt result type")

-- Elements are 32-bit floats; magnitudes beyond the float range round to infinity.
held:setPoints({0.1, 1e300, 2, -1e300})
local p = held:points()
t.eq(p[1], t.f32(0.1), "float rounding")
t.eq(p[2], math.huge, "beyond the float range")
t.eq(p[4], -math.huge, "below the float range")
held:setPoints({})
t.eq(#held:points(), 0, "setPoints{} empties the curve")

-- A refused list leaves the curve as it was.
linear:setPoints({1, 0.25})
t.fails("Envelope:setPoints: element 3 is not a number (got string)", linear.setPoints, linear, {1, 2, "3", 4})
t.fails("Envelope:setPoints: element 2 is not a number (got StRange)", linear.setPoints, linear, {1, StRange.new()})
t.fails("Envelope:setPoints: element 1 is not a number (got nil)", linear.setPoints, linear, {nil, 2})
local kept = linear:points()
t.truthy(#kept == 2 and kept[2] == 0.25, "curve unchanged after a refused list")
t.fails("bad argument #1 to 'setPoints' (table expected, got number)", linear.setPoints, linear, 3)
t.fails("bad argument #1 to 'setPoints' (table expected, got FloatArray)", linear.setPoints, linear,
        FloatArray.from({1, 2}))
t.fails("bad argument #1 to 'valueAt' (number expected, got string)", linear.valueAt, linear, "1")
t.fails("wrong number of arguments to 'valueAt' (1 expected: position; got 0)", linear.valueAt, linear)
t.fails("wrong number of arguments to 'points' (0 expected, got 1)", linear.points, linear, 1)
t.fails("calling 'points' on bad self (Envelope expected, got StEnvelope)", linear.points, stage)

-- The set's stages hand out their curves with the same methods.
local adsr = StADSR.new()
local attack = adsr:getOrCreateEnvAttackData()
t.eq(velmora.className(attack), "Envelope", "an ADSR stage's curve")
attack:setPoints({0, 0, 4, 1})
t.truthy(adsr:getEnvAttack():getData() == attack, "the stage holds that curve")
t.eq(adsr:getEnvAttack():getData():valueAt(2), 0.5, "linear between the levels")
t.eq(adsr:getOrCreateEnvSustainData():valueAt(0), 0.0, "a fresh stage curve is empty")

-- The stage owns its curve: it goes with the stage, and the script may not delete it.
t.fails("cannot delete an object the script does not own", attack.delete, attack)
adsr:deleteEnvAttack()
t.fails("object has been deleted", attack.valueAt, attack, 0)
stage:delete()
t.fails("object has been deleted", linear.points, linear)
t.eq(velmora.takeConsole(), "", "no console text along the way")
