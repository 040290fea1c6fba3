// StSampleVoice driven through its wrappers: the table and constants, the
// live setters and their clamps, the start request's argument checks and
// start block, the lookup helpers and the debug statistics. Rendering of
// applied starts is covered by the white-box voice suites, since only the
// player applies a start.
#include <cmath>
#include <limits>
#include <regex>

#include "ExpectMethodTable.h"
#include "ModelTestSupport.h"
#include "vokhost/NumberArray.h"

namespace {

// NaN fails every ordered comparison, so it shows which way a clamp or range test falls when
// neither bound matches.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class StSampleVoiceTest : public ModelTest {
protected:
    // Entry i holds first + 10 i, so table(128) runs from 100 to 1370 in even steps and a
    // frequency maps back to its note by hand: 150 is entry 5. The caller destroys the result.
    VOK_Object *table(uint32_t n, float first = 100.0f) {
        auto *t = static_cast<vokhost::FloatArray *>(make("FloatArray"));
        t->vokArrayAlloc(n, 0, 0, 0);
        for (uint32_t i = 0; i < n; ++i) t->elements[i] = first + 10.0f * static_cast<float>(i);
        return t;
    }
};

TEST_F(StSampleVoiceTest, MethodTableInScriptOrder) {
    // Each row gives a name, its argument type codes and its result code. The codes line up with
    // the calls in this file: startVoice takes two objects where the row has 3, floats where it
    // has 2 and the int 60 where it has 1.
    std::vector<MethodRow> rows = {
        {"resetVoice", {}, 0},
        {"getVoiceIndex", {}, 1},
        {"startVoice", {3, 3, 2, 1, 2, 2, 2, 2, 2}, 0},
        {"restartVoice", {}, 0},
        {"stopVoice", {}, 0},
        {"softStopVoice", {}, 0},
        {"noteOff", {2}, 0},
        {"noteToFreq", {2}, 2},
    };
    // Setters sit at even positions, each followed by its getter. The loop below walks in steps of
    // two and gives the two halves different signatures, so a name inserted singly would shift
    // every later pair.
    const char *const liveNames[] = {"setVol",         "getVol",         "setPan",         "getPan",
                                     "setFreq",        "getFreq",        "setMod",         "getMod",
                                     "setTimestretch", "getTimestretch", "setSampleOff",   "getSampleOff",
                                     "setCycleLen",    "getCycleLen",    "setSampleShift", "getSampleShift",
                                     "setAltVolume",   "getAltVolume"};
    for (size_t i = 0; i < 18; i += 2) {
        rows.push_back({liveNames[i], {2}, 0});
        rows.push_back({liveNames[i + 1], {}, 2});
    }
    rows.push_back({"setRetrigMask", {1}, 0});
    rows.push_back({"setTimedLoopBase", {2}, 0});
    rows.push_back({"getTimedLoopBase", {}, 2});
    for (const char *factor : {"setLFOVolSpd", "setLFOVolLvl", "setLFOPanSpd", "setLFOPanLvl", "setLFOFreqSpd",
                               "setLFOFreqLvl", "setADSRVolSpd", "setADSRVolLvl", "setADSRVolInt", "setADSRPanSpd",
                               "setADSRPanLvl", "setADSRPanInt", "setADSRFreqSpd", "setADSRFreqLvl",
                               "setADSRFreqInt", "setAVolSpd", "setSVolSpd", "setRVolSpd"})
        rows.push_back({factor, {2}, 0});
    rows.push_back({"setJumpToLoop", {1}, 0});
    rows.push_back({"render", {3, 2}, 0});
    rows.push_back({"PrintDebugStats", {}, 0});
    rows.push_back({"FreqToNote", {2, 3}, 2});
    // 8 leading rows, 18 live accessors, 3 for retrigger and timed base, 18 factor setters and 4
    // closing rows make 51. ASSERT ends the test on a miscount before the table comparison runs.
    ASSERT_EQ(rows.size(), 51u);
    expectMethodTable(*host, "StSampleVoice", rows);
}

TEST_F(StSampleVoiceTest, PublishesTheTwoTimeBaseConstants) {
    VOK_Object *v = make("StSampleVoice");
    const auto ticks = vokhost::constantOf(v, "STSAMPLEVOICE_TICKSPERSEC");
    const auto block = vokhost::constantOf(v, "STSAMPLEVOICE_BLOCK_LEN");
    // Both lookups have to succeed before the dereferences below, hence ASSERT rather than EXPECT.
    ASSERT_TRUE(ticks && block);
    EXPECT_EQ(ticks->type, static_cast<uint32_t>(VOK_TYPE_FLOAT));
    EXPECT_EQ(ticks->value.f, 1000.0f);
    EXPECT_EQ(block->type, static_cast<uint32_t>(VOK_TYPE_FLOAT));
    EXPECT_EQ(block->value.f, 0.001f);
    destroy(v);
}

TEST_F(StSampleVoiceTest, NewVoiceReadsAsReset) {
    VOK_Object *v = make("StSampleVoice");
    EXPECT_EQ(callI(v, "getVoiceIndex"), 0);
    for (const char *getter : {"getVol", "getPan", "getFreq", "getMod", "getTimestretch", "getSampleOff",
                               "getCycleLen", "getSampleShift", "getAltVolume", "getTimedLoopBase"})
        EXPECT_EQ(callF(v, getter), 0.0f) << getter;
    destroy(v);
}

TEST_F(StSampleVoiceTest, LiveSettersClampAndStore) {
    VOK_Object *v = make("StSampleVoice");
    struct Case {
        const char *setter, *getter;
        float in, stored;
    };
    // Pan is held to -1..1 and the modulation, offset, cycle, shift and alternate volume values
    // are cut at 0 or 1, while volume, frequency and timestretch pass through even when negative.
    // All cases share one voice, so the pan of NaN arrives while 0.25 is stored: reading -1
    // afterwards proves that NaN is written as the lower bound and not skipped.
    const Case cases[] = {
        {"setVol", "getVol", -3.0f, -3.0f},          {"setVol", "getVol", 7.5f, 7.5f},
        {"setPan", "getPan", 2.0f, 1.0f},            {"setPan", "getPan", -2.0f, -1.0f},
        {"setPan", "getPan", 0.25f, 0.25f},          {"setPan", "getPan", kNaN, -1.0f},
        {"setFreq", "getFreq", -24.0f, -24.0f},      {"setMod", "getMod", -0.5f, 0.0f},
        {"setMod", "getMod", 1.5f, 1.0f},            {"setTimestretch", "getTimestretch", -2.0f, -2.0f},
        {"setSampleOff", "getSampleOff", 0.5f, 0.5f}, {"setSampleOff", "getSampleOff", 3.0f, 1.0f},
        {"setCycleLen", "getCycleLen", -1.0f, 0.0f}, {"setCycleLen", "getCycleLen", 0.5f, 0.5f},
        {"setSampleShift", "getSampleShift", kInf, 1.0f}, {"setAltVolume", "getAltVolume", 1.2f, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.setter << "(" << c.in << ")");
        vokhost::call(v, c.setter, {c.in});
        EXPECT_EQ(callF(v, c.getter), c.stored);
    }
    destroy(v);
}

TEST_F(StSampleVoiceTest, StartVoiceChecksZoneFirstThenTable) {
    VOK_Object *v = make("StSampleVoice");
    VOK_Object *zone = make("StSample");
    VOK_Object *range = make("StRange");
    VOK_Object *t = table(128);
    auto start = [&](VOK_Object *z, VOK_Object *tab) {
        vokhost::call(v, "startVoice", {z, tab, 48000.0f, 60, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f});
    };
    // The source position is part of the compared text, so both strings have to follow the
    // messages exactly. The positions say nothing about the order of the checks: 506 is reported
    // before 501.
    const std::string zoneMessage = "InvalidPointer: _sample is not a valid StSample object (StSampleVoice.cpp:506)";
    const std::string tableMessage =
        "InvalidPointer: _freqTable is not a valid FloatArray object (StSampleVoice.cpp:501)";
    // With both arguments bad only the zone is reported, which fixes the order of the checks.
    start(nullptr, nullptr);
    EXPECT_EQ(takeRaised(), zoneMessage);
    // A live object of the wrong class is refused with the same message as null, so the check
    // looks at the type and not just at the pointer.
    start(range, t);
    EXPECT_EQ(takeRaised(), zoneMessage);
    start(zone, nullptr);
    EXPECT_EQ(takeRaised(), tableMessage);
    start(zone, range);
    EXPECT_EQ(takeRaised(), tableMessage);
    // Nothing was stored: the setters still reach the live values.
    vokhost::call(v, "setVol", {0.25f});
    EXPECT_EQ(callF(v, "getVol"), 0.25f);

    // The first start with two valid arguments is accepted. Nothing renders afterwards, so it
    // stays pending until the voice is destroyed.
    start(zone, t);
    EXPECT_EQ(takeRaised(), "none");
    // A pending start takes the setters' values; the getters show the
    // playing note's.
    vokhost::call(v, "setVol", {0.75f});
    vokhost::call(v, "setPan", {0.5f});
    // 0.25 is left over from the setVol before the start; the 0.75 went to the pending start and
    // is not visible here.
    EXPECT_EQ(callF(v, "getVol"), 0.25f);
    EXPECT_EQ(callF(v, "getPan"), 0.0f);
    // The voice goes first, so it never outlives the zone and table named in its pending start.
    destroy(v);
    destroy(zone);
    destroy(range);
    destroy(t);
}

TEST_F(StSampleVoiceTest, NoteToFreqWithoutTableIs440) {
    // No start was made, so the voice has no table to look in and the note is irrelevant:
    // negative, fractional and NaN notes give the same 440.
    VOK_Object *v = make("StSampleVoice");
    for (float n : {0.0f, 60.0f, -12.0f, 127.5f, kNaN})
        EXPECT_EQ(callF(v, "noteToFreq", {n}), 440.0f) << n;
    destroy(v);
}

TEST_F(StSampleVoiceTest, FreqToNoteSearchesTheTable) {
    VOK_Object *v = make("StSampleVoice");
    VOK_Object *t = table(128);  // note i at 100 + 10 i
    VOK_Object *shortTable = table(127);
    VOK_Object *zone = make("StSample");
    struct Case {
        float freq, note;
    };
    // The search looks for neighbours with lower <= freq < upper and interpolates between them:
    // 155 lies halfway from 150 (note 5) to 160 (note 6), giving 5.5. When no pair matches, the
    // result is 126.99, whether the frequency is too low, too high or NaN.
    const Case cases[] = {
        {100.0f, 0.0f}, {150.0f, 5.0f}, {155.0f, 5.5f}, {1360.0f, 126.0f}, {1365.0f, 126.5f},
        {99.0f, 126.99f},    // below the first entry
        {1370.0f, 126.99f},  // the last entry is not below any pair's upper end
        {kNaN, 126.99f},
    };
    for (const Case &c : cases) EXPECT_FLOAT_EQ(callF(v, "FreqToNote", {c.freq, t}), c.note) << c.freq;
    // 150 is entry 5 of the short table too, yet the result is 0: a table with 127 entries is
    // refused as a whole, just like null or an object of another class.
    EXPECT_EQ(callF(v, "FreqToNote", {150.0f, shortTable}), 0.0f);
    EXPECT_EQ(callF(v, "FreqToNote", {150.0f, nullptr}), 0.0f);
    EXPECT_EQ(callF(v, "FreqToNote", {150.0f, zone}), 0.0f);
    destroy(v);
    destroy(t);
    destroy(shortTable);
    destroy(zone);
}

TEST_F(StSampleVoiceTest, PrintDebugStatsBeforeAnyRendering) {
    VOK_Object *v = make("StSampleVoice");
    // Empties the console first, so that the text taken below comes from PrintDebugStats alone.
    host->takeConsole();
    vokhost::call(v, "PrintDebugStats");
    const std::string line = host->takeConsole();
    // With all counters at 0 the percentages come out as NaN, and the optional minus allows for
    // platforms that print its sign. regex_match has to cover the whole output, so an extra line
    // or a missing newline fails.
    const std::regex expected(
        R"(\[dbg\] StSampleVoice::drawDebugStats: inner:0\(-?nan %\) last:0 \(-?nan %\) generic:0 \(-?nan %\)\n)");
    EXPECT_TRUE(std::regex_match(line, expected)) << line;
    destroy(v);
}

TEST_F(StSampleVoiceTest, RenderChecksItsBuffer) {
    VOK_Object *v = make("StSampleVoice");
    VOK_Object *zone = make("StSample");
    const std::string message = "InvalidPointer: _buf is not a valid FloatArray (StSampleVoice.cpp:3191)";
    vokhost::call(v, "render", {nullptr, 1.0f});
    EXPECT_EQ(takeRaised(), message);
    vokhost::call(v, "render", {zone, 1.0f});
    EXPECT_EQ(takeRaised(), message);

    // A voice without an applied start adds nothing.
    auto *buf = static_cast<vokhost::FloatArray *>(table(64, 1.0f));
    vokhost::call(v, "render", {buf, 1.0f});
    EXPECT_EQ(takeRaised(), "none");
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(buf->elements[i], 1.0f + 10.0f * static_cast<float>(i));
    destroy(v);
    destroy(zone);
    destroy(buf);
}

TEST_F(StSampleVoiceTest, ControlsOfAnIdleVoiceChangeNothingElse) {
    VOK_Object *v = make("StSampleVoice");
    // No zone: nothing to restart, stop or release; the timed base keeps
    // its value for a base that is not positive.
    vokhost::call(v, "setTimedLoopBase", {250.0f});
    // resetVoice is among these calls, and the 250 read back further down shows that it leaves the
    // timed base alone.
    for (const char *m : {"restartVoice", "stopVoice", "softStopVoice", "resetVoice"}) vokhost::call(v, m);
    vokhost::call(v, "noteOff", {0.0f});
    vokhost::call(v, "setTimedLoopBase", {-1.0f});
    EXPECT_EQ(callF(v, "getTimedLoopBase"), 250.0f);
    vokhost::call(v, "setTimedLoopBase", {kNaN});
    EXPECT_EQ(callF(v, "getTimedLoopBase"), 250.0f);
    EXPECT_EQ(takeRaised(), "none");
    destroy(v);
}

}  // namespace
