// Reflection tables as a host reads them through the class-description
// operations, and the slot order of the object interface.
#include <cstring>

#include "ModuleFixture.h"
#include "VtableIndex.h"

namespace {

// Checks the class descriptions a host reads from a class template: parallel arrays in which one
// index picks a method's name, parameter count, type codes, return code and address. The range
// test walks them beside a list of expected rows, so order counts as much as content, and two more
// tests loop over the classes the host has registered. The last two need no module; they compare
// vtable positions of the object and host interfaces with fixed slot numbers, since binary callers
// reach a method by position and not by name.
struct Row {
    const char *name;
    std::vector<uint32_t> params;
    uint32_t ret;
};

TEST_F(ModuleTest, RangeTablesListItsMethodsInOrder) {
    VOK_Object *r = host->classTemplate(host->classIdOf("StRange"));
    const std::vector<Row> expected = {
        {"operator", {1, 3}, 4},        {"getLo", {}, 2},          {"setLo", {2}, 0},
        {"getHi", {}, 2},               {"setHi", {2}, 0},         {"getFadeInOff", {}, 2},
        {"setFadeInOff", {2}, 0},       {"getFadeOutOff", {}, 2},  {"setFadeOutOff", {2}, 0},
        {"setEnableNoteOnFilter", {1}, 0}, {"getEnableNoteOnFilter", {}, 1},
        {"isNoteOnFilterEnabled", {}, 1}, {"calcAmount", {2}, 2},
    };
    // Stops the test on a mismatch, because the loop below uses the expected row count to index
    // arrays that carry no length of their own.
    ASSERT_EQ(r->vokMethodGetNum(), expected.size());
    const char *const *names = r->vokMethodGetNames();
    const uint32_t *counts = r->vokMethodGetNumParameters();
    const uint32_t *const *types = r->vokMethodGetParameterTypes();
    const char *const *const *objectTypes = r->vokMethodGetParameterObjectTypes();
    const uint32_t *returns = r->vokMethodGetReturnTypes();
    const char *const *returnObjectTypes = r->vokMethodGetReturnObjectTypes();
    const VOK_MethodAdr *addresses = r->vokMethodGetAdr();
    // Set by the first method without parameters, getLo at index 1, and compared with every later
    // one. Equal contents in a separate array would fail, because the pointers themselves must
    // match.
    const uint32_t *sharedEmpty = nullptr;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(names[i], expected[i].name);
        ASSERT_EQ(counts[i], expected[i].params.size());
        for (size_t p = 0; p < expected[i].params.size(); ++p) EXPECT_EQ(types[i][p], expected[i].params[p]);
        if (expected[i].params.empty()) {
            // Every method without parameters points at one array holding 0.
            EXPECT_EQ(types[i][0], 0u);
            if (sharedEmpty == nullptr) sharedEmpty = types[i];
            EXPECT_EQ(types[i], sharedEmpty);
        }
        EXPECT_EQ(returns[i], expected[i].ret);
        EXPECT_NE(addresses[i], nullptr);
        // Only the shared operator has object type names. Its first parameter has a null entry,
        // while its second parameter and its return value have an empty string, so null and "" are
        // distinct here and must not be swapped.
        if (i == 0) {
            EXPECT_EQ(objectTypes[0][0], nullptr);
            EXPECT_STREQ(objectTypes[0][1], "");
            EXPECT_STREQ(returnObjectTypes[0], "");
        } else {
            EXPECT_EQ(returnObjectTypes[i], nullptr);
            for (size_t p = 0; p < expected[i].params.size(); ++p) EXPECT_EQ(objectTypes[i][p], nullptr);
        }
    }
    EXPECT_EQ(r->vokMemberGetNum(), 0u);
    EXPECT_EQ(r->vokConstantGetNum(), 0u);
    EXPECT_NE(r->vokConstantGetNames(), nullptr);  // the empty table exists
}

// Every class starts with the shared `operator`, whose wrapper is the
// exported Object__operator.
TEST_F(ModuleTest, EveryClassStartsWithTheSharedOperator) {
    // The symbol is the Itanium C++ mangling of Object__operator(VOK_Object*, _vokmemptr,
    // VOK_Value*). Changing a parameter type or giving the function C linkage changes the exported
    // name, and the lookup no longer finds it.
    void *exported = module->symbol("_Z16Object__operatorP10VOK_Object10_vokmemptrP9VOK_Value");
    ASSERT_NE(exported, nullptr);
    for (uint32_t id : host->registeredClasses()) {
        VOK_Object *t = host->classTemplate(id);
        SCOPED_TRACE(t->vokClassName());
        ASSERT_GE(t->vokMethodGetNum(), 1u);
        EXPECT_STREQ(t->vokMethodGetNames()[0], "operator");
        EXPECT_EQ(t->vokMethodGetReturnTypes()[0], 4u);
        // Compares addresses, not behaviour: a class with its own wrapper that did the same work
        // would still fail.
        EXPECT_EQ(reinterpret_cast<void *>(t->vokMethodGetAdr()[0]), exported);
    }
}

// Asks for the table twice to show that it is not rebuilt for each call, so a host may hold on to
// the pointer. The pointer must be non-null even for a class with no constants, where the value
// loop runs zero times.
TEST_F(ModuleTest, ConstantValueTableKeepsItsAddress) {
    for (uint32_t id : host->registeredClasses()) {
        VOK_Object *t = host->classTemplate(id);
        SCOPED_TRACE(t->vokClassName());
        const _vokmemptr first = t->vokConstantGetValues();
        const _vokmemptr second = t->vokConstantGetValues();
        EXPECT_NE(first.any, nullptr);
        EXPECT_EQ(first.any, second.any);
        for (uint32_t k = 0; k < t->vokConstantGetNum(); ++k) EXPECT_EQ(first.u32[k], second.u32[k]);
    }
}

TEST(ObjectInterface, OperationsSitInTheirContractSlots) {
    struct Slot {
        size_t index;
        size_t slot;
    };
    // The rows are sample points along the interface. A virtual method inserted between slots 36
    // and 58 leaves the rows up to 36 passing and shifts those from 58 on, so the first failing
    // row brackets the place of the change.
    const Slot slots[] = {
        {vtableIndex(&VOK_Object::vokQueryInterfaces), 1},
        {vtableIndex(&VOK_Object::vokClassName), 2},
        {vtableIndex(&VOK_Object::vokNewObject), 3},
        {vtableIndex(&VOK_Object::vokMethodGetAdr), 16},
        {vtableIndex(&VOK_Object::vokConstantGetValues), 20},
        {vtableIndex(&VOK_Object::vokPoolGetPriority), 26},
        {vtableIndex(&VOK_Object::vokCopy), 34},
        {vtableIndex(&VOK_Object::vokOperator), 36},
        {vtableIndex(&VOK_Object::vokTensorRank), 58},
        {vtableIndex(&VOK_Object::vokIsStream), 65},
        {vtableIndex(&VOK_Object::vokStreamWriteI64), 98},
        {vtableIndex(&VOK_Object::vokSerializeClassName), 112},
        {vtableIndex(&VOK_Object::vokIteratorInit), 128},
        {vtableIndex(&VOK_Object::vokArrayNew), 144},
        {vtableIndex(&VOK_Object::vokArrayGetPointer), 157},
        {vtableIndex(&VOK_Object::vokHashSet), 176},
        {vtableIndex(&VOK_Object::vokMetaClassName), 184},
        {vtableIndex(&VOK_Object::vokGetSignalStringList), 200},
    };
    // The vtable index is one above the contract's slot number: vokClassName, slot 2, must have
    // index 3.
    for (const Slot &s : slots) EXPECT_EQ(s.index, s.slot + 1) << "slot " << s.slot;
}

TEST(HostInterface, OperationsSitInTheirContractPositions) {
    struct Slot {
        size_t index;
        size_t position;
    };
    const Slot slots[] = {
        {vtableIndex(&VOK_Host::hostRegisterClass), 2},
        {vtableIndex(&VOK_Host::hostNewObjectByName), 3},
        {vtableIndex(&VOK_Host::hostNewObjectByClassId), 4},
        {vtableIndex(&VOK_Host::hostDeleteObject), 5},
        {vtableIndex(&VOK_Host::hostNewPooledObjectByClassId), 10},
        {vtableIndex(&VOK_Host::hostPrint), 18},
        {vtableIndex(&VOK_Host::hostNewException), 54},
        {vtableIndex(&VOK_Host::hostGetExceptionTypeByName), 82},
        {vtableIndex(&VOK_Host::hostRaiseException), 83},
        {vtableIndex(&VOK_Host::hostNewMutex), 100},
        {vtableIndex(&VOK_Host::hostDestroyMutex), 101},
        {vtableIndex(&VOK_Host::hostLockMutex), 103},
        {vtableIndex(&VOK_Host::hostUnlockMutex), 104},
        {vtableIndex(&VOK_Host::hostReserved109), 109},
    };
    // Uses the same offset of one as the object interface, so hostReserved109 must have index 110.
    // EXPECT lets the loop go on and report every row that moved.
    for (const Slot &s : slots) EXPECT_EQ(s.index, s.position + 1) << "position " << s.position;
}

}  // namespace
