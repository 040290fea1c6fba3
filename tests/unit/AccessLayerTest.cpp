// The exported access layer, looked up with dlsym and called the way an
// outside caller would: reflection tables as host arrays, checked host-object
// arguments, byte copies, class tests, and the value cell's conversions
// against the host's own boxes and strings.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "vokhost/Buffer.h"
#include "vokhost/HostString.h"
#include "vokhost/NumberArray.h"
#include "vokhost/NumberBox.h"
#include "vokhost/StringArray.h"
#include "vokhost/ValueArray.h"
#include "vokhost/ValueBox.h"
#include "vokhost/ValueCells.h"

namespace {

// An object of the caller's side that counts what the module asks of it.
struct Recorder : VOK_Object {
    // Mutable because vokToString is const and has to count as well.
    mutable int calls = 0;
    // The last text passed to a method that takes a name, copied so that it stays readable after
    // the call.
    std::string name;

    // Each override uses the comma operator to count the call, write its output and return in one
    // expression. The four scan values differ, and 1 << 40 does not fit in 32 bits, so a shim that
    // went through a narrower type would leave the wrong number in the box.
    uint32_t vokScanI(int32_t *out) override { return ++calls, *out = 11, 1; }
    uint32_t vokScanI64(int64_t *out) override { return ++calls, *out = int64_t{1} << 40, 1; }
    uint32_t vokScanF32(float *out) override { return ++calls, *out = 1.5f, 1; }
    uint32_t vokScanF64(double *out) override { return ++calls, *out = 2.25, 1; }
    uint32_t vokToString(VOK_String *) const override { return ++calls, 1; }
    uint32_t vokStreamOpenLocal(const char *n, uint32_t) override { return ++calls, name = n, 1; }
    uint32_t vokStreamOpenLogic(const char *n) override { return ++calls, name = n, 1; }
    int32_t vokStreamReadString(VOK_String *, uint32_t) override { return ++calls, 1; }
    int32_t vokStreamReadLine(VOK_String *, uint32_t) override { return ++calls, 1; }
    int32_t vokStreamWriteString(VOK_String *, uint32_t, uint32_t) override { return ++calls, 1; }
    int32_t vokStreamReadBuffer(VOK_Buffer *, uint32_t, uint32_t, uint32_t) override { return ++calls, 1; }
    int32_t vokStreamWriteBuffer(VOK_Buffer *, uint32_t, uint32_t) override { return ++calls, 1; }
    void vokArraySet(void *, uint32_t, VOK_Value *) override { ++calls; }
    void vokHashSet(void *, VOK_String *, VOK_Value *) override { ++calls; }
    void vokHashGet(void *, VOK_String *, VOK_Value *) override { ++calls; }
    void vokHashGetDeref(void *, VOK_String *, VOK_Value *) override { ++calls; }
    void vokGetSignalStringList(VOK_String *) override { ++calls; }
    void vokMetaClassMemberSet(uint32_t, VOK_Value *) override { ++calls; }
    // The answer 5 can be confused neither with the 1 that the stream methods return nor with the
    // -1 expected for a refused argument.
    uint32_t vokMetaClassMemberGetAccessKeyByName(const char *n) override { return ++calls, name = n, 5; }
    // Returns a non-null pointer, so a shim that passed this result on would not give the zero
    // that ArrayPointerIsAlwaysZero expects.
    void *vokArrayGetPointer() override { return ++calls, this; }
    // Not counted in calls, and name is left alone. CanDeserializeClassMatchesANameOrSeeksBack
    // uses this text as its meta class name.
    const char *vokMetaClassName() override { return "MetaRecorder"; }
};

// An object of the caller's side with constants of every kind.
struct Constants : VOK_Object {
    // Three parallel tables, where index i describes one constant. add() extends all of them
    // together, and the getters hand out data() directly, so a later add() may invalidate pointers
    // obtained earlier. The names are kept as pointers, so the text passed in must outlive the
    // object; the tests pass literals.
    std::vector<const char *> names;
    std::vector<uint32_t> types;
    std::vector<uint32_t> values;

    void add(const char *n, uint32_t type, uint32_t bits) {
        names.push_back(n);
        types.push_back(type);
        values.push_back(bits);
    }
    // Stores the float's bit pattern in the shared 32-bit table. memcpy keeps the bits exactly,
    // where a cast would convert the number: 0.001f would become 0.
    void addFloat(const char *n, float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        add(n, VOK_TYPE_FLOAT, bits);
    }
    uint32_t vokConstantGetNum() override { return static_cast<uint32_t>(names.size()); }
    const char *const *vokConstantGetNames() override { return names.data(); }
    const uint32_t *vokConstantGetTypes() override { return types.data(); }
    // Hands the value table out through the u32 pointer whatever the constants' types are. A
    // reader must consult the entry at the same index in vokConstantGetTypes() to know how to
    // interpret a word.
    _vokmemptr vokConstantGetValues() override {
        _vokmemptr p;
        p.u32 = values.data();
        return p;
    }
};

// Fixture that finds exported functions by name and deletes the results they hand over. A test
// passes each owning cell through owned() once, which both checks it and schedules the deletion,
// and calls destroy() itself for the objects it got from make().
class AccessLayerTest : public ModuleTest {
protected:
    template <typename F>
    F fn(const char *name) {
        // F must match the exported function's real signature, since the cast from the symbol's
        // address checks nothing. The expectation is not fatal: a missing symbol is reported by
        // name and null is still returned.
        F f = reinterpret_cast<F>(module->symbol(name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    // A cell holding garbage, so that every field must be written.
    static VOK_Value marked() {
        // None of these values is one the tests expect from a written cell. Type 99 that survives
        // a call therefore shows that the cell was not touched, which
        // MembersAndFunctionsAnswerAlike relies on for a null object.
        VOK_Value c;
        c.type = 99;
        c.value.word = 0x1234;
        c.deleteMe = 7;
        return c;
    }

    // The cell's owned result, checked for its class; deleted at TearDown.
    template <typename T>
    T *owned(const VOK_Value &c, uint32_t type, const char *className) {
        // T has to be the host type that className names, as the cast at the end is static. A null
        // object returns early because the class lookup reads its classId. These expectations do
        // not stop the test, so callers that go on to use the result assert on it where they need
        // to.
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(c.deleteMe, 1u);
        EXPECT_NE(c.value.o, nullptr);
        if (c.value.o == nullptr) return nullptr;
        EXPECT_EQ(host->classNameOf(c.value.o->classId), className);
        // From here on TearDown deletes the object. A test that lets something else release it
        // must take it out of results first, as the typecast test does.
        results.push_back(c.value.o);
        return static_cast<T *>(c.value.o);
    }

    // The results go first, while the host that must delete them is still available, and only then
    // does the base fixture tear down.
    void TearDown() override {
        for (VOK_Object *o : results) host->hostDeleteObject(o);
        ModuleTest::TearDown();
    }

    std::vector<VOK_Object *> results;
};

// Builds both the function type and the symbol name from one token. ACCESS(vokScanI32) becomes
// fn<vok_object_vokScanI32_fn>("vok_object_vokScanI32"). It calls a member of the fixture, so it
// works only where this is available, including lambdas that capture it.
#define ACCESS(name) fn<vok_object_##name##_fn>("vok_object_" #name)

TEST_F(AccessLayerTest, MethodNamesOfAModuleClassAsAStringArray) {
    VOK_Object *r = make("StRange");
    VOK_Value cell = marked();
    ACCESS(vokMethodGetNames)(r, &cell);
    auto *names = owned<vokhost::StringArray>(cell, VOK_TYPE_OBJECT, "StringArray");
    ASSERT_NE(names, nullptr);
    // Compares with the object's own count rather than a literal, so methods may be added to
    // StRange. Only the first name, "operator", is fixed here.
    ASSERT_EQ(names->numElements, r->vokMethodGetNum());
    EXPECT_EQ(names->text(0), "operator");
    for (uint32_t i = 0; i < names->numElements; ++i) {
        // Borrowed from the class's table, not copied.
        EXPECT_EQ(names->elements[i].chars, r->vokMethodGetNames()[i]);
        // Without the owned flag, deleting the array at TearDown leaves the class's characters
        // alone.
        EXPECT_EQ(names->elements[i].size & VOK_String::SIZE_OWNED, 0u);
    }
    // Tables the class does not have give empty arrays.
    VOK_Value members = marked();
    ACCESS(vokMemberGetNames)(r, &members);
    EXPECT_EQ(owned<vokhost::StringArray>(members, VOK_TYPE_OBJECT, "StringArray")->numElements, 0u);
    // The arrays in results outlive r; they are deleted at TearDown. That works because their
    // entries point into the class's table rather than into this object.
    destroy(r);
}

// Runs three table getters through one loop. All three exported functions fit the same pointer
// type, so a row needs only its function and a way to compute the expected element from the
// object's own table.
TEST_F(AccessLayerTest, IntegerTablesCopyCountsTypesAndAddresses) {
    VOK_Object *r = make("StRange");
    const uint32_t n = r->vokMethodGetNum();
    struct Case {
        const char *what;
        vok_object_vokMethodGetNumParameters_fn op;
        std::function<int32_t(uint32_t)> expected;
    };
    // The lambdas read r's tables when they are called, so r must stay alive until the loop is
    // done. The address row keeps just the low 32 bits: an address of 0x7f0012345678 is expected
    // as 0x12345678, which means the array cannot be used to rebuild a 64-bit pointer.
    const Case cases[] = {
        {"parameter counts", ACCESS(vokMethodGetNumParameters),
         [&](uint32_t i) { return static_cast<int32_t>(r->vokMethodGetNumParameters()[i]); }},
        {"return types", ACCESS(vokMethodGetReturnTypes),
         [&](uint32_t i) { return static_cast<int32_t>(r->vokMethodGetReturnTypes()[i]); }},
        {"addresses, as 32-bit words", ACCESS(vokMethodGetAdr),
         [&](uint32_t i) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(r->vokMethodGetAdr()[i])); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VOK_Value cell = marked();
        c.op(r, &cell);
        auto *a = owned<vokhost::IntArray>(cell, VOK_TYPE_OBJECT, "IntArray");
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->numElements, n);
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(a->elements[i], c.expected(i)) << i;
    }
    destroy(r);
}

// A table of tables arrives as an outer ValueArray whose cells each hold an inner array. Only the
// outer array goes through owned(); the inner ones belong to its cells.
TEST_F(AccessLayerTest, ParameterTablesHoldOneOwnedInnerArrayPerMethod) {
    VOK_Object *r = make("StRange");
    const uint32_t n = r->vokMethodGetNum();
    VOK_Value cell = marked();
    ACCESS(vokMethodGetParameterTypes)(r, &cell);
    auto *outer = owned<vokhost::ValueArray>(cell, VOK_TYPE_OBJECT, "ValueArray");
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->numElements, n);
    for (uint32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(r->vokMethodGetNames()[i]);
        const VOK_Value &e = outer->elements[i];
        // Fatal, because the next steps read the cell's object pointer, which means something only
        // for an object cell.
        ASSERT_EQ(e.type, VOK_TYPE_OBJECT);
        // The cell owns its inner array, so the inner array must not be added to results as well,
        // or it would be deleted twice.
        EXPECT_EQ(e.deleteMe, 1u);
        ASSERT_EQ(host->classNameOf(e.value.o->classId), "IntArray");
        auto *inner = static_cast<vokhost::IntArray *>(e.value.o);
        // getLo (entry 1) has no parameters: an empty inner array.
        ASSERT_EQ(inner->numElements, r->vokMethodGetNumParameters()[i]);
        for (uint32_t p = 0; p < inner->numElements; ++p)
            EXPECT_EQ(inner->elements[p], static_cast<int32_t>(r->vokMethodGetParameterTypes()[i][p]));
    }
    // Repeats the empty case with a literal. The loop above would also pass if the class's own
    // table gave the wrong count for getLo.
    EXPECT_EQ(static_cast<vokhost::IntArray *>(outer->elements[1].value.o)->numElements, 0u);

    VOK_Value objectTypes = marked();
    ACCESS(vokMethodGetParameterObjectTypes)(r, &objectTypes);
    auto *outerTexts = owned<vokhost::ValueArray>(objectTypes, VOK_TYPE_OBJECT, "ValueArray");
    ASSERT_NE(outerTexts, nullptr);
    ASSERT_EQ(outerTexts->numElements, n);
    // Entry 0 is "operator", which takes an int and an object. Its two type names show the
    // difference between null, for a parameter that is no object, and an empty string, for an
    // object of unrestricted class.
    auto *operatorTypes = static_cast<vokhost::StringArray *>(outerTexts->elements[0].value.o);
    ASSERT_EQ(operatorTypes->numElements, 2u);
    EXPECT_EQ(operatorTypes->elements[0].chars, nullptr);  // an int parameter has no object type
    EXPECT_STREQ(operatorTypes->elements[1].chars, "");    // any object
    EXPECT_EQ(static_cast<vokhost::StringArray *>(outerTexts->elements[1].value.o)->numElements, 0u);
    // Walking the parameter tables must not print any message, not even for the method without
    // parameters.
    EXPECT_EQ(host->takeConsole(), "");
    destroy(r);
}

TEST_F(AccessLayerTest, ConstantValuesBecomeTypedCells) {
    // Stands in for StSampleVoice's two float constants, plus the kinds a
    // class may report.
    Constants voice;
    // The float travels as a raw bit pattern and is never recomputed, so the checks below can use
    // exact equality even though 0.001 has no exact binary form.
    voice.addFloat("STSAMPLEVOICE_BLOCK_LEN", 0.001f);
    voice.addFloat("STSAMPLEVOICE_TICKSPERSEC", 1000.0f);
    VOK_Value cell = marked();
    ACCESS(vokConstantGetValues)(&voice, &cell);
    auto *values = owned<vokhost::ValueArray>(cell, VOK_TYPE_OBJECT, "ValueArray");
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->numElements, 2u);
    EXPECT_EQ(values->elements[0].type, VOK_TYPE_FLOAT);
    EXPECT_EQ(values->elements[0].value.f, 0.001f);
    EXPECT_EQ(values->elements[1].type, VOK_TYPE_FLOAT);
    EXPECT_EQ(values->elements[1].value.f, 1000.0f);
    // A number cell has nothing to delete, unlike the cell that holds the array itself.
    EXPECT_EQ(values->elements[1].deleteMe, 0u);

    Constants mixed;
    // Stored as 0xFFFFFFFD and expected back as -3, which shows that the word is reinterpreted as
    // signed.
    mixed.add("INT", VOK_TYPE_INT, static_cast<uint32_t>(-3));
    // A constant that claims to be an object carries just a 32-bit word. The result must be a null
    // object, not 0x1234 taken as a pointer, and the array must still have an entry for it so that
    // the indexes match the names and types.
    mixed.add("OBJECT", VOK_TYPE_OBJECT, 0x1234);
    VOK_Value mixedCell = marked();
    ACCESS(vokConstantGetValues)(&mixed, &mixedCell);
    auto *mixedValues = owned<vokhost::ValueArray>(mixedCell, VOK_TYPE_OBJECT, "ValueArray");
    ASSERT_EQ(mixedValues->numElements, 2u);
    EXPECT_EQ(mixedValues->elements[0].type, VOK_TYPE_INT);
    EXPECT_EQ(mixedValues->elements[0].value.i, -3);
    EXPECT_EQ(mixedValues->elements[1].type, VOK_TYPE_OBJECT);
    EXPECT_EQ(mixedValues->elements[1].value.o, nullptr);
    // The text must match exactly and be the only output so far. The index in it is zero-based:
    // constant 1 is the second one added.
    EXPECT_EQ(host->takeConsole(),
              "[---] vok_object_vokConstantGetValues(): constant 1 has VOK_TYPE_OBJECT(3) (not supported).\n");

    // Names and types are plain copies, so the kind that the value table refuses is listed here
    // like the others.
    VOK_Value names = marked();
    ACCESS(vokConstantGetNames)(&mixed, &names);
    EXPECT_EQ(owned<vokhost::StringArray>(names, VOK_TYPE_OBJECT, "StringArray")->text(1), "OBJECT");
    VOK_Value types = marked();
    ACCESS(vokConstantGetTypes)(&mixed, &types);
    EXPECT_EQ(owned<vokhost::IntArray>(types, VOK_TYPE_OBJECT, "IntArray")->elements[1], 3);
}

// Each scan function accepts one class of box and nothing else, not even a wider number type: int
// into a long box is refused. A refusal returns 0 without asking the source.
TEST_F(AccessLayerTest, ScanShimsTakeOnlyTheirOwnBox) {
    VOK_Object *integer = make("VOK_Integer");
    VOK_Object *longBox = make("VOK_Long");
    VOK_Object *floatBox = make("VOK_Float");
    VOK_Object *doubleBox = make("VOK_Double");
    VOK_Object *text = make("String");
    using Scan = uint32_t (*)(VOK_Object *, VOK_Object *);
    struct Case {
        const char *what;
        Scan scan;
        VOK_Object *box;
        bool accepted;
    };
    const Case cases[] = {
        {"int into integer box", ACCESS(vokScanI32), integer, true},
        {"int into float box", ACCESS(vokScanI32), floatBox, false},
        {"int into long box", ACCESS(vokScanI32), longBox, false},
        {"int into a String", ACCESS(vokScanI32), text, false},
        {"int into null", ACCESS(vokScanI32), nullptr, false},
        {"long into long box", ACCESS(vokScanI64), longBox, true},
        {"long into integer box", ACCESS(vokScanI64), integer, false},
        {"float into float box", ACCESS(vokScanF32), floatBox, true},
        {"float into double box", ACCESS(vokScanF32), doubleBox, false},
        {"double into double box", ACCESS(vokScanF64), doubleBox, true},
        {"double into float box", ACCESS(vokScanF64), floatBox, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new source for each row, so calls is 1 or 0 for that row alone. Zero on refusal shows
        // that the box is checked before the virtual method runs, not merely that the result is
        // dropped.
        Recorder source;
        EXPECT_EQ(c.scan(&source, c.box), c.accepted ? 1u : 0u);
        EXPECT_EQ(source.calls, c.accepted ? 1 : 0);
    }
    // The scanned values landed in the boxes' own fields.
    EXPECT_EQ(static_cast<vokhost::IntegerBox *>(integer)->value, 11);
    // Each box appears in exactly one accepted row, so the value it holds now can only come from
    // that row.
    EXPECT_EQ(static_cast<vokhost::LongBox *>(longBox)->value, int64_t{1} << 40);
    EXPECT_EQ(static_cast<vokhost::FloatBox *>(floatBox)->value, 1.5f);
    EXPECT_EQ(static_cast<vokhost::DoubleBox *>(doubleBox)->value, 2.25);
    for (VOK_Object *o : {integer, longBox, floatBox, doubleBox, text}) destroy(o);
}

// Passes each operation arguments of the wrong class and then one of the right class. The call
// count separates the two even where the return values are the same.
TEST_F(AccessLayerTest, CheckedArgumentsOfTheWrongClassNeverReachTheObject) {
    VOK_Object *text = make("String");
    static_cast<vokhost::HostString *>(text)->setText("speed");
    VOK_Object *buffer = make("VOK_Buffer");
    VOK_Object *box = make("VOK_ValueObject");
    VOK_Object *integer = make("VOK_Integer");
    VOK_Value cell;
    // Gives the cell a defined state before the hash getters receive its address. Recorder does
    // not write to it.
    cell.setVoid();
    using Op = std::function<int64_t(VOK_Object *, VOK_Object *)>;
    struct Case {
        const char *what;
        Op op;
        VOK_Object *right;
        // For operations that return nothing, the lambda supplies 0 through the comma operator and
        // both columns are 0, so there the call count alone decides. The key lookup expects 5 or
        // -1, since 0 could be a real key.
        int64_t accepted, rejected;
    };
    // vokHashSet checks two arguments and so has two rows, each holding one argument right while
    // the other varies. A single row could not tell which of the checks refused the call.
    const Case cases[] = {
        {"vokToString", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokToString)(o, a); }, text, 1, 0},
        {"vokStreamOpenLocal", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokStreamOpenLocal)(o, a, 2); }, text, 1, 0},
        {"vokStreamOpenLogic", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokStreamOpenLogic)(o, a); }, text, 1, 0},
        {"vokStreamReadString", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokStreamReadString)(o, a, 9); }, text, 1, 0},
        {"vokStreamReadLine", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokStreamReadLine)(o, a, 9); }, text, 1, 0},
        {"vokStreamWriteString", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokStreamWriteString)(o, a, 0, 1); }, text, 1, 0},
        {"vokStreamReadBuffer", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokStreamReadBuffer)(o, a, 0, 1, 2); }, buffer, 1, 0},
        {"vokStreamWriteBuffer", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokStreamWriteBuffer)(o, a, 0, 1); }, buffer, 1, 0},
        {"vokArraySet", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokArraySet)(o, 3, a), 0; }, box, 0, 0},
        {"vokHashSet, key", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokHashSet)(o, a, box), 0; }, text, 0, 0},
        {"vokHashSet, box", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokHashSet)(o, text, a), 0; }, box, 0, 0},
        {"vokHashGet", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokHashGet)(o, a, &cell), 0; }, text, 0, 0},
        {"vokHashGetDeref", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokHashGetDeref)(o, a, &cell), 0; }, text, 0, 0},
        {"vokGetSignalStringList", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokGetSignalStringList)(o, a), 0; }, text, 0, 0},
        {"vokMetaClassMemberSet", [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokMetaClassMemberSet)(o, 1, a), 0; }, box, 0, 0},
        {"vokMetaClassMemberGetAccessKeyByName",
         [&](VOK_Object *o, VOK_Object *a) { return ACCESS(vokMetaClassMemberGetAccessKeyByName)(o, a); }, text, 5, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Three wrong arguments per row: an integer box, null, and a class that another row
        // accepts. The last is box for the text and buffer rows and text for the box rows, so it
        // is never the right class for the row at hand.
        for (VOK_Object *wrong : {integer, static_cast<VOK_Object *>(nullptr), c.right == box ? text : box}) {
            Recorder target;
            EXPECT_EQ(c.op(&target, wrong), c.rejected);
            EXPECT_EQ(target.calls, 0);
        }
        Recorder target;
        EXPECT_EQ(c.op(&target, c.right), c.accepted);
        EXPECT_EQ(target.calls, 1);
    }
    // Names are handed on as their text.
    Recorder named;
    // The method receives the characters "speed" set on the String above, not the String object
    // itself.
    ACCESS(vokStreamOpenLogic)(&named, text);
    EXPECT_EQ(named.name, "speed");
    for (VOK_Object *o : {text, buffer, box, integer}) destroy(o);
}

// The exported function answers 0 for objects that do hold data, for the recorder and for null. A
// caller cannot obtain a host address through it.
TEST_F(AccessLayerTest, ArrayPointerIsAlwaysZero) {
    VOK_Object *buffer = make("VOK_Buffer");
    static_cast<vokhost::Buffer *>(buffer)->setBytes("bytes");
    VOK_Object *floats = make("FloatArray");
    floats->vokArrayAlloc(4, 0, 0, 0);
    Recorder recorder;
    for (VOK_Object *o : {buffer, floats, static_cast<VOK_Object *>(&recorder), static_cast<VOK_Object *>(nullptr)})
        EXPECT_EQ(ACCESS(vokArrayGetPointer)(o), 0);
    // The recorder would have returned its own address, so the zero comes from the access
    // function, which does not ask the object.
    EXPECT_EQ(recorder.calls, 0);
    destroy(buffer);
    destroy(floats);
}

// Covers the byte counts in both directions. A write is limited by what the buffer holds. A read
// sizes the buffer to the requested count and fills what the stream could not supply with zeros,
// while the return value reports only the bytes really copied.
TEST_F(AccessLayerTest, ByteCopiesBetweenAStreamAndABuffer) {
    struct Case {
        const char *what;
        bool write;  // stream <- buffer; else stream -> buffer
        std::string stream, buffer;
        uint32_t count;
        int32_t copied;
        std::string streamAfter, bufferAfter;
    };
    // Reading 8 bytes from "hello" returns 5 and leaves 8 bytes in the buffer, the last three
    // zero. Expected texts with embedded zeros are built with an explicit length, because a
    // std::string made from the bare literal would end at the first zero.
    const Case cases[] = {
        {"write limited by the buffer size", true, std::string(8, '.'), "abcd", 100, 4, "abcd....", "abcd"},
        {"write fewer than the buffer holds", true, std::string(8, '.'), "abcd", 2, 2, "ab......", "abcd"},
        {"read stops at the stream's end", false, "hello", "", 8, 5, "hello", std::string("hello\0\0\0", 8)},
        {"read a part", false, "hello", "", 3, 3, "hello", "hel"},
        {"read from an exhausted stream", false, "", "", 3, 0, "", std::string(3, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *stream = static_cast<vokhost::Buffer *>(make("VOK_Buffer"));
        auto *buffer = static_cast<vokhost::Buffer *>(make("VOK_Buffer"));
        stream->setBytes(c.stream);
        buffer->setBytes(c.buffer);
        // With the offset at 2, a copy that began there would write "cd" in the first row instead
        // of "abcd".
        buffer->vokStreamSeek(2, 0);  // the copy starts at the buffer's start
        const int32_t copied = c.write ? ACCESS(vokStreamWrite)(stream, buffer, c.count)
                                       : ACCESS(vokStreamRead)(stream, buffer, c.count);
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(stream->contents(), c.streamAfter);
        EXPECT_EQ(buffer->contents(), c.bufferAfter);
        destroy(stream);
        destroy(buffer);
    }
    // Anything but a buffer copies nothing.
    auto *stream = static_cast<vokhost::Buffer *>(make("VOK_Buffer"));
    stream->setBytes("data");
    VOK_Object *text = make("String");
    EXPECT_EQ(ACCESS(vokStreamWrite)(stream, text, 4), 0);
    EXPECT_EQ(ACCESS(vokStreamRead)(stream, text, 4), 0);
    EXPECT_EQ(ACCESS(vokStreamRead)(stream, nullptr, 4), 0);
    // The refused calls must not consume anything either: the stream still stands at its first
    // byte.
    EXPECT_EQ(stream->offset, 0u);
    destroy(stream);
    destroy(text);
}

// The function reads a zero-terminated name from the stream and compares it with the object's
// class name or meta class name. On a match the stream stays behind the terminator, ready for the
// object's data; otherwise it returns to where it was, so that another class can be tried.
TEST_F(AccessLayerTest, CanDeserializeClassMatchesANameOrSeeksBack) {
    VOK_Object *r = make("StRange");
    Recorder meta;
    struct Case {
        const char *what;
        VOK_Object *object;
        std::string bytes;
        uint32_t result;
        uint32_t offsetAfter;
    };
    // "StRange" has 7 characters and a terminator, so a match leaves the offset at 8, in front of
    // "rest". "MetaRecorder" gives 12 + 1 = 13. "StRan" must fail, which rules out comparing only
    // as many characters as were read.
    const Case cases[] = {
        {"class name", r, std::string("StRange\0rest", 12), 1, 8},
        {"other name", r, std::string("StWaveform\0", 11), 0, 0},
        {"prefix of the name", r, std::string("StRan\0", 6), 0, 0},
        {"meta class name", &meta, std::string("MetaRecorder\0", 13), 1, 13},
        {"nothing to read", r, std::string(), 0, 0},
    };
    // Taken before any stream is made. Each pass destroys its own stream before comparing, so a
    // surplus could only be an object the call left behind.
    const size_t live = host->liveObjectCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *stream = static_cast<vokhost::Buffer *>(make("VOK_Buffer"));
        stream->setBytes(c.bytes);
        EXPECT_EQ(ACCESS(vokCanDeserializeClass)(c.object, stream), c.result);
        EXPECT_EQ(stream->offset, c.offsetAfter);
        destroy(stream);
        EXPECT_EQ(host->liveObjectCount(), live);  // the text read was deleted
    }
    EXPECT_EQ(ACCESS(vokCanDeserializeClass)(r, nullptr), 0u);
    destroy(r);
}

TEST_F(AccessLayerTest, TextAndObjectResultsAreOwnedByTheCell) {
    // The template serves as the source of names and new objects. It comes from the host rather
    // than from make(), and the test does not destroy it.
    VOK_Object *tmpl = host->classTemplate(host->classIdOf("StRange"));
    VOK_Value name = marked();
    ACCESS(vokClassName)(tmpl, &name);
    auto *s = owned<vokhost::HostString>(name, VOK_TYPE_STRING, "String");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->str(), "StRange");
    // Comparing pointers, not text, shows that the String refers to the class's own characters.
    EXPECT_EQ(s->chars, tmpl->vokClassName());  // borrowed

    // A class without a meta class name still gets a String, borrowing null.
    VOK_Value meta = marked();
    ACCESS(vokMetaClassName)(tmpl, &meta);
    EXPECT_EQ(owned<vokhost::HostString>(meta, VOK_TYPE_STRING, "String")->chars, nullptr);

    // Each pass deletes the object it made, so both passes compare against this same starting
    // count.
    const uint32_t before = moduleObjectCount();
    // The unary plus turns both lambdas into plain function pointers, giving the list one element
    // type. That works only without captures, which is why the module is passed in and ACCESS,
    // which needs the fixture, is not used.
    for (auto op : {+[](VOK_Object *o, VOK_Value *c, vokhost::Module *m) {
                        reinterpret_cast<vok_object_vokNewObject_fn>(m->symbol("vok_object_vokNewObject"))(o, c);
                    },
                    +[](VOK_Object *o, VOK_Value *c, vokhost::Module *m) {
                        reinterpret_cast<vok_object_vokNew_fn>(m->symbol("vok_object_vokNew"))(o, nullptr, c);
                    }}) {
        VOK_Value made = marked();
        op(tmpl, &made, module.get());
        ASSERT_EQ(made.type, VOK_TYPE_OBJECT);
        EXPECT_EQ(made.deleteMe, 1u);
        ASSERT_NE(made.value.o, nullptr);
        EXPECT_EQ(made.value.o->classId, tmpl->classId);
        EXPECT_EQ(moduleObjectCount(), before + 1);
        delete made.value.o;  // the module's own object, not one the host made
    }
    // Nothing to make: a null result that owns nothing.
    Recorder plain;
    VOK_Value none = marked();
    // Recorder does not override vokArrayNew, so there is no array to hand over. The cell must
    // still be written completely: object type, null pointer, and deleteMe 0 in place of the
    // marked 7.
    ACCESS(vokArrayNew)(&plain, &none);
    EXPECT_EQ(none.type, VOK_TYPE_OBJECT);
    EXPECT_EQ(none.value.o, nullptr);
    EXPECT_EQ(none.deleteMe, 0u);
}

// The same operations are exported twice, as members of VOK_Object and as plain functions, and
// both must give the same answers.
TEST_F(AccessLayerTest, MembersAndFunctionsAnswerAlike) {
    VOK_Object *r = make("StRange");
    VOK_Object *other = make("StRange");
    VOK_Object *text = make("String");
    Recorder recorder;
    using Instance = uint32_t (*)(VOK_Object *, VOK_Object *);
    using KeyByName = int32_t (*)(VOK_Object *, VOK_Object *);
    // These are mangled member names: the first reads VOK_Object::_vokInstanceOf(VOK_Object *).
    // They are called as plain functions with the object as first argument, which relies on the
    // platform passing the object pointer that way.
    const auto instanceOf = fn<Instance>("_ZN10VOK_Object14_vokInstanceOfEPS_");
    const auto keyByName = fn<KeyByName>("_ZN10VOK_Object37_vokMetaClassMemberGetAccessKeyByNameEPS_");
    const auto methodNum = fn<uint32_t (*)(VOK_Object *)>("_ZN10VOK_Object16_vokMethodGetNumEv");
    ASSERT_TRUE(instanceOf && keyByName && methodNum);
    for (VOK_Object *o : {other, text, static_cast<VOK_Object *>(nullptr)})
        EXPECT_EQ(instanceOf(r, o), ACCESS(vokInstanceOf)(r, o));
    EXPECT_EQ(ACCESS(vokInstanceOf)(r, other), 1u);
    EXPECT_EQ(ACCESS(vokInstanceOf)(r, text), 0u);
    // One name is a String and the other is not, so both the accepted and the refused path are
    // compared.
    for (VOK_Object *name : {text, other}) EXPECT_EQ(keyByName(&recorder, name), ACCESS(vokMetaClassMemberGetAccessKeyByName)(&recorder, name));
    EXPECT_EQ(methodNum(r), ACCESS(vokMethodGetNum)(r));
    EXPECT_EQ(ACCESS(vokMethodGetNum)(r), r->vokMethodGetNum());

    // A null object gives the neutral answer of each operation.
    EXPECT_EQ(ACCESS(vokMethodGetNum)(nullptr), 0u);
    EXPECT_EQ(ACCESS(vokMetaClassMemberGetAccessKeyByName)(nullptr, text), -1);
    VOK_Value cell = marked();
    ACCESS(vokMethodGetNames)(nullptr, &cell);
    // With a null object the cell keeps its marker type. A caller must therefore initialise the
    // cell itself and cannot expect an empty array.
    EXPECT_EQ(cell.type, 99u);
    for (VOK_Object *o : {r, other, text}) destroy(o);
}

// The value cell's conversions against the host's own boxes and strings.
TEST_F(AccessLayerTest, TypecastUsesTheHostsBoxesAndPrintTargets) {
    using Typecast = void (*)(VOK_Value *, uint32_t);
    const auto typecast = fn<Typecast>("_ZN9VOK_Value8typecastEj");
    ASSERT_NE(typecast, nullptr);
    // Switched on before the first conversion, so that the log compared at the end covers all of
    // them.
    host->setCallLogging(true);

    VOK_Value cell;
    cell.setInt(42);
    typecast(&cell, VOK_TYPE_OBJECT);
    auto *box = owned<vokhost::IntegerBox>(cell, VOK_TYPE_OBJECT, "VOK_Integer");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->value, 42);
    // owned() has just registered the box for TearDown. Casting the cell back to int releases it,
    // so leaving it in results would have it deleted a second time.
    results.pop_back();  // the cell lets go of it below
    typecast(&cell, VOK_TYPE_INT);
    EXPECT_EQ(cell.type, VOK_TYPE_INT);
    EXPECT_EQ(cell.value.i, 42);

    cell.setFloat(-2.5f);
    typecast(&cell, VOK_TYPE_OBJECT);
    EXPECT_EQ(owned<vokhost::FloatBox>(cell, VOK_TYPE_OBJECT, "VOK_Float")->value, -2.5f);

    struct Case {
        VOK_Value start;
        const char *text;
    };
    VOK_Value i, f;
    i.setInt(-7);
    f.setFloat(0.125f);
    // Each row converts a copy of its start cell. The value 0.125 is exact in binary, so its text
    // does not depend on rounding.
    for (const Case &c : {Case{i, "-7"}, Case{f, "0.125"}}) {
        VOK_Value s = c.start;
        typecast(&s, VOK_TYPE_STRING);
        EXPECT_EQ(owned<vokhost::HostString>(s, VOK_TYPE_STRING, "String")->str(), c.text);
    }

    vokhost::HostString reading("3.9");
    VOK_Value number;
    number.type = VOK_TYPE_STRING;
    number.value.o = &reading;
    // The String lives on the stack and the cell only borrows it. With deleteMe at 1, the
    // conversion would be entitled to delete an object that was never allocated.
    number.deleteMe = 0;
    typecast(&number, VOK_TYPE_INT);
    EXPECT_EQ(number.type, VOK_TYPE_INT);
    // The fraction is dropped, not rounded: "3.9" gives 3, not 4.
    EXPECT_EQ(number.value.i, 3);

    std::vector<std::string> pooled;
    // rfind with position 0 tests whether the entry starts with this text, so other logged host
    // calls are ignored.
    for (const std::string &e : host->takeCallLog())
        if (e.rfind("hostNewPooledObjectByClassId", 0) == 0) pooled.push_back(e);
    // Both the order and the number of entries must match, so an additional pooled object
    // requested by any conversion above makes this fail.
    EXPECT_EQ(pooled, (std::vector<std::string>{"hostNewPooledObjectByClassId 4 0", "hostNewPooledObjectByClassId 10 0",
                                                "hostNewPooledObjectByClassId 36 0",
                                                "hostNewPooledObjectByClassId 37 0"}));
}

}  // namespace
