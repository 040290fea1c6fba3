// SFZ: a hand-written reader. Text is read file by file (#include pulls in
// more, #define substitutes $names); opcodes collect on the levels
// <global>, <master>, <group> and <region>, and each region, with what it
// inherits, becomes one zone through the opcode table below.
#include "formats/SfzLoader.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "formats/RegularFile.h"

namespace velmora::formats {

namespace {

struct Opcode {
    std::string name, value, file;
    int line = 0;
    std::string where() const { return file + ":" + std::to_string(line); }
};

using Opcodes = std::map<std::string, Opcode>;

// The value is not repeated: the text may come from any file an #include
// named. The opcode's name is one of the table's, and the line says where.
[[noreturn]] void badValue(const Opcode &o, const char *needs) {
    throw FormatError("sfz: '" + o.name + "' needs " + needs + " (" + o.where() + ")");
}

double number(const Opcode &o) {
    const char *s = o.value.c_str();
    char *end = nullptr;
    const double v = std::strtod(s, &end);
    if (end == s || *end != '\0' || !std::isfinite(v)) badValue(o, "a number");
    return v;
}

int integer(const Opcode &o) {
    const double v = number(o);
    if (v != std::floor(v) || std::fabs(v) > 2147483647.0) badValue(o, "a whole number");
    return static_cast<int>(v);
}

uint32_t frame(const Opcode &o) {
    const double v = number(o);
    if (v < 0 || v != std::floor(v) || v > 4294967295.0) badValue(o, "a frame number");
    return static_cast<uint32_t>(v);
}

// A MIDI note as a number or a name: c4 is 60, c#4 and db4 61.
int note(const Opcode &o) {
    const std::string &s = o.value;
    int n = 0;
    if (!s.empty() && std::isalpha(static_cast<unsigned char>(s[0]))) {
        static const int steps[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
        const int letter = std::tolower(static_cast<unsigned char>(s[0])) - 'a';
        if (letter < 0 || letter > 6) badValue(o, "a note");
        size_t i = 1;
        n = steps[letter];
        if (i < s.size() && s[i] == '#') ++n, ++i;
        else if (i < s.size() && s[i] == 'b') --n, ++i;
        const std::string octave = s.substr(i);
        char *end = nullptr;
        const long oct = std::strtol(octave.c_str(), &end, 10);
        if (octave.empty() || *end != '\0' || oct < -1 || oct > 9) badValue(o, "a note");
        n += 12 * (static_cast<int>(oct) + 1);
    } else {
        char *end = nullptr;
        const long v = std::strtol(s.c_str(), &end, 10);
        if (s.empty() || *end != '\0' || v < -1000 || v > 1000) badValue(o, "a note");
        n = static_cast<int>(v);
    }
    if (n < 0 || n > 127) badValue(o, "a note");
    return n;
}

// --- the opcode table ------------------------------------------------------

using Apply = std::function<void(ZoneData &, const Opcode &)>;

// Envelope and LFO times, at most the format's 100 s.
double seconds(const Opcode &o) { return std::clamp(number(o), 0.0, 100.0); }
int velocity(const Opcode &o) {
    const int v = integer(o);
    if (v < 0 || v > 127) badValue(o, "a velocity");
    return v;
}

const std::map<std::string, Apply> &opcodeTable() {
    static const std::map<std::string, Apply> table = {
        {"lokey", [](ZoneData &z, const Opcode &o) { z.keys.lo = note(o); }},
        {"hikey", [](ZoneData &z, const Opcode &o) { z.keys.hi = note(o); }},
        {"key", [](ZoneData &z, const Opcode &o) { z.keys.lo = z.keys.hi = note(o), z.rootKey = z.keys.lo; }},
        {"lovel", [](ZoneData &z, const Opcode &o) { z.velocities.lo = velocity(o); }},
        {"hivel", [](ZoneData &z, const Opcode &o) { z.velocities.hi = velocity(o); }},
        {"pitch_keycenter", [](ZoneData &z, const Opcode &o) { z.rootKey = note(o); }},
        {"pitch_keytrack", [](ZoneData &z, const Opcode &o) { z.keyTrack = number(o) / 100.0; }},
        {"transpose", [](ZoneData &z, const Opcode &o) { z.tune += integer(o); }},
        {"tune", [](ZoneData &z, const Opcode &o) { z.tune += number(o) / 100.0; }},
        {"volume", [](ZoneData &z, const Opcode &o) { z.gain *= std::pow(10.0, number(o) / 20.0); }},
        {"amplitude", [](ZoneData &z, const Opcode &o) { z.gain *= std::max(0.0, number(o)) / 100.0; }},
        {"pan", [](ZoneData &z, const Opcode &o) { z.pan = std::clamp(number(o), -100.0, 100.0) / 100.0; }},
        {"offset", [](ZoneData &z, const Opcode &o) { z.offset = frame(o); }},
        // The last frame played; the zone keeps the frame after it.
        {"end", [](ZoneData &z, const Opcode &o) { z.end = frame(o) + 1; }},
        {"loop_mode",
         [](ZoneData &z, const Opcode &o) {
             static const std::map<std::string, LoopMode> modes = {{"no_loop", LoopMode::NONE},
                                                                   {"one_shot", LoopMode::ONE_SHOT},
                                                                   {"loop_continuous", LoopMode::CONTINUOUS},
                                                                   {"loop_sustain", LoopMode::SUSTAIN}};
             auto it = modes.find(o.value);
             if (it == modes.end()) badValue(o, "no_loop, one_shot, loop_continuous or loop_sustain");
             z.loopMode = it->second;
         }},
        {"loop_start", [](ZoneData &z, const Opcode &o) { z.loopStart = frame(o); }},
        // The loop's last frame: the area ends after it.
        {"loop_end", [](ZoneData &z, const Opcode &o) { z.loopEnd = frame(o) + 1; }},
        {"ampeg_delay", [](ZoneData &z, const Opcode &o) { z.amp.delay = seconds(o); }},
        {"ampeg_attack", [](ZoneData &z, const Opcode &o) { z.amp.attack = seconds(o); }},
        {"ampeg_hold", [](ZoneData &z, const Opcode &o) { z.amp.hold = seconds(o); }},
        {"ampeg_decay", [](ZoneData &z, const Opcode &o) { z.amp.decay = seconds(o); }},
        {"ampeg_sustain", [](ZoneData &z, const Opcode &o) { z.amp.sustain = std::clamp(number(o), 0.0, 100.0) / 100.0; }},
        {"ampeg_release", [](ZoneData &z, const Opcode &o) { z.amp.release = seconds(o); }},
        {"amp_veltrack", [](ZoneData &z, const Opcode &o) { z.velocityTrack = std::clamp(number(o), 0.0, 100.0) / 100.0; }},
        {"xfin_lokey", [](ZoneData &z, const Opcode &o) { z.keys.fadeInLo = note(o); }},
        {"xfin_hikey", [](ZoneData &z, const Opcode &o) { z.keys.fadeInHi = note(o); }},
        {"xfout_lokey", [](ZoneData &z, const Opcode &o) { z.keys.fadeOutLo = note(o); }},
        {"xfout_hikey", [](ZoneData &z, const Opcode &o) { z.keys.fadeOutHi = note(o); }},
        {"xfin_lovel", [](ZoneData &z, const Opcode &o) { z.velocities.fadeInLo = velocity(o); }},
        {"xfin_hivel", [](ZoneData &z, const Opcode &o) { z.velocities.fadeInHi = velocity(o); }},
        {"xfout_lovel", [](ZoneData &z, const Opcode &o) { z.velocities.fadeOutLo = velocity(o); }},
        {"xfout_hivel", [](ZoneData &z, const Opcode &o) { z.velocities.fadeOutHi = velocity(o); }},
        {"amplfo_freq", [](ZoneData &z, const Opcode &o) { z.ampLfo.set = true, z.ampLfo.freq = std::max(0.0, number(o)); }},
        {"amplfo_depth", [](ZoneData &z, const Opcode &o) { z.ampLfo.set = true, z.ampLfo.depth = swingOfDecibels(number(o)); }},
        {"amplfo_delay", [](ZoneData &z, const Opcode &o) { z.ampLfo.set = true, z.ampLfo.delay = seconds(o); }},
        {"pitchlfo_freq", [](ZoneData &z, const Opcode &o) { z.pitchLfo.set = true, z.pitchLfo.freq = std::max(0.0, number(o)); }},
        {"pitchlfo_depth", [](ZoneData &z, const Opcode &o) { z.pitchLfo.set = true, z.pitchLfo.depth = number(o) / 100.0; }},
        {"pitchlfo_delay", [](ZoneData &z, const Opcode &o) { z.pitchLfo.set = true, z.pitchLfo.delay = seconds(o); }},
        {"pitcheg_delay", [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.delay = seconds(o); }},
        {"pitcheg_attack", [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.attack = seconds(o); }},
        {"pitcheg_hold", [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.hold = seconds(o); }},
        {"pitcheg_decay", [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.decay = seconds(o); }},
        {"pitcheg_sustain",
         [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.sustain = std::clamp(number(o), 0.0, 100.0) / 100.0; }},
        {"pitcheg_release", [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.release = seconds(o); }},
        {"pitcheg_depth", [](ZoneData &z, const Opcode &o) { z.pitch.set = true, z.pitch.depth = number(o) / 100.0; }},
        {"polyphony", [](ZoneData &z, const Opcode &o) { z.polyphony = std::max(1, integer(o)); }},
    };
    return table;
}

// Read by the region assembly itself, not by the table.
bool structural(const std::string &name) {
    return name == "sample" || name == "group" || name == "off_by" || name == "default_path" ||
           name == "loopstart" || name == "loopend" || name == "loopmode";
}

// --- reading text ----------------------------------------------------------

std::string folderOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string joinPath(const std::string &folder, std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path[0] == '/') return path;
    return folder + path;
}

// What one instrument may cost to read, so that a hostile file (an include
// of /dev/zero, includes that fan out, #defines that double at each level)
// fails at once instead of running out of time or memory. Real instruments
// stay far below each of these.
constexpr uint64_t MAX_TEXT_BYTES = 64u << 20;      // every file read, each include counted again
constexpr uint64_t MAX_EXPANDED_BYTES = 16u << 20;  // all text that #define substitutions make
constexpr size_t MAX_VALUE_BYTES = 65536;           // one name or value after substitution
constexpr int MAX_INCLUDES = 10000;
constexpr int MAX_INCLUDE_DEPTH = 16;
constexpr size_t MAX_DEFINE_NAME = 64;

std::string at(const std::string &path, int line) { return " (" + path + ":" + std::to_string(line) + ")"; }

// Defines apply longest name first; names of one length in name order.
struct LongestFirst {
    bool operator()(const std::string *a, const std::string *b) const {
        return a->size() != b->size() ? a->size() > b->size() : *a < *b;
    }
};

bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

class Parser {
public:
    Parser(const std::string &rootPath, const Warn &warn) : root_(folderOf(rootPath)), warn_(warn) {}

    // `where` is the #include that names the file, empty for the top file.
    void file(const std::string &path, int depth, const std::string &where = "") {
        std::string s;
        int error = 0;
        switch (RegularFile::read(path, MAX_TEXT_BYTES - textBytes_, s, error)) {
        case RegularFile::Status::OK: break;
        case RegularFile::Status::NOT_REGULAR:
            throw FormatError("sfz: cannot open " + path + ": not a regular file" + where);
        case RegularFile::Status::TOO_LARGE:
            throw FormatError("sfz: cannot open " + path + ": the instrument's text passes 64 MiB" + where);
        case RegularFile::Status::CANNOT_OPEN:
        case RegularFile::Status::READ_ERROR: throw FormatError("sfz: cannot open " + path + where);
        }
        text(s, path, depth);
    }

    void text(const std::string &s, const std::string &path, int depth) {
        if (s.size() > MAX_TEXT_BYTES - textBytes_)
            throw FormatError("sfz: the instrument's text passes 64 MiB at " + path);
        textBytes_ += s.size();
        size_t i = s.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a UTF-8 byte order mark
        int line = 1;
        const size_t n = s.size();
        auto skipLine = [&] {
            while (i < n && s[i] != '\n') ++i;
        };
        while (i < n) {
            const char c = s[i];
            if (c == '\n') {
                ++line, ++i;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (s.compare(i, 2, "//") == 0) {
                skipLine();
            } else if (s.compare(i, 2, "/*") == 0) {
                const size_t close = s.find("*/", i + 2);
                const size_t stop = close == std::string::npos ? n : close + 2;
                line += static_cast<int>(std::count(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(stop), '\n'));
                i = stop;
            } else if (c == '#') {
                directive(s, i, line, path, depth);
            } else if (c == '<') {
                // The line's end is looked for only up to the '>': text with
                // no newline would otherwise be searched to its end for
                // every header.
                const size_t close = s.find('>', i);
                if (close == std::string::npos || std::memchr(s.data() + i, '\n', close - i) != nullptr)
                    throw FormatError("sfz: unclosed header" + at(path, line));
                header(s.substr(i + 1, close - i - 1), path, line);
                i = close + 1;
            } else {
                opcode(s, i, line, path);
            }
        }
    }

    InstrumentData finish() {
        endRegion();
        assignChokeGroups();
        return std::move(data_);
    }

private:
    struct Region {
        ZoneData zone;
        int group = 0, offBy = 0;
    };

    // $names replaced by their values: one pass per name, longest first,
    // each replacing every occurrence left to right; what a pass puts in
    // is open to the passes of the names after it. Only names that occur
    // are visited, so the cost follows the text, not the number of
    // defines; what the passes make is bounded in length and in total.
    std::string substitute(const std::string &v, const std::string &path, int line) {
        if (defines_.empty() || v.find('$') == std::string::npos) return v;
        std::set<const std::string *, LongestFirst> pending;
        const std::string *current = nullptr;
        // Names that start in [from, to) and come after the current one.
        auto collect = [&](const std::string &s, size_t from, size_t to) {
            // Searched within the span only, however far the text goes on.
            for (const char *p = s.data() + from, *end = s.data() + to;
                 (p = static_cast<const char *>(std::memchr(p, '$', static_cast<size_t>(end - p)))) != nullptr; ++p)
                for (size_t length : lengths_) {
                    const size_t pos = static_cast<size_t>(p - s.data());
                    if (length > s.size() - pos || (current != nullptr && length > current->size())) continue;
                    auto it = defines_.find(std::string_view(s).substr(pos, length));
                    if (it != defines_.end() && (current == nullptr || LongestFirst()(current, &it->first)))
                        pending.insert(&it->first);
                }
        };
        std::string text = v;
        collect(text, 0, text.size());
        std::string out;
        std::vector<std::pair<size_t, size_t>> inserted;
        while (!pending.empty()) {
            current = *pending.begin();
            pending.erase(pending.begin());
            const std::string &value = defines_.find(*current)->second;
            out.clear(), inserted.clear();
            size_t from = 0, hit;
            while ((hit = text.find(*current, from)) != std::string::npos) {
                out.append(text, from, hit - from);
                if (value.size() > MAX_VALUE_BYTES - std::min(MAX_VALUE_BYTES, out.size()))
                    throw FormatError("sfz: #define substitutions make a value longer than 64 KiB" + at(path, line));
                inserted.emplace_back(out.size(), out.size() + value.size());
                out += value;
                from = hit + current->size();
            }
            if (inserted.empty()) continue;
            out.append(text, from, std::string::npos);
            if (out.size() > MAX_VALUE_BYTES)
                throw FormatError("sfz: #define substitutions make a value longer than 64 KiB" + at(path, line));
            if (out.size() > MAX_EXPANDED_BYTES - expandedBytes_)
                throw FormatError("sfz: #define substitutions pass 16 MiB in all" + at(path, line));
            expandedBytes_ += out.size();
            text.swap(out);
            // Names inside what came in, and across its edges.
            for (const auto &span : inserted)
                collect(text, span.first >= MAX_DEFINE_NAME ? span.first - MAX_DEFINE_NAME + 1 : 0, span.second);
        }
        return text;
    }

    void directive(const std::string &s, size_t &i, int line, const std::string &path, int depth) {
        const size_t eol = std::min(s.find('\n', i), s.size());
        std::string rest = s.substr(i, eol - i);
        const size_t comment = rest.find("//");
        if (comment != std::string::npos) rest.resize(comment);
        i = eol;
        std::istringstream words(rest);
        std::string word;
        words >> word;
        const std::string where = at(path, line);
        if (word == "#define") {
            std::string name, value;
            words >> name;
            std::getline(words, value);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t\r") + 1);
            if (name.size() < 2 || name[0] != '$') throw FormatError("sfz: #define needs a $name" + where);
            if (name.size() > MAX_DEFINE_NAME) throw FormatError("sfz: #define name longer than 64 characters" + where);
            defines_[name] = value;
            lengths_.insert(name.size());
        } else if (word == "#include") {
            const size_t open = rest.find('"'), close = rest.rfind('"');
            if (open == std::string::npos || close == open) throw FormatError("sfz: #include needs a \"file\"" + where);
            if (depth + 1 > MAX_INCLUDE_DEPTH) throw FormatError("sfz: includes nest deeper than 16" + where);
            if (++includes_ > MAX_INCLUDES) throw FormatError("sfz: more than 10000 includes" + where);
            std::string name = substitute(rest.substr(open + 1, close - open - 1), path, line);
            std::string target = joinPath(root_, name);
            // Looked up by name only: opening a FIFO here would block.
            if (::access(target.c_str(), R_OK) != 0) target = joinPath(folderOf(path), name);
            file(target, depth + 1, where);
        } else {
            // The word is shown only when it looks like a directive: the
            // text may be any file an #include named.
            const bool shown = word.size() > 1 && word.size() <= 20 &&
                               std::all_of(word.begin() + 1, word.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
            throw FormatError("sfz: unknown directive" + (shown ? " '" + word + "'" : std::string()) + where);
        }
    }

    void opcode(const std::string &s, size_t &i, int &line, const std::string &path) {
        const size_t start = i;
        while (i < s.size() && nameChar(s[i])) ++i;
        // Not repeated in the message: an #include may have named any file.
        if (i == start || i >= s.size() || s[i] != '=') throw FormatError("sfz: expected an opcode" + at(path, line));
        Opcode o;
        o.name = substitute(s.substr(start, i - start), path, line);
        o.file = path;
        o.line = line;
        ++i;
        // The value runs to the end of the line, a comment or a header, or to
        // the space before the next name=; so it may hold spaces.
        size_t end = i;
        while (end < s.size() && s[end] != '\n' && s[end] != '\r' && s[end] != '<' && s.compare(end, 2, "//") != 0 &&
               s.compare(end, 2, "/*") != 0) {
            if (std::isspace(static_cast<unsigned char>(s[end]))) {
                size_t k = end;
                while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
                size_t name = k;
                while (name < s.size() && nameChar(s[name])) ++name;
                if (name > k && name < s.size() && s[name] == '=') break;
                // Each later blank of this run would look at the same name:
                // go on after the run (a long run of blanks stays linear).
                if (k > end) {
                    end = k;
                    continue;
                }
            }
            ++end;
        }
        std::string value = s.substr(i, end - i);
        value.erase(value.find_last_not_of(" \t\r") + 1);
        o.value = substitute(value, path, line);
        i = end;
        set(o);
    }

    void header(const std::string &name, const std::string &path, int line) {
        const Opcode at{"<" + name + ">", "", path, line};
        if (name == "region") {
            endRegion();
            inRegion_ = true;
            regionAt_ = at;
            level_ = REGION;
            region_.clear();
        } else if (name == "group") {
            endRegion();
            level_ = GROUP;
            group_.clear();
        } else if (name == "master") {
            endRegion();
            level_ = MASTER;
            master_.clear(), group_.clear();
        } else if (name == "global") {
            endRegion();
            level_ = GLOBAL;
            global_.clear(), master_.clear(), group_.clear();
        } else if (name == "control") {
            endRegion();
            level_ = CONTROL;
        } else {
            endRegion();
            // Named only when it looks like a header: the text may be any
            // file an #include named.
            const bool shown = !name.empty() && name.size() <= 32 &&
                               std::all_of(name.begin(), name.end(), [](char c) {
                                   return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                               });
            report(shown ? "header '<" + name + ">'" : std::string("header"), at);
            level_ = IGNORED;
        }
    }

    void set(const Opcode &o) {
        switch (level_) {
        case CONTROL:
            if (o.name == "default_path")
                defaultPath_ = o.value;
            else
                report("opcode '" + o.name + "'", o);
            break;
        case GLOBAL: global_.set(o); break;
        case MASTER: master_.set(o); break;
        case GROUP: group_.set(o); break;
        case REGION: region_[o.name] = o; break;
        case IGNORED: break;
        }
    }

    void report(const std::string &what, const Opcode &at) {
        if (!reported_.insert(what + "\n" + at.file).second) return;
        const std::string line = "sfz: " + what + " not supported, ignored (" + at.where() + ")";
        if (warn_)
            warn_(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    void endRegion() {
        if (!inRegion_) return;
        inRegion_ = false;
        Opcodes all = global_.known;
        for (const Opcodes *level : {&master_.known, &group_.known, &region_})
            for (const auto &o : *level) all[o.first] = o.second;
        // Inherited opcodes the engine has no place for, nearest level first,
        // as far as they still have a report to make.
        std::vector<std::pair<Inherited *, std::string>> reporting;
        Inherited *const levels[] = {&group_, &master_, &global_};
        for (Inherited *level : levels)
            for (const std::string &name : level->pending) {
                if (region_.count(name)) continue;
                Inherited *nearest = nullptr;
                for (Inherited *l : levels)
                    if (nearest == nullptr && l->unknown.count(name)) nearest = l;
                if (nearest != level) continue;
                all[name] = level->unknown.at(name);
                reporting.emplace_back(level, name);
            }

        Region r;
        ZoneData &z = r.zone;
        z.amp.set = true;  // the format's envelope: instant attack, full sustain, 1 ms release
        z.amp.release = 0.001;
        // Older spellings.
        for (const auto &alias : {std::make_pair("loopstart", "loop_start"), std::make_pair("loopend", "loop_end"),
                                  std::make_pair("loopmode", "loop_mode")})
            if (all.count(alias.first) && !all.count(alias.second)) {
                Opcode o = all[alias.first];
                o.name = alias.second;
                all[alias.second] = o;
            }
        const auto &table = opcodeTable();
        // pitch_keycenter wins over key whatever the order.
        if (all.count("key")) table.at("key")(z, all["key"]);
        for (const auto &entry : all) {
            const Opcode &o = entry.second;
            if (o.name == "key") continue;
            auto it = table.find(o.name);
            if (it != table.end())
                it->second(z, o);
            else if (!structural(o.name))
                report("opcode '" + o.name + "'", o);
        }
        for (const auto &done : reporting) done.first->pending.erase(done.second);
        if (all.count("loop_end") && !all.count("loop_mode") && !all.count("loopmode")) z.loopMode = LoopMode::CONTINUOUS;
        if (all.count("group")) r.group = integer(all["group"]);
        if (all.count("off_by")) r.offBy = integer(all["off_by"]);

        auto sample = all.find("sample");
        if (sample == all.end()) {
            report("region without 'sample' is", regionAt_);
            return;
        }
        if (!sample->second.value.empty() && sample->second.value[0] == '*') {
            report("generated sample '" + sample->second.value + "'", sample->second);
            return;
        }
        std::string folder = joinPath(root_, defaultPath_);
        if (!folder.empty() && folder.back() != '/') folder += '/';
        const std::string path = joinPath(folder, sample->second.value);
        auto known = samples_.find(path);
        if (known == samples_.end()) {
            SampleData s;
            s.name = path;
            data_.samples.push_back(s);
            known = samples_.emplace(path, data_.samples.size() - 1).first;
            sampleAt_.push_back(sample->second);
        }
        z.sample = known->second;
        regions_.push_back(r);
    }

    // A region cuts off the regions whose group its off_by names. The
    // engine's groups are mutual: every group linked by off_by becomes one.
    void assignChokeGroups() {
        std::map<int, int> parent;
        // The root of g's set. Every group on the way is pointed at the root
        // directly (which root a set has stays as the links made it), so
        // long chains of off_by cost no more than short ones.
        auto find = [&](int g) {
            int root = g;
            for (auto it = parent.find(root); it != parent.end() && it->second != root; it = parent.find(root))
                root = it->second;
            while (g != root) {
                int &up = parent[g];
                g = up, up = root;
            }
            return root;
        };
        for (const Region &r : regions_)
            if (r.offBy != 0) {
                parent.emplace(r.group, r.group);
                parent.emplace(r.offBy, r.offBy);
                parent[find(r.group)] = find(r.offBy);
            }
        for (Region &r : regions_) {
            if (r.group != 0 && parent.count(r.group)) r.zone.mutexGroup = find(r.group);
            data_.zones.push_back(r.zone);
        }
    }

public:
    // Where each sample was first named, for messages.
    const std::vector<Opcode> &sampleSources() const { return sampleAt_; }

private:
    std::vector<Opcode> sampleAt_;
    enum Level { CONTROL, GLOBAL, MASTER, GROUP, REGION, IGNORED };
    std::string root_;
    Warn warn_;
    std::map<std::string, std::string, std::less<>> defines_;
    std::set<size_t, std::greater<>> lengths_;  // of the defined names
    uint64_t textBytes_ = 0, expandedBytes_ = 0;
    int includes_ = 0;
    std::string defaultPath_;
    Level level_ = GLOBAL;
    bool inRegion_ = false;
    Opcode regionAt_;  // the open region's header
    // One of <global>, <master> and <group>. Every region inherits its
    // opcodes; those the engine has no place for are kept apart, and each
    // makes its report once, so a level with many of them costs its
    // regions nothing after the first.
    struct Inherited {
        Opcodes known, unknown;
        std::set<std::string> pending;  // unknown opcodes not yet reported
        void set(const Opcode &o) {
            if (opcodeTable().count(o.name) || structural(o.name)) {
                known[o.name] = o;
            } else {
                unknown[o.name] = o;
                pending.insert(o.name);
            }
        }
        void clear() { known.clear(), unknown.clear(), pending.clear(); }
    };
    Inherited global_, master_, group_;
    Opcodes region_;
    std::vector<Region> regions_;
    std::map<std::string, size_t> samples_;
    std::set<std::string> reported_;
    InstrumentData data_;
};

}  // namespace

InstrumentData SfzLoader::parse(const std::string &path, const Warn &warn) {
    Parser p(path, warn);
    p.file(path, 0);
    return p.finish();
}

InstrumentData SfzLoader::parseText(const std::string &text, const std::string &path, const Warn &warn) {
    Parser p(path, warn);
    p.text(text, path, 0);
    return p.finish();
}

LoadedBank SfzLoader::load(vokhost::Host &host, const std::string &path, const Options &options) {
    Parser p(path, options.warn);
    p.file(path, 0);
    InstrumentData data = p.finish();
    const std::vector<Opcode> &named = p.sampleSources();
    if (!options.readSound) throw FormatError("sfz: no sound-file reader given");
    const size_t total = data.samples.size();
    for (size_t i = 0; i < total; ++i) {
        try {
            data.samples[i].sound = options.readSound(data.samples[i].name);
        } catch (const std::exception &e) {
            throw FormatError("sfz: cannot read sample '" + named[i].value + "' (" + named[i].where() + "): " + e.what());
        }
        if (options.progress) options.progress(i + 1, 2 * total);
    }
    Progress building;
    if (options.progress)
        building = [&](size_t done, size_t zones) { options.progress(total + (done * total) / std::max<size_t>(1, zones), 2 * total); };
    return BankBuilder::build(host, std::move(data), "sfz", building);
}

}  // namespace velmora::formats
