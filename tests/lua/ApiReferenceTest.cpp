// The description files: how they are read, what a malformed one reports,
// and the check that finds methods without descriptions and descriptions
// of nothing, against a class with hand-written reflection tables.
#include <algorithm>

#include "ApiListing.h"
#include "ApiReference.h"
#include "FakeClass.h"
#include "RuntimeFixture.h"

namespace {

using velmora::ApiEntry;
using velmora::ApiReference;

TEST(ApiReferenceTest, ReadsClassesEntriesParametersAndResults) {
    // Each "@file" line names the file for the text after it and restarts the line count without
    // being counted itself. The text therefore acts as two files joined into one.
    const ApiReference ref(
        "@file a/One.api\n"
        "# comment\n"
        "class One\n"
        "  The meaning.\n"
        "  A detail.\n"
        "method take(a, b) -> n\n"
        "  Takes two.\n"
        "  More about it.\n"
        "  b: the second\n"
        "  a: the first\n"
        "  n: how many\n"
        "function Other.make(size?: int, name: string) -> o: Other\n"
        "  Makes one.\n"
        "  size: elements\n"
        "method plain()\n"
        "  Back in One.\n"
        "constant ONE_K\n"
        "  A constant.\n"
        "@file b/Two.api\n"
        "class One\n"
        "method later()\n"
        "  Added by a second file.\n");
    const velmora::ApiClass *one = ref.findClass("One");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->summary, "The meaning.");
    EXPECT_EQ(one->details, std::vector<std::string>{"A detail."});
    // The second "class One" header, in b/Two.api, reopens the class. It carries no line of
    // meaning, and the summary and file of the first header stay as they were.
    EXPECT_EQ(one->file, "a/One.api");

    const ApiEntry *take = one->find("take", ApiEntry::METHOD);
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take->summary, "Takes two.");
    EXPECT_EQ(take->details, std::vector<std::string>{"More about it."});
    EXPECT_EQ(take->parameterNames(), "a, b");
    // The text describes b before a. Descriptions are matched to parameters by name, and the list
    // keeps the order of the signature.
    EXPECT_EQ(take->parameters[0].text, "the first");
    EXPECT_EQ(take->parameters[1].text, "the second");
    EXPECT_EQ(take->result.name, "n");
    EXPECT_EQ(take->result.text, "how many");
    EXPECT_EQ(take->line, 5);

    // A function names its class; the lines after it still describe it,
    // and the next method belongs to the last class header again.
    const velmora::ApiClass *other = ref.findClass("Other");
    ASSERT_NE(other, nullptr);
    const ApiEntry *make = other->find("make", ApiEntry::FUNCTION);
    ASSERT_NE(make, nullptr);
    // The question mark in "size?: int" marks the parameter optional and is not part of its name
    // or type.
    EXPECT_TRUE(make->parameters[0].optional);
    EXPECT_EQ(make->parameters[0].type, "int");
    EXPECT_EQ(make->parameters[0].text, "elements");
    EXPECT_EQ(make->parameters[1].type, "string");
    EXPECT_EQ(make->result.type, "Other");
    EXPECT_NE(one->find("plain", ApiEntry::METHOD), nullptr);
    // A lookup needs the right kind as well as the name: plain was declared with "method", so
    // asking for a function of that name finds nothing.
    EXPECT_EQ(one->find("plain", ApiEntry::FUNCTION), nullptr);
    EXPECT_NE(one->find("ONE_K", ApiEntry::CONSTANT), nullptr);
    const ApiEntry *later = one->find("later", ApiEntry::METHOD);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->file, "b/Two.api");
    EXPECT_EQ(later->line, 2);
}

TEST(ApiReferenceTest, MalformedFilesNameFileLineAndReason) {
    // {text, expected message}
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"method early()\n  x\n", "f.api:1: 'early' comes before any class"},
        {"class C\nmethd typo()\n  x\n", "f.api:2: unknown keyword 'methd'"},
        {"class C\nmethod broken(a\n  x\n", "f.api:2: bad signature 'broken(a'"},
        {"class C\nmethod r() => x\n  x\n", "f.api:2: bad signature"},
        {"class C\nmethod p(1a)\n  x\n", "f.api:2: bad signature"},
        {"class C\nmethod p(n) -> n\n  x\n", "f.api:2: the result of 'p' has the name of a parameter"},
        {"class C\nmethod twice()\n  x\nmethod twice()\n  y\n", "f.api:4: 'C.twice' is described twice"},
        {"class C\nmethod p(a)\n  x\n  a: one\n  a: two\n", "f.api:5: 'a' is described twice"},
        {"class C\nmethod mute()\nmethod next()\n  x\n", "f.api:2: 'C.mute' has no line of meaning"},
        {"  floating\n", "f.api:1: text outside a class or entry"},
        {"class Bad-Name\n", "f.api:1: bad class name 'Bad-Name'"},
        {"class C\nconstant bad name\n  x\n", "f.api:2: bad constant name 'bad name'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        try {
            ApiReference ref("@file f.api\n" + c.first);
            ADD_FAILURE() << "accepted";
        } catch (const ApiReference::FormatError &e) {
            // Finding the expected text at position 0 makes this a prefix test, so a case may stop
            // at "bad signature" and leave out the rest of the message. An exception of another
            // type is not caught here and fails the test.
            EXPECT_EQ(std::string(e.what()).rfind(c.second, 0), 0u) << e.what();
        }
    }
}

TEST(ApiReferenceTest, TheBuiltInDescriptionsAreWellFormed) {
    EXPECT_NO_THROW(ApiReference::builtIn());
    EXPECT_NE(ApiReference::builtIn().findClass("StSamplePlayer"), nullptr);
    EXPECT_NE(ApiReference::builtIn().findClass("velmora"), nullptr);
}

// A class whose tables the test writes, and a description of it with the
// faults the check must report.
class Described : public FakeObject<Described> {
public:
    static const FakeTables &tables();
};

// One empty body serves every method in the table, because these tests compare signatures and
// names and need no method to do anything.
void nothing(VOK_Object *, _vokmemptr) {}

const FakeTables &Described::tables() {
    // The types here are what descriptions are checked against. The table has no parameter names,
    // so a method without a description can only be shown with made-up ones such as arg1. Changing
    // an entry changes the expected reports below.
    static const FakeTables t{"StDescribed",
                              {
                                  {"operator", {VOK_TYPE_INT, VOK_TYPE_OBJECT}, VOK_TYPE_STRING, methodAddress(&nothing)},
                                  {"fine", {VOK_TYPE_FLOAT}, VOK_TYPE_VOID, methodAddress(&nothing)},
                                  {"miscounted", {VOK_TYPE_INT, VOK_TYPE_FLOAT}, VOK_TYPE_VOID, methodAddress(&nothing)},
                                  {"silent", {VOK_TYPE_INT}, VOK_TYPE_VOID, methodAddress(&nothing)},
                                  {"vague", {VOK_TYPE_INT}, VOK_TYPE_INT, methodAddress(&nothing)},
                                  {"giving", {}, VOK_TYPE_VOID, methodAddress(&nothing)},
                              },
                              {{"STDESCRIBED_KNOWN", VOK_TYPE_INT, 1}, {"STDESCRIBED_UNKNOWN", VOK_TYPE_FLOAT, 0.5}}};
    return t;
}

class ApiCheckTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // The base SetUp has to come first, since host is used here. If registration returns 0,
        // the assertion leaves SetUp before start() and the test body does not run.
        ASSERT_NE(host->hostRegisterClass(&describedTemplate, 1), 0u);
        start();
    }

    // The check's lines that begin with prefix.
    std::vector<std::string> problems(const ApiReference &ref, const std::string &prefix) {
        // The Lua state is passed along so that functions in the velmora table are checked as they
        // are at this moment, including those a test has just added. Reports outside the wanted
        // prefix are dropped, since these short descriptions cover only a few names.
        std::vector<std::string> all = velmora::ApiListing(*host, ref).problems(runtime->state());
        std::vector<std::string> ours;
        for (const std::string &p : all)
            if (p.rfind(prefix, 0) == 0) ours.push_back(p);
        return ours;
    }

    // A member, not a local of SetUp, so the object whose address is registered lasts through the
    // test body.
    Described describedTemplate;
};

const char *const SHARED =
    "class *\n"
    "method operator(command, other) -> result\n  op\n  command: c\n  other: o\n  result: r\n"
    "function new()\n  makes\n"
    "method delete()\n  deletes\n";

// The whole list is compared, so a needless report fails too: fine, operator and STDESCRIBED_KNOWN
// are described correctly and must not turn up.
TEST_F(ApiCheckTest, ReportsWhatIsUndescribedMiscountedOrGone) {
    const ApiReference ref(std::string("@file st/StDescribed.api\n") + SHARED +
                           "class StDescribed\n  A class.\n"
                           "method fine(x)\n  ok\n  x: a value\n"
                           "method miscounted(a)\n  one name for two parameters\n  a: first\n"
                           "method vague(n) -> r\n  undescribed parameter and result\n"
                           "method giving() -> r\n  names a result it does not return\n  r: nothing\n"
                           "method gone()\n  no such method\n"
                           "constant STDESCRIBED_KNOWN\n  known\n"
                           "constant STDESCRIBED_GONE\n  no such constant\n");
    std::vector<std::string> found = problems(ref, "StDescribed");
    // Sorting makes the order of the reports irrelevant, but expected must then be in byte order,
    // with capitals before small letters: the constants come ahead of giving.
    std::sort(found.begin(), found.end());
    // Line numbers follow from SHARED: its ten lines put "class StDescribed" at 11, fine at 13 and
    // miscounted at 16. A name without a description has no line to give, so its report names the
    // file of the class instead.
    const std::vector<std::string> expected = {
        "StDescribed.STDESCRIBED_GONE is described but does not exist (st/StDescribed.api:28)",
        "StDescribed.STDESCRIBED_UNKNOWN has no description; add 'constant STDESCRIBED_UNKNOWN' and its lines to "
        "st/StDescribed.api",
        "StDescribed.giving: the description names a result, the method returns nothing (st/StDescribed.api:21)",
        "StDescribed.gone is described but does not exist (st/StDescribed.api:24)",
        "StDescribed.miscounted: the description names 1 parameters, the method takes 2 (st/StDescribed.api:16)",
        "StDescribed.silent has no description; add 'method silent(arg1: int)' and its lines to st/StDescribed.api",
        "StDescribed.vague: parameter 'n' is not described (st/StDescribed.api:19)",
        "StDescribed.vague: result 'r' is not described (st/StDescribed.api:19)",
    };
    EXPECT_EQ(found, expected);
}

TEST_F(ApiCheckTest, ReportsVelmoraFunctionsWithoutDescription) {
    // A function another part of the command adds later, and the text of
    // the report an integrator acts on.
    ASSERT_EQ(eval("velmora.loadThing = function() end return 'ok'"), "ok");
    const ApiReference ref(std::string(SHARED) +
                           "class velmora\n  functions\n"
                           "function velmora.give(obj: object) -> box: ValueBox\n  gives\n  obj: o\n  box: b\n"
                           "function velmora.notThere()\n  gone\n");
    const std::vector<std::string> found = problems(ref, "velmora.");
    // Compares whole messages, not prefixes. Single reports are looked up because other velmora
    // functions this short text leaves out may be reported as well.
    auto has = [&](const std::string &text) { return std::find(found.begin(), found.end(), text) != found.end(); };
    EXPECT_TRUE(has("velmora.loadThing has no description; add 'function velmora.loadThing(...)' and its lines to "
                    "an .api file beside the function's source (lua/velmora.api for those of VelmoraLibrary.cpp)"));
    EXPECT_TRUE(has("velmora.notThere is described but does not exist ((text):17)")) << ::testing::PrintToString(found);
    EXPECT_FALSE(has("velmora.give has no description; add 'function velmora.give(...)' and its lines to an .api "
                     "file beside the function's source (lua/velmora.api for those of VelmoraLibrary.cpp)"));
}

TEST_F(ApiCheckTest, ListingsJoinDescriptionsWithTheReflectionTables) {
    const ApiReference ref(std::string(SHARED) +
                           "class StDescribed\n  A class.\n"
                           "method vague(n) -> r\n  Answers.\n  n: a number\n  r: the answer\n");
    const velmora::ApiListing listing(*host, ref);
    // Names and meanings come from the description, types from the reflection table: the text says
    // only "vague(n) -> r", and both ints are added from there. A method is printed with a colon
    // even when asked for with a dot.
    EXPECT_EQ(listing.describe("StDescribed.vague"),
              "StDescribed:vague(n: int) -> r: int\n"
              "      Answers.\n"
              "      n: a number\n"
              "      returns r: the answer\n");
    EXPECT_EQ(listing.describe("StDescribed:silent"), "StDescribed:silent(arg1: int)\n      (no description)\n");
    // The value comes from the table, so a constant without a description can still be listed.
    EXPECT_EQ(listing.describe("StDescribed.STDESCRIBED_UNKNOWN"),
              "StDescribed.STDESCRIBED_UNKNOWN = 0.5\n      (no description)\n");
    const std::string all = listing.describe("StDescribed");
    EXPECT_EQ(all.rfind("StDescribed: A class.\n", 0), 0u) << all;
    EXPECT_NE(all.find("  STDESCRIBED_KNOWN = 1\n"), std::string::npos) << all;
    // The entry comes from "class *", which names no result; the listing fills in the class asked
    // about as what new returns.
    EXPECT_NE(all.find("  StDescribed.new() -> StDescribed\n      makes\n"), std::string::npos) << all;
    // "nothing" is the C++ function behind the methods, not a name in the table, so it is unknown
    // here.
    EXPECT_THROW(listing.describe("StDescribed.nothing"), velmora::ApiListing::UnknownName);
    // The shared block is in the reference but is no class of its own, so it cannot be asked for.
    EXPECT_THROW(listing.describe("*"), velmora::ApiListing::UnknownName);
}

}  // namespace
