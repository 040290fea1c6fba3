// SoundWriter: block-by-block files read back as one, equal samples give
// equal bytes, the progress line and summary say what was written, files
// past 4 GiB get a header that can count them (or are refused), and the
// path never holds half a file.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "soundio/SoundError.h"
#include "soundio/SoundWriter.h"

namespace {

using velmora::SoundFile;
using velmora::SoundWriter;

std::string scratch(const std::string &name) { return std::string(SOUNDIO_TEST_SCRATCH) + "/writer_" + name; }

// Binary mode keeps the bytes as they are on disk, so files can be compared byte for byte. A path
// that cannot be opened gives an empty string, not an error.
std::string bytesOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that dies at the end of the statement, so the bytes are flushed and
// the file is closed before the caller looks at it. An existing file is truncated first.
void writeFileBytes(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Everything written to a temporary stream.
std::string textOf(std::FILE *f) {
    // A stream open for both writing and reading must be repositioned between the two; rewind does
    // that and flushes what is still buffered. It also means the text is read from the start,
    // whatever was written last.
    std::rewind(f);
    std::string s;
    // The character stays an int until it has been compared, so a 0xFF byte is not taken for the
    // end of the file.
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    return s;
}

// Stereo: a full-scale sine on the left, a constant -0.5 on the right.
std::vector<float> testSignal(size_t frames) {
    std::vector<float> s(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        // One period is 48 frames, so frame 12 reaches 1.0 and frame 36 reaches -1.0. The peak is
        // thus really hit, and a length that is a multiple of 48 holds whole periods, which makes
        // the RMS the square root of 0.5.
        s[2 * i] = static_cast<float>(std::sin(2 * M_PI * static_cast<double>(i) / 48.0));
        s[2 * i + 1] = -0.5f;
    }
    return s;
}

// Writes the signal in blocks of uneven sizes.
void writeInBlocks(SoundWriter &w, const std::vector<float> &s, size_t channels) {
    const size_t frames = s.size() / channels;
    size_t done = 0;
    // Block sizes run 1, 4, 13, 40, 121, 364, 1093 and so on. For 4800 frames these seven add up
    // to 1636, and the eighth, which would be 3280, is cut to the 3164 that remain.
    for (size_t block = 1; done < frames; block = block * 3 + 1) {
        const size_t n = std::min(block, frames - done);
        // The pointer moves in samples but the count is in frames, so only the offset is
        // multiplied by the channels.
        w.write(s.data() + done * channels, n);
        done += n;
    }
}

TEST(SoundWriterTest, BlocksReadBackAsOneInEveryFormat) {
    struct Case {
        const char *file;
        SoundFile::Encoding encoding;
        // One step of the stored integer format: 2^-15 for 16 bits, 2^-23 for 24 bits. The float
        // WAV must come back unchanged, hence zero.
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
        // Only the encoding is set. The channel count and rate stay at their defaults, which the
        // checks after reading back expect to be 2 and 48000.
        o.encoding = c.encoding;
        SoundWriter w;
        w.open("test", scratch(c.file), o);
        writeInBlocks(w, s, 2);
        EXPECT_EQ(w.frames(), 4800u);
        w.close();
        EXPECT_FALSE(w.isOpen());
        const SoundFile::Contents back = SoundFile::read("test", scratch(c.file), 1u << 20);
        EXPECT_EQ(back.channels, 2);
        EXPECT_EQ(back.sampleRate, 48000);
        // This has to be an ASSERT: the loop below indexes both vectors by the size of s, and
        // would run past a shorter result.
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
    EXPECT_EQ(a, bytesOf(scratch("again_b.wav")));
    // The chunk that holds the time of writing would differ a second later.
    EXPECT_EQ(a.find("PEAK"), std::string::npos);
}

TEST(SoundWriterTest, SummaryAndProgressLine) {
    std::FILE *summary = std::tmpfile();
    std::FILE *progress = std::tmpfile();
    ASSERT_TRUE(summary != nullptr && progress != nullptr);
    SoundWriter::Options o;
    // Knowing the total is what lets the progress line show a bar and a percentage; the next test
    // leaves it out and gets seconds instead.
    o.totalFrames = 4800;
    o.summary = summary;
    o.progress = progress;
    const std::vector<float> s = testSignal(4800);
    SoundWriter w;
    w.open("test", scratch("summary.wav"), o);
    // Four equal writes of a quarter each, so the bar, 40 characters wide, grows by 10 marks at a
    // time. The offset is 1200 frames times 2 channels.
    for (int i = 0; i < 4; ++i) w.write(s.data() + i * 1200 * 2, 1200);
    // The figures are asked for by channel, 0 for left and 1 for right, while the file is still
    // open. The 4800 frames are 100 whole periods of the sine, so its RMS needs no allowance for a
    // partial one; the right channel is constant, so its RMS is simply 0.5.
    EXPECT_NEAR(w.peak(0), 1.0, 1e-6);
    EXPECT_NEAR(w.rms(0), std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(w.rms(1), 0.5, 1e-9);
    w.close();
    // The streams are read only after close, as the summary's last line reports the finished file.
    // 4800 / 48000 gives 0.10 s, and 20 * log10(0.707) gives -3.0 dBFS.
    EXPECT_EQ(textOf(summary), "duration 0.10 s, 4800 frames at 48000 Hz, stereo float\n"
                               "left   peak 1.000 (0.0 dBFS)  rms 0.707 (-3.0 dBFS)\n"
                               "right  peak 0.500 (-6.0 dBFS)  rms 0.500 (-6.0 dBFS)\n"
                               "wrote " + scratch("summary.wav") + "\n");
    // Each figure once, on one line that ends when the file does.
    const std::string bar = "rendering [" + std::string(40, '#') + "] 100%";
    // Every figure starts with a carriage return, so it overwrites the one before. The percentage
    // is padded to three places, which keeps the length equal and leaves no stray characters
    // behind. The only newline comes at the end.
    EXPECT_EQ(textOf(progress), "\rrendering [" + std::string(40, '.') + "]   0%" + "\rrendering [" +
                                    std::string(10, '#') + std::string(30, '.') + "]  25%" + "\rrendering [" +
                                    std::string(20, '#') + std::string(20, '.') + "]  50%" + "\rrendering [" +
                                    std::string(30, '#') + std::string(10, '.') + "]  75%\r" + bar + "\n");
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
    // 16010 frames at 8000 Hz last 2.00125 s, which the summary shows as 2.00 and the progress
    // line as 2 whole seconds. All samples are zero, so the level in decibels has no finite value
    // and must print as -inf.
    const std::vector<float> silence(8000 * 2 + 10, 0.0f);
    SoundWriter w;
    w.open("test", scratch("silence.wav"), o);
    w.write(silence.data(), silence.size());
    w.close();
    EXPECT_EQ(textOf(summary), "duration 2.00 s, 16010 frames at 8000 Hz, mono pcm16\n"
                               "mono   peak 0.000 (-inf dBFS)  rms 0.000 (-inf dBFS)\n"
                               "wrote " + scratch("silence.wav") + "\n");
    EXPECT_EQ(textOf(progress), "\rrendering 0 s\rrendering 2 s\n");
    std::fclose(summary);
    std::fclose(progress);
}

TEST(SoundWriterTest, Refusals) {
    SoundWriter::Options mono;
    mono.channels = 1;
    SoundWriter::Options none;
    none.channels = 0;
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
        // The writer is declared outside the try block so that it outlives the exception and can
        // still be asked whether it is open.
        SoundWriter w;
        try {
            w.open("test", c.path, c.options);
            // Reached only when open accepts what it should refuse. It records the failure without
            // leaving the loop, so the other cases still run.
            ADD_FAILURE() << "opened";
        } catch (const velmora::SoundError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(w.isOpen());
    }

    SoundWriter w;
    w.open("test", scratch("closed.wav"), mono);
    w.close();
    const float one = 1.0f;
    EXPECT_THROW(w.write(&one, 1), velmora::SoundError);
    w.close();  // a second close does nothing
}

using testfiles::namesIn;

std::string emptyDir(const std::string &name) {
    const std::string dir = scratch(name);
    // The result is ignored because the directory may remain from an earlier run. The loop below
    // then removes what that run left, since the tests using this compare or count the names in
    // the directory.
    mkdir(dir.c_str(), 0755);
    for (const std::string &n : namesIn(dir)) std::remove((dir + "/" + n).c_str());
    return dir;
}

// The first size that a 32-bit byte count cannot hold, its largest value being 4294967295. The
// cast comes before the shift because 1 << 32 would overflow a 32-bit int.
const uint64_t FOUR_GIB = uint64_t(1) << 32;

// Past 4 GiB of sound data, written as a hole so it takes no space: the
// header is RF64 and counts every frame, and the last block reads back.
TEST(SoundWriterTest, PastFourGibTheHeaderIsRf64) {
    const struct {
        const char *name;
        SoundFile::Encoding encoding;
        int channels;
        uint64_t sampleBytes;
    } cases[] = {
        {"float stereo", SoundFile::Encoding::FLOAT, 2, 4},
        {"pcm16 mono", SoundFile::Encoding::PCM16, 1, 2},
    };
    const std::string path = scratch("huge.wav");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The silence alone passes 4 GiB: for float stereo 2^32 / 8 + 1000 = 536871912 frames of 8
        // bytes each.
        const uint64_t frames = FOUR_GIB / (c.sampleBytes * uint64_t(c.channels)) + 1000;
        SoundWriter::Options o;
        o.encoding = c.encoding;
        o.channels = c.channels;
        // The announced length covers the silence and the two blocks of 100 frames around it. It
        // must be set before open: a WAV file that grows this long unannounced is refused, as a
        // later test checks.
        o.maxFrames = frames + 200;
        const std::vector<float> s = testSignal(100);
        const std::vector<float> block = c.channels == 2 ? s : std::vector<float>(100, 0.25f);
        SoundWriter w;
        w.open("test", path, o);
        w.write(block.data(), 100);
        w.writeSilence(frames);
        w.write(block.data(), 100);
        w.close();
        EXPECT_EQ(w.frames(), frames + 200);

        struct stat st = {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_GT(uint64_t(st.st_size), FOUR_GIB);
        // st_blocks counts units of 512 bytes, so this allows at most 16 MiB on disk for a file
        // whose size is over 4 GiB. It needs a file system that supports holes.
        EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(1) << 24) << "the silence was written, not left as a hole";
        std::ifstream in(path, std::ios::binary);
        char magic[4] = {};
        in.read(magic, 4);
        EXPECT_EQ(std::string(magic, 4), "RF64");

        SF_INFO info{};
        // libsndfile is called directly because SoundFile::read hands back all samples at once,
        // which would be gigabytes here. This way the test can seek to the last block.
        SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
        EXPECT_EQ(uint64_t(info.frames), frames + 200);
        EXPECT_EQ(info.channels, c.channels);
        std::vector<float> back(block.size());
        // The first block fills frames 0 to 99 and the silence the next "frames" of them, so the
        // last block starts at frames + 100.
        EXPECT_EQ(sf_seek(f, sf_count_t(frames + 100), SEEK_SET), sf_count_t(frames + 100));
        EXPECT_EQ(sf_readf_float(f, back.data(), 100), 100);
        sf_close(f);
        for (size_t i = 0; i < block.size(); ++i) ASSERT_NEAR(back[i], block[i], 1.0f / 32768) << i;
        std::remove(path.c_str());
    }
}

// A WAV file announced long but ending short is a plain WAV again, and
// still carries no time stamp.
TEST(SoundWriterTest, AnnouncedLongButShortIsPlainWavWithoutATimeStamp) {
    const std::vector<float> s = testSignal(1000);
    SoundWriter::Options o;
    // 2^32 frames of stereo float would be 32 GiB, yet only 1000 frames follow, so the header must
    // be settled by what was really written.
    o.maxFrames = FOUR_GIB;
    for (const char *name : {"long_a.wav", "long_b.wav"}) {
        SoundWriter w;
        w.open("test", scratch(name), o);
        w.write(s.data(), 1000);
        w.close();
    }
    const std::string a = bytesOf(scratch("long_a.wav"));
    EXPECT_EQ(a, bytesOf(scratch("long_b.wav")));
    EXPECT_EQ(a.substr(0, 4), "RIFF");
    EXPECT_EQ(a.find("PEAK"), std::string::npos);
    const SoundFile::Contents back = SoundFile::read("test", scratch("long_a.wav"), 1u << 20);
    EXPECT_EQ(back.samples, s);
}

// What a header cannot count is refused, and the failed file is gone.
TEST(SoundWriterTest, PlainHeadersRefuseToGrowPastFourGib) {
    const std::string dir = emptyDir("limits");
    SoundWriter::Options longAiff;
    longAiff.maxFrames = FOUR_GIB;
    SoundWriter::Options unknown;
    const struct {
        const char *file;
        SoundWriter::Options options;
        const char *message;
    } cases[] = {
        {"unannounced.wav", unknown, "more than the 4 GiB of sound data a WAV file holds"},
        {"unannounced.aiff", unknown, "more than the 4 GiB of sound data an AIFF file holds"},
        {"announced.aiff", longAiff, "32.0 GiB of sound data are more than the 4 GiB an AIFF file holds"},
    };
    const std::vector<float> s = testSignal(100);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir + "/" + c.file;
        try {
            // The writer lives inside the try block so that it is destroyed before the handler
            // runs. The directory is looked at only after that, when its cleanup is over.
            SoundWriter w;
            w.open("test", path, c.options);
            w.write(s.data(), 100);
            w.writeSilence(FOUR_GIB / 8 - 100);  // fits
            w.writeSilence(FOUR_GIB / 8);        // cannot
            ADD_FAILURE() << "written";
        } catch (const velmora::SoundError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(namesIn(dir), std::vector<std::string>()) << "left behind";
    }
}

// Until it is closed the path keeps what it held; a writer given up or
// failing leaves it so. A file replaced keeps its permissions, and a link
// to it stays a link.
TEST(SoundWriterTest, ThePathNeverHoldsHalfAFile) {
    const std::string dir = emptyDir("partial");
    const std::string path = dir + "/take.wav", link = dir + "/link.wav";
    writeFileBytes(path, "old");
    // A mode that a newly created file would not normally get, so finding it again at the end
    // shows that it was carried over from the replaced file.
    chmod(path.c_str(), 0640);
    // The target is relative, so it resolves within the link's own directory. Creating it works on
    // every run because emptyDir has removed the earlier link.
    ASSERT_EQ(symlink("take.wav", link.c_str()), 0);
    const std::vector<float> s = testSignal(100);
    SoundWriter::Options o;
    {
        SoundWriter w;
        // Opening through the link means that the file it points to has to be replaced, not the
        // link itself.
        w.open("test", link, o);
        w.write(s.data(), 100);
        EXPECT_EQ(bytesOf(path), "old");
        EXPECT_EQ(namesIn(dir).size(), 3u) << "a temporary file beside the path";
        w.discard();
        EXPECT_FALSE(w.isOpen());
    }
    EXPECT_EQ(bytesOf(path), "old");
    EXPECT_EQ(namesIn(dir).size(), 2u);
    {
        // A failed write gives the file up too.
        SoundWriter w;
        w.open("test", path, o);
        // 2^32 frames were not announced and exceed what a plain WAV header counts. After the
        // throw the destructor must not put the file in place, unlike for the healthy writer
        // dropped at the end of this test.
        EXPECT_THROW(w.writeSilence(FOUR_GIB), velmora::SoundError);
    }
    EXPECT_EQ(bytesOf(path), "old");
    EXPECT_EQ(namesIn(dir).size(), 2u);
    {
        SoundWriter w;
        w.open("test", link, o);
        w.write(s.data(), 100);
        w.close();
    }
    EXPECT_EQ(SoundFile::read("test", path, 1000).samples, s);
    struct stat st = {};
    // lstat examines the link itself, while the stat below follows it to the file whose
    // permissions matter.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(namesIn(dir).size(), 2u);
    // A writer dropped unclosed puts its file in place.
    {
        SoundWriter w;
        w.open("test", dir + "/dropped.wav", o);
        w.write(s.data(), 50);
    }
    // 50 stereo frames are 100 samples. The third name in the directory is this new file, beside
    // take.wav and link.wav.
    EXPECT_EQ(SoundFile::read("test", dir + "/dropped.wav", 1000).samples.size(), 100u);
    EXPECT_EQ(namesIn(dir).size(), 3u);
}

// A FIFO (like a device) is written in place, never replaced, and never
// removed when writing fails, as it does for containers that need to seek.
TEST(SoundWriterTest, FifosAreWrittenInPlace) {
    const std::string dir = emptyDir("fifo");
    const std::vector<float> s = testSignal(100);
    for (const char *name : {"pipe.wav", "pipe.aiff", "pipe.flac"}) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        // The read end is opened first because opening a FIFO for writing normally waits for a
        // reader. O_NONBLOCK lets this open return at once although there is no writer yet.
        const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        std::string written;
        // Success and SoundError are both accepted, since some containers cannot be written
        // without seeking. The message is kept only to explain a failure of the stat below.
        try {
            SoundWriter w;
            w.open("test", path, SoundWriter::Options());
            w.write(s.data(), 100);
            w.close();
        } catch (const velmora::SoundError &e) {
            written = e.what();
        }
        char drained[65536];
        // Reading ends with 0 once the writer has closed its end and the pipe is empty, or with -1
        // on an error, so the loop cannot hang.
        while (read(reader, drained, sizeof drained) > 0) {
        }
        close(reader);
        struct stat st = {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << written;
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        std::remove(path.c_str());
        // With the FIFO itself removed, any name still here would be a temporary file, which
        // writing in place must not create.
        EXPECT_EQ(namesIn(dir), std::vector<std::string>());
    }
}

}  // namespace
