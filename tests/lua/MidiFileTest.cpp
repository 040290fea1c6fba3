// The MIDI file reader: time from the tempo map, track merging, running
// status, and clean failures on everything that is not a whole MIDI file.
#include <gtest/gtest.h>

#include <random>

#include "formats/MidiFile.h"
#include "MidiTestSupport.h"

using velmora::MidiFile;
using velmora::MidiFileError;
using velmora::MidiMessage;
using namespace miditest;

namespace {

// Builds small MIDI files in memory, event by event, and checks what the reader makes of them:
// times in seconds, merged order and errors. Well-formed files go through this helper, which names
// them song.mid. The tests of broken files call MidiFile::parse directly, under names of their
// own, and catch MidiFileError around it. Each test builds its own tracks, so they can run in any
// order.
MidiFile parse(const std::vector<uint8_t> &bytes) { return MidiFile::parse(bytes.data(), bytes.size(), "song.mid"); }

}  // namespace

TEST(MidiFile, TracksMergeInTimeAfterTheTempoMapOfTheFirstTrack) {
    // 96 ticks per quarter; 120 bpm, then 60 bpm from beat 2 on.
    Track conductor;
    // Tempos are microseconds per quarter: tick 192 falls at 192 / 96 * 0.5 = 1.0 s, and each
    // quarter after it lasts a full second.
    conductor.tempo(0, 500000).timeSignature(0, 3, 2).tempo(192, 1000000);
    Track music;
    // Ticks count from the start of the track, and the calls need not be in time order: the
    // program change at 96 is added after the note at 192.
    music.note(0, 96, 0, 60).note(192, 288, 1, 64).program(96, 9, 5).bend(384, 0, 16383);
    const MidiFile f = parse(smf(1, 96, {conductor, music}));
    EXPECT_EQ(f.format, 1);
    EXPECT_EQ(f.trackCount, 2);
    struct Expected {
        double time;
        uint8_t type, channel, data1;
    };
    // Tick 288 is 96 ticks past the tempo change, so 1.0 + 96 / 96 * 1.0 = 2.0 s; the first tempo
    // alone would give 1.5. The two events at 0.5 s are expected in the order they were added.
    const Expected expected[] = {
        {0.0, MidiMessage::NOTE_ON, 0, 60},  {0.5, MidiMessage::NOTE_OFF, 0, 60}, {0.5, MidiMessage::PROGRAM, 9, 5},
        {1.0, MidiMessage::NOTE_ON, 1, 64},  {2.0, MidiMessage::NOTE_OFF, 1, 64}, {3.0, MidiMessage::PITCH_BEND, 0, 127},
    };
    // Must stop the test on a mismatch, since the loop indexes expected by the number of events
    // read.
    ASSERT_EQ(f.events.size(), std::size(expected));
    for (size_t i = 0; i < f.events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(f.events[i].time, expected[i].time, 1e-9);
        EXPECT_EQ(f.events[i].message.type, expected[i].type);
        EXPECT_EQ(f.events[i].message.channel, expected[i].channel);
        EXPECT_EQ(f.events[i].message.data1, expected[i].data1);
    }
    // A bend is 14 bits in two 7-bit halves; 16383 sets them all, hence the 127 in data1 above.
    EXPECT_EQ(f.events.back().message.bend(), 16383);
    ASSERT_EQ(f.tempos.size(), 2u);
    EXPECT_NEAR(f.tempos[1].time, 1.0, 1e-9);
    ASSERT_EQ(f.timeSignatures.size(), 1u);
    EXPECT_EQ(f.timeSignatures[0].numerator, 3);
    // The file stores the denominator as a power of two: the 2 given above means 2^2 = 4.
    EXPECT_EQ(f.timeSignatures[0].denominator, 4);
    EXPECT_NEAR(f.duration, 3.0, 1e-9);
}

TEST(MidiFile, RunningStatusVelocityZeroAndTheLongestDeltaTime) {
    Track t;
    // The text event between two notes keeps the running status.
    t.runningStatus(true).noteOn(0, 3, 60).at(5, {0xFF, 0x01, 0x01, 'x'}).noteOn(10, 3, 64).noteOn(20, 3, 60, 0).noteOn(0x0FFFFFFF, 3, 64, 0);
    const std::vector<uint8_t> bytes = smf(0, 480, {t});
    const MidiFile f = parse(bytes);
    // Four notes only: the text event leaves no entry in events.
    ASSERT_EQ(f.events.size(), 4u);
    EXPECT_EQ(f.events[1].message.data1, 64);
    EXPECT_EQ(f.events[2].message.type, MidiMessage::NOTE_OFF);
    EXPECT_EQ(f.events[3].tick, 0x0FFFFFFFu);
    // Without a tempo event a quarter lasts 0.5 s, so the last tick, 268435455, falls at about
    // 279620.27 s.
    EXPECT_NEAR(f.events[3].time, 0x0FFFFFFF * 0.5 / 480, 1e-3);
}

TEST(MidiFile, SmpteTimeUnknownChunksAndSysexAreReadPast) {
    Track t;
    t.at(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7}).noteOn(50, 0, 60).at(60, {0xFF, 0x01, 0x02, 'h', 'i'});
    std::vector<uint8_t> bytes = smf(0, 0xE728, {t});  // 25 frames of 40 ticks: 1000 ticks/s
    const std::vector<uint8_t> junk = {'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 1, 2};
    // Byte 14 is the end of the header chunk (8 bytes of id and length, 6 of data), so the unknown
    // chunk lands before the track.
    bytes.insert(bytes.begin() + 14, junk.begin(), junk.end());
    const MidiFile f = parse(bytes);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_NEAR(f.events[0].time, 0.05, 1e-12);
}

TEST(MidiFile, MalformedFilesFailWithAMessage) {
    Track t;
    t.note(0, 96, 0, 60);
    const std::vector<uint8_t> good = smf(1, 96, {t});
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)); };
    // Overwrites bytes in place and keeps the size at 34, so a patch must end by then. For
    // example, length 3 at byte 18 leaves the track 00 90 3C, a note-on without its velocity.
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    // Track body: 00 90 3C 64 | 60 80 3C 40 | 00 FF 2F 00, at byte 22.
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        // Only a part of the expected text; the file name in front is checked separately.
        const char *message;
    } cases[] = {
        {"empty", {}, "not a MIDI file"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!'}, "not a MIDI file"},
        {"header only", cut(14), "no track chunk"},
        {"cut in a chunk header", cut(18), "truncated chunk header"},
        {"chunk length past the end", cut(good.size() - 1), "past the end of the file"},
        {"huge chunk length", with(18, {0xFF, 0xFF, 0xFF, 0xF0}), "past the end of the file"},
        {"short header", with(4, {0, 0, 0, 2}), "header of 2 bytes"},
        {"format 3", with(9, {3}), "unknown MIDI file format 3"},
        {"tracks missing", with(10, {0, 2}), "2 tracks declared, 1 found"},
        {"zero division", with(12, {0, 0}), "division of 0"},
        {"data byte first", with(23, {0x3C}), "running status not set"},
        {"five-byte delta", with(22, {0x81, 0x81, 0x81, 0x81, 0x01}), "longer than four bytes"},
        {"event cut by its chunk", with(18, {0, 0, 0, 3}), "truncated (track 1"},
        {"meta longer than its chunk", with(33, {0x7F}), "truncated (track 1"},
        {"system status", with(23, {0xF4}), "unexpected status byte"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            MidiFile::parse(c.bytes.data(), c.bytes.size(), "bad.mid");
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no failure";
        } catch (const MidiFileError &e) {
            EXPECT_NE(std::string(e.what()).find("bad.mid: "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(MidiFile::read(scratch("no_such_file.mid")), MidiFileError);
}

// Mutated and cut copies of a file with every kind of event either read
// or fail with MidiFileError; the sanitizer builds catch any stray read.
TEST(MidiFile, MutatedFilesReadOrFailCleanly) {
    Track conductor;
    conductor.tempo(0, 400000).timeSignature(0, 6, 3).at(5, {0xF0, 0x02, 0x01, 0xF7});
    Track music;
    music.runningStatus(true).note(0, 50, 0, 60).note(10, 90, 0, 64).control(20, 0, 64, 127).bend(30, 0, 9000);
    music.program(40, 9, 3).at(45, {0xD0, 0x40}).at(46, {0xA0, 60, 10}).tempo(60, 300000);
    const std::vector<uint8_t> seed = smf(1, 120, {conductor, music});
    // The fixed seed makes a failing mutant come back on the next run.
    std::mt19937 random(20261223);
    int read = 0;
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> b = seed;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < edits; ++k) b[random() % b.size()] = static_cast<uint8_t>(random());
        // About a quarter of the copies are also cut, to between 0 and size - 1 bytes, so an empty
        // file can occur.
        if (random() % 4 == 0) b.resize(random() % b.size());
        try {
            const MidiFile f = MidiFile::parse(b.data(), b.size(), "mutant.mid");
            for (const auto &e : f.events) ASSERT_LT(e.message.channel, 16);
            ++read;
        } catch (const MidiFileError &) {
        }
    }
    // If every mutant were rejected, the channel check above would never have run.
    EXPECT_GT(read, 0);
}
