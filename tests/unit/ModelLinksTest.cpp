// Links between model objects that a script sets freely (a zone's next, its
// group, the bank that took it over, a group's next): whichever way one of
// the linked objects goes, nothing left keeps pointing at it. Each case
// builds the links, deletes one end and then walks, plays or deletes the
// rest; the sanitizer build turns any read of freed memory into a failure.
#include "PlayerTestSupport.h"

#include <functional>

namespace {

using Objects = std::vector<VOK_Object *>;

class ModelLinks : public PlayerTest {
protected:
    VOK_Object *bankOf(int zones, Objects &out) {
        VOK_Object *bank = make("StSampleBank");
        vokhost::call(bank, "setMaxVoices", {8});
        for (int i = 0; i < zones; ++i) {
            VOK_Object *z = make("StSample");
            addTo(bank, z);
            out.push_back(z);
        }
        return bank;
    }

    VOK_Object *groupOf(VOK_Object *bank) {
        VOK_Object *g = make("StSampleMutexGroup");
        VOK_ValueObject *b = box(g, true);
        vokhost::call(bank, "addMutexGroup", {b});
        destroy(b);
        return g;
    }

    static Objects walk(VOK_Object *bank, const char *byIdx = "getSampleByIdx") {
        Objects out;
        for (int i = 0; i < 10; ++i) {
            VOK_Object *o = vokhost::call(bank, byIdx, {i}).o;
            if (o == nullptr) break;
            out.push_back(o);
        }
        return out;
    }

    template <typename F>
    Objects deletionsDuring(F f) {
        Objects deleted;
        host->setDeleteListener([&](VOK_Object *o) { deleted.push_back(o); });
        f();
        host->setDeleteListener(nullptr);
        return deleted;
    }
};

TEST_F(ModelLinks, AZoneLinkedIntoAnotherBanksListIsSplicedOutWhenItsBankGoes) {
    Objects x, y;
    VOK_Object *first = bankOf(2, x);
    VOK_Object *second = bankOf(1, y);
    vokhost::call(y[0], "setNext", {x[0]});  // second: y0 -> x0 -> x1
    EXPECT_EQ(walk(second), (Objects{y[0], x[0], x[1]}));
    EXPECT_EQ(deletionsDuring([&] { destroy(first); }), (Objects{first, x[0], x[1]}));
    EXPECT_EQ(vokhost::call(y[0], "getNext").o, nullptr);
    EXPECT_EQ(walk(second), Objects{y[0]});
    EXPECT_EQ(callI(second, "getNumSamples"), 1);
    EXPECT_EQ(deletionsDuring([&] { destroy(second); }), (Objects{second, y[0]}));
    EXPECT_EQ(moduleObjectCount(), startCount);
}

TEST_F(ModelLinks, ABankLeavesTheZonesOfAnotherBankItsListLeadsInto) {
    Objects x, y;
    VOK_Object *first = bankOf(2, x);
    VOK_Object *second = bankOf(1, y);
    vokhost::call(y[0], "setNext", {x[0]});
    EXPECT_EQ(deletionsDuring([&] { destroy(second); }), (Objects{second, y[0]}));
    EXPECT_EQ(walk(first), (Objects{x[0], x[1]}));

    // The head of a list that is another bank's zone: when that bank goes,
    // the list is empty.
    VOK_Object *third = bankOf(1, y);
    vokhost::call(y[1], "setNext", {x[1]});
    vokhost::call(third, "removeSample", {y[1]});
    EXPECT_EQ(vokhost::call(third, "getFirstSample").o, x[1]);
    destroy(first);
    EXPECT_EQ(vokhost::call(third, "getFirstSample").o, nullptr);
    EXPECT_EQ(walk(third), Objects{});
    EXPECT_EQ(deletionsDuring([&] { destroy(third); }), Objects{third});
    EXPECT_EQ(moduleObjectCount(), startCount);
}

TEST_F(ModelLinks, ZonesDeletedByTheHostAreSplicedOutOfEveryList) {
    Objects z;
    VOK_Object *bank = bankOf(4, z);
    vokhost::call(z[3], "setNext", {z[1]});  // z0 -> z1 -> z2 -> z3 -> z1 ...
    destroy(z[1]);                          // both links to z1 move on to z2
    EXPECT_EQ(vokhost::call(z[0], "getNext").o, z[2]);
    EXPECT_EQ(vokhost::call(z[3], "getNext").o, z[2]);
    EXPECT_EQ(walk(bank), (Objects{z[0], z[2], z[3]}));
    destroy(z[0]);  // the head
    EXPECT_EQ(walk(bank), (Objects{z[2], z[3]}));
    vokhost::call(z[3], "setNext", {z[3]});
    destroy(z[3]);  // a self-linked tail ends the list
    EXPECT_EQ(vokhost::call(z[2], "getNext").o, nullptr);
    EXPECT_EQ(deletionsDuring([&] { destroy(bank); }), (Objects{bank, z[2]}));
    EXPECT_EQ(host->takeConsole(), "");
    EXPECT_EQ(moduleObjectCount(), startCount);
}

TEST_F(ModelLinks, GroupListsLoseGroupsThatGoElsewhere) {
    Objects none;
    VOK_Object *first = bankOf(0, none);
    VOK_Object *second = bankOf(0, none);
    VOK_Object *g = groupOf(first);
    VOK_Object *h = groupOf(second);
    VOK_Object *k = groupOf(second);
    vokhost::call(k, "setNext", {g});  // second: h -> k -> g
    EXPECT_EQ(walk(second, "getMutexGroupByIdx"), (Objects{h, k, g}));
    destroy(first);
    EXPECT_EQ(walk(second, "getMutexGroupByIdx"), (Objects{h, k}));
    destroy(h);  // by the host, the head
    EXPECT_EQ(vokhost::call(second, "getFirstMutexGroup").o, k);
    EXPECT_EQ(callI(second, "getNumMutexGroups"), 1);
    destroy(second);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

// A bank remembers where its list ended so that adding needs no walk; any
// change to the links in between (by script, removal or deletion, in this
// bank or another) must send the next zone to the list's real end.
TEST_F(ModelLinks, AddedZonesGoToTheListsEndWhateverChangedItBefore) {
    struct Case {
        const char *what;
        // Rewires a bank of z0 -> z1 -> z2 (extra: a zone of another bank);
        // returns the list expected before the new zone.
        std::function<Objects(VOK_Object *bank, Objects &z, VOK_Object *extra)> change;
    };
    const Case cases[] = {
        {"nothing", [](VOK_Object *, Objects &z, VOK_Object *) { return Objects{z[0], z[1], z[2]}; }},
        {"the last zone linked on",
         [](VOK_Object *, Objects &z, VOK_Object *extra) {
             vokhost::call(z[2], "setNext", {extra});
             return Objects{z[0], z[1], z[2], extra};
         }},
        {"a middle zone linked past the end",
         [](VOK_Object *, Objects &z, VOK_Object *) {
             vokhost::call(z[0], "setNext", {z[2]});
             return Objects{z[0], z[2]};
         }},
        {"the last zone removed",
         [](VOK_Object *bank, Objects &z, VOK_Object *) {
             vokhost::call(bank, "removeSample", {z[2]});
             return Objects{z[0], z[1]};
         }},
        {"the last zone deleted by the host",
         [this](VOK_Object *, Objects &z, VOK_Object *) {
             destroy(z[2]);
             return Objects{z[0], z[1]};
         }},
        {"the list closed into a cycle",
         [](VOK_Object *, Objects &z, VOK_Object *) {
             vokhost::call(z[2], "setNext", {z[1]});
             return Objects{z[0], z[1], z[2]};
         }},
        {"the last zone unlinked and linked again",
         [](VOK_Object *, Objects &z, VOK_Object *) {
             vokhost::call(z[1], "setNext", {nullptr});
             vokhost::call(z[1], "setNext", {z[2]});
             return Objects{z[0], z[1], z[2]};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Objects z, other;
        VOK_Object *bank = bankOf(3, z);
        VOK_Object *otherBank = bankOf(1, other);
        Objects expected = c.change(bank, z, other[0]);
        VOK_Object *added = make("StSample");
        addTo(bank, added);
        expected.push_back(added);
        EXPECT_EQ(walk(bank), expected);
        // And the one after it follows it.
        VOK_Object *more = make("StSample");
        addTo(bank, more);
        expected.push_back(more);
        EXPECT_EQ(walk(bank), expected);
        destroy(bank);
        destroy(otherBank);
        EXPECT_EQ(moduleObjectCount(), startCount);
    }
}

// Zones that change groups or waveforms, or go, leave the bookkeeping
// right: a group or waveform that goes is forgotten by exactly the zones
// that still name it.
TEST_F(ModelLinks, ZonesThatChangeGroupsOrWaveformsForgetOnlyWhatTheyName) {
    Objects z;
    VOK_Object *bank = bankOf(3, z);
    VOK_Object *g = groupOf(bank);
    VOK_Object *h = groupOf(bank);
    for (VOK_Object *zone : z) vokhost::call(zone, "setMutexGroup", {g});
    vokhost::call(z[0], "setMutexGroup", {h});
    vokhost::call(z[0], "setMutexGroup", {h});  // naming it twice counts once
    vokhost::call(bank, "removeSample", {z[1]});  // a zone that named g goes first
    destroy(g);
    EXPECT_EQ(vokhost::call(z[0], "getMutexGroup").o, h);
    EXPECT_EQ(vokhost::call(z[2], "getMutexGroup").o, nullptr);
    vokhost::call(z[2], "setMutexGroup", {h});
    vokhost::call(bank, "removeMutexGroup", {h});
    EXPECT_EQ(vokhost::call(z[0], "getMutexGroup").o, nullptr);
    EXPECT_EQ(vokhost::call(z[2], "getMutexGroup").o, nullptr);

    VOK_Object *v = make("StWaveform");
    VOK_Object *w = make("StWaveform");
    VOK_Object *loose = make("StSample");
    for (VOK_Object *zone : {z[0], z[2], loose}) vokhost::call(zone, "setWaveform", {v});
    vokhost::call(z[0], "setWaveform", {w});
    vokhost::call(z[0], "setWaveform", {w});
    destroy(loose);  // a zone that played v goes first
    destroy(v);
    EXPECT_EQ(vokhost::call(z[0], "getWaveform").o, w);
    EXPECT_EQ(vokhost::call(z[2], "getWaveform").o, nullptr);
    vokhost::call(z[2], "setWaveform", {w});
    vokhost::call(z[0], "setWaveform", {nullptr});
    destroy(w);
    EXPECT_EQ(vokhost::call(z[2], "getWaveform").o, nullptr);
    destroy(bank);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

// A zone that names a group of a bank: the group goes in three ways, the
// zone sits outside any bank or in another one, and a note on the zone
// then starts as if it had no group.
TEST_F(ModelLinks, ZonesForgetGroupsThatGo) {
    VOK_FloatArray *table = freqTable();
    VOK_Object *wave = dcWaveform(RATE);
    VOK_Object *p = player(8, table);
    const char *ways[] = {"bank deleted", "group removed", "group deleted"};
    for (const char *way : ways) {
        for (bool inBank : {false, true}) {
            SCOPED_TRACE(std::string(way) + (inBank ? ", zone in another bank" : ", zone outside"));
            Objects none;
            VOK_Object *owner = bankOf(0, none);
            VOK_Object *group = groupOf(owner);
            VOK_Object *other = inBank ? bankOf(0, none) : nullptr;
            VOK_Object *zone = zoneOf(wave, RATE);
            if (other != nullptr) addTo(other, zone);
            vokhost::call(zone, "setMutexGroup", {group});
            play(p, zone, 60);
            EXPECT_GT(peak(render(p, 128)), 0.0f);

            if (std::string(way) == "bank deleted")
                destroy(owner);
            else if (std::string(way) == "group removed")
                vokhost::call(owner, "removeMutexGroup", {group});
            else
                destroy(group);
            EXPECT_EQ(vokhost::call(zone, "getMutexGroup").o, nullptr);
            // Without the group the new note leaves the old one sounding.
            play(p, zone, 62);
            EXPECT_EQ(callI(p, "getNumActiveVoices"), 2);
            EXPECT_TRUE(allFinite(render(p, 128)));

            vokhost::call(p, "resetVoices");
            if (std::string(way) != "bank deleted") destroy(owner);
            destroy(other != nullptr ? other : zone);
        }
    }
    destroy(p);
    destroy(wave);
    destroy(table);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

// Zones the script cut out of their bank's list still belong to the bank:
// they go with it, their voices stop, and no zone is left naming the bank.
TEST_F(ModelLinks, ZonesCutOutOfTheirBanksListGoWithTheBank) {
    VOK_FloatArray *table = freqTable();
    VOK_Object *wave = dcWaveform(RATE);
    VOK_Object *p = player(8, table);
    VOK_Object *bank = make("StSampleBank");
    vokhost::call(bank, "setTranspose", {12.0f});
    vokhost::call(bank, "setMaxVoices", {8});
    VOK_Object *head = zoneOf(wave, RATE), *cut = zoneOf(wave, RATE), *last = zoneOf(wave, RATE);
    for (VOK_Object *z : {head, cut, last}) addTo(bank, z);
    vokhost::call(head, "setNext", {last});  // head -> last; cut is out of the list
    play(p, cut, 60);
    EXPECT_GT(peak(render(p, 256)), 0.0f);
    EXPECT_EQ(deletionsDuring([&] { destroy(bank); }), (Objects{bank, head, last, cut}));
    EXPECT_EQ(callI(p, "getNumActiveVoices"), 0);
    EXPECT_TRUE(allFinite(render(p, 256)));
    EXPECT_EQ(host->takeConsole(), "");
    destroy(p);
    destroy(wave);
    destroy(table);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

}  // namespace
