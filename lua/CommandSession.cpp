/*
 * Loads the instruments named on a command line and decides which one each of the 16 channels
 * plays. An option is split into channel and path, the path's extension selects a loader, and the
 * loader fills a MidiInstrument with sample banks that assignTo later hands to the synth.
 * Instruments are cached by path and channels hold plain pointers to them, so the session must
 * outlive their use. Banks built by the SoundFont and SFZ loaders are also recorded for release,
 * which has to happen before the runtime and the module go away. Expected failures travel as
 * CommandError, which guard turns into a message and an exit status.
 */
#include "CommandSession.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "FormatsLibrary.h"
#include "MidiSynth.h"
#include "formats/Sf2Loader.h"
#include "formats/SfzLoader.h"
#include "ObjectRegistry.h"
#include "ScriptError.h"

namespace velmora {

namespace {

// Only s is folded to lower case, so the suffix must be given in lower case: "A.SF2" matches
// ".sf2".
bool endsWith(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    // Also keeps the unsigned subtraction below from wrapping around.
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

// The sample bank at idx, or a CommandError naming what is there instead.
VOK_Object *bankAt(lua_State *L, int idx, const std::string &path, const std::string &what) {
    VOK_Object *o = nullptr;
    try {
        // The registry's error does not know which file is being loaded, so it is rethrown with
        // the path and the place in it.
        o = ObjectRegistry::objectAt(L, idx);
    } catch (const ScriptError &e) {
        throw CommandError(path + ": " + what + ": " + e.what(), CommandSession::EXIT_FAILED);
    }
    // The class name must match exactly; nil yields a null object and is refused here as well.
    if (o == nullptr || std::strcmp(o->vokClassName(), "StSampleBank") != 0)
        throw CommandError(path + ": " + what + " is a " + ObjectRegistry::typeNameAt(L, idx) + ", not an StSampleBank",
                           CommandSession::EXIT_FAILED);
    return o;
}

// A velmora.instrument table: one with a bank field.
bool isInstrument(lua_State *L, int idx) {
    if (lua_type(L, idx) != LUA_TTABLE) return false;
    lua_pushliteral(L, "bank");
    // Pushing the key moves relative positions by one, so -1 becomes -2 while absolute indexes
    // stay. The raw access runs no metamethods of the script's table.
    const bool has = lua_rawget(L, idx < 0 ? idx - 1 : idx) != LUA_TNIL;
    lua_pop(L, 1);
    return has;
}

// The bank of what is at idx: a sample bank, or an instrument of
// velmora.instrument (its bank, whose zones carry their key and velocity
// windows).
VOK_Object *bankOf(lua_State *L, int idx, const std::string &path, const std::string &what) {
    if (!isInstrument(L, idx)) return bankAt(L, idx, path, what);
    lua_pushliteral(L, "bank");
    lua_rawget(L, idx < 0 ? idx - 1 : idx);
    // Calls bankAt and not bankOf, so an instrument's bank field must be a sample bank itself and
    // cannot be another instrument.
    VOK_Object *bank = bankAt(L, -1, path, what + "'s bank");
    lua_pop(L, 1);
    return bank;
}

}  // namespace

int CommandSession::guard(const char *name, void (*usage)(std::FILE *), const std::function<int()> &body) {
    try {
        return body();
    } catch (const CommandError &e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        if (e.status() == EXIT_USAGE) usage(stderr);
        return e.status();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return EXIT_FAILED;
    }
}

const std::string &CommandSession::valueAfter(const std::vector<std::string> &args, size_t &i) {
    if (i + 1 >= args.size()) throw CommandError(args[i] + " needs a value", EXIT_USAGE);
    // The result refers into args, so it is valid only as long as that vector is unchanged.
    return args[++i];
}

bool CommandSession::takeCommonOption(const std::vector<std::string> &args, size_t &i,
                                      std::vector<std::string> &instruments, std::string &module) {
    // Repeated --instrument options add up, whereas the last --module wins. For any other option i
    // stays where it was, so the caller can test it further.
    if (args[i] == "--instrument")
        instruments.push_back(valueAfter(args, i));
    else if (args[i] == "--module")
        module = valueAfter(args, i);
    else
        return false;
    return true;
}

CommandSession::CommandSession(const std::string &modulePath) {
    module_ = std::make_unique<vokhost::Module>(host_, modulePath);
    if (!module_->ok())
        throw CommandError("cannot load the module " + modulePath + ": " + module_->error(), EXIT_USAGE);
    // The mangled name of the static member VOK_Object::object_counter. The pointer leads into the
    // module's memory, so the runtime using it has to end before the module is unloaded.
    const auto *counter = static_cast<const uint32_t *>(module_->symbol("_ZN10VOK_Object14object_counterE"));
    runtime_ = std::make_unique<ScriptRuntime>(host_, counter);
}

CommandSession::~CommandSession() {
    // The order matters: banks are released while the host, the runtime and the module's code are
    // still there, then the runtime ends, and the module is unloaded last.
    for (formats::LoadedBank &b : loaded_) formats::BankBuilder::release(host_, b);
    runtime_.reset();
    module_->unload();
}

void CommandSession::loadInstruments(const std::vector<std::string> &options, const MidiFile *song) {
    // Applied only after the loop, so the order of options does not matter; if several name no
    // channel, the last one counts.
    const MidiInstrument *all = nullptr;
    for (const std::string &option : options) {
        std::string path = option;
        int channel = -1;
        const size_t eq = option.find('=');
        // A prefix counts as a channel only if it is all digits. "10=kit.sf2" has both its first
        // '=' and its first non-digit at 2, so it means channel 10; in "a=b.sfz" they are at 1 and
        // 0, so the whole text is a path.
        if (eq != std::string::npos && eq > 0 && option.find_first_not_of("0123456789") == eq) {
            channel = std::atoi(option.substr(0, eq).c_str());
            if (channel < 1 || channel > 16)
                throw CommandError("--instrument " + option + ": the channel must be 1..16", EXIT_USAGE);
            path = option.substr(eq + 1);
        }
        const MidiInstrument &instrument = load(path, song);
        if (channel < 0)
            all = &instrument;
        else
            channels_[channel - 1] = &instrument;
    }
    // Fills only channels without an instrument of their own; with no general instrument they stay
    // null.
    if (all != nullptr)
        for (const MidiInstrument *&c : channels_)
            if (c == nullptr) c = all;
}

void CommandSession::assignTo(MidiSynth &synth) const {
    for (int c = 0; c < MidiSynth::CHANNELS; ++c) synth.setInstrument(c, channels_[c]);
}

MidiInstrument &CommandSession::load(const std::string &path, const MidiFile *song) {
    auto found = instruments_.find(path);
    // Options such as "1=a.sf2" and "2=a.sf2" share one instrument, and the file is loaded once.
    if (found != instruments_.end()) return *found->second;
    auto instrument = std::make_unique<MidiInstrument>(path);
    if (endsWith(path, ".lua"))
        loadLua(path, *instrument);
    else if (endsWith(path, ".sf2") || endsWith(path, ".sf3"))
        loadSf2(path, song, *instrument);
    else if (endsWith(path, ".sfz"))
        loadSfz(path, *instrument);
    else
        throw CommandError(path + ": not an instrument (.lua, .sf2, .sf3 or .sfz expected)", EXIT_USAGE);
    if (instrument->empty()) throw CommandError(path + ": the instrument has no sample bank", EXIT_FAILED);
    // Reached only after a successful load, so a failed instrument is never cached. The map holds
    // it by pointer, so its address stays valid as more are added.
    return *instruments_.emplace(path, std::move(instrument)).first->second;
}

// Each line once, however many presets report it.
void CommandSession::warn(const std::string &line) {
    // Quiet is tested first, so a line suppressed by it is not remembered as already said.
    if (!quiet_ && warned_.insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
}

void CommandSession::loadSfz(const std::string &path, MidiInstrument &instrument) {
    formats::SfzLoader::Options options;
    options.readSound = FormatsLibrary::soundReader();
    options.warn = [this](const std::string &line) { warn(line); };
    if (!quiet_) options.progress = FormatsLibrary::progressLine(path);
    try {
        loaded_.push_back(formats::SfzLoader::load(host_, path, options));
    } catch (const formats::FormatError &e) {
        throw CommandError(e.what(), EXIT_FAILED);
    }
    // The instrument only refers to the bank; the entry in loaded_ is what the destructor
    // releases.
    instrument.setDefault(loaded_.back().bank);
}

// The presets a song can ask for: where each channel starts (program 0)
// and every program change with the bank select before it, each resolved
// the way the synth will look it up. Without a song, every preset.
void CommandSession::loadSf2(const std::string &path, const MidiFile *song, MidiInstrument &instrument) {
    try {
        // The file is read once, and presets that play the same sample share its frames.
        formats::Sf2Loader::Font font(path, [this](const std::string &line) { warn(line); });
        const std::vector<formats::Sf2Preset> all = font.presets();
        // Sets, so a preset asked for by several channels or program changes is loaded once.
        std::set<std::pair<int, int>> present, wanted;
        for (const formats::Sf2Preset &p : all) present.insert({p.bank, p.program});
        auto want = [&](int msb, int lsb, int program, bool drums) {
            // Candidates are tried in order and the first one the font has is wanted; if it has
            // none of them, nothing is added.
            const MidiInstrument::Candidates c = MidiInstrument::candidates(msb, lsb, program, drums);
            for (int i = 0; i < c.count; ++i) {
                if (present.count({c.preset[i].bank, c.preset[i].program}) == 0) continue;
                wanted.insert({c.preset[i].bank, c.preset[i].program});
                return;
            }
        };
        if (song == nullptr) {
            wanted = present;
        } else {
            // Controllers 0 and 32 are the two halves of MIDI bank select. They are only
            // remembered per channel here and take effect at the next program change: controller 0
            // = 1 followed by program 5 asks for (1, lsb, 5).
            int msb[16] = {}, lsb[16] = {};
            for (int ch = 0; ch < 16; ++ch) want(0, 0, 0, ch == MidiSynth::DRUM_CHANNEL);
            for (const MidiEvent &e : song->events) {
                const MidiMessage &m = e.message;
                if (m.type == MidiMessage::CONTROL && m.data1 == 0) msb[m.channel] = m.data2;
                if (m.type == MidiMessage::CONTROL && m.data1 == 32) lsb[m.channel] = m.data2;
                if (m.type == MidiMessage::PROGRAM)
                    want(msb[m.channel], lsb[m.channel], m.data1, m.channel == MidiSynth::DRUM_CHANNEL);
            }
            warnSubstitutes(path, *song, present);
        }
        // The progress line rewrites itself with a carriage return, which only makes sense on a
        // terminal, so redirected output gets none.
        std::FILE *progress = quiet_ || !isatty(fileno(stderr)) ? nullptr : stderr;
        size_t done = 0;
        for (const auto &[bank, program] : wanted) {
            if (progress != nullptr) std::fprintf(progress, "\rloading %s: preset %zu of %zu", path.c_str(), ++done, wanted.size());
            loaded_.push_back(font.load(host_, bank, program));
            instrument.set(bank, program, loaded_.back().bank);
        }
        // Ends the rewritten line, so later messages start on a line of their own.
        if (progress != nullptr && done > 0) std::fputc('\n', progress);
    } catch (const formats::FormatError &e) {
        throw CommandError(e.what(), EXIT_FAILED);
    }
}

// A note on a channel whose preset the font lacks plays another, as the
// synth will pick it, or nothing: said once per channel and preset.
void CommandSession::warnSubstitutes(const std::string &path, const MidiFile &song,
                                     const std::set<std::pair<int, int>> &present) {
    int msb[16] = {}, lsb[16] = {};
    // What each channel would play at the current point of the song; it starts at program 0 and is
    // replaced at every program change.
    MidiInstrument::Candidates asked[16];
    for (int ch = 0; ch < 16; ++ch) asked[ch] = MidiInstrument::candidates(0, 0, 0, ch == MidiSynth::DRUM_CHANNEL);
    for (const MidiEvent &e : song.events) {
        const MidiMessage &m = e.message;
        if (m.type == MidiMessage::CONTROL && m.data1 == 0) msb[m.channel] = m.data2;
        if (m.type == MidiMessage::CONTROL && m.data1 == 32) lsb[m.channel] = m.data2;
        if (m.type == MidiMessage::PROGRAM)
            asked[m.channel] =
                MidiInstrument::candidates(msb[m.channel], lsb[m.channel], m.data1, m.channel == MidiSynth::DRUM_CHANNEL);
        // Only sounding notes matter, so a preset that is selected but never played causes no
        // warning. In MIDI a note-on with velocity 0 is a note-off.
        if (m.type != MidiMessage::NOTE_ON || m.data2 == 0) continue;
        const MidiInstrument::Candidates &c = asked[m.channel];
        int found = 0;
        while (found < c.count && present.count({c.preset[found].bank, c.preset[found].program}) == 0) ++found;
        // Index 0 is the preset actually asked for. With three candidates of which only the second
        // is present, found is 1 and a substitute is reported; found equal to count means silence.
        if (found == 0) continue;
        const std::string wanted = path + ": channel " + std::to_string(m.channel + 1) + ": no preset bank " +
                                   std::to_string(c.preset[0].bank) + " program " + std::to_string(c.preset[0].program);
        if (found < c.count)
            warn("warning: " + wanted + ", bank " + std::to_string(c.preset[found].bank) + " program " +
                 std::to_string(c.preset[found].program) + " plays instead");
        else
            warn("warning: " + wanted + " nor one to play instead: its notes are silent");
    }
}

void CommandSession::loadLua(const std::string &path, MidiInstrument &instrument) {
    lua_State *L = runtime_->state();
    const int top = lua_gettop(L);
    // Kept apart from the run's status, so an unreadable file ends with the usage status while a
    // syntax or run-time error ends with the failure status.
    const int loaded = luaL_loadfile(L, path.c_str());
    if (loaded != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        // Copied before the stack is reset, since the text belongs to Lua. An error value that is
        // neither string nor number has no text and gets the fallback.
        const std::string message = lua_tostring(L, -1) != nullptr ? lua_tostring(L, -1) : "cannot run";
        lua_settop(L, top);
        throw CommandError(message, loaded == LUA_ERRFILE ? EXIT_USAGE : EXIT_FAILED);
    }
    // An instrument is a table too, so it is tested for here; otherwise its fields would be read
    // below as program keys.
    if (lua_type(L, -1) != LUA_TTABLE || isInstrument(L, -1)) {
        instrument.setDefault(bankOf(L, -1, path, "what it returns"));
        lua_settop(L, top);
        return;
    }
    const int table = lua_gettop(L);
    lua_pushnil(L);
    // Each round has the key at -2 and the value at -1. Keys are turned to text only if they
    // already are strings, because converting a number in place would confuse lua_next.
    while (lua_next(L, table) != 0) {
        if (lua_isinteger(L, -2)) {
            const lua_Integer program = lua_tointeger(L, -2);
            if (program < 0 || program > 127)
                throw CommandError(path + ": program " + std::to_string(program) + " is outside 0..127", EXIT_FAILED);
            instrument.set(0, static_cast<int>(program), bankOf(L, -1, path, "program " + std::to_string(program)));
        } else if (lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "default") == 0) {
            instrument.setDefault(bankOf(L, -1, path, "default"));
        } else if (lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "drums") == 0) {
            // A table without a bank field is a set of kits by program; a sample bank or an
            // instrument goes to the other branch and becomes kit 0.
            if (lua_type(L, -1) == LUA_TTABLE && !isInstrument(L, -1)) {
                // Asks for programs 0 to 127 one by one, so other keys in the kit table are
                // ignored.
                for (int p = 0; p < 128; ++p) {
                    if (lua_rawgeti(L, -1, p) != LUA_TNIL)
                        instrument.set(MidiInstrument::DRUM_BANK, p, bankOf(L, -1, path, "drum kit " + std::to_string(p)));
                    lua_pop(L, 1);
                }
            } else {
                instrument.set(MidiInstrument::DRUM_BANK, 0, bankOf(L, -1, path, "drums"));
            }
        } else {
            lua_pushvalue(L, -2);
            // Gives a printable form for a key of any type, such as a boolean, and copies it
            // before the stack is reset.
            const std::string key = luaL_tolstring(L, -1, nullptr);
            lua_settop(L, top);
            throw CommandError(path + ": unknown key " + key + " (programs 0..127, drums or default expected)",
                               EXIT_FAILED);
        }
        // Removes only the value; lua_next needs the key to find the next entry.
        lua_pop(L, 1);
    }
    lua_settop(L, top);
}

}  // namespace velmora
