// Module start and stop: the order of host operations, class registration,
// object bookkeeping.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "ModuleFixture.h"

namespace {

// Two tests rely on this order: it builds the expected registration log, and entry i is matched
// with the i-th id from registeredClasses(). StFilter comes last, so the list isn't alphabetical
// and must not be sorted.
const char *const kRegistrationOrder[] = {"StADSR",        "StEnvelope",         "StLFO",
                                          "StRange",       "StSample",           "StSampleBank",
                                          "StSampleMutexGroup", "StSamplePlayer", "StSampleVoice",
                                          "StWaveform",    "StFilter"};

const char *const kExceptionNames[] = {
    "CriticalError",        "UncriticalError",           "InvalidPointer",         "Death",
    "TypeMismatch",         "ClassTypeMismatch",         "NativeClassTypeMismatch", "ScriptClassTypeMismatch",
    "ClassMemberNotFound",  "NativeClassMemberNotFound", "ScriptClassMemberNotFound", "ModuleNotFound",
    "ModuleMemberNotFound", "ArrayOutOfBounds",          "ReadArrayOutOfBounds",   "WriteArrayOutOfBounds",
    "ConstraintViolation",  "NotNullConstraintViolation"};

// Builds its own host instead of using the fixture, because logging has to be on before the module
// loads and the log is read again after the module is gone.
TEST(InitExit, HostOperationsRunInContractOrder) {
    vokhost::Host host;
    host.setConsoleEcho(false);
    host.setCallLogging(true);
    {
        // Lives in an inner scope so that its destructor runs the module's exit while the host
        // still exists to record it.
        vokhost::Module module(host, VELMORA_MODULE_PATH);
        ASSERT_TRUE(module.ok()) << module.error();
        std::vector<std::string> expected;
        for (const char *e : kExceptionNames) expected.push_back(std::string("hostGetExceptionTypeByName ") + e);
        for (const char *c : kRegistrationOrder) expected.push_back(std::string("hostRegisterClass ") + c + " 1");
        expected.push_back("hostNewMutex #1");  // voiceMutex
        expected.push_back("hostNewMutex #2");  // modelMutex
        // The whole log is compared, so an extra, missing or swapped call fails: 18 exception
        // lookups, 11 registrations and 2 mutexes make 31 entries. Taking the log also empties it,
        // which leaves just the exit calls for the second check.
        EXPECT_EQ(host.takeCallLog(), expected);
    }
    // Exit: templates are the module's own (no host call), then modelMutex,
    // then voiceMutex.
    EXPECT_EQ(host.takeCallLog(), (std::vector<std::string>{"hostDestroyMutex #2", "hostDestroyMutex #1"}));
    EXPECT_TRUE(host.mutexes().empty());
}

TEST_F(ModuleTest, ClassesGetDistinctIdsWrittenIntoTheirTemplates) {
    const std::vector<uint32_t> ids = host->registeredClasses();
    // Must stop the test on a mismatch: the loop below indexes kRegistrationOrder by position and
    // would run past its 11 entries.
    ASSERT_EQ(ids.size(), 11u);
    std::set<uint32_t> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), 11u);
    // Ids that none of the module's classes may be given.
    const std::set<uint32_t> hostIds = {4, 5, 10, 11, 12, 13, 14, 15, 16, 19, 20, 21, 24, 25, 31, 36, 37};
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(kRegistrationOrder[i]);
        EXPECT_LT(ids[i], 256u);
        EXPECT_EQ(hostIds.count(ids[i]), 0u);
        VOK_Object *t = host->classTemplate(ids[i]);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->classId, ids[i]);
        EXPECT_STREQ(t->vokClassName(), kRegistrationOrder[i]);
        EXPECT_EQ(host->classIdOf(kRegistrationOrder[i]), ids[i]);
    }
}

TEST_F(ModuleTest, InstancesCarryTheTemplateIdAndAreCounted) {
    // The baseline isn't zero, since the class templates are counted too; the checks therefore
    // compare differences.
    const uint32_t before = moduleObjectCount();
    VOK_Object *a = make("StRange");
    VOK_Object *b = make("StWaveform");
    EXPECT_EQ(moduleObjectCount(), before + 2);
    EXPECT_EQ(a->classId, host->classIdOf("StRange"));
    EXPECT_EQ(a->validationTag, VOK_TAG_ALIVE);
    EXPECT_EQ(a->poolHandle[0], 0u);
    EXPECT_STREQ(b->vokClassName(), "StWaveform");
    destroy(a);
    EXPECT_EQ(moduleObjectCount(), before + 1);
    destroy(b);
    EXPECT_EQ(moduleObjectCount(), before);
}

// The module binds to its own copy of the base class: host objects built
// by this executable (which exports its copy) never touch its counter.
TEST_F(ModuleTest, ModuleCounterCountsModuleObjectsOnly) {
    const uint32_t before = moduleObjectCount();
    // Named directly, the counter is this executable's copy, while moduleObjectCount() gives the
    // module's.
    const uint32_t hostBefore = VOK_Object::object_counter;
    VOK_Object *floats = make("FloatArray");
    VOK_Object *text = make("String");
    EXPECT_EQ(moduleObjectCount(), before);
    EXPECT_EQ(VOK_Object::object_counter, hostBefore + 2);
    VOK_Object *range = make("StRange");
    EXPECT_EQ(moduleObjectCount(), before + 1);
    EXPECT_EQ(VOK_Object::object_counter, hostBefore + 2);
    destroy(range);
    destroy(text);
    destroy(floats);
    EXPECT_EQ(moduleObjectCount(), before);
    // The eleven templates are the only module objects left.
    EXPECT_EQ(before, 11u);
}

TEST_F(ModuleTest, DestroyedObjectsCarryTheDestroyedTag) {
    // Run the destructor but keep the memory, as a stale pointer would see it.
    VOK_Object *t = host->classTemplate(host->classIdOf("StRange"));
    const uint32_t before = moduleObjectCount();
    // Created straight from the template so that the test holds the raw memory and can end the
    // object's life in two separate steps.
    VOK_Object *o = t->vokNewObject();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(moduleObjectCount(), before + 1);
    o->~VOK_Object();
    EXPECT_EQ(o->validationTag, VOK_TAG_DESTROYED);
    EXPECT_EQ(o->poolHandle[0], 0u);
    EXPECT_EQ(moduleObjectCount(), before);
    // Releases the memory alone; a delete here would run the destructor a second time.
    std::free(o);
}

TEST_F(ModuleTest, DeletingAPooledObjectPrintsAndKeepsTheMemory) {
    // The mangled name of VOK_Object::operator delete(void *), looked up in the module so that its
    // copy runs and not the executable's.
    auto moduleDelete = reinterpret_cast<void (*)(void *)>(module->symbol("_ZN10VOK_ObjectdlEPv"));
    ASSERT_NE(moduleDelete, nullptr);
    // Mirrors the leading fields of a VOK_Object, so the order and sizes must follow that class.
    // The null vptr is enough because operator delete gets a raw pointer and no destructor runs.
    // The handle words 0x12 and 0xabcdef01 are printed as eight hex digits each, giving
    // 00000012:abcdef01.
    struct Fake {
        void *vptr;
        uint32_t classId, tag, pool[2];
    } fake{nullptr, 0, VOK_TAG_ALIVE, {0x12, 0xabcdef01}};
    testing::internal::CaptureStdout();
    moduleDelete(&fake);  // would crash if it freed stack memory
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[---] delete: object is pooled (handle=00000012:abcdef01)!!\n");
}

TEST_F(ModuleTest, HostRefusesToDeleteWhatIsNotAlive) {
    VOK_Object *r = make("StRange");
    destroy(r);
    // Drops earlier console output so that the final comparison sees the two refusals alone.
    host->takeConsole();
    destroy(r);  // a second delete of the same pointer
    // A class template is refused with the same message as the object already deleted, hence two
    // identical lines.
    destroy(host->classTemplate(host->classIdOf("StRange")));
    EXPECT_EQ(host->takeConsole(),
              "[---] host: hostDeleteObject on an object that is not alive; ignored\n"
              "[---] host: hostDeleteObject on an object that is not alive; ignored\n");
}

}  // namespace
