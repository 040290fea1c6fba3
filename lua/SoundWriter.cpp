/*
 * Streams float audio into a sound file through libsndfile, measures it on the way, and offers the
 * same writer to Lua. open() picks container and encoding, creates the file and resets the
 * counters; write() folds each block into per-channel peaks and square sums before handing it to
 * the library; close() ends the file and prints those figures. A non-null file_ is the one mark of
 * an open writer, and finish() clears it both on a normal close and after a failed write. The
 * script half keeps a SoundWriter inside a Lua userdata, checks the arguments and forwards to the
 * same methods.
 */
#include "SoundWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>

#include "ClassBinder.h"
#include "NumberConversion.h"
#include "ObjectRegistry.h"
#include "ScriptError.h"

namespace velmora {

namespace {

const int PROGRESS_WIDTH = 40;

// Lower-cased text after the last dot, so "take.WAV" gives "wav". A dot before the last slash
// belongs to a directory: "mix.v2/take" has its dot at 3 and its slash at 6, and counts as having
// no extension.
std::string extensionOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold in non-ASCII paths.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

std::string reason(SNDFILE *file) {
    const char *r = sf_strerror(file);
    return r != nullptr ? r : "unknown error";
}

const char *encodingName(SoundFile::Encoding e) {
    switch (e) {
    case SoundFile::Encoding::PCM16:
        return "pcm16";
    case SoundFile::Encoding::PCM24:
        return "pcm24";
    default:
        return "float";
    }
}

std::string channelsName(int channels) {
    if (channels == 1) return "mono";
    if (channels == 2) return "stereo";
    return std::to_string(channels) + " channels";
}

// Channel c counts from 0, but the label counts from 1: index 2 of 6 is shown as "ch 3".
std::string channelName(int channels, int c) {
    if (channels == 1) return "mono";
    if (channels == 2) return c == 0 ? "left" : "right";
    return "ch " + std::to_string(c + 1);
}

// Level relative to full scale 1.0: 1.0 gives 0 dB, 0.5 about -6.0 dB, and 0 gives minus infinity,
// which a silent channel shows in the summary.
double dB(double x) { return 20.0 * std::log10(x); }

}  // namespace

SoundWriter::~SoundWriter() {
    if (file_ != nullptr) sf_close(file_);
}

std::FILE *SoundWriter::ifTerminal(std::FILE *stream) { return isatty(fileno(stream)) ? stream : nullptr; }

// Every check, and the opening itself, comes before any member is changed, so a refused open
// leaves the writer closed with its earlier figures intact. A closed writer may be opened again;
// an open one may not, since its handle would be lost.
void SoundWriter::open(const std::string &who, const std::string &path, const Options &options) {
    if (file_ != nullptr) throw ScriptError(who + ": '" + path_ + "' is still open");
    // sf_open takes a C string, which would end at a NUL, so the path is checked before any use is
    // made of it.
    SoundFile::refuseNul(who, path);
    const std::string ext = extensionOf(path);
    int container;
    if (ext == "wav") {
        container = SF_FORMAT_WAV;
    } else if (ext == "flac") {
        container = SF_FORMAT_FLAC;
    } else if (ext == "aiff" || ext == "aif") {
        container = SF_FORMAT_AIFF;
    } else {
        throw ScriptError(who + ": cannot tell the sound format of '" + path + "' (use .wav, .flac or .aiff)");
    }
    SoundFile::Encoding encoding = options.encoding;
    // The default depends on the container because FLAC stores integer samples only; WAV and AIFF
    // can take the floats as they come.
    if (encoding == SoundFile::Encoding::DEFAULT)
        encoding = container == SF_FORMAT_FLAC ? SoundFile::Encoding::PCM24 : SoundFile::Encoding::FLOAT;
    // Whatever is neither FLOAT nor PCM16 becomes 24-bit PCM here; DEFAULT has already been
    // replaced above.
    const int subtype = encoding == SoundFile::Encoding::FLOAT   ? SF_FORMAT_FLOAT
                        : encoding == SoundFile::Encoding::PCM16 ? SF_FORMAT_PCM_16
                                                                 : SF_FORMAT_PCM_24;
    SF_INFO info{};
    info.channels = options.channels;
    info.samplerate = options.sampleRate;
    info.format = container | subtype;
    // sf_format_check judges channels, rate and format together. It turns down float samples in a
    // .flac file, for example, before a file is created on disk.
    if (options.channels <= 0 || options.sampleRate <= 0 || !sf_format_check(&info))
        throw ScriptError(who + ": '" + path + "': this sound format cannot hold " + std::to_string(options.channels) +
                          " channels at " + std::to_string(options.sampleRate) + " Hz in that encoding");
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed open yields no handle to ask, so the reason is fetched with null, for which
    // libsndfile reports its last general error.
    if (file == nullptr) throw ScriptError(who + ": cannot write '" + path + "': " + reason(nullptr));
    // The PEAK chunk carries the time of writing; without it equal samples
    // give equal files.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Integer encodings clip instead of wrapping around.
    if (subtype != SF_FORMAT_FLOAT) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    // The handle is stored first: from here on the destructor closes it, even if one of the
    // assignments below throws.
    file_ = file;
    who_ = who;
    path_ = path;
    options_ = options;
    encoding_ = encoding;
    frames_ = 0;
    // One slot per channel, zeroed, so nothing of an earlier file leaks into these levels. The
    // vector sizes are also the bounds that peak() and rms() check against.
    peak_.assign(static_cast<size_t>(options.channels), 0.0);
    sumSquares_.assign(static_cast<size_t>(options.channels), 0.0);
    // Neither -1 percent nor UINT64_MAX seconds equals a figure at the start of a file, so the
    // drawProgress call below draws the line at zero at once.
    shownPercent_ = -1;
    shownSeconds_ = UINT64_MAX;
    drewProgress_ = false;
    drawProgress(false);
}

// Expects frames * channels floats at interleaved, with the samples of a frame side by side.
// Levels are taken from the floats before encoding, so a peak of 1.2 is reported as such even
// where an integer encoding clips it.
void SoundWriter::write(const float *interleaved, uint64_t frames) {
    if (file_ == nullptr) throw ScriptError(who_ + ": the sound file is closed");
    // An empty block returns before the pointer is touched, but after the check for a closed file.
    if (frames == 0) return;
    const size_t channels = static_cast<size_t>(options_.channels);
    for (uint64_t f = 0; f < frames; ++f) {
        // Frame f starts at sample f * channels: in stereo, frame 3 is samples 6 and 7.
        const float *frame = interleaved + f * channels;
        for (size_t c = 0; c < channels; ++c) {
            const double v = frame[c];
            peak_[c] = std::max(peak_[c], std::fabs(v));
            sumSquares_[c] += v * v;
        }
    }
    // sf_writef_float counts in frames, not samples, and returns how many it wrote; fewer than
    // asked is an error, such as a full disk.
    const sf_count_t written = sf_writef_float(file_, interleaved, static_cast<sf_count_t>(frames));
    if (written != static_cast<sf_count_t>(frames)) {
        // The reason has to be copied before finish(), which closes the handle it is read from.
        const std::string why = reason(file_);
        // Closing here makes the failure final: later writes are refused as closed, and close()
        // returns without printing a summary for a broken file.
        finish();
        throw ScriptError(who_ + ": cannot write '" + path_ + "': " + why);
    }
    frames_ += frames;
    drawProgress(false);
}

// Calling this on a closed writer does nothing, so a script may close twice and still get one
// summary.
void SoundWriter::close() {
    if (file_ == nullptr) return;
    drawProgress(false);
    finish();
    // The progress line is redrawn in place and has no line end of its own; the newline keeps the
    // summary from being printed over it. It is written only if a line was drawn.
    if (drewProgress_) {
        std::fputc('\n', options_.progress);
        std::fflush(options_.progress);
    }
    printSummary();
}

// Needs an open file; both callers have checked. Clearing file_ keeps the destructor from closing
// the handle a second time.
void SoundWriter::finish() {
    sf_close(file_);
    file_ = nullptr;
}

// A channel that does not exist, or any channel before the first open, reads as 0 instead of
// indexing past the vector.
double SoundWriter::peak(int channel) const {
    if (channel < 0 || static_cast<size_t>(channel) >= peak_.size()) return 0.0;
    return peak_[static_cast<size_t>(channel)];
}

// Root of the mean square over all frames: samples 0.5 and -0.5 sum to 0.5, their mean is 0.25 and
// the result 0.5. Without frames it is 0, which avoids dividing by zero.
double SoundWriter::rms(int channel) const {
    if (channel < 0 || static_cast<size_t>(channel) >= sumSquares_.size() || frames_ == 0) return 0.0;
    return std::sqrt(sumSquares_[static_cast<size_t>(channel)] / static_cast<double>(frames_));
}

// Redrawn only when the figure shown changes, so a terminal is not flooded.
void SoundWriter::drawProgress(bool force) {
    std::FILE *out = options_.progress;
    if (out == nullptr) return;
    if (options_.totalFrames > 0) {
        // Capped at the total, so a render that runs longer than announced stays at 100% and the
        // bar keeps its width.
        const uint64_t done = std::min(frames_, options_.totalFrames);
        const int percent = static_cast<int>(done * 100 / options_.totalFrames);
        if (percent == shownPercent_ && !force) return;
        shownPercent_ = percent;
        // Both divisions round down. 24000 of 96000 frames give 25%, hence 10 of 40 marks, and
        // 100% appears only once the whole total is written.
        const int filled = percent * PROGRESS_WIDTH / 100;
        // The carriage return moves back to the start of the line so that the new text covers the
        // old; the fixed bar width and the padded percentage keep the length equal.
        std::fprintf(out, "\rrendering [%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(PROGRESS_WIDTH - filled), '.').c_str(), percent);
    } else {
        // Whole seconds, rounded down: 72000 frames at 48000 Hz show 1 s. The rate is above zero
        // because open() refuses any other.
        const uint64_t seconds = frames_ / static_cast<uint64_t>(options_.sampleRate);
        if (seconds == shownSeconds_ && !force) return;
        shownSeconds_ = seconds;
        std::fprintf(out, "\rrendering %llu s", static_cast<unsigned long long>(seconds));
    }
    // The text has no newline, so a buffered stream could hold it back without this flush.
    std::fflush(out);
    drewProgress_ = true;
}

// Works from the stored figures alone, which is why close() can call it after the file handle is
// gone.
void SoundWriter::printSummary() const {
    std::FILE *out = options_.summary;
    if (out == nullptr) return;
    const int channels = options_.channels;
    std::fprintf(out, "duration %.2f s, %llu frames at %d Hz, %s %s\n",
                 static_cast<double>(frames_) / options_.sampleRate, static_cast<unsigned long long>(frames_),
                 options_.sampleRate, channelsName(channels).c_str(), encodingName(encoding_));
    for (int c = 0; c < channels; ++c) {
        const double p = peak(c);
        const double r = rms(c);
        std::fprintf(out, "%-5s  peak %.3f (%.1f dBFS)  rms %.3f (%.1f dBFS)\n", channelName(channels, c).c_str(), p,
                     dB(p), r, dB(r));
    }
    std::fprintf(out, "wrote %s\n", path_.c_str());
    std::fflush(out);
}

// --- the script side ---

namespace {

// Registry key of the metatable. luaL_checkudata compares against it, so a userdata of another
// kind is not taken for a writer.
const char *const WRITER_METATABLE = "velmora.SoundWriter";

SoundWriter &writerAt(lua_State *L, int idx) {
    return *static_cast<SoundWriter *>(luaL_checkudata(L, idx, WRITER_METATABLE));
}

// An option of the table at idx of the given Lua type, or false when absent.
bool optionOf(lua_State *L, int idx, const char *name, int type, const char *expected) {
    // When the option is present its value stays on top of the stack for the caller to read and
    // pop; when absent the stack is as it was before.
    lua_getfield(L, idx, name);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    if (lua_type(L, -1) != type)
        throw ScriptError(std::string("velmora.openSound: option '") + name + "' must be " + expected + ", not " +
                          luaL_typename(L, -1));
    return true;
}

lua_Integer integerOption(lua_State *L, int idx, const char *name, lua_Integer lo, lua_Integer hi, lua_Integer dflt) {
    // The type test comes first, so a numeric string such as "48000" is refused, although
    // lua_tointegerx alone would convert it. 48000.0 passes as a whole number; 0.5 does not.
    if (!optionOf(L, idx, name, LUA_TNUMBER, "a number")) return dflt;
    int isInteger = 0;
    const lua_Integer v = lua_tointegerx(L, -1, &isInteger);
    lua_pop(L, 1);
    if (!isInteger || v < lo || v > hi)
        throw ScriptError(std::string("velmora.openSound: option '") + name + "' must be a whole number in " +
                          std::to_string(lo) + ".." + std::to_string(hi));
    return v;
}

// idx must be a positive stack index, since the values pushed below would shift a negative one. It
// also serves as the argument number in the message.
SoundWriter::Options optionsAt(lua_State *L, int idx) {
    SoundWriter::Options o;
    o.progress = SoundWriter::ifTerminal(stderr);
    o.summary = stdout;
    if (lua_isnoneornil(L, idx)) return o;
    if (lua_type(L, idx) != LUA_TTABLE) throw ScriptError(ClassBinder::badArgument(L, idx, idx, "openSound", "table"));

    static const char *const known[] = {"rate", "channels", "format", "progress", "total", "summary"};
    // Unknown names are refused up front, so that a misspelt option is reported instead of
    // silently leaving the default in force.
    lua_pushnil(L);
    while (lua_next(L, idx) != 0) {
        // Drops the value and keeps the key, which lua_next needs to find the next entry.
        lua_pop(L, 1);
        const bool isName = lua_type(L, -1) == LUA_TSTRING;
        // lua_tostring would turn a number key into a string in place and confuse lua_next, so
        // keys that are not strings are named by type.
        const std::string key = isName ? lua_tostring(L, -1) : luaL_typename(L, -1);
        if (!isName || std::none_of(std::begin(known), std::end(known), [&](const char *k) { return key == k; }))
            throw ScriptError("velmora.openSound: unknown option '" + key +
                              "' (known: rate, channels, format, progress, total, summary)");
    }

    o.sampleRate = static_cast<int>(integerOption(L, idx, "rate", 1, INT32_MAX, o.sampleRate));
    o.channels = static_cast<int>(integerOption(L, idx, "channels", 1, 1024, o.channels));
    o.totalFrames = static_cast<uint64_t>(integerOption(L, idx, "total", 0, INT64_MAX, 0));
    if (optionOf(L, idx, "format", LUA_TSTRING, "a string")) {
        // Copied before the pop, because Lua may free the string once it has left the stack.
        const std::string name = lua_tostring(L, -1);
        lua_pop(L, 1);
        if (!SoundFile::parseEncoding(name, o.encoding))
            throw ScriptError("velmora.openSound: format '" + name + "' is none of \"float\", \"pcm16\", \"pcm24\"");
    }
    if (optionOf(L, idx, "progress", LUA_TBOOLEAN, "true or false")) {
        // An explicit true draws on stderr even when it is no terminal, unlike the default set
        // above.
        o.progress = lua_toboolean(L, -1) ? stderr : nullptr;
        lua_pop(L, 1);
    }
    if (optionOf(L, idx, "summary", LUA_TBOOLEAN, "true or false")) {
        o.summary = lua_toboolean(L, -1) ? stdout : nullptr;
        lua_pop(L, 1);
    }
    return o;
}

int openSound(lua_State *L) {
    if (lua_type(L, 1) != LUA_TSTRING) throw ScriptError(ClassBinder::badArgument(L, 1, 1, "openSound", "string"));
    size_t length = 0;
    const char *text = lua_tolstring(L, 1, &length);
    const std::string path(text, length);  // all of it: a NUL inside is refused, not cut at
    // Options are read before the userdata exists, so a bad option leaves no writer behind.
    const SoundWriter::Options options = optionsAt(L, 2);
    void *memory = lua_newuserdatauv(L, sizeof(SoundWriter), 0);
    auto *writer = new (memory) SoundWriter();
    // The metatable goes on after construction and before open(): __gc then never meets raw
    // memory, and a writer whose open() throws is still destroyed by the collector.
    luaL_setmetatable(L, WRITER_METATABLE);
    writer->open("velmora.openSound", path, options);
    return 1;
}

// Stack index 2 is the script's first argument, as the writer itself sits at 1; the messages count
// from the script's side.
int writeBlock(lua_State *L) {
    SoundWriter &w = writerAt(L, 1);
    VOK_Object *o = ObjectRegistry::objectAt(L, 2);
    if (o == nullptr || o->classId != VOK_CLASSID_FLOATARRAY)
        throw ScriptError(ClassBinder::badArgument(L, 2, 1, "write", "FloatArray"));
    const auto *a = static_cast<VOK_FloatArray *>(o);
    const uint64_t channels = static_cast<uint64_t>(w.channels());
    const uint64_t whole = a->numElements / channels;
    uint64_t frames = whole;
    // An explicit count may leave samples unused: 7 samples in stereo hold 3 whole frames, so a
    // count of 3 is accepted. Without a count the same array is refused, because its last frame
    // would be incomplete.
    if (!lua_isnoneornil(L, 3)) {
        int isInteger = 0;
        const lua_Integer n = lua_tointegerx(L, 3, &isInteger);
        if (!isInteger || n < 0 || static_cast<uint64_t>(n) > whole)
            throw ScriptError("bad argument #2 to 'write' (a frame count in 0.." + std::to_string(whole) + " expected)");
        frames = static_cast<uint64_t>(n);
    } else if (a->numElements % channels != 0) {
        throw ScriptError("write: " + std::to_string(a->numElements) + " samples do not make whole frames of " +
                          std::to_string(channels) + " channels");
    }
    w.write(a->elements, frames);
    return 0;
}

int closeWriter(lua_State *L) {
    writerAt(L, 1).close();
    return 0;
}

// The count outlives close(), so a script can still ask for the length afterwards.
int framesWritten(lua_State *L) {
    lua_pushinteger(L, static_cast<lua_Integer>(writerAt(L, 1).frames()));
    return 1;
}

// Runs the destructor only; the memory belongs to Lua. An open file is closed without a summary.
int collectWriter(lua_State *L) {
    writerAt(L, 1).~SoundWriter();
    return 0;
}

}  // namespace

void SoundWriter::addLuaFunctions(lua_State *L) {
    static const luaL_Reg methods[] = {
        {"write", &protect<writeBlock>},
        {"close", &protect<closeWriter>},
        {"frames", &protect<framesWritten>},
        {nullptr, nullptr},
    };
    // luaL_newmetatable pushes the table either way but returns 0 when the name is already
    // registered, so the methods are filled in once per Lua state.
    if (luaL_newmetatable(L, WRITER_METATABLE)) {
        luaL_newlib(L, methods);
        lua_setfield(L, -2, "__index");
        // A writer the script drops unclosed still leaves a complete file.
        lua_pushcfunction(L, collectWriter);
        lua_setfield(L, -2, "__gc");
    }
    // Takes the metatable off so that the caller's table is on top again to receive openSound.
    lua_pop(L, 1);
    lua_pushcfunction(L, &protect<openSound>);
    lua_setfield(L, -2, "openSound");
}

}  // namespace velmora
