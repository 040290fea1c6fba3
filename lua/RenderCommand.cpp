#include "RenderCommand.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "CommandSession.h"
#include "MidiSynth.h"
#include "SoundFile.h"
#include "SoundWriter.h"

namespace velmora {

namespace {

// Notes still ringing this long after the end of the song are cut.
const double MAX_TAIL_SECONDS = 30.0;
const uint32_t BLOCK_FRAMES = 1024;

void printUsage(std::FILE *out) {
    std::fputs("usage: velmora render SONG.mid --instrument INST [--instrument CH=INST ...] -o OUT.wav\n"
               "                      [--rate 48000] [--format float|pcm16|pcm24] [--quiet] [--module PATH]\n"
               "INST is an .sf2, .sfz or .lua instrument; CH=INST plays channel CH (1..16) on it.\n",
               out);
}

struct Options {
    std::string song;
    std::vector<std::string> instruments;
    std::string output;
    int rate = 48000;
    SoundFile::Encoding encoding = SoundFile::Encoding::DEFAULT;
    bool quiet = false;
    std::string module;
};

// The options; none after --help, which shows the usage.
std::optional<Options> parse(const std::vector<std::string> &args, const std::string &defaultModulePath) {
    Options o;
    o.module = defaultModulePath;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&]() -> const std::string & { return CommandSession::valueAfter(args, i); };
        if (CommandSession::takeCommonOption(args, i, o.instruments, o.module)) {
        } else if (a == "-o" || a == "--output") {
            o.output = value();
        } else if (a == "--rate") {
            const std::string &v = value();
            char *end = nullptr;
            const long rate = std::strtol(v.c_str(), &end, 10);
            if (end == v.c_str() || *end != '\0' || rate < 8000 || rate > 384000)
                throw CommandError("--rate " + v + ": a sample rate of 8000..384000 Hz expected", CommandSession::EXIT_USAGE);
            o.rate = static_cast<int>(rate);
        } else if (a == "--format") {
            const std::string &v = value();
            if (!SoundFile::parseEncoding(v, o.encoding))
                throw CommandError("--format " + v + ": float, pcm16 or pcm24 expected", CommandSession::EXIT_USAGE);
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return std::nullopt;
        } else if (a.size() > 1 && a[0] == '-') {
            throw CommandError("unknown option " + a, CommandSession::EXIT_USAGE);
        } else if (o.song.empty()) {
            o.song = a;
        } else {
            throw CommandError("more than one MIDI file given (" + o.song + ", " + a + ")", CommandSession::EXIT_USAGE);
        }
    }
    if (o.song.empty()) throw CommandError("no MIDI file given", CommandSession::EXIT_USAGE);
    if (o.instruments.empty()) throw CommandError("no --instrument given", CommandSession::EXIT_USAGE);
    if (o.output.empty()) throw CommandError("no output file given (-o OUT.wav)", CommandSession::EXIT_USAGE);
    return o;
}

int render(const Options &o) {
    MidiFile song;
    try {
        song = MidiFile::read(o.song);
    } catch (const MidiFileError &e) {
        throw CommandError(e.what(), CommandSession::EXIT_FAILED);
    }
    CommandSession session(o.module);
    session.setQuiet(o.quiet);
    session.loadInstruments(o.instruments, &song);

    MidiSynth::Options so;
    so.sampleRate = o.rate;
    so.maxFrames = BLOCK_FRAMES;
    MidiSynth synth(session.host(), so);
    session.assignTo(synth);

    const double rate = o.rate;
    const uint64_t songFrames = static_cast<uint64_t>(std::llround(song.duration * rate));
    SoundWriter::Options wo;
    wo.sampleRate = o.rate;
    wo.channels = 2;
    wo.encoding = o.encoding;
    wo.totalFrames = songFrames;
    wo.progress = o.quiet ? nullptr : SoundWriter::ifTerminal(stderr);
    wo.summary = o.quiet ? nullptr : stdout;
    std::optional<SoundWriter> writer;
    writer.emplace();
    writer->open("velmora render", o.output, wo);
    try {
        uint64_t frame = 0;
        auto renderTo = [&](uint64_t end) {
            while (frame < end) {
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(end - frame, BLOCK_FRAMES));
                writer->write(synth.render(n), n);
                frame += n;
            }
        };
        // Each block ends where the next event begins, so notes start on
        // their frame.
        for (const MidiEvent &e : song.events) {
            renderTo(static_cast<uint64_t>(std::llround(e.time * rate)));
            synth.handle(e.message);
        }
        renderTo(songFrames);
        synth.releaseAll();
        const uint64_t last = frame + static_cast<uint64_t>(MAX_TAIL_SECONDS * rate);
        while (frame < last && synth.activeVoices() > 0) renderTo(std::min(last, frame + BLOCK_FRAMES));
        writer->close();
    } catch (...) {
        writer.reset();
        std::remove(o.output.c_str());
        throw;
    }
    return EXIT_SUCCESS;
}

}  // namespace

int RenderCommand::run(const std::vector<std::string> &args, const std::string &defaultModulePath) {
    return CommandSession::guard("velmora render", printUsage, [&] {
        const std::optional<Options> o = parse(args, defaultModulePath);
        return o ? render(*o) : EXIT_SUCCESS;
    });
}

}  // namespace velmora
