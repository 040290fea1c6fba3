// StSamplePlayer driven through its wrappers: table and constants, the pool
// methods, start failures and table choice, findVoicesByKey, and what
// render adds to a buffer.
#include <functional>

#include "PlayerTestSupport.h"
#include "vokhost/ObjectArray.h"

namespace {

using StSamplePlayerTest = PlayerTest;

// The whole list is compared with one EXPECT_EQ, so the order, the spelling and the type letters
// of each signature all count, not just the presence of a method.
TEST_F(StSamplePlayerTest, MethodTableListsEveryMethodInOrder) {
    VOK_Object *p = make("StSamplePlayer");
    std::vector<std::string> expected = {
        "operator(io)s",
        "allocVoices(i)i", "getNumVoices()i", "getNumActiveVoices()i", "getVoice(i)o", "setDefaultMixRate(f)",
        "getDefaultMixRate()f", "setDefaultFreqTable(o)", "getDefaultFreqTable()o", "setVolume(f)", "getVolume()f",
        "setPolyMode(i)", "getPolyMode()i", "allNotesOff()", "resetVoices()", "stopVoicesByKey(i)",
        "stopLFOVolBySample(o)", "stopLFOPanBySample(o)", "stopLFOFreqBySample(o)", "stopADSRVolBySample(o)",
        "stopADSRPanBySample(o)", "stopADSRFreqBySample(o)", "noteOff(if)i", "noteOffByKey(if)i",
        "startSample(ooifffff)i", "startSampleBank(ooifffff)i", "findVoicesByKey(io)i", "initStartedVoicesByKey(i)",
        "restartVoicesByKey(i)", "render(o)",
    };
    // The update pairs: plain form, then its ByKey twin.
    const std::vector<std::pair<const char *, const char *>> updates = {
        {"Vol", "f"},        {"Pan", "f"},        {"Freq", "f"},       {"Mod", "f"},        {"Timestretch", "f"},
        {"SampleOff", "f"},  {"CycleLen", "f"},   {"SampleShift", "f"}, {"AltVolume", "f"}, {"RetrigMask", "i"},
        {"LFOVolSpd", "f"},  {"LFOVolLvl", "f"},  {"LFOPanSpd", "f"},  {"LFOPanLvl", "f"},  {"LFOFreqSpd", "f"},
        {"LFOFreqLvl", "f"}, {"ADSRVolSpd", "f"}, {"ADSRVolLvl", "f"}, {"ADSRVolInt", "f"}, {"ADSRPanSpd", "f"},
        {"ADSRPanLvl", "f"}, {"ADSRPanInt", "f"}, {"ADSRFreqSpd", "f"}, {"ADSRFreqLvl", "f"}, {"ADSRFreqInt", "f"},
        {"JumpToLoop", "i"}, {"AVolSpd", "f"},    {"SVolSpd", "f"},    {"RVolSpd", "f"},
    };
    // A pair gives two signatures, and the twin takes the key as an extra leading int:
    // {"RetrigMask", "i"} becomes updateRetrigMask(i) and updateRetrigMaskByKey(ii).
    for (const auto &u : updates) {
        expected.push_back(std::string("update") + u.first + "(" + u.second + ")");
        expected.push_back(std::string("update") + u.first + "ByKey(i" + u.second + ")");
    }
    // 30 signatures are spelled out above and 29 pairs add 58. The count is checked apart from the
    // comparison, so an entry dropped from both the class and this list is still noticed.
    EXPECT_EQ(expected.size(), 88u);
    EXPECT_EQ(signatures(p), expected);

    const std::vector<std::pair<const char *, int32_t>> constants = {
        {"STSAMPLEPLAYER_MAXVOICES", 256},        {"STSAMPLEPLAYER_POLYMODE_OLDEST", 0},
        {"STSAMPLEPLAYER_POLYMODE_LOWEST", 1},    {"STSAMPLEPLAYER_POLYMODE_HIGHEST", 2},
        {"STSAMPLEPLAYER_NUM_POLYMODES", 3},
    };
    // Fatal on a mismatch, because the loop below indexes the name array by position.
    ASSERT_EQ(p->vokConstantGetNum(), constants.size());
    for (size_t i = 0; i < constants.size(); ++i) {
        EXPECT_STREQ(p->vokConstantGetNames()[i], constants[i].first);
        const auto v = vokhost::constantOf(p, constants[i].first);
        ASSERT_TRUE(v.has_value()) << constants[i].first;
        EXPECT_EQ(v->type, static_cast<uint32_t>(VOK_TYPE_INT));
        EXPECT_EQ(v->value.i, constants[i].second) << constants[i].first;
    }
    destroy(p);
}

// A player has no voices until allocVoices is called, so even index 0 is out of range for getVoice
// and gives null.
TEST_F(StSamplePlayerTest, NewPlayerDefaults) {
    VOK_Object *p = make("StSamplePlayer");
    EXPECT_EQ(callI(p, "getNumVoices"), 0);
    EXPECT_EQ(callI(p, "getNumActiveVoices"), 0);
    EXPECT_EQ(callF(p, "getVolume"), 1.0f);
    EXPECT_EQ(callI(p, "getPolyMode"), 0);
    EXPECT_EQ(callF(p, "getDefaultMixRate"), 48000.0f);
    EXPECT_EQ(vokhost::call(p, "getDefaultFreqTable").o, nullptr);
    EXPECT_EQ(vokhost::call(p, "getVoice", {0}).o, nullptr);
    destroy(p);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

// One player takes all the requests in turn, so each allocVoices call has to dispose of the pool
// left by the one before, whether the pool grows, shrinks or becomes empty.
TEST_F(StSamplePlayerTest, AllocVoicesClampsAndReplacesThePool) {
    VOK_Object *p = make("StSamplePlayer");
    // Taken after the player exists, so that later differences from it count voices alone.
    const uint32_t withPlayer = moduleObjectCount();
    // {requested, pool size}
    const std::pair<int32_t, int32_t> cases[] = {{5, 5}, {300, 256}, {-1, 256}, {256, 256}, {0, 0}, {3, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        // The result is 1 for clamped requests and for 0 as well; it does not tell how many voices
        // were made, which is why getNumVoices is asked next.
        EXPECT_EQ(callI(p, "allocVoices", {c.first}), 1);
        EXPECT_EQ(callI(p, "getNumVoices"), c.second);
        // Going from 5 voices to the request for 300 must give withPlayer + 256; a pool left
        // behind would make it withPlayer + 261.
        EXPECT_EQ(moduleObjectCount(), withPlayer + static_cast<uint32_t>(c.second));  // the old pool is gone
        for (int32_t i = 0; i < c.second; ++i) {
            VOK_Object *v = vokhost::call(p, "getVoice", {i}).o;
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(callI(v, "getVoiceIndex"), i);
        }
        // The pool size is the first index past the end. After allocVoices(0) that is index 0.
        EXPECT_EQ(vokhost::call(p, "getVoice", {c.second}).o, nullptr);
        EXPECT_EQ(vokhost::call(p, "getVoice", {-1}).o, nullptr);
    }
    destroy(p);
    EXPECT_EQ(moduleObjectCount(), startCount);
}

// The mode 3 is tried right after 2 was stored. A setter that merely ignored bad values would
// still report 2 there, so the expected 0 shows that a bad mode is replaced.
TEST_F(StSamplePlayerTest, PolyModeFallsBackToOldest) {
    VOK_Object *p = make("StSamplePlayer");
    for (const auto &c : {std::pair<int, int>{1, 1}, {2, 2}, {3, 0}, {-1, 0}, {0, 0}, {2, 2}}) {
        vokhost::call(p, "setPolyMode", {c.first});
        EXPECT_EQ(callI(p, "getPolyMode"), c.second) << c.first;
    }
    destroy(p);
}

TEST_F(StSamplePlayerTest, StartFailuresReturnZeroWithTheirTexts) {
    VOK_Object *w = dcWaveform(100);
    VOK_Object *z = zoneOf(w, 100);
    VOK_Object *bank = make("StSampleBank");
    addTo(bank, zoneOf(w, 100));
    VOK_Object *p = make("StSamplePlayer");
    vokhost::call(p, "allocVoices", {4});
    // One entry short of the 128 that the player asks of a table.
    VOK_FloatArray *shortTable = freqTable(127);
    VOK_Object *text = this->text("not a table");
    // Drains earlier output, because the checks below compare the complete console text.
    host->takeConsole();

    // Without a usable table (the argument short or of the wrong class, no default).
    for (VOK_Object *t : {static_cast<VOK_Object *>(nullptr), static_cast<VOK_Object *>(shortTable), text}) {
        EXPECT_EQ(callI(p, "startSample", {z, t, 60, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f}), 0);
        EXPECT_EQ(host->takeConsole(), "[---] StSamplePlayer::startSample: FAILED (invalid frequency table).\n");
        EXPECT_EQ(callI(p, "startSampleBank", {bank, t, 60, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f}), 0);
        EXPECT_EQ(host->takeConsole(),
                  "[---] StSamplePlayer::startSampleBank: FAILED (invalid frequency table).\n");
    }
    // A missing table is reported on the console and by the result 0, but it does not raise an
    // exception.
    EXPECT_EQ(takeRaised(), "none");

    // Not a zone: silently nothing. Not a bank: InvalidPointer.
    for (VOK_Object *notZone : {static_cast<VOK_Object *>(nullptr), bank, text}) {
        EXPECT_EQ(callI(p, "startSample", {notZone, shortTable, 60, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f}), 0);
        EXPECT_EQ(takeRaised(), "none");
    }
    for (VOK_Object *notBank : {static_cast<VOK_Object *>(nullptr), z, text}) {
        EXPECT_EQ(callI(p, "startSampleBank", {notBank, shortTable, 60, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f}), 0);
        // The comparison includes the file name and number at the end of the text, so this string
        // has to follow when that number changes.
        EXPECT_EQ(takeRaised(),
                  "InvalidPointer: _sampleBank is not a valid StSampleBank object (StSamplePlayer.cpp:900)");
    }
    // The calls in both loops passed the short table too, yet no frequency table message is
    // expected: a bad zone or bank has to end the start before the table is considered.
    EXPECT_EQ(host->takeConsole(), "");
    // The rejected starts leave early, and none of those exits may keep the model mutex locked.
    EXPECT_EQ(host->lockDepth(modelMutex()), 0);

    // A bank without zones starts nothing and uses no key.
    VOK_Object *empty = make("StSampleBank");
    VOK_FloatArray *table = freqTable();
    EXPECT_EQ(callI(p, "startSampleBank", {empty, table, 60, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f}), 0);
    EXPECT_EQ(callI(p, "getNumActiveVoices"), 0);

    // With a default, a rejected argument falls back to it silently.
    vokhost::call(p, "setDefaultFreqTable", {table});
    // The results 1 and 2 are the first keys this player hands out. The failed starts above,
    // including the one with the empty bank, must not have used up a number.
    EXPECT_EQ(callI(p, "startSample", {z, shortTable, 60, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f}), 1);
    EXPECT_EQ(callI(p, "startSampleBank", {bank, text, 60, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f}), 2);
    EXPECT_EQ(host->takeConsole(), "");
    EXPECT_EQ(callI(p, "getNumActiveVoices"), 2);

    // The player goes first, as its voices are still playing zones that are destroyed in the next
    // step.
    destroy(p);
    for (VOK_Object *o : {z, bank, empty, w, text}) destroy(o);
    destroy(shortTable);
    destroy(table);
}

// Setting a default that does not qualify clears the previous one instead of keeping it, so a
// script cannot rely on the old table after a failed call.
TEST_F(StSamplePlayerTest, DefaultTableMustHoldEveryNote) {
    VOK_Object *p = make("StSamplePlayer");
    VOK_FloatArray *table = freqTable();
    VOK_FloatArray *shortTable = freqTable(100);
    VOK_Object *text = this->text("x");
    host->takeConsole();

    vokhost::call(p, "setDefaultFreqTable", {table});
    // The getter returns the very same object, not a copy. The test still destroys the table
    // itself, after the player.
    EXPECT_EQ(vokhost::call(p, "getDefaultFreqTable").o, table);
    vokhost::call(p, "setDefaultFreqTable", {shortTable});
    EXPECT_EQ(host->takeConsole(), "StSamplePlayer::setDefaultFreqTable: table too small (100 < 128)\n");
    EXPECT_EQ(vokhost::call(p, "getDefaultFreqTable").o, nullptr);

    for (VOK_Object *other : {static_cast<VOK_Object *>(nullptr), text}) {
        // A valid table is stored again in each round, so the null read afterwards must come from
        // the second call and not from the round before.
        vokhost::call(p, "setDefaultFreqTable", {table});
        vokhost::call(p, "setDefaultFreqTable", {other});
        EXPECT_EQ(vokhost::call(p, "getDefaultFreqTable").o, nullptr);
    }
    // Null and an object of another class clear the default without a word; a FloatArray that is
    // too short gets a message.
    EXPECT_EQ(host->takeConsole(), "");

    vokhost::call(p, "setDefaultMixRate", {-5.0f});  // stored without checks
    EXPECT_EQ(callF(p, "getDefaultMixRate"), -5.0f);
    destroy(p);
    destroy(text);
    destroy(table);
    destroy(shortTable);
}

// The array passed in is extended, never cleared, and the result counts just the voices added by
// that call.
TEST_F(StSamplePlayerTest, FindVoicesByKeyAppendsTheNotesVoices) {
    VOK_FloatArray *table = freqTable();
    VOK_Object *w = dcWaveform(1000);
    VOK_Object *bank = make("StSampleBank");
    vokhost::call(bank, "setMaxVoices", {4});
    for (int i = 0; i < 2; ++i) addTo(bank, zoneOf(w, 1000));
    VOK_Object *p = player(4, table);
    VOK_Object *single = zoneOf(w, 1000);
    // The start order fixes the voices: the single zone takes voice 0, then the two bank zones
    // take voices 1 and 2 under one shared key. The index checks below depend on it.
    const int32_t other = play(p, single);
    const int32_t key = startBank(p, bank);

    auto *array = static_cast<vokhost::ObjectArray *>(make("ObjectArray"));
    VOK_Value first;
    first.setObject(nullptr, 0);
    // Puts a null at index 0, giving the array one element. The two voices found must land at 1
    // and 2 behind it, which makes the size 3.
    array->vokArraySet(nullptr, 0, &first);
    EXPECT_EQ(callI(p, "findVoicesByKey", {key, array}), 2);
    ASSERT_EQ(array->size(), 3u);
    EXPECT_EQ(array->at(0), nullptr);
    EXPECT_EQ(array->at(1), vokhost::call(p, "getVoice", {1}).o);
    EXPECT_EQ(array->at(2), vokhost::call(p, "getVoice", {2}).o);
    EXPECT_EQ(callI(p, "findVoicesByKey", {other, array}), 1);
    EXPECT_EQ(array->at(3), vokhost::call(p, "getVoice", {0}).o);

    VOK_FloatArray *notObjects = floatArray(4);
    EXPECT_EQ(callI(p, "findVoicesByKey", {key, nullptr}), 0);
    EXPECT_EQ(callI(p, "findVoicesByKey", {key, notObjects}), 0);
    // Voice 3 of the pool is idle at this point, and key 0 must not match it.
    EXPECT_EQ(callI(p, "findVoicesByKey", {0, array}), 0);
    EXPECT_EQ(callI(p, "findVoicesByKey", {key + 100, array}), 0);
    // Three voices and the leading null; the four calls that found nothing left the array as it
    // was.
    EXPECT_EQ(array->size(), 4u);

    destroy(array);  // the array never owned the voices
    EXPECT_EQ(callI(p, "getNumActiveVoices"), 3);
    destroy(p);
    for (VOK_Object *o : {single, bank, w}) destroy(o);
    destroy(notObjects);
    destroy(table);
}

// The solo player with a pool of one sets the reference level, and the levels of the pool of eight
// are then expressed as fractions of it.
TEST_F(StSamplePlayerTest, EveryVoiceGetsTheSameShareOfThePool) {
    VOK_FloatArray *table = freqTable();
    VOK_Object *w = dcWaveform(RATE);
    VOK_Object *z = zoneOf(w, RATE);
    // Eight plays of this one zone have to sound together below, more than the 4 voices a new
    // StSample allows.
    vokhost::call(z, "setMaxVoices", {8});
    const uint32_t frames = 256;
    // Samples are interleaved as left, right, so index 400 is the left side of frame 200 and 401
    // its right side. At 48000 frames per second, 1 ms would be 48 frames.
    const size_t steady = 2 * 200;  // well past the 1 ms fade-in

    VOK_Object *solo = player(1, table);
    play(solo, z);
    const float full = render(solo, frames)[steady];
    // A centred voice of amplitude 1 gives half of it to each side.
    EXPECT_FLOAT_EQ(full, 0.5f);

    VOK_Object *p = player(8, table);
    play(p, z);
    const std::vector<float> one = render(p, frames);
    // 1.0 / 8 voices in the pool, whatever the number of active ones.
    EXPECT_FLOAT_EQ(one[steady], full / 8);
    // The right side gets the same share as the left: 0.5 / 8 = 0.0625.
    EXPECT_FLOAT_EQ(one[steady + 1], full / 8);
    // Starts at 1 because one voice is already playing. Eight voices of 0.0625 add up to 0.5, the
    // level of the solo player.
    for (int i = 1; i < 8; ++i) play(p, z);
    EXPECT_FLOAT_EQ(render(p, frames)[steady], full);

    vokhost::call(p, "setVolume", {0.5f});
    EXPECT_EQ(callF(p, "getVolume"), 0.5f);
    // The player's volume scales the sum: 0.5 × 0.5 = 0.25.
    EXPECT_FLOAT_EQ(render(p, frames)[steady], full / 2);

    destroy(p);
    destroy(solo);
    destroy(z);
    destroy(w);
    destroy(table);
}

TEST_F(StSamplePlayerTest, RenderAddsFramesOfTheBufferWithoutClearingIt) {
    VOK_FloatArray *table = freqTable();
    VOK_Object *w = dcWaveform(RATE);
    VOK_Object *z = zoneOf(w, RATE);
    VOK_Object *p = player(1, table);
    play(p, z);
    render(p, 100);  // past the fade-in

    // 129 floats hold 64 stereo frames and one odd float. The 0.25 filled in makes it visible
    // whether render adds or overwrites.
    VOK_FloatArray *buf = floatArray(2 * 64 + 1, 0.25f);
    vokhost::call(p, "render", {buf});
    // 0.25 from the fill plus 0.5 from the voice.
    EXPECT_FLOAT_EQ(buf->elements[0], 0.75f);
    EXPECT_FLOAT_EQ(buf->elements[2 * 63 + 1], 0.75f);
    EXPECT_EQ(buf->elements[2 * 64], 0.25f);  // half a frame is not touched
    vokhost::call(p, "render", {buf});
    // 0.25 + 0.5 + 0.5. A render that cleared the buffer first would leave 0.5.
    EXPECT_FLOAT_EQ(buf->elements[10], 1.25f);  // the sum of both blocks

    VOK_FloatArray *none = floatArray(0);
    // A FloatArray of length 0 is still a valid buffer, so nothing is raised.
    vokhost::call(p, "render", {none});
    EXPECT_EQ(takeRaised(), "none");

    // Only FloatArrays; the pool is untouched and the lock released.
    VOK_Object *text = this->text("buffer");
    for (VOK_Object *bad : {static_cast<VOK_Object *>(nullptr), text, z}) {
        vokhost::call(p, "render", {bad});
        EXPECT_EQ(takeRaised(), "InvalidPointer: _buf is not a valid FloatArray object (StSamplePlayer.cpp:1066)");
    }
    EXPECT_EQ(host->lockDepth(modelMutex()), 0);
    EXPECT_EQ(callI(p, "getNumActiveVoices"), 1);

    // An empty pool renders nothing.
    VOK_Object *empty = make("StSamplePlayer");
    vokhost::call(empty, "render", {buf});
    EXPECT_FLOAT_EQ(buf->elements[10], 1.25f);

    destroy(empty);
    destroy(p);
    for (VOK_Object *o : {z, w, text}) destroy(o);
    for (VOK_FloatArray *a : {table, buf, none}) destroy(a);
}

}  // namespace

// A bank start remembers the bank's zone list between starts: whatever a
// script did to the list in between, the next start plays the zones the
// list holds now. Each zone plays a constant of its own power of two, so
// the level tells which zones sounded.
TEST_F(StSamplePlayerTest, BankStartPlaysTheZonesTheListHoldsNow) {
    VOK_FloatArray *table = freqTable();
    const int32_t FRAMES = 48000;
    std::vector<VOK_Object *> waveforms;
    // Gives each zone a waveform of its own and keeps that waveform in the list, so it can be
    // destroyed at the end, after the banks and players that use it.
    auto zone = [&](float value) {
        waveforms.push_back(dcWaveform(FRAMES, value));
        return zoneOf(waveforms.back(), FRAMES);
    };
    // Starts the bank, initialises the started voices through the returned key and reads the left
    // side of frame 255, the last one rendered.
    auto level = [&](VOK_Object *p, VOK_Object *bank) {
        vokhost::call(p, "initStartedVoicesByKey", {startBank(p, bank)});
        return render(p, 256)[2 * 255];
    };
    // The level of a single zone of value 1 in a pool of eight. The players below also have eight
    // voices, so level / unit gives the sum of the values that sound.
    float unit = 0.0f;
    {
        VOK_Object *bank = make("StSampleBank");
        addTo(bank, zone(1.0f));
        VOK_Object *p = player(8, table);
        unit = level(p, bank);
        destroy(p);
        destroy(bank);
    }
    // The levels are divided by this value, so the test stops if it is not positive.
    ASSERT_GT(unit, 0.0f);

    struct Zones {
        VOK_Object *bank, *a, *b, *c;
    };
    // As the zone values are 1, 2, 4 and 8, a sum belongs to exactly one set of zones: 11 can only
    // be 1 + 2 + 8.
    const struct {
        const char *name;
        std::function<void(const Zones &)> change;
        int sounding;  // the sum of the values of the zones that sound
    } cases[] = {
        {"unchanged", [](const Zones &) {}, 1 + 2 + 4},
        {"a zone appended", [&](const Zones &z) { addTo(z.bank, zone(8.0f)); }, 1 + 2 + 4 + 8},
        {"the middle zone skipped", [](const Zones &z) { vokhost::call(z.a, "setNext", {z.c}); }, 1 + 4},
        {"a zone linked in, the last one cut off",
         [&](const Zones &z) {
             addTo(z.bank, zone(8.0f));
             // The appended zone has become the successor of the last one, c, and is picked up
             // from there.
             VOK_Object *d = vokhost::call(z.c, "getNext").o;
             vokhost::call(z.a, "setNext", {d});
             vokhost::call(d, "setNext", {z.b});
             // The list now runs a, d, b. Zone c still points to d, but nothing reachable from a
             // leads to c.
             vokhost::call(z.b, "setNext", {nullptr});
         },
         1 + 8 + 2},
        {"the list closed into a cycle", [](const Zones &z) { vokhost::call(z.b, "setNext", {z.a}); }, 1 + 2},
        {"the first zone removed", [](const Zones &z) { vokhost::call(z.bank, "removeSample", {z.a}); }, 2 + 4},
        {"the middle zone removed", [](const Zones &z) { vokhost::call(z.bank, "removeSample", {z.b}); }, 1 + 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VOK_Object *bank = make("StSampleBank");
        // Braced initialisers are evaluated from left to right, so a, b and c hold 1, 2 and 4 for
        // certain.
        Zones z{bank, zone(1.0f), zone(2.0f), zone(4.0f)};
        for (VOK_Object *o : {z.a, z.b, z.c}) addTo(bank, o);
        VOK_Object *p = player(8, table);
        // This first start gives the player the chance to remember the unchanged list: 1 + 2 + 4 =
        // 7.
        EXPECT_NEAR(level(p, bank) / unit, 7.0f, 1e-3f);
        // Silences the first start; its voices would otherwise add to the second level.
        vokhost::call(p, "resetVoices");
        c.change(z);
        // In the cycle case the walk has to end after a and b, each started once. Going round
        // again would give more than 3.
        EXPECT_NEAR(level(p, bank) / unit, static_cast<float>(c.sounding), 1e-3f);
        destroy(p);
        destroy(bank);
    }

    // A bank longer than the player remembers is walked every time: only
    // its first and last zones accept the note.
    {
        VOK_Object *bank = make("StSampleBank");
        addTo(bank, zone(1.0f));
        // The waveform holds 100.0 and is not silent itself; the key ranges set below keep its
        // zones from sounding.
        VOK_Object *silent = dcWaveform(16, 100.0f);
        for (int i = 0; i < 1100; ++i) {
            VOK_Object *z = zoneOf(silent, 16);
            VOK_Object *keys = vokhost::call(z, "getOrCreateKeyRange").o;
            vokhost::call(keys, "setLo", {0.0f});
            vokhost::call(keys, "setHi", {10.0f});
            vokhost::call(keys, "setEnableNoteOnFilter", {1});
            addTo(bank, z);
        }
        // This zone comes after 1101 others, so it sounds only if the walk reaches the very end of
        // the list.
        addTo(bank, zone(2.0f));
        VOK_Object *p = player(8, table);
        // The second take repeats the start with the same player and bank and must again give 1 +
        // 2 = 3.
        for (int take = 0; take < 2; ++take) {
            EXPECT_NEAR(level(p, bank) / unit, 3.0f, 1e-3f);
            vokhost::call(p, "resetVoices");
        }
        destroy(p);
        destroy(bank);
        destroy(silent);
    }
    // The waveforms go after all the players and banks that used them.
    for (VOK_Object *w : waveforms) destroy(w);
    destroy(table);
}
