// The Lua layer against a class of the test's own: exceptions, value-cell
// results, object references and the end of a script.
#include <algorithm>

#include "FakeClass.h"
#include "RuntimeFixture.h"
#include "vokhost/HostString.h"

namespace {

void raise(const char *message, int32_t line) {
    vokhost::Host *h = vokhost::Host::current();
    h->hostRaiseException(
        h->hostNewException(h->hostGetExceptionTypeByName("InvalidPointer"), message, "LuaProbe.cpp", line));
}

class Probe : public FakeObject<Probe> {
public:
    ~Probe() override {
        if (lent != nullptr) vokhost::Host::current()->hostDeleteObject(lent);
        if (child != nullptr) vokhost::Host::current()->hostDeleteObject(child);
    }
    static const FakeTables &tables();

    int32_t calls = 0;
    VOK_Object *lent = nullptr;   // owned
    VOK_Object *child = nullptr;  // owned, as a player owns its voices
};

void raiseAt(VOK_Object *self, _vokmemptr a) {
    static_cast<Probe *>(self)->calls++;
    raise("_probe is not a valid LuaProbe object", a.slots[0].i);
}

int32_t raiseTwice(VOK_Object *self, _vokmemptr) {
    static_cast<Probe *>(self)->calls++;
    raise("first", 1);
    raise("second", 2);
    return 7;
}

int32_t callCount(VOK_Object *self, _vokmemptr) { return static_cast<Probe *>(self)->calls; }
int32_t echoInt(VOK_Object *self, _vokmemptr a) { return ++static_cast<Probe *>(self)->calls, a.slots[0].i; }
VOK_Object *echoObject(VOK_Object *, _vokmemptr a) { return a.slots[0].o; }

VOK_Object *newString(const char *text) {
    VOK_Object *s = vokhost::Host::current()->hostNewObjectByClassId(VOK_CLASSID_STRING);
    vokhost::HostString::assign(static_cast<VOK_String *>(s), text);
    return s;
}

// A value-cell result of the kind the argument selects.
void cell(VOK_Object *self, _vokmemptr a, VOK_Value *out) {
    switch (a.slots[0].i) {
    case 1:
        out->setInt(-5);
        break;
    case 2:
        out->setFloat(0.5f);
        break;
    case 3:
        out->setObject(newString("made"), 1);
        break;
    case 4:
        out->type = VOK_TYPE_STRING;
        out->value.o = newString("text");
        out->deleteMe = 1;
        break;
    case 5:
        out->setObject(self, 0);
        break;
    default:
        out->setVoid();
        break;
    }
}

VOK_Object *lend(VOK_Object *self, _vokmemptr) {
    auto *p = static_cast<Probe *>(self);
    if (p->lent == nullptr) p->lent = vokhost::Host::current()->hostNewObjectByClassId(VOK_CLASSID_FLOATARRAY);
    return p->lent;
}

void dropLent(VOK_Object *self, _vokmemptr) {
    auto *p = static_cast<Probe *>(self);
    vokhost::Host::current()->hostDeleteObject(p->lent);
    p->lent = nullptr;
}

VOK_Object *makeChild(VOK_Object *self, _vokmemptr) {
    auto *p = static_cast<Probe *>(self);
    if (p->child == nullptr) p->child = vokhost::Host::current()->hostNewObjectByName(nullptr, "LuaProbe");
    return p->child;
}

void counted(VOK_Object *self, _vokmemptr) { static_cast<Probe *>(self)->calls++; }

const FakeTables &Probe::tables() {
    static const FakeTables t{"LuaProbe",
                              {
                                  {"raise", {VOK_TYPE_INT}, VOK_TYPE_VOID, methodAddress(&raiseAt)},
                                  {"raiseTwice", {}, VOK_TYPE_INT, methodAddress(&raiseTwice)},
                                  {"calls", {}, VOK_TYPE_INT, methodAddress(&callCount)},
                                  {"echoInt", {VOK_TYPE_INT}, VOK_TYPE_INT, methodAddress(&echoInt)},
                                  {"echoObject", {VOK_TYPE_OBJECT}, VOK_TYPE_OBJECT, methodAddress(&echoObject)},
                                  {"cell", {VOK_TYPE_INT}, VOK_TYPE_STRING, methodAddress(&cell)},
                                  {"lend", {}, VOK_TYPE_OBJECT, methodAddress(&lend)},
                                  {"dropLent", {}, VOK_TYPE_VOID, methodAddress(&dropLent)},
                                  {"child", {}, VOK_TYPE_OBJECT, methodAddress(&makeChild)},
                                  {"takesText", {VOK_TYPE_STRING}, VOK_TYPE_VOID, methodAddress(&counted)},
                                  {"oddResult", {}, 7, methodAddress(&counted)},
                              },
                              {{"PROBE_INT", VOK_TYPE_INT, -7}, {"PROBE_FLOAT", VOK_TYPE_FLOAT, 0.25}}};
    return t;
}

class ProbeTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_EQ(host->hostRegisterClass(&probeTemplate, 1), 1u);
        start();
        ASSERT_EQ(eval("probe = LuaProbe.new() return velmora.className(probe)"), "LuaProbe");
    }

    void TearDown() override {
        runtime.reset();
        EXPECT_EQ(host->liveObjectCount(), 0u) << "the end of the script deletes everything";
        RuntimeTest::TearDown();
    }

    // The classes of the objects the end of the script deletes, in order.
    std::vector<std::string> deletionsAtScriptEnd() {
        host->setCallLogging(true);
        runtime->finish();
        std::vector<std::string> deletions;
        for (const std::string &entry : host->takeCallLog())
            if (entry.rfind("hostDeleteObject ", 0) == 0) deletions.push_back(entry.substr(17));
        return deletions;
    }

    Probe probeTemplate;
};

TEST_F(ProbeTest, RaisedExceptionBecomesALuaErrorOnceTheWrapperReturned) {
    const std::string expected = "InvalidPointer: _probe is not a valid LuaProbe object (LuaProbe.cpp:42)";
    EXPECT_EQ(eval("local ok, e = pcall(probe.raise, probe, 42) return e"), expected);
    EXPECT_EQ(eval("return probe:calls()"), "1") << "the method ran before the error";
    // From a script line too, the text is the exception's alone.
    EXPECT_EQ(eval("local ok, e = pcall(function() probe:raise(42) end) return e"), expected);
}

TEST_F(ProbeTest, OnlyTheFirstExceptionOfACallIsReportedAndNoneIsLeftOver) {
    EXPECT_EQ(eval("local ok, e = pcall(probe.raiseTwice, probe) return e"), "InvalidPointer: first (LuaProbe.cpp:1)");
    EXPECT_FALSE(host->takeException().has_value());
    EXPECT_EQ(eval("return probe:echoInt(3)"), "3");
    // An exception pending from elsewhere is not blamed on the next call.
    raise("stale", 9);
    EXPECT_EQ(eval("return probe:echoInt(4)"), "4");
}

TEST_F(ProbeTest, ConstantsAreFieldsOfTheirType) {
    EXPECT_EQ(eval("return math.type(LuaProbe.PROBE_INT) .. ' ' .. LuaProbe.PROBE_INT"), "integer -7");
    EXPECT_EQ(eval("return math.type(LuaProbe.PROBE_FLOAT) .. ' ' .. LuaProbe.PROBE_FLOAT"), "float 0.25");
    EXPECT_EQ(eval("return probe.PROBE_INT"), "nil") << "constants belong to the class table";
}

TEST_F(ProbeTest, ValueCellResults) {
    struct Case {
        int kind;
        const char *code;
        const char *result;
    } const cases[] = {
        {0, "return select('#', probe:cell(0))", "0"},
        {1, "local v = probe:cell(1) return math.type(v) .. ' ' .. v", "integer -5"},
        {2, "local v = probe:cell(2) return math.type(v) .. ' ' .. v", "float 0.5"},
        // an object the cell owned now belongs to the script
        {3, "local s = probe:cell(3) local t = s:text() s:delete() return t", "made"},
        // a text cell becomes a Lua string; its String object is released
        {4, "local s = probe:cell(4) return type(s) .. ' ' .. s", "string text"},
        {5, "return probe:cell(5) == probe", "true"},
    };
    for (const Case &c : cases) {
        const size_t before = host->liveObjectCount();
        EXPECT_EQ(eval(c.code), c.result) << c.kind;
        EXPECT_EQ(host->liveObjectCount(), before) << c.kind << ": nothing left behind";
    }
}

TEST_F(ProbeTest, ObjectsComeBackAsTheSameReference) {
    EXPECT_EQ(eval("return probe:echoObject(probe) == probe"), "true");
    EXPECT_EQ(eval("return probe:echoObject(nil)"), "nil");
    EXPECT_EQ(eval("local a = FloatArray.new(1) return rawequal(probe:echoObject(a), a)"), "true");
    EXPECT_EQ(eval("local d = String.new('x') d:delete() local ok, e = pcall(probe.echoObject, probe, d) return e"),
              "object has been deleted");
    EXPECT_EQ(eval("return probe:calls()"), "0") << "a refused argument calls nothing";
}

TEST_F(ProbeTest, ObjectDeletedByItsOwnerLeavesADeadReference) {
    EXPECT_EQ(eval("lent = probe:lend() return velmora.className(lent)"), "FloatArray");
    EXPECT_EQ(eval("return probe:lend() == lent"), "true");
    EXPECT_EQ(eval("local ok, e = pcall(lent.delete, lent) return e"), "cannot delete an object the script does not own");
    EXPECT_EQ(eval("local ok, e = pcall(velmora.give, lent) return e"),
              "velmora.give: cannot hand over an object the script does not own");
    EXPECT_EQ(eval("probe:dropLent() local ok, e = pcall(lent.size, lent) return e"), "object has been deleted");
    EXPECT_EQ(eval("return tostring(lent)"), "FloatArray (deleted)");
    // A new object at the same address gets a fresh reference.
    EXPECT_EQ(eval("local again = probe:lend() return again ~= lent and again:size() == 0"), "true");
}

TEST_F(ProbeTest, UnpassableTypeCodesAreRefusedBeforeTheCall) {
    EXPECT_EQ(eval("local ok, e = pcall(probe.takesText, probe, 'x') return e"),
              "'takesText' has a parameter of type 4, which scripts cannot pass");
    EXPECT_EQ(eval("local ok, e = pcall(probe.oddResult, probe) return e"), "'oddResult' has a result of unknown type 7");
    EXPECT_EQ(eval("return probe:calls()"), "0");
}

TEST_F(ProbeTest, ScriptEndDeletesOwnedObjectsNewestFirst) {
    ASSERT_EQ(eval("FloatArray.new(2) String.new('s') velmora.give(LuaProbe.new()) velmora.box(IntArray.new(1), true) "
                   "return 'ok'"),
              "ok");
    const std::vector<std::string> deletions = deletionsAtScriptEnd();
    // Boxes release what they own as they go.
    const std::vector<std::string> expected = {"VOK_ValueObject", "IntArray", "VOK_ValueObject", "LuaProbe",
                                               "String",          "FloatArray", "LuaProbe"};
    EXPECT_EQ(deletions, expected);
    EXPECT_EQ(host->liveObjectCount(), 0u);
    EXPECT_EQ(eval("local ok, e = pcall(probe.calls, probe) return e"), "object has been deleted");
}

// A table a player reads (its default frequency table, say) may be newer
// than the player; while an audio thread still renders that player, the
// table must outlive it, so it goes after every object it was lent to.
TEST_F(ProbeTest, ScriptEndDeletesALentObjectAfterItsBorrowers) {
    ASSERT_EQ(eval("local t = FloatArray.new(2) probe:echoObject(t) "
                   "local later = LuaProbe.new() later:echoObject(t) "
                   "FloatArray.new(3) return 'ok'"),
              "ok");
    const std::vector<std::string> deletions = deletionsAtScriptEnd();
    const std::vector<std::string> expected = {"FloatArray", "LuaProbe", "LuaProbe", "FloatArray"};
    EXPECT_EQ(deletions, expected);
    EXPECT_EQ(host->liveObjectCount(), 0u);
}

// Two probes that borrow each other are both let go at the end, and the
// table lent to one's child (a player's voice, say) lives while that probe
// lives: the probes go first, the table after them.
TEST_F(ProbeTest, ScriptEndFreesLentTablesAfterTheModuleObjectsLeft) {
    ASSERT_EQ(eval("local t = FloatArray.new(2) probe:child():echoObject(t) local other = LuaProbe.new() "
                   "other:echoObject(probe) probe:echoObject(other) return 'ok'"),
              "ok");
    const std::vector<std::string> deletions = deletionsAtScriptEnd();
    ASSERT_EQ(deletions.size(), 4u);
    EXPECT_EQ(std::count(deletions.begin(), deletions.begin() + 2, "LuaProbe"), 2);
    EXPECT_EQ(std::count(deletions.begin(), deletions.end(), "FloatArray"), 1);
    EXPECT_EQ(host->liveObjectCount(), 0u);
}

// A probe the script boxed (the box owns it) that borrows both its box and
// a table: the box goes first, taking the probe with it, and the table last.
TEST_F(ProbeTest, ScriptEndFreesABoxBeforeTheTablesItsContentReads) {
    ASSERT_EQ(eval("local p = LuaProbe.new() local t = FloatArray.new(2) p:echoObject(t) "
                   "local box = velmora.box(p, true) p:echoObject(box) return 'ok'"),
              "ok");
    const std::vector<std::string> deletions = deletionsAtScriptEnd();
    // The fixture's own probe, which nothing borrows, goes in the first round.
    const std::vector<std::string> expected = {"LuaProbe", "VOK_ValueObject", "LuaProbe", "FloatArray"};
    EXPECT_EQ(deletions, expected);
    EXPECT_EQ(host->liveObjectCount(), 0u);
}

TEST_F(ProbeTest, CollectorDropsReferencesNotObjects) {
    ASSERT_EQ(eval("for i = 1, 100 do LuaProbe.new() velmora.give(String.new('x')) end return 'ok'"), "ok");
    const size_t live = host->liveObjectCount();
    lua_gc(runtime->state(), LUA_GCCOLLECT);
    lua_gc(runtime->state(), LUA_GCCOLLECT);
    EXPECT_EQ(host->liveObjectCount(), live);
}

}  // namespace
