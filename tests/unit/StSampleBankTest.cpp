// StSampleBank and StSampleMutexGroup driven through their wrappers: the
// owned zone and group lists, the ownership-passing errors, destruction and
// lists that a script has rewired into cycles.
#include "ModelTestSupport.h"

namespace {

// Checks how a bank keeps its zones and mutex groups in two linked lists that run through the
// objects' own next links. Objects enter through give, which wraps them in an owning box; from
// then on the bank deletes them, either on removal or when it is destroyed itself. Tests read the
// lists back with zonesOf and groupsOf and record deletions and their order with deletionsDuring.
// Many end by comparing the module's object count with the one at the start, so a leaked object
// fails the test. The last tests use setNext to bend the lists into cycles, which every walk must
// survive.
class StSampleBankTest : public ModelTest {
protected:
    // Hands o to the bank through an owning box, as a script passes it.
    void give(VOK_Object *bank, const char *adder, VOK_Object *o) {
        // The bank takes ownership out of the box during the call, so destroying the box
        // afterwards leaves o alive. Once this returns, a test must not destroy o itself unless
        // the bank refused it.
        VOK_ValueObject *b = box(o, true);
        vokhost::call(bank, adder, {b});
        destroy(b);
    }

    std::vector<VOK_Object *> zonesOf(VOK_Object *bank, int limit = 10) {
        std::vector<VOK_Object *> out;
        // The walk ends at the first null. The limit bounds it for cyclic lists: if a lookup ever
        // went round the loop, the result would hold up to ten entries and the comparison would
        // fail instead of the test hanging.
        for (int i = 0; i < limit; ++i) {
            VOK_Object *z = vokhost::call(bank, "getSampleByIdx", {i}).o;
            if (z == nullptr) break;
            out.push_back(z);
        }
        return out;
    }

    std::vector<VOK_Object *> groupsOf(VOK_Object *bank, int limit = 10) {
        std::vector<VOK_Object *> out;
        for (int i = 0; i < limit; ++i) {
            VOK_Object *g = vokhost::call(bank, "getMutexGroupByIdx", {i}).o;
            if (g == nullptr) break;
            out.push_back(g);
        }
        return out;
    }

    // Deletions while f runs, in order.
    template <typename F>
    std::vector<VOK_Object *> deletionsDuring(F f) {
        std::vector<VOK_Object *> deleted;
        host->setDeleteListener([&](VOK_Object *o) { deleted.push_back(o); });
        f();
        // The listener refers to the local vector, so it has to be detached before the function
        // returns.
        host->setDeleteListener(nullptr);
        return deleted;
    }
};

using Objects = std::vector<VOK_Object *>;

TEST_F(StSampleBankTest, MethodTablesListEveryMethodInOrder) {
    VOK_Object *bank = make("StSampleBank");
    VOK_Object *group = make("StSampleMutexGroup");
    // Whole vectors are compared, so a method that is added, dropped, moved or given another
    // signature fails here. The letters in brackets are the argument types and the one after them
    // is the result.
    EXPECT_EQ(signatures(bank),
              (std::vector<std::string>{"operator(io)s", "getFirstSample()o", "getSampleByIdx(i)o", "addSample(o)",
                                        "removeSample(o)", "getNumSamples()i", "getFirstMutexGroup()o",
                                        "getMutexGroupByIdx(i)o", "addMutexGroup(o)", "removeMutexGroup(o)",
                                        "getMutexGroupIndexByObject(o)i", "getNumMutexGroups()i", "getName()o",
                                        "setName(o)", "setMaxVoices(i)", "getMaxVoices()i", "setTranspose(f)",
                                        "getTranspose()f"}));
    EXPECT_EQ(signatures(group), (std::vector<std::string>{"operator(io)s", "getNext()o", "setNext(o)", "getName()o",
                                                           "setName(o)"}));
    EXPECT_EQ(bank->vokConstantGetNum(), 0u);
    EXPECT_EQ(group->vokConstantGetNum(), 0u);
    destroy(bank);
    destroy(group);
}

TEST_F(StSampleBankTest, NewBankIsEmpty) {
    VOK_Object *bank = make("StSampleBank");
    EXPECT_EQ(callI(bank, "getNumSamples"), 0);
    EXPECT_EQ(callI(bank, "getNumMutexGroups"), 0);
    // The voice limit is the one scalar here that does not start at zero.
    EXPECT_EQ(callI(bank, "getMaxVoices"), 1);
    EXPECT_EQ(callF(bank, "getTranspose"), 0.0f);
    for (const char *g : {"getFirstSample", "getFirstMutexGroup", "getName"}) EXPECT_EQ(vokhost::call(bank, g).o, nullptr);
    EXPECT_EQ(vokhost::call(bank, "getSampleByIdx", {0}).o, nullptr);
    EXPECT_EQ(vokhost::call(bank, "getMutexGroupByIdx", {0}).o, nullptr);
    // A lookup that fails returns the number of groups, which is 0 for an empty bank. The same 0
    // would be a valid index in a bank that has groups.
    EXPECT_EQ(callI(bank, "getMutexGroupIndexByObject", {nullptr}), 0);
    destroy(bank);
}

TEST_F(StSampleBankTest, ScalarsAndNameAreStoredUnchecked) {
    VOK_Object *bank = make("StSampleBank");
    vokhost::call(bank, "setMaxVoices", {-1});
    EXPECT_EQ(callI(bank, "getMaxVoices"), -1);
    vokhost::call(bank, "setTranspose", {-24.5f});
    EXPECT_EQ(callF(bank, "getTranspose"), -24.5f);
    VOK_Object *a = text("drums");
    VOK_Object *b = text("kit");
    vokhost::call(bank, "setName", {a});
    VOK_Object *name = vokhost::call(bank, "getName").o;
    EXPECT_EQ(textOf(name), "drums");
    vokhost::call(bank, "setName", {b});
    // Setting a second name rewrites the existing String object, so a pointer obtained earlier
    // stays valid and shows the new text until the bank is destroyed.
    EXPECT_EQ(vokhost::call(bank, "getName").o, name);
    EXPECT_EQ(textOf(name), "kit");
    destroy(bank);
    EXPECT_FALSE(host->isLive(name));
    // The strings passed to setName still belong to the test; only the bank's own name object went
    // with the bank.
    destroy(a);
    destroy(b);
}

TEST_F(StSampleBankTest, ZonesAreAppendedLookedUpAndRemoved) {
    VOK_Object *bank = make("StSampleBank");
    VOK_Object *a = make("StSample"), *b = make("StSample"), *c = make("StSample");
    for (VOK_Object *z : {a, b, c}) give(bank, "addSample", z);
    EXPECT_EQ(takeRaised(), "none");
    EXPECT_EQ(callI(bank, "getNumSamples"), 3);
    EXPECT_EQ(vokhost::call(bank, "getFirstSample").o, a);
    EXPECT_EQ(zonesOf(bank), (Objects{a, b, c}));
    EXPECT_EQ(vokhost::call(bank, "getSampleByIdx", {3}).o, nullptr);
    EXPECT_EQ(vokhost::call(bank, "getSampleByIdx", {-1}).o, nullptr);
    // The list runs through the zones' own links.
    EXPECT_EQ(vokhost::call(a, "getNext").o, b);

    // Removal also deletes the zone, so b must not be touched after this. The extra parentheses
    // around lists such as (Objects{a, b, c}) keep the preprocessor from splitting the macro
    // argument at the commas; a list of one needs none.
    EXPECT_EQ(deletionsDuring([&] { vokhost::call(bank, "removeSample", {b}); }), Objects{b});
    EXPECT_EQ(zonesOf(bank), (Objects{a, c}));
    EXPECT_EQ(callI(bank, "getNumSamples"), 2);
    // A zone that is not in the list (any more) changes nothing.
    VOK_Object *stranger = make("StSample");
    // Removing a zone the bank does not hold neither raises nor deletes, and the count stays at 2,
    // so it drops only when a zone was really unlinked.
    EXPECT_EQ(deletionsDuring([&] { vokhost::call(bank, "removeSample", {stranger}); }), Objects{});
    EXPECT_EQ(takeRaised(), "none");
    EXPECT_EQ(callI(bank, "getNumSamples"), 2);
    // Removing the head and the tail.
    vokhost::call(bank, "removeSample", {a});
    EXPECT_EQ(zonesOf(bank), Objects{c});
    vokhost::call(bank, "removeSample", {c});
    EXPECT_EQ(zonesOf(bank), Objects{});
    EXPECT_EQ(vokhost::call(bank, "getFirstSample").o, nullptr);
    EXPECT_EQ(callI(bank, "getNumSamples"), 0);
    destroy(stranger);
    destroy(bank);
    // The three zones went one by one through removeSample, so the bank's own destruction had
    // nothing left to free but itself.
    EXPECT_EQ(moduleObjectCount(), startCount);
}

TEST_F(StSampleBankTest, AddedZoneBringsItsChainAlong) {
    VOK_Object *bank = make("StSampleBank");
    VOK_Object *a = make("StSample"), *b = make("StSample"), *c = make("StSample");
    // c is linked behind b before b is handed over and is never given to the bank on its own, yet
    // it becomes part of the list and is deleted with it.
    vokhost::call(b, "setNext", {c});
    give(bank, "addSample", a);
    give(bank, "addSample", b);
    EXPECT_EQ(zonesOf(bank), (Objects{a, b, c}));
    EXPECT_EQ(callI(bank, "getNumSamples"), 2);  // counts additions, not links
    // The bank owns every zone of its list.
    const Objects deleted = deletionsDuring([&] { destroy(bank); });
    EXPECT_EQ(deleted, (Objects{bank, a, b, c}));
    EXPECT_EQ(moduleObjectCount(), startCount);
}

// One way of handing an object to an adder, with the outcome it must have. The last flag selects
// the message: true means the argument was refused because no ownership could be taken, false that
// ownership was taken but the object failed the class check.
struct OwnershipCase {
    const char *what;
    enum { PLAIN, BOX } form;
    uint32_t type;
    bool owned;
    bool wrongClass;  // the object handed over is a StRange
    bool nullObject;
    bool deleted;     // the handed object is gone afterwards
    bool notDeletable;
};

// Once ownership has been taken, the adder is responsible for the object even if it then rejects
// it, so both rows with an owned StRange expect it to be deleted. In the null row there is nothing
// to delete, but the error is still the class one. An int box is refused at the first check
// although its owned flag is set.
const OwnershipCase kOwnershipCases[] = {
    {"plain object, no box", OwnershipCase::PLAIN, 0, false, false, false, false, true},
    {"box that does not own", OwnershipCase::BOX, VOK_TYPE_OBJECT, false, false, false, false, true},
    {"box of an int", OwnershipCase::BOX, VOK_TYPE_INT, true, false, false, false, true},
    {"owning box, wrong class", OwnershipCase::BOX, VOK_TYPE_OBJECT, true, true, false, true, false},
    {"owning box, null", OwnershipCase::BOX, VOK_TYPE_OBJECT, true, false, true, false, false},
    {"owning box of a string type", OwnershipCase::BOX, VOK_TYPE_STRING, true, true, false, true, false},
};

TEST_F(StSampleBankTest, OwnershipPassingErrorsLeaveTheBankUnchanged) {
    struct Adder {
        const char *method, *className;
        const char *notDeletable, *notValid;
    };
    const Adder adders[] = {
        {"addSample", "StSample",
         "InvalidPointer: _sample is not a deletable StSample object (StSampleBank.cpp:111)",
         "InvalidPointer: _sample is not a valid StSample object (StSampleBank.cpp:106)"},
        {"addMutexGroup", "StSampleMutexGroup",
         "InvalidPointer: _mtxgrp is not a deletable StSampleMutexGroup object (StSampleBank.cpp:204)",
         "InvalidPointer: _mtxgrp is not a valid StSampleMutexGroup object (StSampleBank.cpp:199)"},
    };
    for (const Adder &adder : adders) {
        for (const OwnershipCase &c : kOwnershipCases) {
            SCOPED_TRACE(testing::Message() << adder.method << ": " << c.what);
            // Every case gets a fresh bank, so the checks for an empty bank below cannot be
            // affected by an earlier case.
            VOK_Object *bank = make("StSampleBank");
            VOK_Object *handed = c.nullObject ? nullptr : make(c.wrongClass ? "StRange" : adder.className);
            VOK_Object *arg = handed;
            // The box is built even when handed is null; that is a different case from passing
            // null as the argument itself, which is tested after the loops.
            if (c.form == OwnershipCase::BOX) arg = box(handed, c.owned, c.type);
            const Objects deleted = deletionsDuring([&] { vokhost::call(bank, adder.method, {arg}); });
            EXPECT_EQ(takeRaised(), c.notDeletable ? adder.notDeletable : adder.notValid);
            // The error paths have to release the model mutex as well, or later calls would find
            // it still held.
            EXPECT_EQ(host->lockDepth(modelMutex()), 0);
            EXPECT_EQ(deleted, c.deleted ? Objects{handed} : Objects{});
            EXPECT_EQ(callI(bank, "getNumSamples"), 0);
            EXPECT_EQ(vokhost::call(bank, "getFirstSample").o, nullptr);
            EXPECT_EQ(vokhost::call(bank, "getFirstMutexGroup").o, nullptr);
            if (c.form == OwnershipCase::BOX) {
                // The box gave up ownership in every case that reached it.
                if (c.type >= VOK_TYPE_OBJECT) {
                    EXPECT_EQ(static_cast<VOK_ValueObject *>(arg)->value.deleteMe, 0u);
                }
                // Clears the flag by hand because the int box is not expected to have given it up.
                // The handed object is then destroyed separately below, and must not be deleted by
                // its box as well.
                static_cast<VOK_ValueObject *>(arg)->value.deleteMe = 0;
                destroy(arg);
            }
            if (!c.deleted && handed != nullptr) destroy(handed);
            destroy(bank);
        }
    }
    // A null argument is not deletable either.
    VOK_Object *bank = make("StSampleBank");
    vokhost::call(bank, "addSample", {nullptr});
    EXPECT_EQ(takeRaised(), adders[0].notDeletable);
    destroy(bank);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

TEST_F(StSampleBankTest, RemovingSomethingOfTheWrongClassRaises) {
    VOK_Object *bank = make("StSampleBank");
    VOK_Object *zone = make("StSample");
    VOK_Object *group = make("StSampleMutexGroup");
    // Both objects really are in the bank, each in the other list from the one it is later removed
    // from. This shows that the class is checked and that the lists are not mixed up.
    give(bank, "addSample", zone);
    give(bank, "addMutexGroup", group);
    struct Case {
        const char *method;
        VOK_Object *arg;
        const char *raised;
    };
    const char *zoneError = "InvalidPointer: _sample is not a valid StSample object (StSampleBank.cpp:152)";
    const char *groupError =
        "InvalidPointer: _mtxgrp is not a valid StSampleMutexGroup object (StSampleBank.cpp:243)";
    // Only the first element spells out Case; the list takes its element type from it and the
    // others are converted. A null argument raises the same error as a wrong class, unlike a valid
    // zone that is merely not in the list, which is ignored.
    for (const Case &c : {Case{"removeSample", nullptr, zoneError}, {"removeSample", group, zoneError},
                          {"removeMutexGroup", nullptr, groupError}, {"removeMutexGroup", zone, groupError}}) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(deletionsDuring([&] { vokhost::call(bank, c.method, {c.arg}); }), Objects{});
        EXPECT_EQ(takeRaised(), c.raised);
        EXPECT_EQ(host->lockDepth(modelMutex()), 0);
    }
    EXPECT_EQ(zonesOf(bank), Objects{zone});
    EXPECT_EQ(groupsOf(bank), Objects{group});
    destroy(bank);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

TEST_F(StSampleBankTest, MutexGroupsAreListedIndexedAndRemoved) {
    VOK_Object *bank = make("StSampleBank");
    VOK_Object *g1 = make("StSampleMutexGroup"), *g2 = make("StSampleMutexGroup"), *g3 = make("StSampleMutexGroup");
    for (VOK_Object *g : {g1, g2, g3}) give(bank, "addMutexGroup", g);
    EXPECT_EQ(takeRaised(), "none");
    EXPECT_EQ(callI(bank, "getNumMutexGroups"), 3);
    EXPECT_EQ(vokhost::call(bank, "getFirstMutexGroup").o, g1);
    EXPECT_EQ(groupsOf(bank), (Objects{g1, g2, g3}));
    EXPECT_EQ(vokhost::call(bank, "getMutexGroupByIdx", {-1}).o, nullptr);
    EXPECT_EQ(vokhost::call(g1, "getNext").o, g2);
    // Indexes start at 0, so the last of three groups has index 2 and the value 3 is free to mean
    // not found.
    EXPECT_EQ(callI(bank, "getMutexGroupIndexByObject", {g3}), 2);
    // Anything not in the list gives the number of groups, without a check.
    VOK_Object *other = make("StSampleBank");
    VOK_Object *foreign = make("StSampleMutexGroup");
    give(other, "addMutexGroup", foreign);
    // None of the three raises: a group held by another bank, an object of another class and null
    // all give 3. The cast is needed because a bare nullptr would have a different type from the
    // other elements and the list's type could not be deduced.
    for (VOK_Object *o : {foreign, other, static_cast<VOK_Object *>(nullptr)})
        EXPECT_EQ(callI(bank, "getMutexGroupIndexByObject", {o}), 3);

    EXPECT_EQ(deletionsDuring([&] { vokhost::call(bank, "removeMutexGroup", {g2}); }), Objects{g2});
    EXPECT_EQ(groupsOf(bank), (Objects{g1, g3}));
    EXPECT_EQ(callI(bank, "getMutexGroupIndexByObject", {g3}), 1);
    // The group belongs to the other bank. Removing it here must neither delete it nor unlink it
    // there, which the next line confirms.
    EXPECT_EQ(deletionsDuring([&] { vokhost::call(bank, "removeMutexGroup", {foreign}); }), Objects{});
    EXPECT_EQ(groupsOf(other), Objects{foreign});
    vokhost::call(bank, "removeMutexGroup", {g1});
    EXPECT_EQ(groupsOf(bank), Objects{g3});
    destroy(other);
    destroy(bank);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

TEST_F(StSampleBankTest, RemovedGroupIsNoLongerNamedByTheBanksZones) {
    VOK_Object *bank = make("StSampleBank");
    VOK_Object *keep = make("StSampleMutexGroup"), *gone = make("StSampleMutexGroup");
    VOK_Object *a = make("StSample"), *b = make("StSample"), *c = make("StSample");
    give(bank, "addMutexGroup", keep);
    give(bank, "addMutexGroup", gone);
    // The zones name their groups before they are added. The first and last zone use the group
    // that will be removed and the middle one does not, so the clearing has to visit the whole
    // list and compare each zone's group.
    vokhost::call(a, "setMutexGroup", {gone});
    vokhost::call(b, "setMutexGroup", {keep});
    vokhost::call(c, "setMutexGroup", {gone});
    for (VOK_Object *z : {a, b, c}) give(bank, "addSample", z);
    // This deletes the group, so a link left in a zone would point to a dead object. Zones that
    // name another group keep their link.
    vokhost::call(bank, "removeMutexGroup", {gone});
    EXPECT_EQ(vokhost::call(a, "getMutexGroup").o, nullptr);
    EXPECT_EQ(vokhost::call(b, "getMutexGroup").o, keep);
    EXPECT_EQ(vokhost::call(c, "getMutexGroup").o, nullptr);
    destroy(bank);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

TEST_F(StSampleBankTest, GroupLinksAcceptOnlyGroups) {
    VOK_Object *g = make("StSampleMutexGroup"), *h = make("StSampleMutexGroup");
    VOK_Object *zone = make("StSample");
    EXPECT_EQ(vokhost::call(g, "getNext").o, nullptr);
    EXPECT_EQ(vokhost::call(g, "getName").o, nullptr);
    vokhost::call(g, "setNext", {h});
    EXPECT_EQ(vokhost::call(g, "getNext").o, h);
    // An object of the wrong class is stored as null and does not leave the old link in place. h
    // is set again before the null case so that there is a link to clear.
    vokhost::call(g, "setNext", {zone});
    EXPECT_EQ(vokhost::call(g, "getNext").o, nullptr);
    vokhost::call(g, "setNext", {h});
    vokhost::call(g, "setNext", {nullptr});
    EXPECT_EQ(vokhost::call(g, "getNext").o, nullptr);
    VOK_Object *t = text("hats");
    vokhost::call(g, "setName", {t});
    VOK_Object *name = vokhost::call(g, "getName").o;
    EXPECT_EQ(textOf(name), "hats");
    // A group deletes its name and nothing else.
    vokhost::call(g, "setNext", {h});
    // The next link is not ownership: h survives and is destroyed by hand below. A list of groups
    // is freed by the bank, not by its first element.
    EXPECT_EQ(deletionsDuring([&] { destroy(g); }), (Objects{g, name}));
    for (VOK_Object *o : {h, zone, t}) destroy(o);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

TEST_F(StSampleBankTest, DestructionDeletesNameThenZonesThenGroupsInListOrder) {
    VOK_Object *bank = make("StSampleBank");
    VOK_Object *t = text("bank");
    vokhost::call(bank, "setName", {t});
    VOK_Object *name = vokhost::call(bank, "getName").o;
    VOK_Object *g1 = make("StSampleMutexGroup"), *g2 = make("StSampleMutexGroup");
    VOK_Object *a = make("StSample"), *b = make("StSample");
    // Groups and zones are added alternately, so the expected order can only come from the two
    // lists and not from the order of the calls.
    give(bank, "addMutexGroup", g1);
    give(bank, "addSample", a);
    give(bank, "addMutexGroup", g2);
    give(bank, "addSample", b);
    // A zone's group link does not own the group: g2 is deleted in its place in the bank's list,
    // after g1, and not together with a.
    vokhost::call(a, "setMutexGroup", {g2});
    // The key range belongs to the zone that created it, so it is deleted right after b and before
    // any group.
    VOK_Object *range = vokhost::call(b, "getOrCreateKeyRange").o;
    host->setCallLogging(true);
    const Objects deleted = deletionsDuring([&] { destroy(bank); });
    host->setCallLogging(false);
    EXPECT_EQ(deleted, (Objects{bank, name, a, b, range, g1, g2}));
    // The log holds the same seven deletions by class name, which shows that each goes through the
    // host's hostDeleteObject. Logging is on only during the destruction, so the setup calls do
    // not appear.
    EXPECT_EQ(host->takeCallLog(),
              (std::vector<std::string>{"hostDeleteObject StSampleBank", "hostDeleteObject String",
                                        "hostDeleteObject StSample", "hostDeleteObject StSample",
                                        "hostDeleteObject StRange", "hostDeleteObject StSampleMutexGroup",
                                        "hostDeleteObject StSampleMutexGroup"}));
    destroy(t);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

// --- lists a script made cyclic through setNext ---

TEST_F(StSampleBankTest, CyclicZoneListsAreWalkedOnce) {
    VOK_Object *bank = make("StSampleBank");
    VOK_Object *a = make("StSample"), *b = make("StSample"), *c = make("StSample");
    for (VOK_Object *z : {a, b, c}) give(bank, "addSample", z);
    vokhost::call(c, "setNext", {b});  // a -> b -> c -> b ...
    EXPECT_EQ(zonesOf(bank), (Objects{a, b, c}));
    // A walk that followed the links blindly would give b for index 3, since c leads back to it.
    // The lookup has to stop after the third distinct zone, and for a huge index as well.
    EXPECT_EQ(vokhost::call(bank, "getSampleByIdx", {3}).o, nullptr);
    EXPECT_EQ(vokhost::call(bank, "getSampleByIdx", {1000000}).o, nullptr);

    // Appending replaces the link back into the list.
    VOK_Object *d = make("StSample");
    give(bank, "addSample", d);
    EXPECT_EQ(zonesOf(bank), (Objects{a, b, c, d}));
    EXPECT_EQ(vokhost::call(d, "getNext").o, nullptr);

    // Removing the node where a cycle starts fixes both nodes that point at it.
    vokhost::call(d, "setNext", {b});  // a -> b -> c -> d -> b ...
    // b has two predecessors here, a and d. Both are redirected to its successor c, which leaves a
    // -> c -> d -> c. If only a were fixed, d would still point to the deleted b.
    EXPECT_EQ(deletionsDuring([&] { vokhost::call(bank, "removeSample", {b}); }), Objects{b});
    EXPECT_EQ(vokhost::call(a, "getNext").o, c);
    EXPECT_EQ(vokhost::call(d, "getNext").o, c);
    EXPECT_EQ(zonesOf(bank), (Objects{a, c, d}));

    // Destruction deletes every distinct zone once.
    EXPECT_EQ(deletionsDuring([&] { destroy(bank); }), (Objects{bank, a, c, d}));
    EXPECT_EQ(host->takeConsole(), "");  // no delete of a dead object
    EXPECT_EQ(moduleObjectCount(), startCount);
}

TEST_F(StSampleBankTest, SelfLinkedZonesAreWalkedOnce) {
    struct Case {
        const char *what;
        int loopFrom, loopTo;  // indexes into a, b, c
        int removed;
        std::vector<int> left;
    };
    // The loop link is set first and then the zone is removed. With c -> a and a removed, c must
    // be redirected to b, which leaves b -> c -> b and the zones 1 and 2. With b -> b and b
    // removed, c is already cut off because the self link replaced the one to it, so only a is
    // left.
    const Case cases[] = {
        {"head links to itself, removed", 0, 0, 0, {}},  // b, c are cut off by the loop
        {"tail links to itself, removed", 2, 2, 2, {0, 1}},
        {"tail links to the head, head removed", 2, 0, 0, {1, 2}},
        {"tail links to the head, tail removed", 2, 0, 2, {0, 1}},
        {"middle links to itself, middle removed", 1, 1, 1, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        VOK_Object *bank = make("StSampleBank");
        VOK_Object *z[3] = {make("StSample"), make("StSample"), make("StSample")};
        for (VOK_Object *o : z) give(bank, "addSample", o);
        vokhost::call(z[c.loopFrom], "setNext", {z[c.loopTo]});
        vokhost::call(bank, "removeSample", {z[c.removed]});
        Objects left;
        for (int i : c.left) left.push_back(z[i]);
        EXPECT_EQ(zonesOf(bank), left);
        // The bank can delete only what it reaches through its list, so some zones may outlive it.
        // The loop below asks the host which ones are still live, because destroying a zone twice
        // would show up on the console.
        destroy(bank);
        // Zones cut off from the list by the script's link go with the bank.
        for (VOK_Object *o : z)
            if (host->isLive(o)) destroy(o);
        EXPECT_EQ(host->takeConsole(), "");
    }
    EXPECT_EQ(moduleObjectCount(), startCount);
}

TEST_F(StSampleBankTest, CyclicGroupListsAreCountedOnce) {
    VOK_Object *bank = make("StSampleBank");
    VOK_Object *g1 = make("StSampleMutexGroup"), *g2 = make("StSampleMutexGroup");
    give(bank, "addMutexGroup", g1);
    give(bank, "addMutexGroup", g2);
    vokhost::call(g2, "setNext", {g1});
    // Groups are counted by walking the links, whereas getNumSamples keeps a count of additions
    // and removals. That is why linking g1 to itself below lowers the result to 1 although nothing
    // was removed.
    EXPECT_EQ(callI(bank, "getNumMutexGroups"), 2);
    EXPECT_EQ(groupsOf(bank), (Objects{g1, g2}));
    VOK_Object *stranger = make("StSampleMutexGroup");
    EXPECT_EQ(callI(bank, "getMutexGroupIndexByObject", {stranger}), 2);
    vokhost::call(g1, "setNext", {g1});
    EXPECT_EQ(callI(bank, "getNumMutexGroups"), 1);
    vokhost::call(g1, "setNext", {g2});
    // g2 still links back to g1 at this point; appending replaces that link with one to the new
    // group. From here on the bank owns stranger, so the test does not destroy it.
    give(bank, "addMutexGroup", stranger);
    EXPECT_EQ(groupsOf(bank), (Objects{g1, g2, stranger}));
    vokhost::call(stranger, "setNext", {g1});
    // Now the list is a full ring and its head is removed. g2 becomes the first group, and the
    // last one, which pointed to g1, must be redirected to g2.
    EXPECT_EQ(deletionsDuring([&] { vokhost::call(bank, "removeMutexGroup", {g1}); }), Objects{g1});
    EXPECT_EQ(groupsOf(bank), (Objects{g2, stranger}));
    EXPECT_EQ(vokhost::call(stranger, "getNext").o, g2);
    EXPECT_EQ(deletionsDuring([&] { destroy(bank); }), (Objects{bank, g2, stranger}));
    EXPECT_EQ(host->takeConsole(), "");
    EXPECT_EQ(moduleObjectCount(), startCount);
}

}  // namespace
