// The shared `operator` method and the default object operations, called
// through the wrapper as a script would.
#include "ModuleFixture.h"

namespace {

class OperatorTest : public ModuleTest {
protected:
    // Runs `operator` through its table entry; the cell starts as a marker.
    VOK_Value run(VOK_Object *o, int32_t command, VOK_Object *other) {
        const auto m = vokhost::findMethod(o, "operator");
        EXPECT_TRUE(m.has_value());
        VOK_Slot slots[2];
        slots[0].word = 0;
        slots[0].i = command;
        slots[1].o = other;
        VOK_Value cell;
        cell.type = 99;
        cell.value.word = 0;
        cell.value.i = 12345;
        cell.deleteMe = 7;
        vokhost::invoke(o, *m, slots, &cell);
        return cell;
    }
};

TEST_F(OperatorTest, IdentityCommandsAndNeutralAnswers) {
    VOK_Object *r = make("StRange");
    VOK_Object *other = make("StRange");
    struct Case {
        int32_t command;
        VOK_Object *other;
        int32_t answer;
    };
    const Case cases[] = {
        {8, nullptr, 0},  // a module object's class ID is not 0
        {8, r, 1},       {8, other, 0}, {9, nullptr, 1}, {9, r, 0}, {9, other, 1},
        {10, r, 0},      {11, r, 0},    {12, r, 0},      {13, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const VOK_Value v = run(r, c.command, c.other);
        EXPECT_EQ(v.type, VOK_TYPE_INT);
        EXPECT_EQ(v.value.i, c.answer);
        EXPECT_EQ(v.deleteMe, 0u);
    }
    for (int32_t untouched : {0, 1, 5, 6, 23, -1}) {
        SCOPED_TRACE(untouched);
        const VOK_Value v = run(r, untouched, nullptr);
        EXPECT_EQ(v.type, 99u);
        EXPECT_EQ(v.value.i, 12345);
        EXPECT_EQ(v.deleteMe, 7u);
    }
    destroy(other);
    destroy(r);
}

TEST_F(OperatorTest, DefaultOperationsOfAModuleObject) {
    VOK_Object *r = make("StRange");
    EXPECT_EQ(r->vokQueryInterfaces(), 255u);
    EXPECT_EQ(r->vokEquals(r), 1u);
    EXPECT_EQ(r->vokEquals(nullptr), 0u);
    EXPECT_EQ(r->vokTensorRank(), -2);
    EXPECT_EQ(r->vokStreamEOF(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(r->vokStreamGetErrorCode()), 0xCCCCCCCCu);
    int32_t i = 7;
    float f = 7.0f;
    EXPECT_EQ(r->vokScanI(&i), 0u);
    EXPECT_EQ(r->vokScanF32(&f), 0u);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(f, 0.0f);
    // vokInstanceOf reads kindOfTable: an object is an instance of its class.
    EXPECT_EQ(r->vokInstanceOf(r), 1u);
    EXPECT_EQ(r->vokInstanceOf(nullptr), 0u);
    VOK_Object *floats = make("FloatArray");
    EXPECT_EQ(r->vokInstanceOf(floats), 0u);
    // vokNew makes a second instance of the same class.
    VOK_Object *copy = r->vokNew(nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->classId, r->classId);
    EXPECT_EQ(copy->poolHandle[0], 0u);
    delete copy;  // not made by the host: released by its own deleting destructor
    destroy(floats);
    destroy(r);
}

}  // namespace
