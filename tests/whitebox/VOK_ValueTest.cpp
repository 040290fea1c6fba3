// The module's value-cell operations: releasing and overwriting
// initialisers, ownership moves and typecast across every pair of types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FakeHost.h"

namespace {

// An object that answers the scans with fixed numbers and counts its calls.
struct Scannable : VOK_Object {
    int32_t i;
    float f;
    // Points to a counter in the test, so the count can still be read after a typecast has deleted
    // this object.
    int *calls;
    Scannable(int32_t i_, float f_, int *calls_) : i(i_), f(f_), calls(calls_) { classId = 70; }
    uint32_t vokScanI(int32_t *out) override {
        ++*calls;
        *out = i;
        return 1;
    }
    uint32_t vokScanF32(float *out) override {
        ++*calls;
        *out = f;
        return 1;
    }
    uint32_t vokToString(VOK_String *out) const override {
        // Allowed in a const method because the count lies behind the pointer, not in the object.
        ++*calls;
        out->copy("scanned");
        return 1;
    }
};

// A String that reads its text as a number, as a host's does.
struct NumberText : VOK_String {
    explicit NumberText(const char *text) { copy(text); }
    uint32_t vokScanF32(float *out) override {
        *out = std::strtof(text(), nullptr);
        return 1;
    }
};

// The cell in words, with what it holds: "int 3", "object same owned",
// "string '-7' owned", "integer box 42 owned" and so on.
std::string describe(const VOK_Value &c, const VOK_Object *original) {
    char buffer[96];
    // Taken from deleteMe alone, so a null pointer can also read as owned. A void cell is
    // described without it.
    const char *owned = c.deleteMe != 0 ? " owned" : "";
    switch (c.type) {
    case VOK_TYPE_VOID:
        return "void";
    case VOK_TYPE_INT:
        std::snprintf(buffer, sizeof buffer, "int %d%s", c.value.i, owned);
        return buffer;
    case VOK_TYPE_FLOAT:
        // %g prints six significant digits, which hides the rounding of the float: -2.7f appears
        // as -2.7.
        std::snprintf(buffer, sizeof buffer, "float %g%s", static_cast<double>(c.value.f), owned);
        return buffer;
    case VOK_TYPE_OBJECT:
    case VOK_TYPE_STRING: {
        // The word follows the cell's type and not the object's class, so a String held in an
        // object cell still reads as object.
        const std::string kind = c.type == VOK_TYPE_OBJECT ? "object" : "string";
        const VOK_Object *o = c.value.o;
        if (o == nullptr) return kind + " null" + owned;
        // Compared by address before the object is looked into, so original may already be
        // deleted, and a String that stayed in place reads as same instead of by its text.
        if (o == original) return kind + " same" + owned;
        if (o->classId == VOK_CLASSID_INTEGER) {
            std::snprintf(buffer, sizeof buffer, "%s integer box %d%s", kind.c_str(),
                          static_cast<const VOK_Integer *>(o)->value, owned);
        } else if (o->classId == VOK_CLASSID_FLOAT) {
            std::snprintf(buffer, sizeof buffer, "%s float box %g%s", kind.c_str(),
                          static_cast<double>(static_cast<const VOK_Float *>(o)->value), owned);
        } else if (o->classId == VOK_CLASSID_STRING) {
            std::snprintf(buffer, sizeof buffer, "%s '%s'%s", kind.c_str(), static_cast<const VOK_String *>(o)->text(),
                          owned);
        } else {
            std::snprintf(buffer, sizeof buffer, "%s class %u%s", kind.c_str(), o->classId, owned);
        }
        return buffer;
    }
    default:
        std::snprintf(buffer, sizeof buffer, "type %u", c.type);
        return buffer;
    }
}

// What the cell holds before the cast; the switch in the typecast test builds it. OWNED cells have
// deleteMe 1. A LENT one has 0, so its object stays with the test, which deletes it at the end.
enum Start {
    VOID_CELL,
    INT_CELL,     // 7
    NEG_FLOAT,    // -2.7
    NAN_FLOAT,
    HUGE_FLOAT,   // 1e20
    OBJECT_OWNED, // Scannable: int 9, float 2.5
    OBJECT_LENT,
    OBJECT_NULL,
    OBJECT_STALE,  // its tag says destroyed
    OBJECT_STRING, // a String in an object cell
    STRING_OWNED,  // "3.9"
    STRING_NULL,
    UNKNOWN_TYPE,  // type 9
};

// One start, one target type and the outcome. Targets 1 to 4 are int, float, object and string; 0
// and 9 both end in a void cell. The requested list is compared whole, so an extra, missing or
// reordered host request fails the case.
struct Case {
    const char *what;
    Start start;
    uint32_t target;
    const char *expected;
    bool releasesOld;              // the cell's old content was deleted
    std::vector<int> requested;    // host requests; pooled ones negative
};

// For each case a cell is built and cast, then described in words. Two further checks cover what
// the words can't show: whether the old object was deleted, and which objects the host was asked
// for.
TEST(ValueTypecast, EveryTargetFromEveryType) {
    const Case cases[] = {
        // to int
        {"void to int", VOID_CELL, 1, "int 0", false, {}},
        {"int to int", INT_CELL, 1, "int 7", false, {}},
        {"float truncates toward zero", NEG_FLOAT, 1, "int -2", false, {}},
        {"NaN to int", NAN_FLOAT, 1, "int 0", false, {}},
        {"huge float saturates", HUGE_FLOAT, 1, "int 2147483647", false, {}},
        {"owned object scans and goes", OBJECT_OWNED, 1, "int 9", true, {}},
        {"lent object scans and stays", OBJECT_LENT, 1, "int 9", false, {}},
        {"null object to int", OBJECT_NULL, 1, "int 0", false, {}},
        {"string reads as a float", STRING_OWNED, 1, "int 3", true, {}},
        {"null string to int", STRING_NULL, 1, "int 0", false, {}},
        {"unknown type to int", UNKNOWN_TYPE, 1, "int 0", false, {}},
        // to float
        {"void to float", VOID_CELL, 2, "float 0", false, {}},
        {"int to float", INT_CELL, 2, "float 7", false, {}},
        {"float to float", NEG_FLOAT, 2, "float -2.7", false, {}},
        {"owned object to float", OBJECT_OWNED, 2, "float 2.5", true, {}},
        {"null object to float", OBJECT_NULL, 2, "float 0", false, {}},
        {"string to float", STRING_OWNED, 2, "float 3.9", true, {}},
        {"unknown type to float", UNKNOWN_TYPE, 2, "float 0", false, {}},
        // to object
        {"void to object", VOID_CELL, 3, "object null", false, {}},
        {"int boxed", INT_CELL, 3, "object integer box 7 owned", false, {-4}},
        {"float boxed", NEG_FLOAT, 3, "object float box -2.7 owned", false, {-10}},
        {"object stays", OBJECT_OWNED, 3, "object same owned", false, {}},
        {"string stays a string", STRING_OWNED, 3, "string same owned", false, {}},
        {"unknown type to object", UNKNOWN_TYPE, 3, "object null", false, {}},
        // to string
        {"void to string", VOID_CELL, 4, "string '' owned", false, {-12}},
        {"int printed", INT_CELL, 4, "string '7' owned", false, {-36}},
        {"float printed", NEG_FLOAT, 4, "string '-2.7' owned", false, {-37}},
        {"object printed", OBJECT_OWNED, 4, "string 'scanned' owned", true, {-12}},
        {"lent object printed", OBJECT_LENT, 4, "string 'scanned' owned", false, {-12}},
        {"a String stays an object", OBJECT_STRING, 4, "object same owned", false, {}},
        {"null object gets an empty String", OBJECT_NULL, 4, "string '' owned", false, {-12}},
        {"stale object is left alone", OBJECT_STALE, 4, "string '' owned", false, {-12}},
        {"string stays", STRING_OWNED, 4, "string same owned", false, {}},
        {"unknown type to string", UNKNOWN_TYPE, 4, "string '' owned", false, {-12}},
        // anything else
        {"void target releases", OBJECT_OWNED, 0, "void", true, {}},
        {"unknown target releases", STRING_OWNED, 9, "void", true, {}},
        {"unknown target, lent object", OBJECT_LENT, 9, "void", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new host per case, so its lists of requests and deletions start empty.
        FakeHost host;
        int calls = 0;
        VOK_Value cell;
        VOK_Object *original = nullptr;
        Scannable *lent = nullptr;
        // Lives on the stack and is used by the stale case alone. A cast that deleted it or called
        // one of its methods would be wrong, and calls staying at 0 shows the latter.
        Scannable stale(1, 1.0f, &calls);
        switch (c.start) {
        case VOID_CELL: cell.initVoid(); break;
        case INT_CELL: cell.initInt(7); break;
        case NEG_FLOAT: cell.initFloat(-2.7f); break;
        // Plain C++ leaves the conversion of NaN, or of a float as large as 1e20, to a 32-bit int
        // undefined. The cast therefore has to treat both itself: 0 for NaN and 2147483647 for the
        // huge value.
        case NAN_FLOAT: cell.initFloat(std::nanf("")); break;
        case HUGE_FLOAT: cell.initFloat(1e20f); break;
        case OBJECT_OWNED: original = new Scannable(9, 2.5f, &calls); cell.initObject(original, 1); break;
        case OBJECT_LENT: original = lent = new Scannable(9, 2.5f, &calls); cell.initObject(original, 0); break;
        case OBJECT_NULL: cell.initObject(nullptr, 1); break;
        case OBJECT_STALE:
            // The tag alone marks the object as gone; its memory is still valid, so the test can
            // watch whether the cast touches it.
            stale.validationTag = VOK_TAG_DESTROYED;
            cell.initObject(&stale, 1);
            break;
        case OBJECT_STRING: original = new NumberText("text"); cell.initObject(original, 1); break;
        case STRING_OWNED: original = new NumberText("3.9"); cell.initString(static_cast<VOK_String *>(original), 1); break;
        // The owned flag is set although there is no object, so the cast has to check the pointer
        // as well as the flag.
        case STRING_NULL: cell.initString(nullptr, 1); break;
        // Fields are set by hand, since the initialisers used above produce only the known types.
        case UNKNOWN_TYPE: cell.type = 9; cell.value.word = 0; cell.deleteMe = 1; break;
        }
        cell.typecast(c.target);
        EXPECT_EQ(describe(cell, original), c.expected);
        // The deletion list is read before the cell is unset below, because that call may add the
        // same object. Only addresses are compared, as the object may be gone.
        const bool deletedOld = original != nullptr && !host.deleted.empty() && host.deleted[0] == original;
        EXPECT_EQ(deletedOld, c.releasesOld);
        EXPECT_EQ(host.requested, c.requested);
        if (c.start == OBJECT_STALE) {
            EXPECT_EQ(calls, 0);
        }
        // Releases whatever the cell owns after the cast. A lent object is not part of that, so it
        // is deleted separately; for other starts lent is null and the delete does nothing.
        cell.unset();
        delete lent;
        // Restored before the destructor of stale runs at the end of this round.
        stale.validationTag = VOK_TAG_ALIVE;
    }
}

// The plain init forms listed here treat the cell as raw memory and lose an owned object without
// deleting it. initNull, the safeInit forms and both unsets release it first, so a cell in use
// needs one of those.
TEST(ValueCells, ReleasingFormsDeleteOwnedContentOverwritingFormsDoNot) {
    struct Op {
        const char *what;
        std::function<void(VOK_Value &)> run;
        bool releases;
        uint32_t type;
    };
    const Op ops[] = {
        {"initVoid", [](VOK_Value &c) { c.initVoid(); }, false, VOK_TYPE_VOID},
        {"initInt", [](VOK_Value &c) { c.initInt(1); }, false, VOK_TYPE_INT},
        {"initFloat", [](VOK_Value &c) { c.initFloat(1); }, false, VOK_TYPE_FLOAT},
        {"initObject", [](VOK_Value &c) { c.initObject(nullptr, 0); }, false, VOK_TYPE_OBJECT},
        {"initString", [](VOK_Value &c) { c.initString(nullptr, 0); }, false, VOK_TYPE_STRING},
        {"initNull", [](VOK_Value &c) { c.initNull(); }, true, VOK_TYPE_OBJECT},
        {"safeInitInt", [](VOK_Value &c) { c.safeInitInt(1); }, true, VOK_TYPE_INT},
        {"safeInitFloat", [](VOK_Value &c) { c.safeInitFloat(1); }, true, VOK_TYPE_FLOAT},
        {"safeInitObject", [](VOK_Value &c) { c.safeInitObject(nullptr, 0); }, true, VOK_TYPE_OBJECT},
        {"safeInitString", [](VOK_Value &c) { c.safeInitString(nullptr, 0); }, true, VOK_TYPE_STRING},
        {"unset", [](VOK_Value &c) { c.unset(); }, true, VOK_TYPE_VOID},
        {"unsetFast keeps the words", [](VOK_Value &c) { c.unsetFast(); }, true, VOK_TYPE_OBJECT},
    };
    for (const Op &op : ops) {
        SCOPED_TRACE(op.what);
        FakeHost host;
        int calls = 0;
        auto *owned = new Scannable(1, 1, &calls);
        VOK_Value cell;
        cell.initObject(owned, 1);
        op.run(cell);
        // For unsetFast the type is still object although the object is gone, so such a cell must
        // be overwritten before it is read again.
        EXPECT_EQ(cell.type, op.type);
        EXPECT_EQ(host.deleted.size(), op.releases ? 1u : 0u);
        // An overwriting form has dropped the last pointer the cell had, so the object is released
        // here.
        if (!op.releases) delete owned;
    }

    // A cell that does not own, or holds a number, deletes nothing.
    FakeHost host;
    int calls = 0;
    // On the stack, so a deletion through the cell would be an error in itself, besides showing up
    // in the host's list.
    Scannable lent(1, 1, &calls);
    VOK_Value cell;
    cell.initObject(&lent, 0);
    cell.unset();
    // Ownership is claimed for a number: unset must look at the type before it takes the value for
    // a pointer, or it would try to delete address 12345.
    cell.type = VOK_TYPE_INT;
    cell.deleteMe = 1;
    cell.value.i = 12345;
    cell.unset();
    EXPECT_TRUE(host.deleted.empty());
}

TEST(ValueCells, StringInitialisersMakeOwnedStrings) {
    FakeHost host;
    VOK_Value cell;
    cell.initEmptyString();
    // The empty String is requested from the pool, hence the minus sign. initNewString below asks
    // for the same class without the pool, and unlike initInt or initObject it releases what the
    // cell held.
    EXPECT_EQ(host.requested, std::vector<int>{-12});
    EXPECT_EQ(describe(cell, nullptr), "string '' owned");
    // Remembered now, because the next initialiser replaces the pointer in the cell.
    VOK_Object *first = cell.value.o;
    VOK_String text;
    text.copy("abc");
    cell.initNewString(&text);  // releases the first one
    EXPECT_EQ(host.requested, (std::vector<int>{-12, 12}));
    ASSERT_EQ(host.deleted.size(), 1u);
    EXPECT_EQ(host.deleted[0], first);
    EXPECT_EQ(cell.type, VOK_TYPE_STRING);
    EXPECT_EQ(cell.deleteMe, 1u);
    cell.unset();
}

TEST(ValueCells, AssigningFromAPointerMovesOwnership) {
    FakeHost host;
    int calls = 0;
    auto *a = new Scannable(1, 1, &calls);
    VOK_Value source;
    source.initObject(a, 1);
    source.reserved = 77;
    VOK_Value target;
    target.initInt(3);
    // Assigning from a pointer copies the words, reserved included, and clears deleteMe in the
    // source. The source keeps its pointer as a mere loan, valid as long as the new owner keeps
    // the object.
    target = &source;
    EXPECT_EQ(target.type, VOK_TYPE_OBJECT);
    EXPECT_EQ(target.value.o, a);
    EXPECT_EQ(target.deleteMe, 1u);
    EXPECT_EQ(target.reserved, 77u);
    EXPECT_EQ(source.deleteMe, 0u);
    EXPECT_EQ(source.value.o, a);

    // Onto itself ownership stays; a null source changes nothing.
    target = &target;
    // Clearing the source's flag after the copy would lose ownership here, because source and
    // target are one cell.
    EXPECT_EQ(target.deleteMe, 1u);
    target = static_cast<VOK_Value *>(nullptr);
    EXPECT_EQ(target.value.o, a);

    // The old content is not released by the move.
    auto *b = new Scannable(2, 2, &calls);
    VOK_Value other;
    other.initObject(b, 1);
    // Overwrites the pointer to a, which from here on no cell owns; that is why the test deletes
    // it at the end.
    target = &other;
    EXPECT_TRUE(host.deleted.empty());
    target.unset();
    // The source still points to a but gave its ownership away, so this deletes nothing and b
    // remains the only entry.
    source.unset();
    ASSERT_EQ(host.deleted.size(), 1u);
    EXPECT_EQ(host.deleted[0], b);
    delete a;
}

}  // namespace
