/*
 * Turns instrument paths into MidiInstrument objects and gives them to a synth's channels.
 * loadInstruments() parses the options and calls load(), which chooses a way of loading by file
 * extension and keeps the result by path. SFZ banks and SoundFont banks built up front go straight
 * into loaded_; those built on demand stay with the LoaderThread until stopLoading() fetches them,
 * and the destructor releases whatever loaded_ then holds. buildLock_ keeps builds on the two
 * threads apart, while warnLock_ guards the messages both may write. assignTo() passes on what
 * channels_ holds, so it belongs after loadInstruments().
 */
#include "InstrumentLoader.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "InstrumentError.h"
#include "MidiSynth.h"
#include "RegionSelector.h"
#include "formats/FormatError.h"
#include "formats/Sf2Loader.h"
#include "soundio/ProgressLine.h"
#include "soundio/SoundFile.h"
#include "vokhost/NumberArray.h"

namespace velmora {

namespace {

// Only s is lowered, so suffix must be given in lower case: "KIT.SF2" ends with ".sf2". The size
// check comes first because the unsigned s.size() - n would wrap for a shorter string.
bool endsWith(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

}  // namespace

InstrumentLoader::~InstrumentLoader() {
    // The thread must end first: its last banks only reach loaded_ here, and a build still running
    // would be using host_ while banks are released.
    stopLoading();
    for (formats::LoadedBank &b : loaded_) formats::BankBuilder::release(host_, b);
}

void InstrumentLoader::waitUntilBuilt() {
    if (thread_ != nullptr) thread_->waitUntilIdle();
}

void InstrumentLoader::stopLoading() {
    if (thread_ == nullptr) return;
    // stop() empties the thread's own list, so a second call, such as the destructor's after an
    // explicit one, adds no bank twice.
    for (formats::LoadedBank &b : thread_->stop()) loaded_.push_back(b);
}

std::vector<std::string> InstrumentLoader::takeFailures() {
    std::lock_guard<std::mutex> g(warnLock_);
    std::vector<std::string> out;
    out.swap(failures_);
    return out;
}

void InstrumentLoader::loadInstruments(const std::vector<std::string> &options, const MidiFile *song) {
    const MidiInstrument *all = nullptr;
    for (const std::string &option : options) {
        std::string path = option;
        int channel = -1;
        const size_t eq = option.find('=');
        // A prefix counts as a channel only if everything before the first '=' is digits.
        // "10=kit.sf2" means channel 10, while "a=b.sf2" and "=b.sf2" are whole paths;
        // "17=kit.sf2" is refused below.
        if (eq != std::string::npos && eq > 0 && option.find_first_not_of("0123456789") == eq) {
            channel = std::atoi(option.substr(0, eq).c_str());
            if (channel < 1 || channel > 16)
                throw InstrumentError("--instrument " + option + ": the channel must be 1..16", true);
            path = option.substr(eq + 1);
        }
        // Keeping this address in channels_ is sound because the map holds each instrument by
        // unique_ptr: later loads don't move it.
        const MidiInstrument &instrument = load(path, song);
        if (channel < 0)
            all = &instrument;
        else
            channels_[channel - 1] = &instrument;
    }
    // Filled in after the loop, so the order of options doesn't matter: "b.sf2" and "3=a.sf2" give
    // channel 3 a.sf2 and the others b.sf2 either way round. Of several options without a channel,
    // the last wins.
    if (all != nullptr)
        for (const MidiInstrument *&c : channels_)
            if (c == nullptr) c = all;
}

void InstrumentLoader::assignTo(MidiSynth &synth) const {
    // A channel that no option covered is passed as null.
    for (int c = 0; c < MidiSynth::CHANNELS; ++c) synth.setInstrument(c, channels_[c]);
}

MidiInstrument &InstrumentLoader::load(const std::string &path, const MidiFile *song) {
    // Held for the whole load, lookup included, so no build on the loader thread runs meanwhile.
    // The helpers called below rely on it and must not lock it again.
    std::lock_guard<std::mutex> building(buildLock_);
    auto found = instruments_.find(path);
    // The key is the path as written, and song plays no part in it: a path loaded for one song
    // keeps that song's presets when asked for with another.
    if (found != instruments_.end()) return *found->second;
    auto instrument = std::make_unique<MidiInstrument>(path);
    if (endsWith(path, ".lua") && scripts_ != nullptr)
        scripts_->load(path, *instrument);
    else if (endsWith(path, ".sf2") || endsWith(path, ".sf3"))
        loadSf2(path, song, *instrument);
    else if (endsWith(path, ".sfz"))
        loadSfz(path, *instrument);
    else
        throw InstrumentError(path + ": not an instrument (.lua, .sf2, .sf3 or .sfz expected)", true);
    if (instrument->empty()) throw InstrumentError(path + ": the instrument has no sample bank");
    // Reached only on success, so a load that throws leaves no entry and the next call tries
    // again.
    return *instruments_.emplace(path, std::move(instrument)).first->second;
}

// Each line once, however many presets report it.
void InstrumentLoader::warn(const std::string &line) {
    std::lock_guard<std::mutex> g(warnLock_);
    // Quiet is tested before the insert, so a line held back while quiet isn't remembered as said.
    if (!quiet_ && warned_.insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
}

// Runs on the loader thread. The message is kept for takeFailures() even when quiet. The inner
// block must close before warn(), which locks the same non-recursive mutex.
void InstrumentLoader::failed(const std::string &message, const MidiInstrument::Slot &slot) {
    const std::string line = message + " (bank " + std::to_string(slot.bankNumber) + " program " +
                             std::to_string(slot.program) + " stays silent)";
    {
        std::lock_guard<std::mutex> g(warnLock_);
        failures_.push_back(line);
    }
    warn("error: " + line);
}

// The presets are listed now; each is built when first asked for, on the
// loader thread, from the font opened here (which stays open for them).
void InstrumentLoader::offerSf2(const std::string &path, MidiInstrument &instrument) {
    auto font = std::make_shared<formats::Sf2Loader::Font>(path, [this](const std::string &line) { warn(line); }, true);
    // One thread serves every font; it starts with the first one offered.
    if (thread_ == nullptr)
        thread_ = std::make_unique<LoaderThread>(
            [this](const std::string &message, const MidiInstrument::Slot &slot) { failed(message, slot); });
    std::set<std::pair<int, int>> offered;
    for (const formats::Sf2Preset &p : font->presets()) {
        // A preset listed twice plays its first listing, as a build before playing takes it.
        if (!offered.insert({p.bank, p.program}).second) continue;
        MidiInstrument::Slot &slot = instrument.offer(p.bank, p.program, *thread_);
        // The job may run long after this function has returned, so it shares the font and copies
        // the numbers. The turn is taken outside buildLock_, so this loader's lock isn't held
        // while waiting for the caller's. The bank leaves through built because a turn runs a
        // function without a result.
        thread_->add(slot, [this, font, bank = p.bank, program = p.program](const std::function<bool()> &cancelled) {
            formats::LoadedBank built;
            auto build = [&] {
                std::lock_guard<std::mutex> building(buildLock_);
                // The result of cancelled() is ignored because it throws when the thread is
                // stopping, which breaks off the load from inside its progress call.
                built = font->load(host_, bank, program, [&cancelled](size_t, size_t) { cancelled(); });
            };
            if (buildTurn_)
                buildTurn_(build);
            else
                build();
            return built;
        });
    }
    fonts_.push_back(std::move(font));
}

void InstrumentLoader::loadSfz(const std::string &path, MidiInstrument &instrument) {
    formats::SfzLoader::Options options;
    options.readSound = soundReader();
    options.warn = [this](const std::string &line) { warn(line); };
    if (!quiet_) options.progress = progressLine(path);
    try {
        // Stored before anything else is done with it, so the destructor releases the bank even if
        // a later step throws.
        loaded_.push_back(formats::SfzLoader::load(host_, path, options));
    } catch (const formats::FormatError &e) {
        throw InstrumentError(e.what());
    }
    instrument.setDefault(loaded_.back().bank, MidiInstrument::sendsOf(loaded_.back()));
    const formats::LoadedBank &loaded = loaded_.back();
    instrument.setCutoffControls(loaded.cutoffControls);
    if (loaded.choosing.empty()) return;
    // The synth chooses the zones and makes the chokes itself; the
    // mutex groups would choke the note's own layers and both ways. A key
    // range without fades has nothing left to do but silence a voice bent
    // past the region's keys: it opens to every pitch.
    for (const formats::ChoosingZone &z : loaded.choosing) {
        if (z.rules.offBy != 0 || z.rules.group != 0) vokhost::call(z.zone, "setMutexGroup", {static_cast<VOK_Object *>(nullptr)});
        if (z.keyFades) continue;
        if (VOK_Object *keys = vokhost::call(z.zone, "getKeyRange").o) {
            // MIDI keys span 0..127, so with these limits no pitch bend can carry a voice out of
            // the range.
            vokhost::call(keys, "setLo", {-1000.0f});
            vokhost::call(keys, "setHi", {1000.0f});
        }
    }
    instrument.setSelector(loaded.bank, std::make_shared<const RegionSelector>(loaded));
}

// The presets a song can ask for: where each channel starts (program 0)
// and every program change with the bank select before it, each resolved
// the way the synth will look it up. Without a song, every preset.
void InstrumentLoader::loadSf2(const std::string &path, const MidiFile *song, MidiInstrument &instrument) {
    try {
        // Inside the try, so a font that can't be opened is an InstrumentError here too. Errors in
        // its later builds arise on the loader thread and go to failed().
        if (onDemand_) return offerSf2(path, instrument);
        // The file is read once, and presets that play the same sample share its frames.
        formats::Sf2Loader::Font font(path, [this](const std::string &line) { warn(line); }, true);
        const std::vector<formats::Sf2Preset> all = font.presets();
        std::set<std::pair<int, int>> present, wanted;
        for (const formats::Sf2Preset &p : all) present.insert({p.bank, p.program});
        // Adds the first candidate the font has, or nothing. The order of candidates is the order
        // of preference, so a fallback is built only when those before it are absent.
        auto want = [&](int msb, int lsb, int program, bool drums) {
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
            // Bank select is only remembered here and takes effect at the next program change.
            // Controller 0 with value 8, then program 5, asks for candidates(8, 0, 5, ...); a bank
            // select with no program change after it asks for nothing. The events must therefore
            // come in playing order.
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
        ProgressLine progress(quiet_ ? nullptr : ProgressLine::ifTerminal(stderr), "loading " + path);
        size_t done = 0;
        for (const auto &[bank, program] : wanted) {
            progress.show(++done, wanted.size());
            // If a later preset throws, those already built stay in loaded_ for the destructor,
            // while load() drops the unfinished instrument.
            loaded_.push_back(font.load(host_, bank, program));
            instrument.set(bank, program, loaded_.back().bank, MidiInstrument::sendsOf(loaded_.back()));
            instrument.setCurves(loaded_.back().bank, ChannelCurves::of(loaded_.back().playing));
        }
        progress.end();
    } catch (const formats::FormatError &e) {
        throw InstrumentError(e.what());
    }
}

// A note on a channel whose preset the font lacks plays another, as the
// synth will pick it, or nothing: said once per channel and preset.
void InstrumentLoader::warnSubstitutes(const std::string &path, const MidiFile &song,
                                     const std::set<std::pair<int, int>> &present) {
    // Follows bank and program as loadSf2() does, but speaks only when a note sounds, so a channel
    // that merely selects a missing preset causes no warning.
    int msb[16] = {}, lsb[16] = {};
    MidiInstrument::Candidates asked[16];
    for (int ch = 0; ch < 16; ++ch) asked[ch] = MidiInstrument::candidates(0, 0, 0, ch == MidiSynth::DRUM_CHANNEL);
    for (const MidiEvent &e : song.events) {
        const MidiMessage &m = e.message;
        if (m.type == MidiMessage::CONTROL && m.data1 == 0) msb[m.channel] = m.data2;
        if (m.type == MidiMessage::CONTROL && m.data1 == 32) lsb[m.channel] = m.data2;
        if (m.type == MidiMessage::PROGRAM)
            asked[m.channel] =
                MidiInstrument::candidates(msb[m.channel], lsb[m.channel], m.data1, m.channel == MidiSynth::DRUM_CHANNEL);
        // A note-on with velocity 0 is a note-off in MIDI.
        if (m.type != MidiMessage::NOTE_ON || m.data2 == 0) continue;
        const MidiInstrument::Candidates &c = asked[m.channel];
        // The index of the first candidate present: 0 means the font has the preset asked for,
        // c.count that it has none of them, and anything between names the substitute.
        int found = 0;
        while (found < c.count && present.count({c.preset[found].bank, c.preset[found].program}) == 0) ++found;
        if (found == 0) continue;
        const std::string wanted = path + ": channel " + std::to_string(m.channel + 1) + ": no preset bank " +
                                   std::to_string(c.preset[0].bank) + " program " + std::to_string(c.preset[0].program);
        // Repeated for every such note; warn() drops the repeats, as the text differs only by
        // channel and preset.
        if (found < c.count)
            warn("warning: " + wanted + ", bank " + std::to_string(c.preset[found].bank) + " program " +
                 std::to_string(c.preset[found].program) + " plays instead");
        else
            warn("warning: " + wanted + " nor one to play instead: its notes are silent");
    }
}

formats::SoundReader InstrumentLoader::soundReader() {
    return [](const std::string &path) {
        SoundFile::Contents c = SoundFile::read("sound file", path, vokhost::MAX_ARRAY_ELEMENTS);
        formats::SoundData d;
        d.channels = c.channels;
        d.sampleRate = c.sampleRate;
        d.samples = std::move(c.samples);
        d.loopStart = c.loopStart;
        d.loopEnd = c.loopEnd;
        return d;
    };
}

formats::Progress InstrumentLoader::progressLine(const std::string &what) {
    // Shared because a std::function can be copied: all copies drive the same line, which lives as
    // long as the last of them.
    auto line = std::make_shared<ProgressLine>(stderr, "loading " + what, std::chrono::milliseconds(500));
    return [line](size_t done, size_t total) {
        // With no total there is no proportion to show.
        if (total == 0) return;
        line->show(done, total);
        if (done >= total) line->end();
    };
}

}  // namespace velmora
