// The module-side helpers every class uses: lock guards, raising, the
// ownership-passing and value-or-reference argument forms, printf.
#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <thread>

#include "FakeHost.h"
#include "host/ObjectArgs.h"
#include "model/StRange.h"

namespace {

// A class-less object, as a host's value box is.
struct Box : VOK_ValueObject {
    Box(uint32_t type, VOK_Object *o, uint32_t deleteMe) {
        // The type and the owning flag are set independently, so a test can build odd pairs such
        // as an int box with deleteMe 1.
        classId = VOK_CLASSID_VALUEOBJECT;
        value.type = type;
        value.value.o = o;
        value.deleteMe = deleteMe;
    }
};

struct Plain : VOK_Object {
    explicit Plain(uint32_t id) { classId = id; }
};

// The loop below also uses kWanted + 1, that is 71, as the class that must be refused.
const uint32_t kWanted = 70;
const vok::OwnershipSite kSite{"_x is not a deletable X object", "_x is not a valid X object", "X.cpp", 42};

// A method that raises while it holds modelMutex.
int32_t raisingMethod() {
    // The guard is still in scope when the raise happens, so the raise and the guard's destructor
    // must together leave the mutex balanced.
    vok::ModelLock lock;
    vok::raiseInvalidPointer("bad", "F.cpp", 7);
    return -1;
}

TEST(LockHelpers, RaiseUnderModelMutexLeavesItUnlocked) {
    FakeHost host;
    EXPECT_EQ(raisingMethod(), -1);
    // ASSERT rather than EXPECT, because the next lines index raised[0].
    ASSERT_EQ(host.raised.size(), 1u);
    EXPECT_EQ(host.raised[0].typeId, vok::exceptionTypeIds[vok::EXC_INVALID_POINTER]);
    EXPECT_EQ(host.raised[0].message, "bad");
    EXPECT_EQ(host.raised[0].file, "F.cpp");
    EXPECT_EQ(host.raised[0].line, 7u);
    EXPECT_EQ(FakeHost::model()->depth, 0);
    // Another thread can take it at once.
    std::thread other([] { EXPECT_TRUE(FakeHost::model()->mutex.try_lock()); FakeHost::model()->mutex.unlock(); });
    // Destroying a std::thread that is still joinable would end the process.
    other.join();
}

TEST(LockHelpers, ReentrantLockingDoesNotBlock) {
    FakeHost host;
    {
        vok::ModelLock outer;
        {
            vok::ModelLock inner;
            vok::VoiceLock voice;
            // Two ModelLocks are alive here; the VoiceLock does not count toward modelMutex's
            // depth.
            EXPECT_EQ(FakeHost::model()->depth, 2);
        }
        EXPECT_EQ(FakeHost::model()->depth, 1);
    }
    EXPECT_EQ(FakeHost::model()->depth, 0);
}

// A box that does not own an object gets the notDeletable message. One that owns something null or
// of another class gets notValid. Only the last two rows, an owning box holding class 70, return
// the object and raise nothing.
TEST(OwnershipArgument, OnlyAnOwningBoxOfTheRightClassHandsOver) {
    struct Case {
        const char *what;
        int boxType;  // -1: not a box
        bool wrongClass, nullValue;
        uint32_t deleteMe;
        bool taken, deletedValue;
        const char *message;
    };
    const Case cases[] = {
        {"plain object", -1, false, false, 0, false, false, kSite.notDeletable},
        {"null argument", -2, false, false, 0, false, false, kSite.notDeletable},
        {"box of type int", VOK_TYPE_INT, false, false, 1, false, false, kSite.notDeletable},
        {"box not owning", VOK_TYPE_OBJECT, false, false, 0, false, false, kSite.notDeletable},
        {"owning box, wrong class", VOK_TYPE_OBJECT, true, false, 1, false, true, kSite.notValid},
        {"owning box, null", VOK_TYPE_OBJECT, false, true, 1, false, false, kSite.notValid},
        {"owning box, right class", VOK_TYPE_OBJECT, false, false, 1, true, false, nullptr},
        {"owning string box, right class", VOK_TYPE_STRING, false, false, 1, true, false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host;
        Plain *value = c.nullValue ? nullptr : new Plain(c.wrongClass ? kWanted + 1 : kWanted);
        // For the two negative box types this box is built but never passed, so its flag must
        // simply stay 0.
        Box box(c.boxType < 0 ? 0 : static_cast<uint32_t>(c.boxType), value, c.deleteMe);
        VOK_Object *arg = c.boxType == -1 ? static_cast<VOK_Object *>(value) : (c.boxType == -2 ? nullptr : &box);
        VOK_Object *taken = vok::takeOwnedArgument(arg, kWanted, kSite);
        EXPECT_EQ(taken != nullptr, c.taken);
        if (c.taken) {
            EXPECT_EQ(taken, value);
        }
        // Ownership leaves an object box even when the call refuses its content: the wrong-class
        // row goes from 1 to 0. The int box is not an object box and keeps its 1.
        EXPECT_EQ(box.value.deleteMe, c.boxType >= static_cast<int>(VOK_TYPE_OBJECT) ? 0u : c.deleteMe);
        // A refused object has no owner left once the flag is cleared, so the call itself must
        // delete it.
        EXPECT_EQ(!host.deleted.empty(), c.deletedValue);
        if (c.message == nullptr) {
            EXPECT_TRUE(host.raised.empty());
        } else {
            ASSERT_EQ(host.raised.size(), 1u);
            EXPECT_EQ(host.raised[0].message, c.message);
            EXPECT_EQ(host.raised[0].file, "X.cpp");
        }
        // The wrong-class object is already gone, and deleting it again would be a double free. In
        // the other rows the test still owns the value, including one that was handed over.
        if (!c.deletedValue) delete value;
    }
}

TEST(HeldObject, BoxesPassOwnershipReferencesDoNot) {
    FakeHost host;
    vok::HeldObject held;
    // On the heap, because held becomes its owner and deletes it later; b below can live on the
    // stack since a reference is never deleted.
    Plain *a = new Plain(1);
    Box owning(VOK_TYPE_OBJECT, a, 1);
    held.assign(&owning);
    EXPECT_EQ(held.object, a);
    EXPECT_TRUE(held.owned);
    EXPECT_EQ(owning.value.deleteMe, 0u);

    // Handing the held object back by reference keeps it alive and owned.
    held.assign(a);
    EXPECT_TRUE(host.deleted.empty());
    EXPECT_TRUE(held.owned);

    Plain b(2);
    held.assign(&b);  // a reference: the owned one goes
    ASSERT_EQ(host.deleted.size(), 1u);
    // Only the pointer value is compared; the object behind it no longer exists.
    EXPECT_EQ(host.deleted[0], a);
    EXPECT_EQ(held.object, &b);
    EXPECT_FALSE(held.owned);

    // A box without an object counts as null, even with its owning flag set.
    Box number(VOK_TYPE_INT, nullptr, 1);
    held.assign(&number);
    EXPECT_EQ(held.object, nullptr);
    EXPECT_FALSE(held.owned);
    held.assign(nullptr);
    EXPECT_EQ(held.object, nullptr);
    // Still one deletion: dropping the reference to b deleted nothing.
    EXPECT_EQ(host.deleted.size(), 1u);
}

TEST(HostPrintf, NullPrintsNothingAndLongTextIsCut) {
    FakeHost host;
    host.printf(nullptr);
    EXPECT_EQ(host.console, "");
    host.printf("%d-%s\n", 7, "x");
    EXPECT_EQ(host.console, "7-x\n");
    host.console.clear();
    const std::string longText(200000, 'a');
    host.printf("%s", longText.c_str());
    // The cut keeps the first 131071 of the 200000 characters.
    EXPECT_EQ(host.console.size(), 131071u);
    host.console.clear();
    // Text of exactly the limit comes through whole. The temporary string lives until the full
    // expression ends, so its c_str() stays valid during the call.
    host.printf("%s", std::string(131071, 'b').c_str());
    EXPECT_EQ(host.console.size(), 131071u);
}

TEST(StRangeFilter, ClosedWindowWhenEnabled) {
    FakeHost host;
    StRange r;
    r.lo = 60;
    r.hi = 72;
    // With the filter off the bounds are ignored, so even a NaN passes.
    for (float x : {-1e9f, 59.99f, 60.0f, 72.0f, 72.01f, std::nanf("")}) EXPECT_TRUE(r.passesNoteOnFilter(x)) << x;
    r.enableNoteOnFilter = 1;
    struct Case {
        float x;
        bool passes;
    };
    // Both bounds belong to the window. NaN compares false with either bound, so it is outside.
    for (const Case &c : {Case{60, true}, Case{72, true}, Case{66, true}, Case{59.99f, false}, Case{72.01f, false},
                          Case{std::nanf(""), false}})
        EXPECT_EQ(r.passesNoteOnFilter(c.x), c.passes) << c.x;
    // Reversed bounds are not swapped: no x is both at least 72 and at most 60, so nothing passes.
    r.lo = 72;
    r.hi = 60;
    for (float x : {60.0f, 66.0f, 72.0f}) EXPECT_FALSE(r.passesNoteOnFilter(x)) << x;
}

}  // namespace
