/*
 * Plays an instrument as an LV2 plugin, split between the audio thread and the host's worker.
 * run() mixes incoming events and rendering, and asks the worker for anything that allocates or
 * frees. The worker builds a Loaded (synth, path, voices) and sends its pointer back;
 * workResponse() swaps it into current_ and retires the old one, which the worker later deletes.
 * Pending flags carry settings over to a new synth or to the next block. Atomics and stateLock_
 * let save() read the state beside both threads.
 */
#include "Sampler.h"

#include <lv2/atom/util.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace velmora {
namespace lv2plugin {

// Shared by the callers that set both effect levels at once; it passes the values on unclamped.
void applyEffectLevels(velmora::Synth &synth, float reverb, float chorus) noexcept {
    synth.setReverbLevel(reverb);
    synth.setChorusLevel(chorus);
}

namespace {

// The first word of every message to the worker, by which work() tells the two layouts apart.
enum JobType : uint32_t { LOAD = 1, FREE = 2 };

// Header of a LOAD message. The path follows directly, then a NUL: with this 12-byte header a path
// of 20 characters makes a message of 33 bytes.
struct LoadJob {
    uint32_t type;
    int32_t voices;
    uint32_t length;  // of the path that follows, without its NUL
};

const int MIN_VOICES = 1, MAX_VOICES = 256;
const float MIN_GAIN_DB = -60.0f, MAX_GAIN_DB = 12.0f;
// The effects' output levels, as velmora render takes them.
const float MAX_REVERB = 1.0f, DEFAULT_REVERB = 0.9f, MAX_CHORUS = 10.0f, DEFAULT_CHORUS = 2.0f;

// Denormals flushed to zero for the block (the host's mode comes back after).
class DenormalsOff {
public:
#if defined(__SSE__)
    // The two bits are added to the saved register, so the host's rounding mode and exception
    // masks stay as they are.
    DenormalsOff() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }  // FTZ and DAZ
    ~DenormalsOff() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#endif
};

// Searches the host's feature list, which ends with a null pointer. Null comes back both for a
// missing feature and for one without data.
const void *featureData(const LV2_Feature *const *features, const char *uri) {
    if (features == nullptr) return nullptr;
    for (const LV2_Feature *const *f = features; *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

// Reads a control port that may be unconnected or hold NaN or infinity; both give the fallback, so
// the value returned is always finite.
float clampedPort(const float *port, float lo, float hi, float otherwise) {
    if (port == nullptr || !std::isfinite(*port)) return otherwise;
    return std::clamp(*port, lo, hi);
}

}  // namespace

// Checks what the host offers before anything is allocated. On failure it returns null and puts
// the reason in why; on success the caller owns the instance.
Sampler *Sampler::create(double rate, const LV2_Feature *const *features, std::string &why) {
    const auto *map = static_cast<const LV2_URID_Map *>(featureData(features, LV2_URID__map));
    auto *schedule = static_cast<LV2_Worker_Schedule *>(const_cast<void *>(featureData(features, LV2_WORKER__schedule)));
    // Both are indispensable: without the map no event type can be recognised, and without the
    // worker no instrument could be loaded from run().
    if (map == nullptr || schedule == nullptr) {
        why = std::string("the host provides no ") + (map == nullptr ? LV2_URID__map : LV2_WORKER__schedule);
        return nullptr;
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(rate >= 8000.0 && rate <= 384000.0)) {
        why = "sample rate " + std::to_string(rate) + ": a sample rate of 8000..384000 Hz expected";
        return nullptr;
    }
    auto *s = new Sampler(rate, map);
    s->schedule_ = schedule;
    const auto *log = static_cast<const LV2_Log_Log *>(featureData(features, LV2_LOG__log));
    // Logging is optional: without it logError() writes to stderr.
    if (log != nullptr) {
        lv2_log_logger_init(&s->logger_, const_cast<LV2_URID_Map *>(map), const_cast<LV2_Log_Log *>(log));
        s->hasLogger_ = true;
    }
    return s;
}

Sampler::Sampler(double rate, const LV2_URID_Map *map) : rate_(rate), uris_(map) {
    // Maps the forge's type URIs through the host, once here and not on the audio thread.
    lv2_atom_forge_init(&forge_, const_cast<LV2_URID_Map *>(map));
}

Sampler::~Sampler() {
    std::lock_guard<std::mutex> lock(stateLock_);
    // Takes the pointer out before deleting it, so current_ never names a freed synth.
    delete current_.exchange(nullptr);
    // Synths still in these slots were not accepted by the worker for deletion, so they are freed
    // here.
    for (Loaded *&r : retired_) {
        delete r;
        r = nullptr;
    }
}

// Only stores the pointer. The host may connect ports again between blocks or pass null, so the
// values are read afresh in each run().
void Sampler::connect(uint32_t port, void *data) {
    switch (port) {
        case CONTROL: control_ = static_cast<const LV2_Atom_Sequence *>(data); break;
        case NOTIFY: notify_ = static_cast<LV2_Atom_Sequence *>(data); break;
        case OUT_LEFT: left_ = static_cast<float *>(data); break;
        case OUT_RIGHT: right_ = static_cast<float *>(data); break;
        case GAIN: gainDb_ = static_cast<const float *>(data); break;
        case POLYPHONY: polyphony_ = static_cast<const float *>(data); break;
        case REVERB: reverb_ = static_cast<const float *>(data); break;
        case CHORUS: chorus_ = static_cast<const float *>(data); break;
        default: break;
    }
}

int Sampler::polyphonyPort() const {
    // Rounded to the nearest whole voice: 31.6 gives 32. An unconnected port gives 32 as well.
    return static_cast<int>(std::lround(clampedPort(polyphony_, MIN_VOICES, MAX_VOICES, 32.0f)));
}

// --- the audio thread ---

void Sampler::run(uint32_t frames) {
    // Without both outputs there is nowhere to render to, so the block is skipped whole, its
    // events included.
    if (left_ == nullptr || right_ == nullptr) return;
    // Never used by name; its destructor restores the host's mode when run() returns.
    DenormalsOff denormals;
    // Retries the deletions the worker refused in earlier blocks.
    scheduleFrees();
    LV2_Atom_Forge_Frame notifyFrame;
    if (notify_ != nullptr) {
        // On entry the host leaves the room available in atom.size. It must be read before the
        // sequence head is written, because that overwrites it.
        const uint32_t capacity = notify_->atom.size;
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t *>(notify_), capacity);
        lv2_atom_forge_sequence_head(&forge_, &notifyFrame, 0);
    }
    // The pointer holds for the whole block: workResponse(), which swaps it, is called by the host
    // in the same context as run(), not beside it.
    Loaded *current = current_.load(std::memory_order_acquire);

    const float reverb = clampedPort(reverb_, 0.0f, MAX_REVERB, DEFAULT_REVERB);
    const float chorus = clampedPort(chorus_, 0.0f, MAX_CHORUS, DEFAULT_CHORUS);
    const int voices = polyphonyPort();
    // Copies for save(), which may run on another thread and does not touch the port buffers.
    savedReverb_.store(reverb);
    savedChorus_.store(chorus);
    savedPolyphony_.store(voices);
    savedGain_.store(clampedPort(gainDb_, MIN_GAIN_DB, MAX_GAIN_DB, 0.0f));
    // Another polyphony: the same instrument built again with it.
    if (current != nullptr && loadsPending_ == 0 && voices != current->voices && voices != requestedVoices_)
        scheduleLoad(current->path.data(), static_cast<uint32_t>(current->path.size()), voices);

    // False without an instrument or when the synth cannot be entered right now. The audio thread
    // does not wait: the block is then silent and messages are queued. When true, endBlock() must
    // follow.
    const bool turn = current != nullptr && current->synth->tryBeginBlock();
    if (turn) {
        velmora::Synth &synth = *current->synth;
        // Comes before the queue: the messages in it arrived after the overflow that asked for the
        // release.
        if (releaseAllPending_) {
            synth.allNotesOff();
            releaseAllPending_ = false;
        }
        for (size_t i = 0; i < queued_; ++i) send(synth, queue_[i]);
        queued_ = 0;
        if (programsPending_) applyPrograms(synth);
        // Levels are sent only when they changed or when a new synth has to be told them again.
        if (effectsPending_ || reverb != appliedReverb_ || chorus != appliedChorus_) {
            applyEffectLevels(synth, reverb, chorus);
            appliedReverb_ = reverb;
            appliedChorus_ = chorus;
            effectsPending_ = false;
        }
    }

    // Frames rendered so far. Each event first renders up to its own time, which makes its effect
    // sample accurate.
    uint32_t done = 0;
    // The events are read by copy: some hosts (jalv 1.6) hand over buffers
    // aligned to 4 bytes only, short of the event header's 8.
    const auto *events = control_ != nullptr ? reinterpret_cast<const uint8_t *>(control_ + 1) : nullptr;
    const uint32_t length = control_ != nullptr && control_->atom.size >= sizeof(LV2_Atom_Sequence_Body)
                                ? control_->atom.size - static_cast<uint32_t>(sizeof(LV2_Atom_Sequence_Body))
                                : 0;
    // The condition asks for a whole event header; a shorter rest is ignored.
    for (uint32_t offset = 0; offset + sizeof(LV2_Atom_Event) <= length;) {
        LV2_Atom_Event head;
        std::memcpy(&head, events + offset, sizeof head);
        const uint8_t *body = events + offset + sizeof head;
        if (head.body.size > length - offset - sizeof head) break;  // past the sequence's end
        // Events start at multiples of 8 bytes: a 16-byte header with a 3-byte MIDI message takes
        // 19 bytes, so the next event is 24 further on. The step is taken before the event is
        // handled, so that continue cannot loop on the same event.
        offset += lv2_atom_pad_size(static_cast<uint32_t>(sizeof head) + head.body.size);
        // Keeps time from running backwards or past the block: with 100 frames rendered of 256, an
        // event at 50 counts as 100 and one at 300 as 256.
        const int64_t at = std::clamp<int64_t>(head.time.frames, done, frames);
        const uint32_t frame = static_cast<uint32_t>(at);
        if (head.body.type == uris_.midiEvent) {
            if (head.body.size == 0) continue;
            // Missing data bytes read as 0, since a program change, for one, has only two bytes.
            const MidiBytes m{body[0], head.body.size > 1 ? body[1] : uint8_t(0),
                              head.body.size > 2 ? body[2] : uint8_t(0)};
            if (turn) {
                renderTo(current, done, frame);
                send(*current->synth, m);
            } else if (current != nullptr) {
                // Played at the start of the next block the module is free.
                if (queued_ < QUEUE_SIZE) {
                    queue_[queued_++] = m;
                } else {
                    // Losing a single message could lose a note-off and leave a note hanging, so
                    // the whole queue is dropped and all notes are released at the next chance.
                    queued_ = 0;
                    releaseAllPending_ = true;
                }
            }
        } else if (head.body.type == uris_.atomObject) {
            // An object's fields are 4-byte words: read in place.
            handleObject(reinterpret_cast<const LV2_Atom_Object *>(body - sizeof(LV2_Atom)), current, turn, done,
                         frame);
        }
    }
    // Renders what follows the last event, then gives the synth back. The loop above has no
    // return, so each successful tryBeginBlock() gets here.
    if (turn) {
        renderTo(current, done, frames);
        current->synth->endBlock();
    }
    finishOutput(frames, turn);
    // Written after the events, so a patch:Get or a bank change in this block is answered in this
    // block.
    if (notifyPending_) writeNotify(current_.load(std::memory_order_acquire));
    if (notify_ != nullptr) lv2_atom_forge_pop(&forge_, &notifyFrame);
}

// Renders from done up to frame and moves done along. Does nothing if frame is already reached, so
// several events at one time cost no extra render. Call it only while the synth's block is held.
void Sampler::renderTo(Loaded *current, uint32_t &done, uint32_t frame) {
    if (frame <= done) return;
    current->synth->render(left_ + done, right_ + done, frame - done);
    done = frame;
}

void Sampler::send(velmora::Synth &synth, const MidiBytes &m) {
    // The low four bits of the status byte are the channel, the high four the kind: 0x93 is a
    // note-on for channel index 3.
    const int channel = m.status & 0x0F;
    switch (m.status & 0xF0) {
        case 0x80: synth.noteOff(channel, m.data1); break;
        case 0x90: synth.noteOn(channel, m.data1, m.data2); break;
        case 0xB0: synth.controlChange(channel, m.data1, m.data2); break;
        case 0xC0: synth.programChange(channel, m.data1); break;
        // Two 7-bit halves, the low one first: 0 and 64 give 8192, the middle position.
        case 0xE0: synth.pitchBend(channel, m.data1 | (m.data2 << 7)); break;
        default: break;  // aftertouch and system messages
    }
}

// Sends the chosen bank and program to the melodic channels. Until one has been chosen, the synth
// keeps its own programs.
void Sampler::applyPrograms(velmora::Synth &synth) {
    programsPending_ = false;
    if (!programSet_.load()) return;
    const int bank = bank_.load(), program = program_.load();
    for (int c = 0; c < velmora::Synth::CHANNELS; ++c) {
        if (c == 9) continue;  // the drums keep their kit
        // Bank select goes out as two controllers, 0 for the high and 32 for the low seven bits:
        // bank 300 is sent as 2 and 44. They come before the program change, which is what makes
        // the selected bank take effect.
        synth.controlChange(c, 0, bank >> 7);
        synth.controlChange(c, 32, bank & 0x7F);
        synth.programChange(c, program);
    }
}

// Handles patch:Get, which asks for the present state, and patch:Set of the instrument, bank or
// program. Other objects and values of the wrong type are ignored.
void Sampler::handleObject(const LV2_Atom_Object *object, Loaded *current, bool turn, uint32_t &done, uint32_t frame) {
    if (object->body.otype == uris_.patchGet) {
        notifyPending_ = true;
        return;
    }
    if (object->body.otype != uris_.patchSet) return;
    const LV2_Atom *property = nullptr, *value = nullptr;
    lv2_atom_object_get(object, uris_.patchProperty, &property, uris_.patchValue, &value, 0);
    if (property == nullptr || value == nullptr || property->type != uris_.atomUrid) return;
    const LV2_URID key = reinterpret_cast<const LV2_Atom_URID *>(property)->body;
    if (key == uris_.instrument && (value->type == uris_.atomPath || value->type == forge_.String)) {
        const char *path = static_cast<const char *>(LV2_ATOM_BODY_CONST(value));
        // The value's size bounds the search for the NUL, so a string that lacks one is not read
        // past its end.
        scheduleLoad(path, static_cast<uint32_t>(strnlen(path, value->size)), polyphonyPort());
    } else if ((key == uris_.bank || key == uris_.program) && value->type == uris_.atomInt) {
        const int32_t v = reinterpret_cast<const LV2_Atom_Int *>(value)->body;
        // Clamped to what MIDI can carry: 14 bits of bank, 7 bits of program.
        if (key == uris_.bank)
            bank_.store(std::clamp(v, 0, 16383));
        else
            program_.store(std::clamp(v, 0, 127));
        programSet_.store(true);
        programsPending_ = true;
        notifyPending_ = true;
        // Applied at the event's own frame when the synth is held. Otherwise programsPending_
        // stays set and a later block applies it.
        if (turn) {
            renderTo(current, done, frame);
            applyPrograms(*current->synth);
        }
    }
}

// Asks the worker for a synth with this path and number of voices. Returns false, with nothing
// noted as pending, if the path is empty or too long or the host refuses the work.
bool Sampler::scheduleLoad(const char *path, uint32_t length, int voices) {
    if (length == 0 || length >= MAX_PATH) return false;
    LoadJob job{LOAD, voices, length};
    // Built in a member buffer, so nothing is allocated here. The host copies the message before
    // schedule_work returns, which leaves the buffer free for the next one.
    std::memcpy(job_, &job, sizeof job);
    std::memcpy(job_ + sizeof job, path, length);
    job_[sizeof job + length] = 0;
    const uint32_t size = static_cast<uint32_t>(sizeof job + length + 1);
    if (schedule_->schedule_work(schedule_->handle, size, job_) != LV2_WORKER_SUCCESS) return false;
    ++loadsPending_;
    // Remembered even if the build fails later, so that run() does not ask for the same failing
    // polyphony in every block.
    requestedVoices_ = voices;
    return true;
}

// Called by the host in the audio context with the pointer that work() sent. Takes over the new
// synth and hands the old one on for deletion.
LV2_Worker_Status Sampler::workResponse(uint32_t size, const void *data) {
    if (size != sizeof(Loaded *)) return LV2_WORKER_ERR_UNKNOWN;
    Loaded *loaded = nullptr;
    std::memcpy(&loaded, data, sizeof loaded);
    // Counted down for a failed load as well; otherwise run() would never schedule a polyphony
    // change again.
    if (loadsPending_ > 0) --loadsPending_;
    // A failed load leaves the present instrument playing.
    if (loaded == nullptr) return LV2_WORKER_SUCCESS;  // the worker logged why
    retire(current_.exchange(loaded, std::memory_order_acq_rel));
    // The new synth starts from its defaults: what the plugin set, again.
    programsPending_ = true;
    effectsPending_ = true;
    notifyPending_ = true;
    // These messages were meant for the old synth, and the new one has no notes to release.
    queued_ = 0;
    releaseAllPending_ = false;
    return LV2_WORKER_SUCCESS;
}

// Parks the old synth in a free slot and at once tries to pass it to the worker, because deleting
// it on the audio thread could stall the block.
void Sampler::retire(Loaded *old) {
    if (old == nullptr) return;
    for (Loaded *&r : retired_) {
        if (r == nullptr) {
            r = old;
            break;
        }
    }
    // With every slot taken (the worker refusing work for long), the synth
    // is left allocated rather than freed here.
    scheduleFrees();
}

// A FREE message is the type word followed directly by the pointer, copied bytewise since the
// pointer need not be aligned there.
void Sampler::scheduleFrees() {
    for (Loaded *&r : retired_) {
        if (r == nullptr) continue;
        uint8_t job[sizeof(uint32_t) + sizeof(Loaded *)];
        const uint32_t type = FREE;
        std::memcpy(job, &type, sizeof type);
        std::memcpy(job + sizeof type, &r, sizeof r);
        // A refusal ends the round; the pointer stays in its slot for the next try.
        if (schedule_->schedule_work(schedule_->handle, sizeof job, job) != LV2_WORKER_SUCCESS) return;
        // The worker owns the synth now. Leaving the pointer here would delete it twice.
        r = nullptr;
    }
}

// Writes instrument, bank and program as patch:Set messages. run() must have opened the sequence
// on forge_ before and closes it after.
void Sampler::writeNotify(Loaded *current) {
    notifyPending_ = false;
    if (notify_ == nullptr) return;
    // Writes one message: an event at frame 0 holding the property's key and whatever value()
    // forges. The pop closes the object, after which the next event can follow.
    auto set = [this](LV2_URID key, auto value) {
        lv2_atom_forge_frame_time(&forge_, 0);
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_object(&forge_, &frame, 0, uris_.patchSet);
        lv2_atom_forge_key(&forge_, uris_.patchProperty);
        lv2_atom_forge_urid(&forge_, key);
        lv2_atom_forge_key(&forge_, uris_.patchValue);
        value();
        lv2_atom_forge_pop(&forge_, &frame);
    };
    // Without an instrument there is no path to report, but bank and program are still sent.
    if (current != nullptr)
        set(uris_.instrument, [&] {
            lv2_atom_forge_path(&forge_, current->path.c_str(), static_cast<uint32_t>(current->path.size()));
        });
    set(uris_.bank, [&] { lv2_atom_forge_int(&forge_, bank_.load()); });
    set(uris_.program, [&] { lv2_atom_forge_int(&forge_, program_.load()); });
}

void Sampler::finishOutput(uint32_t frames, bool sounded) {
    // Decibels to a factor: -60 dB gives 0.001, 0 dB gives 1 and +12 dB about 3.98.
    const float target = std::pow(10.0f, clampedPort(gainDb_, MIN_GAIN_DB, MAX_GAIN_DB, 0.0f) / 20.0f);
    if (!sounded) {
        // The outputs still hold whatever the host left in them, so a block without the synth must
        // be overwritten with silence.
        std::fill(left_, left_ + frames, 0.0f);
        std::fill(right_, right_ + frames, 0.0f);
        // Nothing sounded, so there is nothing to ramp: the next block starts at the target.
        gain_ = target;
        return;
    }
    // A gain change ramps across the block; nothing that is not a number
    // leaves the plugin.
    const float step = frames > 0 ? (target - gain_) / static_cast<float>(frames) : 0.0f;
    float g = gain_;
    for (uint32_t i = 0; i < frames; ++i) {
        // Added before use, so the last frame reaches the target: from 1.0 to 0.5 over 250 frames,
        // each step is -0.002.
        g += step;
        const float l = left_[i] * g, r = right_[i] * g;
        left_[i] = std::isfinite(l) ? l : 0.0f;
        right_[i] = std::isfinite(r) ? r : 0.0f;
    }
    // Set exactly, so the rounding errors of the many small additions do not carry over into the
    // next block.
    gain_ = target;
}

// --- the worker ---

std::unique_ptr<Sampler::Loaded> Sampler::build(const std::string &path, int voices) {
    // Loading may throw, for a bad file say. The exception ends here, and the caller gets null
    // after the reason has been logged.
    try {
        auto loaded = std::make_unique<Loaded>();
        velmora::Synth::Options options;
        options.voicesPerChannel = std::clamp(voices, MIN_VOICES, MAX_VOICES);
        // Every preset built here on the worker: a program change in run() builds nothing.
        options.loadOnDemand = false;
        loaded->synth = std::make_unique<velmora::Synth>(rate_, options);
        loaded->synth->loadInstrument(path);
        loaded->path = path;
        // The clamped number is stored, since run() compares it with the port's equally clamped
        // one; an unclamped value would never match and would ask for rebuilds.
        loaded->voices = options.voicesPerChannel;
        return loaded;
    } catch (const std::exception &e) {
        logError(e.what());
        return nullptr;
    }
}

void Sampler::logError(const std::string &text) {
    if (hasLogger_)
        lv2_log_error(&logger_, "velmora: %s\n", text.c_str());
    else
        std::fprintf(stderr, "velmora: %s\n", text.c_str());
}

// Runs on the worker's thread. A FREE message deletes a retired synth; a LOAD message builds one
// and answers with its pointer.
LV2_Worker_Status Sampler::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                                const void *data) {
    uint32_t type = 0;
    if (size < sizeof type) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&type, data, sizeof type);
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (type == FREE && size == sizeof type + sizeof(Loaded *)) {
        Loaded *old = nullptr;
        std::memcpy(&old, bytes + sizeof type, sizeof old);
        // save() reads the current synth's path under the same lock, so a synth swapped out
        // meanwhile is not deleted under it.
        std::lock_guard<std::mutex> lock(stateLock_);
        delete old;
        return LV2_WORKER_SUCCESS;
    }
    LoadJob job{};
    if (type != LOAD || size < sizeof job) return LV2_WORKER_ERR_UNKNOWN;
    // Copied out, because the message need not be aligned for the struct.
    std::memcpy(&job, data, sizeof job);
    // The path must lie wholly within the message before it is read.
    if (job.length > size - sizeof job) return LV2_WORKER_ERR_UNKNOWN;
    std::unique_ptr<Loaded> loaded = build(std::string(reinterpret_cast<const char *>(bytes + sizeof job), job.length),
                                           job.voices);
    Loaded *raw = loaded.get();
    // Null is sent too, so that workResponse() can count the load as finished. Ownership passes
    // with a successful answer; if the host refuses it, the unique_ptr deletes the synth.
    if (respond(handle, sizeof raw, &raw) == LV2_WORKER_SUCCESS) loaded.release();
    return LV2_WORKER_SUCCESS;
}

// --- state ---

LV2_State_Status Sampler::save(LV2_State_Store_Function store, LV2_State_Handle handle,
                               const LV2_Feature *const *features) {
    const auto *mapPath = static_cast<const LV2_State_Map_Path *>(featureData(features, LV2_STATE__mapPath));
    const auto *freePath = static_cast<const LV2_State_Free_Path *>(featureData(features, LV2_STATE__freePath));
    const uint32_t pod = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    {
        // Held while the path is in use. run() may swap the synth meanwhile, but its deletion on
        // the worker waits for this lock.
        std::lock_guard<std::mutex> lock(stateLock_);
        const Loaded *current = current_.load(std::memory_order_acquire);
        if (current != nullptr) {
            // The host may turn the path into one that still holds when the session is moved;
            // without that feature the path is stored as it is.
            char *abstract = mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, current->path.c_str()) : nullptr;
            const char *path = abstract != nullptr ? abstract : current->path.c_str();
            // The size counts the closing NUL, as an atom path requires.
            store(handle, uris_.instrument, path, std::strlen(path) + 1, uris_.atomPath, pod);
            if (abstract != nullptr) {
                if (freePath != nullptr)
                    freePath->free_path(freePath->handle, abstract);
                else
                    std::free(abstract);
            }
        }
    }
    // Bank and program are stored only once chosen, so a restored session does not force program 0
    // on an instrument left at its own programs.
    if (programSet_.load()) {
        const int32_t bank = bank_.load(), program = program_.load();
        store(handle, uris_.bank, &bank, sizeof bank, uris_.atomInt, pod);
        store(handle, uris_.program, &program, sizeof program, uris_.atomInt, pod);
    }
    const float gain = savedGain_.load(), reverb = savedReverb_.load(), chorus = savedChorus_.load();
    const int32_t polyphony = savedPolyphony_.load();
    store(handle, uris_.gain, &gain, sizeof gain, uris_.atomFloat, pod);
    store(handle, uris_.polyphony, &polyphony, sizeof polyphony, uris_.atomInt, pod);
    store(handle, uris_.reverb, &reverb, sizeof reverb, uris_.atomFloat, pod);
    store(handle, uris_.chorus, &chorus, sizeof chorus, uris_.atomFloat, pod);
    return LV2_STATE_SUCCESS;
}

LV2_State_Status Sampler::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                  const LV2_Feature *const *features) {
    const auto *mapPath = static_cast<const LV2_State_Map_Path *>(featureData(features, LV2_STATE__mapPath));
    const auto *freePath = static_cast<const LV2_State_Free_Path *>(featureData(features, LV2_STATE__freePath));
    // Returns a stored value only if it has the wanted type and size, 0 standing for any size. A
    // mismatch counts as not stored.
    auto get = [&](LV2_URID key, LV2_URID wanted, size_t bytes) -> const void * {
        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const void *value = retrieve(handle, key, &size, &type, &flags);
        return value != nullptr && type == wanted && (bytes == 0 || size == bytes) ? value : nullptr;
    };
    auto getInt = [&](LV2_URID key, int32_t &out) {
        const void *v = get(key, uris_.atomInt, sizeof(int32_t));
        if (v != nullptr) std::memcpy(&out, v, sizeof out);
        return v != nullptr;
    };
    // A NaN or infinite value is passed over and the present one stays.
    auto getFloat = [&](LV2_URID key, std::atomic<float> &out) {
        const void *v = get(key, uris_.atomFloat, sizeof(float));
        float f = 0.0f;
        if (v != nullptr) std::memcpy(&f, v, sizeof f);
        if (v != nullptr && std::isfinite(f)) out.store(f);
    };
    int32_t bank = 0, program = 0, polyphony = savedPolyphony_.load();
    const bool hasBank = getInt(uris_.bank, bank), hasProgram = getInt(uris_.program, program);
    // One of the two is enough; the other then takes 0.
    if (hasBank || hasProgram) {
        bank_.store(std::clamp(bank, 0, 16383));
        program_.store(std::clamp(program, 0, 127));
        programSet_.store(true);
    }
    // Read before the instrument, because the build below takes its number of voices from here.
    if (getInt(uris_.polyphony, polyphony)) savedPolyphony_.store(std::clamp(polyphony, MIN_VOICES, MAX_VOICES));
    getFloat(uris_.gain, savedGain_);
    getFloat(uris_.reverb, savedReverb_);
    getFloat(uris_.chorus, savedChorus_);

    LV2_State_Status status = LV2_STATE_SUCCESS;
    const auto *stored = static_cast<const char *>(get(uris_.instrument, uris_.atomPath, 0));
    if (stored != nullptr) {
        char *absolute = mapPath != nullptr ? mapPath->absolute_path(mapPath->handle, stored) : nullptr;
        // Copied into a string first, since the host's buffer is freed right after.
        const std::string path = absolute != nullptr ? absolute : stored;
        if (absolute != nullptr) {
            if (freePath != nullptr)
                freePath->free_path(freePath->handle, absolute);
            else
                std::free(absolute);
        }
        // Restore never runs beside run(): the synth is built and swapped
        // in here.
        std::unique_ptr<Loaded> loaded = build(path, savedPolyphony_.load());
        if (loaded) {
            // Locked for the swap only: the long build above would otherwise hold up save() and
            // the worker's deletions.
            std::lock_guard<std::mutex> lock(stateLock_);
            delete current_.exchange(loaded.release());
            // 0 lies below the smallest polyphony, so it matches no port value, and run() may ask
            // for a rebuild if the port differs from the restored number.
            requestedVoices_ = 0;
        } else {
            // The instrument before stays in place; the other restored values have been taken over
            // all the same.
            status = LV2_STATE_ERR_UNKNOWN;
        }
    }
    // Makes the next blocks send programs and effect levels to the synth and report the restored
    // state to the host.
    programsPending_ = true;
    effectsPending_ = true;
    notifyPending_ = true;
    queued_ = 0;
    return status;
}

}  // namespace lv2plugin
}  // namespace velmora
