/*
 * Renders a MIDI song offline into a sound file. parse turns the arguments into Options; render
 * reads the song, checks its length, loads the instruments and then alternates between rendering
 * up to an event's frame and handing that event to the synth. One frame counter, advanced only by
 * renderTo, puts events, song end and tail on the same timeline. After the last event the voices
 * are released, and rendering goes on until they and the effects fall silent or the tail limit is
 * reached. An exception while rendering discards the output and goes on to the guard in run.
 */
#include "RenderCommand.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "CommandOptions.h"
#include "CommandSession.h"
#include "soundio/SoundFile.h"
#include "soundio/SoundWriter.h"
#include "synth/MidiSynth.h"

namespace velmora {

namespace {

// Notes still ringing this long after the end of the song are cut.
const double MAX_TAIL_SECONDS = 30.0;
// The most frames asked of the synth in one call; render also passes it as maxFrames, so the two
// must stay equal.
const uint32_t BLOCK_FRAMES = 1024;
// Songs longer than this are refused unless --max-length allows them.
const double DEFAULT_MAX_LENGTH = 24 * 3600.0;
const double LONGEST_MAX_LENGTH = 1e6 * 3600.0;

void printUsage(std::FILE *out) {
    std::fputs("usage: velmora render SONG.mid --instrument INST [--instrument CH=INST ...] -o OUT.wav [options]\n"
               "INST is an .sf2, .sf3, .sfz or .lua instrument; CH=INST plays channel CH (1..16) on it.\n"
               "  -o, --output OUT         the sound file; '-' writes to standard output\n"
               "  -T, --type TYPE          wav, flac, ogg or aiff (default: from OUT's extension;\n"
               "                           wav for standard output)\n"
               "  -O, --sample-format FMT  float, s16, s24 or s32 (default: float, s24 for FLAC);\n"
               "                           s16 and s24 are TPDF-dithered unless --no-dither\n"
               "      --format FMT         the same, with the names float, pcm16, pcm24\n"
               "  -r, --rate HZ            sample rate, 8000..384000 (default 48000)\n"
               "  -g, --gain G             output gain, 0..10 (default 1, the usual level)\n"
               "      --polyphony N        voices per channel, 1..256 (default 32)\n"
               "      --program CH=BANK:PROG  fixes channel CH's preset: the song's program changes\n"
               "                           and bank selects on CH are ignored (drums: 10=128:PROG)\n",
               out);
    std::fputs(CommandOptions::Synth::EFFECTS_USAGE, out);
    std::fputs(
               "      --no-dither          rounds integer samples without dither\n"
               "      --max-length LEN     the longest song rendered (H:MM:SS, M:SS or seconds;\n"
               "                           default 24:00:00); a longer one is refused before\n"
               "                           anything is written\n"
               "  -q, --quiet              no warnings, no progress line, no summary\n"
               "      --module PATH        the module to load\n"
               "WAV files past 4 GiB are written as RF64. Through a pipe only FLAC and Ogg stream;\n"
               "WAV and AIFF need standard output to be a file.\n",
               out);
}

// Seconds as H:MM:SS, with hundredths when there are any.
std::string clock(double seconds) {
    // 90.5 gives whole = 90 and the text "0:01:30", to which ".50" is added. Hundredths are cut,
    // not rounded, so 59.999 shows as 0:00:59.99 and never as 60 seconds.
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
    // Reads up to three fields from the left, multiplying the total by 60 before adding each:
    // "1:30:00.5" goes 1, 90, 5400.5.
    double total = 0;
    size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        const size_t colon = text.find(':', at);
        const bool last = colon == std::string::npos;
        const std::string part = text.substr(at, last ? std::string::npos : colon - at);
        // Checked before strtod, which would otherwise accept signs, blanks, exponents, hex, "inf"
        // and "nan".
        if (part.empty() || part.find_first_not_of("0123456789.") != std::string::npos) return false;
        // Only the last field may have a fraction, so "1.5:00" is refused.
        if (!last && part.find('.') != std::string::npos) return false;
        char *end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        // Catches what passes the character check but is no number, such as "1.2.3" or a lone ".".
        if (*end != '\0') return false;
        // Minutes and seconds after a colon stay below 60.
        if (field > 0 && v >= 60.0) return false;
        // The first field has no upper limit: "90:00" is 5400 seconds, the same as "1:30:00".
        total = total * 60.0 + v;
        if (last) {
            seconds = total;
            // Enough digits overflow to infinity, which is refused here.
            return std::isfinite(total);
        }
        at = colon + 1;
    }
    // Reached when a colon follows the third field, as in "1:2:3:4".
    return false;
}

struct Options {
    std::string song;
    std::vector<std::string> instruments;
    std::string output;
    std::string type;
    int rate = 48000;
    SoundFile::Encoding encoding = SoundFile::Encoding::DEFAULT;
    bool dither = true;
    CommandOptions::Synth synth;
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
        std::string v;
        // The branch is empty because the shared options are stored by the calls themselves; both
        // move i past a value they take.
        if (CommandOptions::common(args, i, o.instruments, o.module) || o.synth.take(args, i)) {
        } else if (CommandOptions::value(args, i, "-o", "--output", v)) {
            o.output = v;
        } else if (CommandOptions::value(args, i, "-r", "--rate", v)) {
            o.rate = CommandOptions::integer("--rate", v, 8000, 384000, "a sample rate of 8000..384000 Hz");
        } else if (CommandOptions::value(args, i, "-T", "--type", v)) {
            if (v != "wav" && v != "flac" && v != "ogg" && v != "aiff")
                throw CommandError("--type " + v + ": wav, flac, ogg or aiff expected", EXIT_USAGE);
            o.type = v;
        } else if (CommandOptions::value(args, i, "-O", "--sample-format", v)) {
            // --sample-format and --format set the same field, so the later one on the command
            // line counts.
            if (!SoundFile::parseSampleFormat(v, o.encoding))
                throw CommandError("--sample-format " + v + ": float, s16, s24 or s32 expected",
                                   EXIT_USAGE);
        } else if (CommandOptions::value(args, i, nullptr, "--format", v)) {
            if (!SoundFile::parseEncoding(v, o.encoding))
                throw CommandError("--format " + v + ": float, pcm16 or pcm24 expected", EXIT_USAGE);
        } else if (a == "--no-dither") {
            o.dither = false;
        } else if (CommandOptions::value(args, i, nullptr, "--max-length", v)) {
            // parseLength accepts 0, so the range is checked here: "0" and anything above
            // LONGEST_MAX_LENGTH are refused.
            if (!parseLength(v, o.maxLength) || !(o.maxLength > 0) || o.maxLength > LONGEST_MAX_LENGTH)
                throw CommandError("--max-length " + v + ": a length of H:MM:SS, M:SS or seconds (more than 0, at most " +
                                       clock(LONGEST_MAX_LENGTH) + ") expected",
                                   EXIT_USAGE);
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return std::nullopt;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not match and falls through to be taken as the song's name.
            throw CommandError("unknown option " + a, EXIT_USAGE);
        } else if (o.song.empty()) {
            o.song = a;
        } else {
            throw CommandError("more than one MIDI file given (" + o.song + ", " + a + ")", EXIT_USAGE);
        }
    }
    if (o.song.empty()) throw CommandError("no MIDI file given", EXIT_USAGE);
    if (o.instruments.empty()) throw CommandError("no --instrument given", EXIT_USAGE);
    if (o.output.empty()) throw CommandError("no output file given (-o OUT.wav)", EXIT_USAGE);
    // Standard output has no extension to tell the type by.
    if (o.output == "-" && o.type.empty()) o.type = "wav";
    return o;
}

// The song is read and its length checked before the module is loaded or the output opened, so a
// refused song costs little and leaves no file touched.
int render(const Options &o) {
    MidiFile song;
    try {
        song = MidiFile::read(o.song);
    } catch (const MidiFileError &e) {
        throw CommandError(e.what(), EXIT_FAILED);
    }
    // A few bytes of MIDI can ask for years of sound.
    if (!(song.duration <= o.maxLength))
        throw CommandError(o.song + ": the song lasts " + clock(song.duration) + ", longer than the limit of " +
                               clock(o.maxLength) + " (--max-length)",
                           EXIT_FAILED);
    // Done before loading, because loadInstruments picks the SoundFont presets by what the song
    // asks for, and that must be the fixed ones.
    o.synth.fixPresets(song);
    CommandSession session(o.module);
    session.setQuiet(o.quiet);
    session.loadInstruments(o.instruments, &song);

    MidiSynth::Options so;
    o.synth.applyTo(so);
    so.sampleRate = o.rate;
    so.maxFrames = BLOCK_FRAMES;
    MidiSynth synth(session.host(), so);
    session.assignTo(synth);

    const double rate = o.rate;
    // Rounded in the same way as the event times below, so an event at the very end of the song
    // falls on this frame.
    const uint64_t songFrames = static_cast<uint64_t>(std::llround(song.duration * rate));
    const uint64_t tailFrames = static_cast<uint64_t>(MAX_TAIL_SECONDS * rate);
    uint64_t lastEvent = 0;
    // The largest event frame, in case an event lies beyond the song's duration.
    for (const MidiEvent &e : song.events) lastEvent = std::max(lastEvent, static_cast<uint64_t>(std::llround(e.time * rate)));
    SoundWriter::Options wo;
    wo.sampleRate = o.rate;
    wo.channels = 2;
    wo.encoding = o.encoding;
    wo.type = o.type;
    wo.rounding = o.dither ? SoundWriter::Options::Rounding::TPDF : SoundWriter::Options::Rounding::NEAREST;
    wo.standardOutput = o.output == "-";
    wo.totalFrames = songFrames;
    // An upper bound, as the tail usually ends earlier: a 10 s song at 48000 Hz gives 480000 +
    // 1440000 = 1920000 frames.
    wo.maxFrames = std::max(songFrames, lastEvent) + tailFrames;
    wo.progress = o.quiet ? nullptr : SoundWriter::ifTerminal(stderr);
    // The sound may be on standard output: the summary goes beside it.
    std::FILE *summary = o.quiet ? nullptr : wo.standardOutput ? stderr : stdout;
    wo.summary = summary;
    // Its messages are ours: no name of their own before them.
    SoundWriter writer;
    writer.open("", wo.standardOutput ? "standard output" : o.output, wo);
    try {
        uint64_t frame = 0;
        // Advances the shared frame counter to end in blocks: 2500 frames are written as 1024,
        // 1024 and 452. When end is not ahead of frame nothing happens, so events on the same
        // frame are handled one after another.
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
        // Renders what is left between the last event and the end of the song.
        renderTo(songFrames);
        // Notes the song never ended would otherwise keep sounding through the whole tail limit.
        synth.releaseAll();
        // Counted from the frame actually reached, which may lie past songFrames. The loop below
        // goes one block at a time so that it can stop soon after the sound has died away.
        const uint64_t last = frame + tailFrames;
        while (frame < last && (synth.activeVoices() > 0 || synth.effectsRinging())) renderTo(std::min(last, frame + BLOCK_FRAMES));
        // Inside the try, so a failure while finishing the file discards it too.
        writer.close();
        if (summary != nullptr && writer.clipped() > 0) {
            // Rounded down, so the gain shown does keep the peak in.
            const double fits = std::floor(o.synth.gain / writer.clipPeak() * 1000.0) / 1000.0;
            std::fprintf(summary, "a gain of %g or less (-g) keeps the peak below full scale\n", fits);
            std::fflush(summary);
        }
    } catch (...) {
        // The output is discarded first, then the same exception goes on to guard, which prints it
        // and picks the exit status.
        writer.discard();
        throw;
    }
    return EXIT_SUCCESS;
}

}  // namespace

int RenderCommand::run(const std::vector<std::string> &args, const std::string &defaultModulePath) {
    return CommandSession::guard("velmora render", printUsage, [&] {
        const std::optional<Options> o = parse(args, defaultModulePath);
        // No options means --help was answered, which counts as success.
        return o ? render(*o) : EXIT_SUCCESS;
    });
}

}  // namespace velmora
