// The loaders from Lua: a failed load says why and leaves no object
// behind; a loaded bank takes its waveforms along when it goes.
#include <chrono>
#include <thread>

#include "FormatsTestSupport.h"

namespace {

// Gives each test one good WAV and three damaged files, and two helpers: sfz() writes an
// instrument and returns the Lua call that loads it, failure() runs such a call and reports its
// error text together with the change in the object count.
class LoadErrorsTest : public FormatsTest {
protected:
    // The base class is set up first, since path() comes from it, and a.wav must exist before
    // short.wav is cut from it.
    void SetUp() override {
        FormatsTest::SetUp();
        writeWav(path("a.wav"), sine(441.0, 0.2));
        // A WAV needs at least 44 bytes for its RIFF header, format chunk and data chunk header,
        // so 30 bytes cannot reach any frame.
        writeFile(path("short.wav"), readBytes(path("a.wav")).substr(0, 30));
        // The first four bytes are the right tag, so a check of the tag alone would let this file
        // through.
        writeFile(path("junk.sf2"), "RIFF this is not a sound font at all");
        // Starts as a real font and ends early, so the damage shows only further in than with
        // junk.sf2.
        writeFile(path("cut.sf2"), readBytes(TIMGM6MB).substr(0, 200000));
    }

    // Runs the call under pcall: its error message, with the number of
    // module objects it left behind.
    std::string failure(const std::string &call) {
        // The count is taken outside pcall and compared right after it, with no garbage collection
        // requested in between: a failed load has to free its own objects. A call that succeeds
        // gives 'no error' and fails the message check.
        return eval("local before = velmora.objectCount() local ok, e = pcall(function() return " + call +
                    " end) return (ok and 'no error' or e) .. ' / ' .. (velmora.objectCount() - before)");
    }

    std::string sfz(const std::string &name, const std::string &text) {
        writeFile(path(name), text);
        return "velmora.loadSfz('" + path(name) + "', {quiet = true})";
    }
};

// Each sfz() call writes its file while the table is being built, so all files exist before the
// first load. In missing.sfz and short.sfz the first region is usable and the second fails, hence
// the ':2' in their messages.
TEST_F(LoadErrorsTest, FailedLoadsSayWhyAndLeaveNothing) {
    const std::string font = "'" + std::string(TIMGM6MB) + "'";
    const struct {
        std::string call, message;
    } cases[] = {
        {"velmora.loadSfz('" + path("none.sfz") + "')", "velmora.loadSfz: sfz: cannot open " + path("none.sfz")},
        {sfz("missing.sfz", "<region> sample=a.wav key=60\n<region> sample=gone.wav key=61\n"),
         "velmora.loadSfz: sfz: cannot read sample 'gone.wav' (" + path("missing.sfz") + ":2): "},
        {sfz("short.sfz", "<region> sample=a.wav key=60\n<region> sample=short.wav key=61\n"),
         "velmora.loadSfz: sfz: cannot read sample 'short.wav' (" + path("short.sfz") + ":2): "},
        {sfz("bad.sfz", "<region> sample=a.wav lokey=x\n"),
         "velmora.loadSfz: sfz: 'lokey' needs a note (" + path("bad.sfz") + ":1)"},
        {"velmora.loadSf2('" + path("none.sf2") + "')", "velmora.loadSf2: sf2: cannot read " + path("none.sf2") + ": "},
        {"velmora.loadSf2('" + path("junk.sf2") + "')", "velmora.loadSf2: sf2: cannot read " + path("junk.sf2") + ": "},
        {"velmora.loadSf2('" + path("cut.sf2") + "')", "velmora.loadSf2: sf2: cannot read " + path("cut.sf2") + ": "},
        {"velmora.loadSf2(" + font + ", {bank = 5, program = 77})",
         "velmora.loadSf2: sf2: " + std::string(TIMGM6MB) + " has no preset 5:77"},
        {"velmora.loadSf2(" + font + ", {bank = 'x'})", "bank must be a whole number 0..65535"},
        {"velmora.sf2Presets('" + path("junk.sf2") + "')", "velmora.sf2Presets: sf2: cannot read "},
        // A misspelt option is refused before anything is read.
        {"velmora.loadSf2(" + font + ", {bank = 0, programm = 40})",
         "velmora.loadSf2: unknown option 'programm' (known: bank, program, quiet)"},
        {"velmora.loadSf2(" + font + ", {[1] = 40})", "velmora.loadSf2: unknown option a number key (known: bank, program, quiet)"},
        {"velmora.loadSfz('" + path("none.sfz") + "', {quite = true})", "velmora.loadSfz: unknown option 'quite' (known: quiet)"},
        {"velmora.loadSfz('" + path("none.sfz") + "', true)", "bad argument #2 to 'loadSfz' (table expected, got boolean)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        const std::string got = failure(c.call);
        // A substring search, because several expected messages stop at the ': ' that precedes the
        // detailed reason.
        EXPECT_NE(got.find(c.message), std::string::npos) << got;
        // The leading space makes the match exact: a count of 10 would end in '/ 10', not ' / 0'.
        EXPECT_EQ(got.substr(got.size() - 4), " / 0") << got;
    }
}

TEST_F(LoadErrorsTest, ABankTakesItsWaveformsAlong) {
    writeFile(path("two.sfz"), "<region> sample=a.wav key=60\n<region> sample=a.wav key=61 tune=50\n");
    // 'made > 0' proves that the loads did raise the count, without which the final 0 would say
    // nothing about delete().
    EXPECT_EQ(eval("local before = velmora.objectCount()\n"
                   "local b = velmora.loadSfz('" + path("two.sfz") + "')\n"
                   "local f = velmora.loadSf2('" + std::string(TIMGM6MB) + "', {bank = 128, program = 0, quiet = true})\n"
                   "local made = velmora.objectCount() - before\n"
                   "local kind = velmora.className(b) .. ' ' .. velmora.className(f) .. ' ' .. b:getNumSamples()\n"
                   "b:delete() f:delete()\n"
                   "return kind .. ' ' .. tostring(made > 0) .. ' ' .. (velmora.objectCount() - before)"),
              "StSampleBank StSampleBank 2 true 0");
}

TEST(ProgressLineTest, ShowsOnlyOnceALoadTakesMoreThanAMoment) {
    const velmora::formats::Progress progress = velmora::InstrumentLoader::progressLine("big.sfz");
    ::testing::internal::CaptureStderr();
    progress(1, 4);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Long enough to pass the delay before the line appears; the call above came at once and
    // printed nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ::testing::internal::CaptureStderr();
    progress(2, 4);
    // Repeats the same progress and must print nothing: 2 of 4 fills 20 of the 40 places, and that
    // 50% line is expected only once.
    progress(2, 4);
    progress(4, 4);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "\rloading big.sfz [####################....................]  50%"
              "\rloading big.sfz [########################################] 100%\n");
}

}  // namespace
