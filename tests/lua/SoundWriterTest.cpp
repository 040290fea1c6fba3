// SoundWriter: block-by-block files read back as one, equal samples give
// equal bytes, and the progress line and summary say what was written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ScriptError.h"
#include "SoundWriter.h"

namespace {

using velmora::SoundFile;
using velmora::SoundWriter;

std::string scratch(const std::string &name) { return std::string(LUA_TEST_SCRATCH) + "/writer_" + name; }

// Binary mode keeps the bytes as they are on disk; a file that cannot be opened reads as an empty
// string.
std::string bytesOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything written to a temporary stream.
std::string textOf(std::FILE *f) {
    // The writer left the position at the end. C also wants a repositioning call between writing
    // and reading the same stream, and this is it.
    std::rewind(f);
    std::string s;
    // c is an int so that a byte of 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

// Stereo: a full-scale sine on the left, a constant -0.5 on the right.
std::vector<float> testSignal(size_t frames) {
    std::vector<float> s(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        // A period is 48 frames, so frame 12 is sin(pi/2) = 1.0: full scale, one step above the
        // largest positive value 16-bit or 24-bit PCM can hold.
        s[2 * i] = static_cast<float>(std::sin(2 * M_PI * static_cast<double>(i) / 48.0));
        s[2 * i + 1] = -0.5f;
    }
    return s;
}

// Writes the signal in blocks of uneven sizes.
void writeInBlocks(SoundWriter &w, const std::vector<float> &s, size_t channels) {
    // Block sizes go 1, 4, 13, 40, 121, 364, 1093; for 4800 frames that makes 1636, and the eighth
    // block is cut from 3280 to the 3164 that remain. A writer that loses or repeats frames at a
    // block's edge shows up in the comparison.
    const size_t frames = s.size() / channels;
    size_t done = 0;
    for (size_t block = 1; done < frames; block = block * 3 + 1) {
        const size_t n = std::min(block, frames - done);
        // The pointer moves by samples, the count is in frames.
        w.write(s.data() + done * channels, n);
        done += n;
    }
}

TEST(SoundWriterTest, BlocksReadBackAsOneInEveryFormat) {
    struct Case {
        const char *file;
        SoundFile::Encoding encoding;
        // One step of the encoding: 1/32768 for 16 bits, 1/8388608 for 24. A sample of 1.0 needs
        // the whole step, since it can come back as 32767/32768 at best; float files must return
        // the value itself.
        float tolerance;
    } cases[] = {
        {"float.wav", SoundFile::Encoding::DEFAULT, 0.0f},
        {"pcm16.wav", SoundFile::Encoding::PCM16, 1.0f / 32768},
        {"default.flac", SoundFile::Encoding::DEFAULT, 1.0f / 8388608},
        {"pcm24.aiff", SoundFile::Encoding::PCM24, 1.0f / 8388608},
    };
    const std::vector<float> s = testSignal(4800);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        SoundWriter::Options o;
        o.encoding = c.encoding;
        SoundWriter w;
        w.open("test", scratch(c.file), o);
        writeInBlocks(w, s, 2);
        // Frames, not samples: 9600 floats went in.
        EXPECT_EQ(w.frames(), 4800u);
        w.close();
        EXPECT_FALSE(w.isOpen());
        const SoundFile::Contents back = SoundFile::read("test", scratch(c.file), 1u << 20);
        // The options set nothing but the encoding, so two channels and 48000 Hz are the defaults
        // being checked here.
        EXPECT_EQ(back.channels, 2);
        EXPECT_EQ(back.sampleRate, 48000);
        ASSERT_EQ(back.samples.size(), s.size());
        // A full-scale sample must not wrap around in the integer encodings.
        for (size_t i = 0; i < s.size(); ++i) ASSERT_NEAR(back.samples[i], s[i], c.tolerance + 1e-7f) << i;
    }
}

TEST(SoundWriterTest, EqualSamplesGiveEqualBytesWithoutATimeStamp) {
    const std::vector<float> s = testSignal(1000);
    for (const char *name : {"again_a.wav", "again_b.wav"}) {
        SoundWriter w;
        w.open("test", scratch(name), SoundWriter::Options());
        w.write(s.data(), 1000);
        w.close();
    }
    const std::string a = bytesOf(scratch("again_a.wav"));
    // Two files written within the same second could match even with a time stamp inside, so the
    // search below is needed as well.
    EXPECT_EQ(a, bytesOf(scratch("again_b.wav")));
    // The chunk that holds the time of writing would differ a second later.
    EXPECT_EQ(a.find("PEAK"), std::string::npos);
}

TEST(SoundWriterTest, SummaryAndProgressLine) {
    std::FILE *summary = std::tmpfile();
    std::FILE *progress = std::tmpfile();
    ASSERT_TRUE(summary != nullptr && progress != nullptr);
    SoundWriter::Options o;
    // Knowing the total is what lets the progress line show a bar and a percentage;
    // MonoSilenceAndUnknownLength leaves it unset and gets seconds.
    o.totalFrames = 4800;
    o.summary = summary;
    o.progress = progress;
    const std::vector<float> s = testSignal(4800);
    SoundWriter w;
    w.open("test", scratch("summary.wav"), o);
    // Four writes of 1200 frames are a quarter of the total each, which gives the steps of 25%
    // expected below.
    for (int i = 0; i < 4; ++i) w.write(s.data() + i * 1200 * 2, 1200);
    EXPECT_NEAR(w.peak(0), 1.0, 1e-6);
    // 4800 frames are 100 whole periods, so the sine's RMS is 1/sqrt(2), or -3.0 dB. The constant
    // right channel has an RMS equal to its peak, 0.5, or -6.0 dB.
    EXPECT_NEAR(w.rms(0), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(w.rms(1), 0.5, 1e-9);
    w.close();
    EXPECT_EQ(textOf(summary), "duration 0.10 s, 4800 frames at 48000 Hz, stereo float\n"
                               "left   peak 1.000 (0.0 dBFS)  rms 0.707 (-3.0 dBFS)\n"
                               "right  peak 0.500 (-6.0 dBFS)  rms 0.500 (-6.0 dBFS)\n"
                               "wrote " + scratch("summary.wav") + "\n");
    // Each figure once, on one line that ends when the file does.
    const std::string bar = "rendering [" + std::string(40, '#') + "] 100%";
    // Each redraw starts with a carriage return and has the same width, the percentage being
    // padded to three places, so it covers the one before. The bar has 40 cells: 25% fills 10.
    EXPECT_EQ(textOf(progress), "\rrendering [" + std::string(40, '.') + "]   0%" + "\rrendering [" +
                                    std::string(10, '#') + std::string(30, '.') + "]  25%" + "\rrendering [" +
                                    std::string(20, '#') + std::string(20, '.') + "]  50%" + "\rrendering [" +
                                    std::string(30, '#') + std::string(10, '.') + "]  75%\r" + bar + "\n");
    // The writer's close() leaves both streams open, as the reads above rely on; they belong to
    // the caller.
    std::fclose(summary);
    std::fclose(progress);
}

TEST(SoundWriterTest, MonoSilenceAndUnknownLength) {
    std::FILE *summary = std::tmpfile();
    std::FILE *progress = std::tmpfile();
    SoundWriter::Options o;
    o.channels = 1;
    o.sampleRate = 8000;
    o.encoding = SoundFile::Encoding::PCM16;
    o.summary = summary;
    o.progress = progress;
    // 16010 frames at 8000 Hz last 2.00125 s: the summary rounds this to 2.00 and the progress
    // line shows whole seconds.
    const std::vector<float> silence(8000 * 2 + 10, 0.0f);
    SoundWriter w;
    w.open("test", scratch("silence.wav"), o);
    w.write(silence.data(), silence.size());
    w.close();
    EXPECT_EQ(textOf(summary), "duration 2.00 s, 16010 frames at 8000 Hz, mono pcm16\n"
                               "mono   peak 0.000 (-inf dBFS)  rms 0.000 (-inf dBFS)\n"
                               "wrote " + scratch("silence.wav") + "\n");
    // The signal goes in with a single write, so the line steps from 0 to 2 s without showing 1.
    EXPECT_EQ(textOf(progress), "\rrendering 0 s\rrendering 2 s\n");
    std::fclose(summary);
    std::fclose(progress);
}

TEST(SoundWriterTest, Refusals) {
    SoundWriter::Options mono;
    mono.channels = 1;
    SoundWriter::Options none;
    none.channels = 0;
    // Each case has one thing wrong: none.wav has a good extension but no channels, and the last
    // path has both right but its directory does not exist.
    struct Case {
        std::string path;
        SoundWriter::Options options;
        const char *message;
    } cases[] = {
        {scratch("take.mp3"), mono, "cannot tell the sound format"},
        {scratch("noextension"), mono, "cannot tell the sound format"},
        {scratch("none.wav"), none, "cannot hold 0 channels"},
        {"/nonexistent/dir/take.wav", mono, "cannot write '/nonexistent/dir/take.wav'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        SoundWriter w;
        try {
            w.open("test", c.path, c.options);
            ADD_FAILURE() << "opened";
        } catch (const velmora::ScriptError &e) {
            // The message is searched for, not compared, because the error may carry more text,
            // such as the caller's name. An exception of another type escapes the handler and
            // fails the test.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // A refused open must leave the writer closed, not half open.
        EXPECT_FALSE(w.isOpen());
    }

    SoundWriter w;
    w.open("test", scratch("closed.wav"), mono);
    w.close();
    const float one = 1.0f;
    // Writing after close() is an error the caller hears of, not samples silently dropped.
    EXPECT_THROW(w.write(&one, 1), velmora::ScriptError);
    w.close();  // a second close does nothing
}

}  // namespace
