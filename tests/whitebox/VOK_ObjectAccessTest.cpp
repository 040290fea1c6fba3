// Access-layer paths that need a host which fails to create arrays.
#include <gtest/gtest.h>

#include "FakeHost.h"
#include "model/StRange.h"

namespace {

// Runs StRange's access calls on a FakeHost whose creationsLeft budget for one class id runs out,
// and checks the caller's result cell. The cell first gets a type no result has, 99, so an
// untouched field would show. A failed call must still write the usual type, with a null pointer
// and deleteMe 0, leaving the caller nothing to release. One test fails midway through a nested
// result, the other before any array exists.
TEST(AccessTables, AFailedInnerArrayDropsTheWholeResultWithAMessage) {
    struct Case {
        const char *what;
        uint32_t innerClassId;
        void (VOK_Object::*operation)(VOK_Value *);
        const char *message;
    };
    const Case cases[] = {
        {"parameter types", VOK_CLASSID_INTARRAY, &VOK_Object::_vokMethodGetParameterTypes,
         "[---] vok_object_vokMethodGetParameterTypes: cannot allocate inner array 2/13.\n"},
        {"parameter object types", VOK_CLASSID_STRINGARRAY, &VOK_Object::_vokMethodGetParameterObjectTypes,
         "[---] vok_object_vokMethodGetParameterObjectTypes: cannot allocate inner array 2/13.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        // Two creations succeed and the third fails, which is why the zero-based index in the
        // message is 2.
        host.creationsLeft[c.innerClassId] = 2;
        StRange range;
        VOK_Value cell;
        cell.type = 99;
        cell.deleteMe = 5;
        (range.*c.operation)(&cell);
        EXPECT_EQ(host.console, c.message);
        EXPECT_EQ(cell.type, VOK_TYPE_OBJECT);
        EXPECT_EQ(cell.value.o, nullptr);
        EXPECT_EQ(cell.deleteMe, 0u);
        // The outer array went, and with it the two inner arrays it held.
        EXPECT_EQ(host.deletedClassIds,
                  (std::vector<uint32_t>{VOK_CLASSID_VALUEARRAY, c.innerClassId, c.innerClassId}));
    }
}

TEST(AccessTables, NoArrayFromTheHostGivesANullResult) {
    FakeHost host;
    host.creationsLeft[VOK_CLASSID_STRINGARRAY] = 0;
    StRange range;
    VOK_Value cell;
    cell.type = 99;
    range._vokMethodGetNames(&cell);
    EXPECT_EQ(cell.type, VOK_TYPE_OBJECT);
    EXPECT_EQ(cell.value.o, nullptr);
    EXPECT_EQ(cell.deleteMe, 0u);
    // The cell is not reset here: it still says object from the first call, so the string type
    // expected below must come from the second.
    host.creationsLeft[VOK_CLASSID_STRING] = 0;
    range._vokClassName(&cell);
    EXPECT_EQ(cell.type, VOK_TYPE_STRING);
    EXPECT_EQ(cell.value.o, nullptr);
    EXPECT_EQ(cell.deleteMe, 0u);
}

}  // namespace
