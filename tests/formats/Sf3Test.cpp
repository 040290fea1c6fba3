// SF3: SoundFonts whose samples are Ogg Vorbis streams. Fonts the test
// writes around a sine it encodes, streams that claim what is not
// supported, and Debian's MuseScore General Lite when it is installed.
#include <sndfile.h>

#include <cstring>
#include <sys/stat.h>

#include "FormatsTestSupport.h"

namespace {

using velmora::formats::FormatError;
using velmora::formats::InstrumentData;
using velmora::formats::LoopMode;
using velmora::formats::Sf2Loader;

const char *const MUSESCORE_LITE = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";

// Mono or stereo float frames as an Ogg Vorbis stream, encoded in memory.
std::string oggVorbis(const std::vector<float> &frames, int channels = 1) {
    struct Buffer {
        std::string bytes;
        sf_count_t at = 0;
    } buffer;
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void *b) { return static_cast<sf_count_t>(static_cast<Buffer *>(b)->bytes.size()); };
    io.seek = [](sf_count_t offset, int whence, void *b) {
        Buffer &f = *static_cast<Buffer *>(b);
        f.at = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.at : static_cast<sf_count_t>(f.bytes.size())) + offset;
        return f.at;
    };
    io.read = [](void *to, sf_count_t n, void *b) {
        Buffer &f = *static_cast<Buffer *>(b);
        n = std::max<sf_count_t>(0, std::min<sf_count_t>(n, static_cast<sf_count_t>(f.bytes.size()) - f.at));
        std::memcpy(to, f.bytes.data() + f.at, static_cast<size_t>(n));
        f.at += n;
        return n;
    };
    io.write = [](const void *from, sf_count_t n, void *b) {
        Buffer &f = *static_cast<Buffer *>(b);
        if (f.bytes.size() < static_cast<size_t>(f.at + n)) f.bytes.resize(static_cast<size_t>(f.at + n));
        std::memcpy(&f.bytes[static_cast<size_t>(f.at)], from, static_cast<size_t>(n));
        f.at += n;
        return n;
    };
    io.tell = [](void *b) { return static_cast<Buffer *>(b)->at; };
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = channels;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE *f = sf_open_virtual(&io, SFM_WRITE, &info, &buffer);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f == nullptr) return {};
    sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / static_cast<size_t>(channels)));
    sf_close(f);
    return buffer.bytes;
}

class Sf3Test : public FormatsTest {
protected:
    // One looped zone over a compressed sample of `stream`.
    std::string write(const std::string &stream, uint32_t loopStart, uint32_t loopEnd) {
        Sf2Writer w;
        Sf2Writer::Sample s;
        s.name = "vorbis";
        s.compressed = stream;
        s.loopStart = loopStart;
        s.loopEnd = loopEnd;
        w.samples = {s};
        w.zones = {{0, {{54, 1}}}};
        w.write(path("t.sf3"));
        return path("t.sf3");
    }
};

TEST_F(Sf3Test, VorbisSamplesDecodeWithTheirLoopsRelativeToTheSample) {
    const std::vector<float> tone = sine(441.0, 1.0);
    const std::string file = write(oggVorbis(tone), 4400, 8800);
    const InstrumentData d = Sf2Loader::read(file, 0, 0, [](const std::string &) {});
    ASSERT_EQ(d.zones.size(), 1u);
    const std::vector<float> &decoded = d.samples[0].sound.frames();
    ASSERT_EQ(decoded.size(), tone.size());
    std::vector<float> error(tone.size());
    for (size_t i = 0; i < tone.size(); ++i) error[i] = decoded[i] - tone[i];
    EXPECT_LT(rms(error), 0.02 * rms(tone));
    EXPECT_EQ(d.zones[0].loopMode, LoopMode::CONTINUOUS);
    EXPECT_EQ(d.zones[0].loopStart, 4400u);
    EXPECT_EQ(d.zones[0].loopEnd, 8800u);
    EXPECT_EQ(d.zones[0].end, 44100u);

    // Played past the sample's end, the loop sounds on at its pitch.
    loadSf2(file, 0, 0);
    start(60);
    const std::vector<float> out = channel(render(1.5), 0);
    EXPECT_NEAR(peakHz(slice(out, 1.1, 1.5), 300, 600, 16384), 441.0, 1.0);
    EXPECT_NEAR(rms(slice(out, 1.1, 1.5)), rms(slice(out, 0.1, 0.5)), 0.05 * rms(slice(out, 0.1, 0.5)));
}

TEST_F(Sf3Test, StreamsThatAreNotMonoVorbisAreRefusedSayingWhat) {
    const std::string vorbis = oggVorbis(sine(441.0, 0.2));
    std::vector<float> stereo(2 * 8820, 0.25f);
    std::string opus = vorbis.substr(0, 27 + static_cast<uint8_t>(vorbis[26]));
    opus += "OpusHead" + std::string(40, '\1');
    const struct {
        const char *what;
        std::string stream;
        std::string message;
    } cases[] = {
        {"garbage", std::string(200, 'x'), "is not an Ogg Vorbis stream"},
        {"FLAC", "fLaC" + std::string(100, '\0'), "is compressed as FLAC; only Ogg Vorbis is supported"},
        {"Opus", opus, "is compressed as Opus; only Ogg Vorbis is supported"},
        {"stereo", oggVorbis(stereo, 2), "is a stream of 2 channels, not one"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = write(c.stream, 0, 0);
        try {
            Sf2Loader::read(file, 0, 0, [](const std::string &) {});
            ADD_FAILURE() << "read";
        } catch (const FormatError &e) {
            EXPECT_EQ(std::string(e.what()), "sf2: cannot read " + file + ": sample 'vorbis' " + c.message);
        }
    }
    // A stream that runs past the sample data.
    std::string bytes = readBytes(write(vorbis, 0, 0));
    const size_t shdr = bytes.rfind("shdr") + 8;  // the last chunk
    std::string end;
    Sf2Writer::put32(end, static_cast<uint32_t>(vorbis.size() + 1000));
    bytes.replace(shdr + 24, 4, end);
    writeFile(path("long.sf3"), bytes);
    EXPECT_THROW(
        {
            try {
                Sf2Loader::read(path("long.sf3"), 0, 0, [](const std::string &) {});
            } catch (const FormatError &e) {
                EXPECT_EQ(std::string(e.what()),
                          "sf2: cannot read " + path("long.sf3") + ": sample 'vorbis' lies outside the sample data");
                throw;
            }
        },
        FormatError);
}

// The sample data is read when a preset plays it, not when the font is
// opened: a font cut short in between fails that load with a message (PCM
// and compressed alike). Listing the font reads only the first and last
// pages of each stream, however far from its end the last one lies.
TEST_F(Sf3Test, SampleDataIsReadOnDemandAndAFontCutShortSinceItOpenedFailsTheLoad) {
    const std::vector<float> tone = sine(441.0, 1.0);
    const std::string vorbis = oggVorbis(tone);
    Sf2Writer pcm;
    Sf2Writer::Sample s;
    s.name = "pcm";
    s.data = pcm16(tone);
    pcm.samples = {s};
    pcm.zones = {{0, {}}};
    pcm.write(path("cut.sf2"));
    const struct {
        const char *what;
        std::string file;
    } cases[] = {{"PCM", path("cut.sf2")}, {"Vorbis", write(vorbis, 0, 0)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sf2Loader::Font font(c.file, [](const std::string &) {});
        ASSERT_EQ(::truncate(c.file.c_str(), 2000), 0);
        try {
            loaded = font.load(*host, 0, 0);
            ADD_FAILURE() << "loaded";
        } catch (const FormatError &e) {
            EXPECT_EQ(std::string(e.what()), "sf2: cannot read " + c.file + ": the sample data is cut short or cannot be read");
        }
    }

    EXPECT_EQ(Sf2Loader::presets(write(vorbis + std::string(200000, '\0'), 0, 0)).size(), 1u);
}

// MuseScore's own font, as Debian ships it: listed, and a piano note plays
// at its pitch.
TEST_F(Sf3Test, MuseScoreGeneralLitePlays) {
    struct stat st;
    if (stat(MUSESCORE_LITE, &st) != 0) GTEST_SKIP() << MUSESCORE_LITE << " is not installed";
    const std::vector<velmora::formats::Sf2Preset> presets = Sf2Loader::presets(MUSESCORE_LITE);
    EXPECT_GT(presets.size(), 128u);
    loadSf2(MUSESCORE_LITE, 0, 0);
    start(60, 100);
    const std::vector<float> out = channel(render(0.6), 0);
    EXPECT_GT(rms(slice(out, 0.05, 0.5)), 1e-3);
    EXPECT_NEAR(cents(peakHz(slice(out, 0.05, 0.5), 200, 330), keyHz(60)), 0.0, 10.0);
}

}  // namespace
