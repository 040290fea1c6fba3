// Instrument, song and sound files made to hurt the readers: paths to
// devices and FIFOs, #defines and #includes that multiply, text that is
// not an instrument at all, and instruments large enough that any cost per
// zone that grows with the number of zones would never finish.
#include <sys/stat.h>

#include "FormatsTestSupport.h"
#include "formats/MidiFile.h"

namespace {

using velmora::formats::FormatError;
using velmora::formats::InstrumentData;
using velmora::formats::Sf2Loader;
using velmora::formats::SfzLoader;

class HostileFilesTest : public FormatsTest {
protected:
    void SetUp() override {
        FormatsTest::SetUp();
        writeWav(path("a.wav"), sine(441.0, 0.05));
        ::unlink(path("fifo").c_str());
        ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    }

    // The message of what the call throws, or "no error".
    static std::string failure(const std::function<void()> &call) {
        try {
            call();
        } catch (const std::exception &e) {
            return e.what();
        }
        return "no error";
    }

    std::string parseFails(const std::string &text) {
        return failure([&] { SfzLoader::parseText(text, path("t.sfz"), [](const std::string &) {}); });
    }

    std::string at(int line) const { return " (" + path("t.sfz") + ":" + std::to_string(line) + ")"; }
};

// None of these may block, read without end or fail with a bare bad_alloc:
// each reader refuses them by name before reading.
TEST_F(HostileFilesTest, PathsThatAreNotRegularFilesAreRefusedByEveryReader) {
    velmora::formats::SfzLoader::Options sfz;
    sfz.readSound = velmora::InstrumentLoader::soundReader();
    sfz.warn = [](const std::string &) {};
    writeFile(path("sample_fifo.sfz"), "<region> sample=a.wav key=60\n<region> sample=fifo key=61\n");
    const struct {
        const char *what;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"sfz file", [&] { SfzLoader::parse("/dev/zero"); }, "sfz: cannot open /dev/zero: not a regular file"},
        {"sfz include of a device", [&] { SfzLoader::parseText("\n#include \"/dev/zero\"\n", path("t.sfz")); },
         "sfz: cannot open /dev/zero: not a regular file" + at(2)},
        {"sfz include of a FIFO", [&] { SfzLoader::parseText("#include \"fifo\"\n", path("t.sfz")); },
         "sfz: cannot open " + path("fifo") + ": not a regular file" + at(1)},
        {"sfz include of a folder", [&] { SfzLoader::parseText("#include \"/\"\n", path("t.sfz")); },
         "sfz: cannot open /: not a regular file" + at(1)},
        {"sfz include of /dev/null", [&] { SfzLoader::parseText("#include \"/dev/null\"\n", path("t.sfz")); },
         "sfz: cannot open /dev/null: not a regular file" + at(1)},
        {"sfz sample", [&] { loaded = SfzLoader::load(*host, path("sample_fifo.sfz"), sfz); },
         "sfz: cannot read sample 'fifo' (" + path("sample_fifo.sfz") + ":2): sound file: cannot read '" + path("fifo") +
             "': not a regular file"},
        {"sf2 device", [&] { Sf2Loader::presets("/dev/zero"); }, "sf2: cannot read /dev/zero: not a regular file"},
        {"sf2 FIFO", [&] { Sf2Loader::read(path("fifo"), 0, 0); }, "sf2: cannot read " + path("fifo") + ": not a regular file"},
        {"midi device", [&] { velmora::MidiFile::read("/dev/zero"); }, "/dev/zero: cannot open (not a regular file)"},
        {"midi FIFO", [&] { velmora::MidiFile::read(path("fifo")); }, path("fifo") + ": cannot open (not a regular file)"},
        {"sound FIFO", [&] { velmora::SoundFile::read("test", path("fifo"), 1000); },
         "test: cannot read '" + path("fifo") + "': not a regular file"},
        {"sound folder", [&] { velmora::SoundFile::read("test", dir, 1000); },
         "test: cannot read '" + dir + "': not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure(c.call), c.message);
    }
    EXPECT_EQ(host->liveObjectCount(), 0u);
}

// Files larger than their reader takes are refused by their size, before
// anything is read (the files are sparse: they take no disk space).
TEST_F(HostileFilesTest, OversizedFilesAreRefusedUnread) {
    auto sparse = [&](const std::string &name, off_t size) {
        const std::string p = path(name);
        writeFile(p, "");
        EXPECT_EQ(::truncate(p.c_str(), size), 0);
        return p;
    };
    const std::string sfz = sparse("huge.sfz", (64 << 20) + 1), sf2 = sparse("huge.sf2", (off_t(1) << 32) + 9),
                      mid = sparse("huge.mid", (32 << 20) + 1);
    const struct {
        const char *what;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"sfz", [&] { SfzLoader::parse(sfz); }, "sfz: cannot open " + sfz + ": the instrument's text passes 64 MiB"},
        {"sf2", [&] { Sf2Loader::presets(sf2); }, "sf2: cannot read " + sf2 + ": larger than a SoundFont can be"},
        {"midi", [&] { velmora::MidiFile::read(mid); }, mid + ": cannot read (larger than 32 MiB)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure(c.call), c.message);
    }
    for (const std::string &p : {sfz, sf2, mid}) ::unlink(p.c_str());
}

// Each bound fails at the line that passes it, naming the file.
TEST_F(HostileFilesTest, DefinesAndIncludesThatMultiplyFailAtTheirLine) {
    // Twelve levels of ten, $La the outermost (names of one length apply in
    // name order): 10^13 bytes if expanded.
    auto level = [](int l) { return "$L" + std::string(1, static_cast<char>('a' + l)); };
    std::string chain = "#define " + level(12) + " xxxxxxxxxx\n";
    for (int l = 11; l >= 0; --l) {
        chain += "#define " + level(l) + " ";
        for (int k = 0; k < 10; ++k) chain += level(l + 1);
        chain += "\n";
    }
    chain += "<region> sample=" + level(0) + ".wav\n";
    // Within the limit for one value (10^4 bytes), but not two thousand times.
    std::string wide = "#define $A $B$B$B$B$B$B$B$B$B$B\n#define $B $C$C$C$C$C$C$C$C$C$C\n"
                       "#define $C $D$D$D$D$D$D$D$D$D$D\n#define $D dddddddddd\n";
    for (int i = 0; i < 2000; ++i) wide += "<region> sample=$A\n";
    // Sixteen files, each including the next ten times.
    for (int f = 0; f < 16; ++f) {
        std::string text;
        for (int k = 0; k < 10; ++k) text += f < 15 ? "#include \"fan" + std::to_string(f + 1) + ".sfzh\"\n" : "\n";
        writeFile(path("fan" + std::to_string(f) + ".sfzh"), text);
    }
    // A mebibyte of comment, included seventy times.
    writeFile(path("big.sfzh"), "// " + std::string(1 << 20, 'x') + "\n");
    std::string big;
    for (int i = 0; i < 70; ++i) big += "#include \"big.sfzh\"\n";
    writeFile(path("self.sfzh"), "#include \"self.sfzh\"\n");

    const struct {
        const char *what;
        std::string text, message;
    } cases[] = {
        {"chain", chain, "sfz: #define substitutions make a value longer than 64 KiB" + at(14)},
        // Each value's passes make 20 + 200 + 2000 + 10000 bytes; the 1373rd passes 16 MiB.
        {"wide", wide, "sfz: #define substitutions pass 16 MiB in all" + at(4 + 1373)},
        {"fan-out", "#include \"fan0.sfzh\"\n",
         "sfz: more than 10000 includes (" + path("fan13.sfzh") + ":10)"},
        {"text", big, "sfz: cannot open " + path("big.sfzh") + ": the instrument's text passes 64 MiB" + at(64)},
        {"depth", "#include \"self.sfzh\"", "sfz: includes nest deeper than 16 (" + path("self.sfzh") + ":1)"},
        {"long name", "#define $" + std::string(64, 'N') + " 1", "sfz: #define name longer than 64 characters" + at(1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parseFails(c.text), c.message);
    }
}

// Substitution keeps its rules: longest names first, and what a longer
// name brings in is open to the shorter names after it, not the reverse.
TEST_F(HostileFilesTest, DefinesSubstituteLongestNameFirst) {
    const struct {
        const char *text, *sample;
    } cases[] = {
        {"#define $A a\n#define $AB b\n<region> sample=$AB$A$ABA", "babA"},
        {"#define $LONG $S/x\n#define $S s\n<region> sample=$LONG", "s/x"},
        {"#define $S $LONG\n#define $LONG l\n<region> sample=$S", "$LONG"},
        {"#define $X $\n#define $Y Y\n<region> sample=$XY", "Y"},
        {"#define $Q 1\n#define $Q 2\n<region> sample=$Q$Q$R", "22$R"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const InstrumentData d = SfzLoader::parseText(c.text, path("t.sfz"));
        ASSERT_EQ(d.samples.size(), 1u);
        EXPECT_EQ(d.samples[0].name, path(c.sample));
    }
}

// An #include of any file the process can read must not show it: errors
// give the file and line only.
TEST_F(HostileFilesTest, ErrorsNameTheLineNeverTheText) {
    writeFile(path("shadow"), "root:$6$s3cr3t$h4sh:19000:0:99999:7:::\n");
    writeFile(path("token"), "#s3cr3t-token\n");
    writeFile(path("keys"), "\n\ns3cr3t\n");
    writeFile(path("ini"), "key=s3cr3t\n");
    const struct {
        const char *include;
        std::string message;
    } cases[] = {
        {"shadow", "sfz: expected an opcode (" + path("shadow") + ":1)"},
        {"token", "sfz: unknown directive (" + path("token") + ":1)"},
        {"keys", "sfz: expected an opcode (" + path("keys") + ":3)"},
        {"ini", "sfz: 'key' needs a note (" + path("ini") + ":1)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.include);
        EXPECT_EQ(parseFails(std::string("<region> sample=a.wav\n#include \"") + c.include + "\"\n"), c.message);
    }
    // Nor do the warnings, for what does not look like a header.
    writeFile(path("mail"), "<s3cr3t@example.com>\n<effect>\n");
    std::vector<std::string> warnings;
    SfzLoader::parseText("#include \"mail\"\n", path("t.sfz"), [&](const std::string &l) { warnings.push_back(l); });
    EXPECT_EQ(warnings, (std::vector<std::string>{"sfz: header not supported, ignored (" + path("mail") + ":1)",
                                                  "sfz: header '<effect>' not supported, ignored (" + path("mail") + ":2)"}));
}

// 10^5 regions, every one choking the next: the groups join into one.
TEST_F(HostileFilesTest, AHundredThousandRegionsInOneChokeChainParse) {
    constexpr int N = 100000;
    std::string text;
    text.reserve(64 * N);
    for (int i = 1; i <= N; ++i)
        text += "<region> sample=a.wav key=" + std::to_string(i % 128) + " group=" + std::to_string(i) +
                " off_by=" + std::to_string(i + 1) + "\n";
    const InstrumentData d = SfzLoader::parseText(text, path("t.sfz"));
    ASSERT_EQ(d.zones.size(), static_cast<size_t>(N));
    EXPECT_EQ(d.samples.size(), 1u);
    for (const auto &z : d.zones) ASSERT_EQ(z.mutexGroup, N + 1);
}

// Text shaped so that any cost per region or per character that grows with
// the text would never finish: a <global> of many opcodes the engine has no
// place for (reported once, then free), 20 MB of headers on one line, and a run
// of a million blanks inside a value.
TEST_F(HostileFilesTest, LargeLevelsLongLinesAndLongBlanksParse) {
    std::string level = "<global>";
    for (int i = 0; i < 20000; ++i) level += " op" + std::to_string(i) + "=1";
    level += "\n";
    for (int i = 0; i < 50000; ++i) level += "<region> sample=a.wav\n";
    std::string oneLine;
    for (int i = 0; i < 20000; ++i) oneLine += "<region>sample=" + std::string(1000, 'a') + " ";
    const std::string blanks = "<region> sample=a.wav" + std::string(1000000, ' ') + "x key=60\n";
    const struct {
        const char *what;
        std::string text;
        size_t zones, warnings;
    } cases[] = {
        {"level", level, 50000, 20000},
        {"one line", oneLine, 20000, 0},
        {"blanks", blanks, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> warnings;
        const InstrumentData d =
            SfzLoader::parseText(c.text, path("t.sfz"), [&](const std::string &l) { warnings.push_back(l); });
        EXPECT_EQ(d.zones.size(), c.zones);
        EXPECT_EQ(warnings.size(), c.warnings);
    }
}

// A preset zone repeated over an instrument of 16384 zones, left and right
// halves in turn panned hard apart: every pair becomes one stereo zone. One
// repeat more asks for more zones than a preset may have.
TEST_F(HostileFilesTest, LargeStereoPresetsPairAndHaveALimit) {
    Sf2Writer w;
    Sf2Writer::Sample left;
    left.name = "left";
    left.data.assign(64, 1000);
    left.type = 4;
    left.link = 1;
    Sf2Writer::Sample right = left;
    right.name = "right";
    right.type = 2;
    right.link = 0;
    w.samples = {left, right};
    for (int i = 0; i < 16384; ++i) w.zones.push_back({i % 2, {{17, static_cast<int16_t>(i % 2 != 0 ? 500 : -500)}}});
    w.presetZoneCopies = 4;
    w.write(path("wide.sf2"));
    const InstrumentData d = Sf2Loader::read(path("wide.sf2"), 0, 0, [](const std::string &) {});
    ASSERT_EQ(d.zones.size(), 32768u);
    ASSERT_EQ(d.samples.size(), 1u);
    EXPECT_EQ(d.samples[0].sound.channels, 2);

    w.presetZoneCopies = 5;
    w.write(path("wider.sf2"));
    EXPECT_EQ(failure([&] { Sf2Loader::read(path("wider.sf2"), 0, 0, [](const std::string &) {}); }),
              "sf2: cannot read " + path("wider.sf2") + ": preset 'preset' has more than 65536 zones");

    // Preset zones on key 0 over instrument zones on key 1: nothing plays,
    // but each pair is still looked at. 2^20 pairs at most.
    w.zones.resize(32000);  // two generators each, within the 16-bit indices
    for (auto &z : w.zones) z.gens = {{43, 0x0101}};
    w.presetGens = {{43, 0x0000}};
    w.presetZoneCopies = 33;
    w.write(path("apart.sf2"));
    EXPECT_EQ(failure([&] { Sf2Loader::read(path("apart.sf2"), 0, 0, [](const std::string &) {}); }),
              "sf2: cannot read " + path("apart.sf2") + ": preset 'preset' lays more than 1048576 instrument zones "
              "under its zones");
}

// A damaged chunk's id is shown as text only when it is text.
TEST_F(HostileFilesTest, DamagedChunkIdsShowAsTextOrHex) {
    auto font = [](const std::string &id) {
        std::string body = "sfbk" + id + std::string("\xff\xff\x00\x00", 4) + "short";
        return "RIFF" + std::string("\x00\x01\x00\x00", 4) + body;
    };
    const struct {
        std::string id, shown;
    } cases[] = {
        {"pdta", "'pdta'"},
        {std::string("\x00\xff\x1b[", 4), "0x00ff1b5b"},
    };
    for (const auto &c : cases) {
        writeFile(path("damaged.sf2"), font(c.id));
        EXPECT_EQ(failure([&] { Sf2Loader::presets(path("damaged.sf2")); }),
                  "sf2: cannot read " + path("damaged.sf2") + ": chunk " + c.shown + " runs past its end");
    }
}

}  // namespace
