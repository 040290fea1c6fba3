// The bank's lock discipline and the back link it gives the zones it takes
// over, seen from inside.
#include <gtest/gtest.h>

#include "ModelHost.h"

namespace {

// Checks when the bank takes modelMutex and what its list edits leave behind. Each locking test
// passes a bank call and an effect predicate to traceLocks, whose hooks on ModelHost evaluate the
// predicate as the bracket opens and again just before it closes. Zones and groups reach the bank
// in boxes whose deleteMe flag of 1 hands them over. The last test follows the zones' links and
// counts what goes when the bank is deleted.
struct Box : VOK_ValueObject {
    Box(VOK_Object *o, uint32_t deleteMe) {
        classId = VOK_CLASSID_VALUEOBJECT;
        value.type = VOK_TYPE_OBJECT;
        value.value.o = o;
        value.deleteMe = deleteMe;
    }
};

class StSampleBankLocking : public ::testing::Test {
protected:
    // Built anew for each test, so the raised and deleted lists start empty; it also assigns the
    // class IDs that the objects made below are stamped with.
    ModelHost host;
};

TEST_F(StSampleBankLocking, ListEditsAndTheVoiceLimitChangeInsideOneBracket) {
    StSampleBank *bank = ModelHost::make<StSampleBank>();
    StSample *zone = ModelHost::make<StSample>();
    StSampleMutexGroup *group = ModelHost::make<StSampleMutexGroup>();
    Box zoneBox(zone, 1), groupBox(group, 1);

    LockTrace t = traceLocks(host, [&] { bank->addSample(&zoneBox); }, [&] { return bank->firstSample == zone; });
    expectBracketed(t, 1);

    t = traceLocks(host, [&] { bank->addMutexGroup(&groupBox); }, [&] { return bank->firstMutexGroup == group; });
    expectBracketed(t, 1);

    t = traceLocks(host, [&] { bank->setMaxVoices(7); }, [&] { return bank->maxVoices == 7; });
    expectBracketed(t, 1);

    // The removals depend on the additions above. Their predicates read only the bank's head
    // pointer, never the removed item.
    t = traceLocks(host, [&] { bank->removeMutexGroup(group); }, [&] { return bank->firstMutexGroup == nullptr; });
    expectBracketed(t, 1);

    t = traceLocks(host, [&] { bank->removeSample(zone); }, [&] { return bank->firstSample == nullptr; });
    expectBracketed(t, 1);
    delete bank;
}

TEST_F(StSampleBankLocking, RaisingPathsUnlockBeforeTheyReturn) {
    StSampleBank *bank = ModelHost::make<StSampleBank>();
    StRange *wrong = ModelHost::make<StRange>();
    // Flag 0 keeps ownership with the test, which is why wrong can be deleted at the end, after
    // every call has refused it.
    Box notOwned(wrong, 0);
    const std::function<void()> calls[] = {
        [&] { bank->addSample(nullptr); },          [&] { bank->addSample(&notOwned); },
        [&] { bank->addMutexGroup(&notOwned); },    [&] { bank->removeSample(wrong); },
        [&] { bank->removeMutexGroup(nullptr); },
    };
    for (const auto &call : calls) {
        // Cleared so that the count below belongs to this call alone.
        host.raised.clear();
        // A refused call has no effect to watch, so the predicate is constant and only the bracket
        // count and final depth matter.
        const LockTrace t = traceLocks(host, call, [] { return true; });
        EXPECT_EQ(t.brackets, 1);
        EXPECT_EQ(t.depthAfter, 0);
        ASSERT_EQ(host.raised.size(), 1u);
        EXPECT_EQ(host.raised[0].file, "StSampleBank.cpp");
    }
    delete wrong;
    delete bank;
}

TEST_F(StSampleBankLocking, LookupsNamesAndTransposeTakeNoLock) {
    StSampleBank *bank = ModelHost::make<StSampleBank>();
    PlainString text;
    const LockTrace t = traceLocks(
        host,
        [&] {
            bank->setName(&text);
            bank->setTranspose(3.0f);
            bank->getSampleByIdx(0);
            bank->getMutexGroupByIdx(0);
            bank->getMutexGroupIndexByObject(nullptr);
            bank->getNumMutexGroups();
            bank->getNumSamples();
        },
        [&] { return bank->transpose == 3.0f && bank->name != nullptr; });
    EXPECT_EQ(t.brackets, 0);
    EXPECT_TRUE(t.effectAfter);
    delete bank;
}

TEST_F(StSampleBankLocking, AddedZoneLinksBackToTheBank) {
    StSampleBank *bank = ModelHost::make<StSampleBank>();
    StSample *a = ModelHost::make<StSample>();
    StSample *chained = ModelHost::make<StSample>();
    StSample *b = ModelHost::make<StSample>();
    // Linked before the bank sees it, so adding a brings chained into the list as well.
    a->linkNext(chained);
    Box boxA(a, 1), boxB(b, 1);
    bank->addSample(&boxA);
    bank->addSample(&boxB);
    EXPECT_EQ(a->parentBank, bank);
    EXPECT_EQ(b->parentBank, bank);
    // A zone that came along in another zone's chain was not handed over.
    EXPECT_EQ(chained->parentBank, nullptr);
    // The bank appends after the end of a's chain, giving a, chained, b.
    EXPECT_EQ(chained->next, b);
    // Counts the two zones handed over, not the three in the list.
    EXPECT_EQ(bank->numSamples, 2);
    delete bank;
    // Deletion follows the links rather than the count, so chained goes too.
    EXPECT_EQ(host.deleted.size(), 3u);
}

}  // namespace
