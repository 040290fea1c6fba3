/*
 * Turns a command line into one pass that plays a MIDI file through instruments and writes a
 * stereo sound file. The arguments become a set of options, or nothing when help was asked for,
 * and only a complete set goes on to rendering. There the song is read and its length checked
 * first, then the instruments are loaded and assigned to the synth, and only then is the writer
 * opened. From that point one frame counter drives synth and writer together: sound is rendered up
 * to an event, the event is handled, and so on until the tail has rung out.
 */
#include "RenderCommand.h"

#include <algorithm>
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
// Also given to the synth as its maxFrames, so no single render call here may ask for more.
const uint32_t BLOCK_FRAMES = 1024;
// Songs longer than this are refused unless --max-length allows them.
const double DEFAULT_MAX_LENGTH = 24 * 3600.0;
// This is 3.6e9 seconds. At the highest accepted rate, 384000 Hz, it makes about 1.4e15 frames,
// which a double still holds exactly.
const double LONGEST_MAX_LENGTH = 1e6 * 3600.0;

void printUsage(std::FILE *out) {
    std::fputs("usage: velmora render SONG.mid --instrument INST [--instrument CH=INST ...] -o OUT.wav\n"
               "                      [--rate 48000] [--format float|pcm16|pcm24] [--max-length 24:00:00]\n"
               "                      [--quiet] [--module PATH]\n"
               "INST is an .sf2, .sfz or .lua instrument; CH=INST plays channel CH (1..16) on it.\n"
               "A song longer than --max-length (H:MM:SS, M:SS or seconds; default 24:00:00) is\n"
               "refused before anything is written. WAV files past 4 GiB are written as RF64.\n",
               out);
}

// Seconds as H:MM:SS, with hundredths when there are any.
std::string clock(double seconds) {
    // Hundredths are cut, not rounded: 59.999 shows as 0:00:59.99 and never as a sixtieth second.
    // 3661.25 shows as 1:01:01.25.
    const double whole = std::floor(seconds);
    const auto s = static_cast<unsigned long long>(whole);
    char text[64];
    int n = std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    const auto hundredths = static_cast<int>(std::floor((seconds - whole) * 100.0));
    if (seconds != whole && n > 0) std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%02d", hundredths);
    return text;
}

// "5400", "90.5", "1:30", "1:30:00" or "1:30:00.5"; false for anything else.
bool parseLength(const std::string &text, double &seconds) {
    // Fields run from the largest unit down, so each further field multiplies the total so far by
    // 60: 1:30:00.5 goes 1, 90, 5400.5, while 1:30 ends at 90.
    double total = 0;
    size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        const size_t colon = text.find(':', at);
        const bool last = colon == std::string::npos;
        const std::string part = text.substr(at, last ? std::string::npos : colon - at);
        if (part.empty() || part.find_first_not_of("0123456789.") != std::string::npos) return false;
        if (!last && part.find('.') != std::string::npos) return false;
        char *end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        // The character test lets 1.2.3 and a lone dot through; strtod stops early on both.
        if (*end != '\0') return false;
        // Minutes and seconds after a colon stay below 60.
        if (field > 0 && v >= 60.0) return false;
        total = total * 60.0 + v;
        if (last) {
            seconds = total;
            // A very long run of digits overflows to infinity and is refused here.
            return std::isfinite(total);
        }
        at = colon + 1;
    }
    // Three fields were read and the third still ended in a colon.
    return false;
}

struct Options {
    std::string song;
    std::vector<std::string> instruments;
    std::string output;
    int rate = 48000;
    SoundFile::Encoding encoding = SoundFile::Encoding::DEFAULT;
    double maxLength = DEFAULT_MAX_LENGTH;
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
            // The end tests refuse an empty value and trailing text such as 48k. A number too big
            // for long comes back as the largest or smallest long, so the range test catches it.
            if (end == v.c_str() || *end != '\0' || rate < 8000 || rate > 384000)
                throw CommandError("--rate " + v + ": a sample rate of 8000..384000 Hz expected", CommandSession::EXIT_USAGE);
            o.rate = static_cast<int>(rate);
        } else if (a == "--format") {
            const std::string &v = value();
            if (!SoundFile::parseEncoding(v, o.encoding))
                throw CommandError("--format " + v + ": float, pcm16 or pcm24 expected", CommandSession::EXIT_USAGE);
        } else if (a == "--max-length") {
            const std::string &v = value();
            if (!parseLength(v, o.maxLength) || !(o.maxLength > 0) || o.maxLength > LONGEST_MAX_LENGTH)
                throw CommandError("--max-length " + v + ": a length of H:MM:SS, M:SS or seconds (more than 0, at most " +
                                       clock(LONGEST_MAX_LENGTH) + ") expected",
                                   CommandSession::EXIT_USAGE);
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return std::nullopt;
        } else if (a.size() > 1 && a[0] == '-') {
            throw CommandError("unknown option " + a, CommandSession::EXIT_USAGE);
        } else if (o.song.empty()) {
            // A lone dash also lands here, being too short to count as an option.
            o.song = a;
        } else {
            throw CommandError("more than one MIDI file given (" + o.song + ", " + a + ")", CommandSession::EXIT_USAGE);
        }
    }
    // Checked after the loop, so the options may come in any order and --help works without them.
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
    // A few bytes of MIDI can ask for years of sound.
    if (!(song.duration <= o.maxLength))
        throw CommandError(o.song + ": the song lasts " + clock(song.duration) + ", longer than the limit of " +
                               clock(o.maxLength) + " (--max-length)",
                           CommandSession::EXIT_FAILED);
    // Created after the length check, so a song that is refused never costs the loading of its
    // instruments.
    CommandSession session(o.module);
    session.setQuiet(o.quiet);
    session.loadInstruments(o.instruments, &song);

    MidiSynth::Options so;
    so.sampleRate = o.rate;
    so.maxFrames = BLOCK_FRAMES;
    // Declared after session and so destroyed before it; the synth works on the session's host.
    MidiSynth synth(session.host(), so);
    session.assignTo(synth);

    const double rate = o.rate;
    const uint64_t songFrames = static_cast<uint64_t>(std::llround(song.duration * rate));
    const uint64_t tailFrames = static_cast<uint64_t>(MAX_TAIL_SECONDS * rate);
    uint64_t lastEvent = 0;
    // An event may lie past the song's stated duration, so the furthest one is found for the frame
    // limit below.
    for (const MidiEvent &e : song.events) lastEvent = std::max(lastEvent, static_cast<uint64_t>(std::llround(e.time * rate)));
    SoundWriter::Options wo;
    wo.sampleRate = o.rate;
    wo.channels = 2;
    wo.encoding = o.encoding;
    wo.totalFrames = songFrames;
    // An upper bound that includes the whole tail, while totalFrames counts the song alone. For 10
    // seconds at 48000 Hz, with no later event, that is 480000 + 1440000 = 1920000 frames against
    // 480000.
    wo.maxFrames = std::max(songFrames, lastEvent) + tailFrames;
    wo.progress = o.quiet ? nullptr : SoundWriter::ifTerminal(stderr);
    wo.summary = o.quiet ? nullptr : stdout;
    // Its messages are ours: no name of their own before them.
    SoundWriter writer;
    writer.open("", o.output, wo);
    try {
        uint64_t frame = 0;
        // Advances frame to end in blocks: from 0 to 2500 it writes 1024, 1024 and 452 frames.
        // When end is not ahead of frame it does nothing, so events that share a frame are handled
        // with no sound between them.
        auto renderTo = [&](uint64_t end) {
            while (frame < end) {
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(end - frame, BLOCK_FRAMES));
                writer.write(synth.render(n), n);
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
        // Notes the song never ended would otherwise hold their voices until the tail limit. The
        // loop below looks at the voices once per block, so the file may run on for up to a block
        // after the last one ends.
        synth.releaseAll();
        const uint64_t last = frame + tailFrames;
        while (frame < last && synth.activeVoices() > 0) renderTo(std::min(last, frame + BLOCK_FRAMES));
        // Inside the try, so that a failure while closing discards the output too.
        writer.close();
    } catch (...) {
        writer.discard();
        throw;
    }
    return EXIT_SUCCESS;
}

}  // namespace

// Parsing happens inside the guarded call, so usage errors and rendering errors take the same way
// out. An empty result means the help was shown, which counts as success.
int RenderCommand::run(const std::vector<std::string> &args, const std::string &defaultModulePath) {
    return CommandSession::guard("velmora render", printUsage, [&] {
        const std::optional<Options> o = parse(args, defaultModulePath);
        return o ? render(*o) : EXIT_SUCCESS;
    });
}

}  // namespace velmora
