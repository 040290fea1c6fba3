// StWaveform driven through its wrappers: fields, data and name ownership.
#include <algorithm>

#include "ExpectMethodTable.h"
#include "ModuleFixture.h"
#include "vokhost/HostString.h"

namespace {

// Drives StWaveform objects through calls by method name, as a script would, and checks return
// values, object identity and the order of deletions. Tests build objects with make, or with text
// for string arguments, and hand back with destroy what they own. The ownership tests switch call
// logging on after their setup and then read the log through deletions, so the expected lists hold
// just the deletions of the step under test. The mutex test listens to deletions directly instead.
class StWaveformTest : public ModuleTest {
protected:
    // The cast is unchecked, so a test should confirm the class with isKindOf first, as the alloc
    // test does.
    static VOK_FloatArray *floats(VOK_Object *o) { return static_cast<VOK_FloatArray *>(o); }

    // The caller owns the returned string and must destroy it, even after passing it to setName.
    VOK_Object *text(const std::string &s) {
        VOK_Object *t = make("String");
        static_cast<vokhost::HostString *>(t)->setText(s);
        return t;
    }

    // Relies on takeCallLog emptying the log: the free test calls this twice and expects the
    // second result to hold nothing from the first. Matching at position 0 keeps only entries that
    // begin with the call's name.
    std::vector<std::string> deletions() {
        std::vector<std::string> out;
        for (const std::string &e : host->takeCallLog())
            if (e.rfind("hostDeleteObject", 0) == 0) out.push_back(e);
        return out;
    }
};

TEST_F(StWaveformTest, MethodTableInScriptOrder) {
    // Rows are in table order, so a method inserted in the middle of the class needs its row at
    // the same place here.
    expectMethodTable(*host, "StWaveform",
                      {
                          {"getSampleData", {}, 3},
                          {"getNumSamples", {}, 1},
                          {"getNumChannels", {}, 1},
                          {"setNumChannels", {1}, 0},
                          {"getLoopOffset", {}, 1},
                          {"setLoopOffset", {1}, 0},
                          {"getLoopLen", {}, 1},
                          {"setLoopLen", {1}, 0},
                          {"getBaseFrequency", {}, 2},
                          {"setBaseFrequency", {2}, 0},
                          {"getSampleRate", {}, 2},
                          {"setSampleRate", {2}, 0},
                          {"free", {}, 0},
                          {"alloc", {1, 1}, 1},
                          {"getName", {}, 3},
                          {"setName", {3}, 0},
                          {"sandeTukeyFFT", {3, 1, 1, 1, 1, 1}, 0, "FloatArray"},
                          {"uiGetLastPlayedOffset", {}, 2},
                          {"uiSetOffset", {2}, 0},
                          {"uiGetOffset", {}, 2},
                          {"uiSetZoom", {2}, 0},
                          {"uiGetZoom", {}, 2},
                      });
}

TEST_F(StWaveformTest, NewWaveformIsEmpty) {
    VOK_Object *w = make("StWaveform");
    EXPECT_EQ(callI(w, "getNumSamples"), 0);
    EXPECT_EQ(callI(w, "getNumChannels"), 0);
    EXPECT_EQ(callI(w, "getLoopOffset"), 0);
    EXPECT_EQ(callI(w, "getLoopLen"), 0);
    EXPECT_EQ(callF(w, "getBaseFrequency"), 440.0f);
    EXPECT_EQ(callF(w, "getSampleRate"), 44100.0f);
    // A new waveform reports -1 here, which keeps it distinct from a real offset of 0.
    EXPECT_EQ(callF(w, "uiGetLastPlayedOffset"), -1.0f);
    EXPECT_EQ(callF(w, "uiGetOffset"), 0.0f);
    EXPECT_EQ(callF(w, "uiGetZoom"), 1.0f);
    // Neither object exists until setName or alloc makes it, so callers must expect null.
    EXPECT_EQ(vokhost::call(w, "getName").o, nullptr);
    EXPECT_EQ(vokhost::call(w, "getSampleData").o, nullptr);
    destroy(w);
}

TEST_F(StWaveformTest, SettersStoreValuesUnchanged) {
    VOK_Object *w = make("StWaveform");
    // The values are deliberately odd: a negative offset, a loop of 7000 with no samples
    // allocated, a negative frequency and a zero rate. Any clamping or validation added to a
    // setter would fail here.
    vokhost::call(w, "setLoopOffset", {-12});
    vokhost::call(w, "setLoopLen", {7000});
    vokhost::call(w, "setBaseFrequency", {-261.5f});
    vokhost::call(w, "setSampleRate", {0.0f});
    vokhost::call(w, "uiSetOffset", {33.25f});
    vokhost::call(w, "uiSetZoom", {-2.0f});
    EXPECT_EQ(callI(w, "getLoopOffset"), -12);
    EXPECT_EQ(callI(w, "getLoopLen"), 7000);
    EXPECT_EQ(callF(w, "getBaseFrequency"), -261.5f);
    EXPECT_EQ(callF(w, "getSampleRate"), 0.0f);
    EXPECT_EQ(callF(w, "uiGetOffset"), 33.25f);
    EXPECT_EQ(callF(w, "uiGetZoom"), -2.0f);
    destroy(w);
}

TEST_F(StWaveformTest, AllocSizesOneArrayAndCountsWholeFrames) {
    VOK_Object *w = make("StWaveform");
    // Values other than the defaults, so that a reset inside alloc would show.
    vokhost::call(w, "setLoopLen", {5});
    vokhost::call(w, "setBaseFrequency", {220.0f});
    EXPECT_EQ(callI(w, "alloc", {2, 1000}), 1);
    VOK_Object *data = vokhost::call(w, "getSampleData").o;
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(host->isKindOf(data, VOK_CLASSID_FLOATARRAY));
    // The array holds channels times samples, 2 * 1000 = 2000 floats, and getNumSamples divides
    // back by the channel count.
    EXPECT_EQ(floats(data)->numElements, 2000u);
    EXPECT_EQ(callI(w, "getNumChannels"), 2);
    EXPECT_EQ(callI(w, "getNumSamples"), 1000);
    // alloc touches nothing else
    EXPECT_EQ(callI(w, "getLoopLen"), 5);
    EXPECT_EQ(callF(w, "getBaseFrequency"), 220.0f);

    // A second alloc reuses the array object.
    EXPECT_EQ(callI(w, "alloc", {1, 1000}), 1);
    // A script that kept the array from an earlier getSampleData still holds the current one.
    EXPECT_EQ(vokhost::call(w, "getSampleData").o, data);
    EXPECT_EQ(callI(w, "getNumSamples"), 1000);

    EXPECT_EQ(callI(w, "alloc", {2, 1000}), 1);
    // Changing the channel count does not resize the data; it changes how the same 2000 floats are
    // counted: 2000 / 3 = 666 frames with 2 floats left over.
    vokhost::call(w, "setNumChannels", {3});
    EXPECT_EQ(callI(w, "getNumSamples"), 666);  // a trailing partial frame does not count
    EXPECT_EQ(floats(data)->numElements, 2000u);
    // Zero channels must give a count of 0 rather than a division by zero.
    vokhost::call(w, "setNumChannels", {0});
    EXPECT_EQ(callI(w, "getNumSamples"), 0);
    destroy(w);
}

TEST_F(StWaveformTest, AllocReturnsTheArrayResultAndStoresChannelsAnyway) {
    VOK_Object *w = make("StWaveform");
    // -1 x 5 as a 32-bit product is more than the host array accepts.
    EXPECT_EQ(callI(w, "alloc", {-1, 5}), 0);
    // The channel count is stored despite the failure, so the return value is what tells a caller
    // that alloc failed.
    EXPECT_EQ(callI(w, "getNumChannels"), -1);
    EXPECT_EQ(callI(w, "getNumSamples"), 0);
    ASSERT_NE(vokhost::call(w, "getSampleData").o, nullptr);
    // 0 * 100 asks for no elements, which the array accepts, so the result is 1 although no
    // samples exist.
    EXPECT_EQ(callI(w, "alloc", {0, 100}), 1);
    EXPECT_EQ(callI(w, "getNumSamples"), 0);
    destroy(w);
}

TEST_F(StWaveformTest, FreeReleasesDataAndNameButKeepsTheChannelCount) {
    VOK_Object *w = make("StWaveform");
    VOK_Object *label = text("kick");
    callI(w, "alloc", {2, 10});
    vokhost::call(w, "setName", {label});
    host->setCallLogging(true);
    vokhost::call(w, "free");
    // The data goes before the name; destruction below keeps the same order.
    EXPECT_EQ(deletions(), (std::vector<std::string>{"hostDeleteObject FloatArray", "hostDeleteObject String"}));
    EXPECT_EQ(vokhost::call(w, "getSampleData").o, nullptr);
    EXPECT_EQ(vokhost::call(w, "getName").o, nullptr);
    EXPECT_EQ(callI(w, "getNumChannels"), 2);
    // The channel count is still 2, so this 0 comes from the missing array.
    EXPECT_EQ(callI(w, "getNumSamples"), 0);
    // Nothing left to free.
    vokhost::call(w, "free");
    EXPECT_TRUE(deletions().empty());
    host->setCallLogging(false);
    // A later setName makes a new string.
    vokhost::call(w, "setName", {label});
    VOK_Object *name = vokhost::call(w, "getName").o;
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(vokhost::HostString::read(static_cast<VOK_String *>(name)), "kick");
    destroy(w);
    destroy(label);
}

TEST_F(StWaveformTest, SetNameCopiesIntoOneOwnedString) {
    VOK_Object *w = make("StWaveform");
    VOK_Object *first = text("kick");
    VOK_Object *second = text("snare");
    vokhost::call(w, "setName", {first});
    VOK_Object *name = vokhost::call(w, "getName").o;
    ASSERT_NE(name, nullptr);
    EXPECT_NE(name, first);
    vokhost::call(w, "setName", {second});
    // The first setName made the string and later ones rewrite its text, so a pointer from getName
    // stays valid but its text changes.
    EXPECT_EQ(vokhost::call(w, "getName").o, name);
    EXPECT_EQ(vokhost::HostString::read(static_cast<VOK_String *>(name)), "snare");
    // Arguments stay the caller's, unchanged.
    EXPECT_EQ(vokhost::HostString::read(static_cast<VOK_String *>(first)), "kick");
    // What cannot be copied leaves the text as it was.
    VOK_Object *range = make("StRange");
    vokhost::call(w, "setName", {range});
    vokhost::call(w, "setName", {nullptr});
    EXPECT_EQ(vokhost::HostString::read(static_cast<VOK_String *>(name)), "snare");
    destroy(w);
    EXPECT_TRUE(host->isLive(first));
    EXPECT_TRUE(host->isLive(range));
    EXPECT_FALSE(host->isLive(name));
    destroy(range);
    destroy(second);
    destroy(first);
}

TEST_F(StWaveformTest, DestructionReleasesDataThenName) {
    VOK_Object *w = make("StWaveform");
    VOK_Object *label = text("pad");
    callI(w, "alloc", {1, 4});
    vokhost::call(w, "setName", {label});
    host->setCallLogging(true);
    destroy(w);
    // The waveform's own entry comes first because its members are released from within its
    // deletion.
    EXPECT_EQ(deletions(), (std::vector<std::string>{"hostDeleteObject StWaveform", "hostDeleteObject FloatArray",
                                                     "hostDeleteObject String"}));
    destroy(label);
}

// The data goes away only while modelMutex is held, so a render pass never
// sees it half gone.
TEST_F(StWaveformTest, DataIsReleasedUnderTheModelMutex) {
    // Depends on the order in which the module creates its mutexes; creating another one earlier
    // would shift this index.
    void *modelMutex = host->mutexes().at(1);  // created second
    std::vector<int> depths;
    host->setDeleteListener([&](VOK_Object *o) {
        if (host->isKindOf(o, VOK_CLASSID_FLOATARRAY)) depths.push_back(host->lockDepth(modelMutex));
    });
    VOK_Object *w = make("StWaveform");
    callI(w, "alloc", {1, 4});
    // Both ways of losing the data are covered: an explicit free, then destruction with a fresh
    // array.
    vokhost::call(w, "free");
    callI(w, "alloc", {1, 4});
    destroy(w);
    // The listener captures the local depths by reference, so it must be removed before the test
    // returns.
    host->setDeleteListener(nullptr);
    // A depth of 1 at each deletion means the mutex was held, and not taken twice.
    EXPECT_EQ(depths, (std::vector<int>{1, 1}));
    EXPECT_EQ(host->lockDepth(modelMutex), 0);
}

}  // namespace
