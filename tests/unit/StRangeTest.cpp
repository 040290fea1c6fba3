// StRange driven through its wrappers.
#include <cmath>

#include "ModuleFixture.h"

namespace {

// Builds StRange objects through the script wrappers and checks the amount calcAmount returns for
// a value, given a lower and upper bound and two ramp widths. The range helper sets all four
// values through their setters, and the tests then read back stored values, computed amounts or
// console text. Each test destroys the objects it makes.
class StRangeTest : public ModuleTest {
protected:
    VOK_Object *range(float lo, float hi, float fadeIn = 0.0f, float fadeOut = 0.0f) {
        VOK_Object *r = make("StRange");
        vokhost::call(r, "setLo", {lo});
        vokhost::call(r, "setHi", {hi});
        vokhost::call(r, "setFadeInOff", {fadeIn});
        vokhost::call(r, "setFadeOutOff", {fadeOut});
        return r;
    }
};

TEST_F(StRangeTest, NewRangeIsEmptyAndPassesEverything) {
    VOK_Object *r = make("StRange");
    for (const char *getter : {"getLo", "getHi", "getFadeInOff", "getFadeOutOff"}) EXPECT_EQ(callF(r, getter), 0.0f);
    EXPECT_EQ(callI(r, "getEnableNoteOnFilter"), 0);
    // With lo and hi both 0 the half-open window holds no value, so even x = 0 gives 0.
    for (float x : {0.0f, 64.0f, -1.0f}) EXPECT_EQ(callF(r, "calcAmount", {x}), 0.0f) << x;
    destroy(r);
}

TEST_F(StRangeTest, CalcAmountFollowsTheWindowAndItsRamps) {
    struct Case {
        float lo, hi, fadeIn, fadeOut, x, amount;
    };
    // On a ramp the amount is 3t² - 2t³, with t the distance from the window's edge divided by the
    // ramp width. For x = 61 in 60..72 with fade-in 4, t = 0.25 and the amount is 0.1875 - 0.03125
    // = 0.15625. The expected values are exact in binary, which is why EXPECT_EQ can compare them.
    const Case cases[] = {
        {0, 128, 0, 0, 0, 1.0f},        {0, 128, 0, 0, 127.9f, 1.0f},   {0, 128, 0, 0, 128, 0.0f},
        {0, 128, 0, 0, -0.001f, 0.0f},  {60, 72, 4, 0, 60, 0.0f},       {60, 72, 4, 0, 62, 0.5f},
        {60, 72, 4, 0, 64, 1.0f},       {60, 72, 0, 4, 68, 1.0f},       {60, 72, 0, 4, 70, 0.5f},
        {60, 72, 0, 4, 72, 0.0f},       {60, 72, 4, 0, 61, 0.15625f},   {60, 72, 0, 4, 71, 0.15625f},
        // overlapping ramps: the fade-in alone decides (t = 0.625)
        {0, 10, 8, 8, 5, 0.68359375f},
        // lo above hi: nothing is inside
        {72, 60, 0, 0, 65, 0.0f},       {72, 60, 0, 0, 72, 0.0f},       {72, 60, 0, 0, 60, 0.0f},
        // negative widths never divide
        {0, 10, -2, -2, 5, 1.0f},       {0, 10, -2, -2, 0, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " in " << c.fadeIn << " out " << c.fadeOut << " x "
                                        << c.x);
        VOK_Object *r = range(c.lo, c.hi, c.fadeIn, c.fadeOut);
        EXPECT_EQ(callF(r, "calcAmount", {c.x}), c.amount);
        destroy(r);
    }
}

TEST_F(StRangeTest, UnorderedValueIsOutsideTheWindow) {
    VOK_Object *r = range(0, 128);
    // NaN compares false against both bounds, so it must end up on the outside path and not fall
    // through to 1.
    EXPECT_EQ(callF(r, "calcAmount", {std::nanf("")}), 0.0f);
    destroy(r);
}

TEST_F(StRangeTest, SettersStoreValuesUnchanged) {
    VOK_Object *r = range(-3.5f, -7.25f, -1.0f, 1e30f);
    EXPECT_EQ(callF(r, "getLo"), -3.5f);
    EXPECT_EQ(callF(r, "getHi"), -7.25f);
    EXPECT_EQ(callF(r, "getFadeInOff"), -1.0f);
    EXPECT_EQ(callF(r, "getFadeOutOff"), 1e30f);
    vokhost::call(r, "setEnableNoteOnFilter", {-42});
    EXPECT_EQ(callI(r, "getEnableNoteOnFilter"), -42);
    destroy(r);
}

TEST_F(StRangeTest, DeprecatedQueryPrintsOncePerCall) {
    VOK_Object *r = make("StRange");
    vokhost::call(r, "setEnableNoteOnFilter", {5});
    // Drains earlier console output so that the comparison below sees only the two calls.
    host->takeConsole();
    EXPECT_EQ(callI(r, "isNoteOnFilterEnabled"), 5);
    EXPECT_EQ(callI(r, "isNoteOnFilterEnabled"), 5);
    EXPECT_EQ(host->takeConsole(),
              "[---] StRange::_isNoteOnFilterEnabled: **DEPRECATED**\n"
              "[---] StRange::_isNoteOnFilterEnabled: **DEPRECATED**\n");
    destroy(r);
}

}  // namespace
