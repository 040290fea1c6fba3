// A small LV2 host for the plugin's tests, over lilv: it finds the bundle in
// an installed tree, instantiates urn:velmora:sampler with the features the
// plugin asks for (URID map, a worker, a log), forges the control port's
// events for each cycle, runs the worker (on the calling thread between
// cycles, or on a thread of its own), records what the notify port says and
// the two outputs, and saves and restores state through lilv.
//
// The worker's queues are fixed rings: the host allocates nothing inside
// run() or work_response(), so the allocation counter, started around those
// two calls, sees the plugin alone.
#ifndef VELMORA_TESTS_LV2_LILVHOST_H
#define VELMORA_TESTS_LV2_LILVHOST_H

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "AllocationCounter.h"

namespace lv2test {

// Must match the URI the installed bundle declares, or World throws.
const char *const PLUGIN_URI = "urn:velmora:sampler";
// The properties an Event can set and readNotify() looks for.
const char *const INSTRUMENT = "urn:velmora:instrument";
const char *const BANK = "urn:velmora:bank";
const char *const PROGRAM = "urn:velmora:program";

// Gives each distinct URI a number and back. The worker thread and the cycling thread may both
// map, hence the lock. The C structs handed to the plugin point at this object, so it must stay in
// place and outlive the instances using it.
class UridMap {
public:
    UridMap() {
        map_.handle = this;
        // A lambda without captures converts to the plain function pointer LV2 wants; the object
        // travels in the handle.
        map_.map = [](LV2_URID_Map_Handle h, const char *uri) { return static_cast<UridMap *>(h)->id(uri); };
        unmap_.handle = this;
        unmap_.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap *>(h)->uri(id); };
    }
    LV2_URID id(const char *uri) {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = ids_.find(uri);
        if (it != ids_.end()) return it->second;
        // Each string is held by pointer because uri() gives out its c_str(): a growing vector
        // moves the pointers, not the characters.
        uris_.push_back(std::make_unique<std::string>(uri));
        // Taken after the push, so the first URI gets 1 and 0 is left free, which LV2 reserves for
        // "no URID".
        const auto id = static_cast<LV2_URID>(uris_.size());
        ids_[uri] = id;
        return id;
    }
    const char *uri(LV2_URID id) {
        std::lock_guard<std::mutex> lock(lock_);
        // The id is the index plus one; 0 and numbers not given out yield null.
        return id >= 1 && id <= uris_.size() ? uris_[id - 1]->c_str() : nullptr;
    }
    LV2_URID_Map *map() { return &map_; }
    LV2_URID_Unmap *unmap() { return &unmap_; }

private:
    std::mutex lock_;
    std::unordered_map<std::string, LV2_URID> ids_;
    std::vector<std::unique_ptr<std::string>> uris_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
};

// Messages between the audio side and the worker: one producer, one
// consumer, no allocation.
class MessageRing {
public:
    // A message is copied in whole, up to 8192 bytes. The alignment lets the receiver read
    // pointers and 8-byte fields in place.
    struct Slot {
        uint32_t size = 0;
        alignas(8) uint8_t data[8192];
    };
    bool push(uint32_t size, const void *data) {
        // Both are running counts that are reduced only when indexing. With head 33 and tail 1 the
        // 32 slots are full and the push fails; once tail is 2, message 33 goes into slot 1, which
        // has just been released.
        const size_t head = head_.load(), tail = tail_.load();
        if (head - tail == slots_.size() || size > sizeof(Slot::data)) return false;
        Slot &s = slots_[head % slots_.size()];
        s.size = size;
        std::memcpy(s.data, data, size);
        // Published last, so a consumer that sees the new head also sees the finished slot.
        head_.store(head + 1);
        return true;
    }
    // The oldest message, or null; pop() once it has been handled.
    const Slot *front() const {
        const size_t tail = tail_.load();
        return tail == head_.load() ? nullptr : &slots_[tail % slots_.size()];
    }
    // Call it only after front() gave a message and its data is no longer needed: the producer may
    // overwrite the slot from here on.
    void pop() { tail_.fetch_add(1); }

private:
    // The slots lie inside the object, about 256 KB per ring. An Instance holds two rings and is
    // therefore large for a stack.
    std::array<Slot, 32> slots_;
    std::atomic<size_t> head_{0}, tail_{0};
};

// lilv's world with the installed tree's bundles (and the LV2 specifications).
class World {
public:
    explicit World(const std::string &root) {
        const std::string path = root + "/lib/lv2:/usr/lib/lv2";
        // Replaces any LV2_PATH in the environment of the whole process, and must come before the
        // load, which reads it.
        setenv("LV2_PATH", path.c_str(), 1);
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
        LilvNode *uri = lilv_new_uri(world_, PLUGIN_URI);
        // The plugin belongs to the world and is not freed on its own; the URI node is ours and is
        // freed after the lookup.
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
        if (plugin_ == nullptr) throw std::runtime_error(std::string("no plugin ") + PLUGIN_URI + " under " + path);
    }
    // This also ends plugin_, so every Instance made from the world must be gone first.
    ~World() { lilv_world_free(world_); }
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    LilvWorld *world() const { return world_; }
    const LilvPlugin *plugin() const { return plugin_; }
    // Shared by the instances of this world, so the same URI has the same number in each of them.
    UridMap &urids() { return urids_; }

private:
    LilvWorld *world_ = nullptr;
    const LilvPlugin *plugin_ = nullptr;
    UridMap urids_;
};

// One event of a cycle, at a frame of the cycle.
struct Event {
    // The kind decides which fields count: midi for MIDI, property and path for SET_PATH, property
    // and value for SET_INT, none for GET.
    enum Kind { MIDI, SET_PATH, SET_INT, GET } kind;
    // forgeControl() writes events in the order given and LV2 sequences run forward in time, so a
    // cycle's events must be listed by ascending frame.
    uint32_t frame;
    std::vector<uint8_t> midi;
    std::string property;
    std::string path;
    int32_t value = 0;

    // status is the whole byte, channel included: 0x90, 69, 100 starts key 69 on the first
    // channel.
    static Event note(uint32_t frame, uint8_t status, uint8_t key, uint8_t velocity) {
        return {MIDI, frame, {status, key, velocity}, {}, {}, 0};
    }
    static Event setPath(uint32_t frame, const std::string &property, const std::string &path) {
        return {SET_PATH, frame, {}, property, path, 0};
    }
    static Event setInt(uint32_t frame, const std::string &property, int32_t value) {
        return {SET_INT, frame, {}, property, {}, value};
    }
    static Event get(uint32_t frame) { return {GET, frame, {}, {}, {}, 0}; }
};

// Runs one plugin instance. Jobs scheduled in run() go through jobs_ to work(), whose answers go
// through responses_ to work_response() at the start of a later cycle. The plugin holds pointers
// to members of this object, so it is neither copied nor moved, and the World must outlive it.
class Instance {
public:
    // The values are the plugin's port indices. The four controls must stay consecutive and last,
    // since controls_ is indexed by port minus GAIN.
    enum Port : uint32_t { CONTROL, NOTIFY, OUT_LEFT, OUT_RIGHT, GAIN, POLYPHONY, REVERB, CHORUS };
    // The output buffers have this size, so a cycle must not ask for more frames.
    static constexpr uint32_t MAX_BLOCK = 4096;

    // threadedWorker: work() runs on a thread of its own, as in a real host.
    Instance(World &world, double rate, bool threadedWorker = false)
        : world_(world), map_(world.urids()), threaded_(threadedWorker) {
        schedule_.handle = this;
        schedule_.schedule_work = [](LV2_Worker_Schedule_Handle h, uint32_t size, const void *data) {
            // Runs on the thread that calls into the plugin's audio side. A full ring is reported
            // to the plugin as no space.
            return static_cast<Instance *>(h)->jobs_.push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
        };
        log_.handle = this;
        log_.printf = &Instance::logPrintf;
        log_.vprintf = [](LV2_Log_Handle h, LV2_URID, const char *fmt, va_list args) {
            char text[2048];
            // Text past 2047 characters is cut, while n is still the full length, as printf
            // callers expect.
            const int n = std::vsnprintf(text, sizeof text, fmt, args);
            auto *self = static_cast<Instance *>(h);
            std::lock_guard<std::mutex> lock(self->logLock_);
            self->logged_ += text;
            return n;
        };
        mapFeature_ = {LV2_URID__map, map_.map()};
        unmapFeature_ = {LV2_URID__unmap, map_.unmap()};
        scheduleFeature_ = {LV2_WORKER__schedule, &schedule_};
        logFeature_ = {LV2_LOG__log, &log_};
        // LV2 wants the list to end with a null pointer.
        features_ = {&mapFeature_, &unmapFeature_, &scheduleFeature_, &logFeature_, nullptr};
        instance_ = lilv_plugin_instantiate(world.plugin(), rate, features_.data());
        if (instance_ == nullptr) throw std::runtime_error("the plugin did not instantiate");
        worker_ = static_cast<const LV2_Worker_Interface *>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
        if (worker_ == nullptr) throw std::runtime_error("the plugin has no worker interface");
        lv2_atom_forge_init(&forge_, map_.map());
        left_.assign(MAX_BLOCK, 0.0f);
        right_.assign(MAX_BLOCK, 0.0f);
        // The controls at their defaults, as a host starts them.
        float defaults[CHORUS + 1] = {};
        // Fills one float per port, by port index, so the array covers all eight although just the
        // last four are used.
        lilv_plugin_get_port_ranges_float(world.plugin(), nullptr, nullptr, defaults);
        for (uint32_t p = GAIN; p <= CHORUS; ++p) controls_[p - GAIN] = defaults[p];
        // The ports are connected once, here, and not again per cycle: none of these buffers may
        // be resized or moved afterwards.
        lilv_instance_connect_port(instance_, CONTROL, control());
        lilv_instance_connect_port(instance_, NOTIFY, notify_.data());
        lilv_instance_connect_port(instance_, OUT_LEFT, left_.data());
        lilv_instance_connect_port(instance_, OUT_RIGHT, right_.data());
        for (uint32_t p = GAIN; p <= CHORUS; ++p) lilv_instance_connect_port(instance_, p, &controls_[p - GAIN]);
        lilv_instance_activate(instance_);
        // Started last, when the instance, worker_ and the rings it uses are ready.
        if (threaded_) workerThread_ = std::thread([this] { workLoop(); });
    }

    ~Instance() {
        // The thread must be joined before this one runs jobs: a ring allows a single consumer.
        stop_.store(true);
        if (workerThread_.joinable()) workerThread_.join();
        // Loads still on their way are swapped in, and what they replace
        // freed, as a host's last cycles would.
        runJobs();
        while (const MessageRing::Slot *r = responses_.front()) {
            worker_->work_response(lilv_instance_get_handle(instance_), r->size, r->data);
            responses_.pop();
        }
        // A response may schedule a further job, such as freeing what it replaced; it has to run
        // before the instance is freed.
        runJobs();
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;

    // For GAIN to CHORUS only; other ports have no entry here. The port is connected to this
    // float, so a value written is what the plugin reads in the next run().
    float &control(Port p) { return controls_[p - GAIN]; }

    // One cycle of frames: the responses ready, run() with the events, and
    // (with the worker on this thread) the jobs run() scheduled.
    void cycle(uint32_t frames, const std::vector<Event> &events = {}) {
        // Done before counting starts, since mapping URIs may allocate.
        forgeControl(events);
        auto *notify = reinterpret_cast<LV2_Atom_Sequence *>(notify_.data());
        // No URI has the number 0, so a port the plugin leaves untouched is recognised by
        // readNotify(). The size tells the plugin how much room follows the header: 65528 bytes.
        notify->atom.type = 0;
        notify->atom.size = static_cast<uint32_t>(notify_.size() - sizeof(LV2_Atom));
        if (countAllocations) allocation_counter::start();
        // Responses count as audio-side work in LV2, so they are delivered on this thread, before
        // run() and inside the counted stretch.
        while (const MessageRing::Slot *r = responses_.front()) {
            worker_->work_response(lilv_instance_get_handle(instance_), r->size, r->data);
            responses_.pop();
        }
        lilv_instance_run(instance_, frames);
        if (countAllocations) allocation_counter::stop();
        readNotify();
        // Copied after counting has stopped, because recorded grows.
        for (uint32_t i = 0; i < frames; ++i) {
            recorded.push_back(left_[i]);
            recorded.push_back(right_[i]);
        }
        // The answers of these jobs wait in responses_ until the next cycle begins.
        if (!threaded_) runJobs();
    }

    // Cycles until the notify port names path as the instrument (true), or
    // a second has passed in cycles.
    bool cycleUntilPlaying(const std::string &path, uint32_t block = 256) {
        // Checked before each cycle, so an instrument already named costs none. The limit is 2000
        // cycles: with 256 frames at 48000 Hz, about 10.7 s of audio.
        for (int i = 0; i < 2000; ++i) {
            if (instrument == path) return true;
            cycle(block);
            // Cycles here take far less than their length in real time; the pause gives the worker
            // thread a chance to finish loading.
            if (threaded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return instrument == path;
    }

    // State through lilv, written to dir/state.ttl; files the state names
    // are linked into dir, as jalv saves.
    void save(const std::string &dir) {
        const std::string scratch = dir + ".scratch";
        // lilv asks the plugin for its own state and calls portValue for each control. Files the
        // plugin creates while saving go to the scratch directory, not to dir.
        LilvState *state = lilv_state_new_from_instance(world_.plugin(), instance_, map_.map(), scratch.c_str(),
                                                        dir.c_str(), dir.c_str(), dir.c_str(), &Instance::portValue, this,
                                                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        if (state == nullptr) throw std::runtime_error("no state");
        const int failed = lilv_state_save(world_.world(), map_.map(), map_.unmap(), state, nullptr, dir.c_str(), "state.ttl");
        // Freed before the result is checked, so a failed save does not keep it.
        lilv_state_free(state);
        if (failed != 0) throw std::runtime_error("the state was not saved in " + dir);
    }
    void restore(const std::string &dir) {
        LilvState *state = lilv_state_new_from_file(world_.world(), map_.map(), nullptr, (dir + "/state.ttl").c_str());
        if (state == nullptr) throw std::runtime_error("no state in " + dir);
        // Control values come back through setPortValue, into the floats the ports are connected
        // to.
        lilv_state_restore(state, instance_, &Instance::setPortValue, this, 0, nullptr);
        lilv_state_free(state);
    }

    std::string logged() {
        // Returns a copy made under the lock, as the worker thread may be adding text.
        std::lock_guard<std::mutex> lock(logLock_);
        return logged_;
    }

    bool countAllocations = false;
    std::vector<float> recorded;  // interleaved stereo, every cycle
    std::string instrument;       // the last instrument the notify port named
    // -1 until the notify port names one.
    int32_t bank = -1, program = -1;
    // Atomic because the worker thread may count while the test reads.
    std::atomic<int> jobsRun{0};

private:
    // The control input starts 4 bytes past an 8-byte boundary, as jalv 1.6
    // hands it over: the plugin must not read the events' 8-byte fields in
    // place.
    uint8_t *control() { return control_.data() + 4; }

    void forgeControl(const std::vector<Event> &events) {
        // The sequence is rebuilt from the start of the buffer each cycle; the 4 bytes skipped by
        // control() are taken off its capacity.
        lv2_atom_forge_set_buffer(&forge_, control(), control_.size() - 4);
        // The forge keeps pointers to open frames until they are popped: frames_[0] is the
        // sequence, frames_[1] the object inside it.
        LV2_Atom_Forge_Frame &seq = frames_[0];
        // Unit 0 means the time stamps are in frames.
        lv2_atom_forge_sequence_head(&forge_, &seq, 0);
        for (const Event &e : events) {
            lv2_atom_forge_frame_time(&forge_, e.frame);
            if (e.kind == Event::MIDI) {
                lv2_atom_forge_atom(&forge_, static_cast<uint32_t>(e.midi.size()), map_.id(LV2_MIDI__MidiEvent));
                // The atom's size stays at the message's 3 bytes, while the write pads to the next
                // 8-byte boundary, where the following event must start.
                lv2_atom_forge_write(&forge_, e.midi.data(), static_cast<uint32_t>(e.midi.size()));
                continue;
            }
            LV2_Atom_Forge_Frame &object = frames_[1];
            lv2_atom_forge_object(&forge_, &object, 0, map_.id(e.kind == Event::GET ? LV2_PATCH__Get : LV2_PATCH__Set));
            if (e.kind != Event::GET) {
                lv2_atom_forge_key(&forge_, map_.id(LV2_PATCH__property));
                lv2_atom_forge_urid(&forge_, map_.id(e.property.c_str()));
                lv2_atom_forge_key(&forge_, map_.id(LV2_PATCH__value));
                // The length leaves out the terminating null, which the forge adds itself.
                if (e.kind == Event::SET_PATH)
                    lv2_atom_forge_path(&forge_, e.path.c_str(), static_cast<uint32_t>(e.path.size()));
                else
                    lv2_atom_forge_int(&forge_, e.value);
            }
            // Without this the next event would be counted into this object's size.
            lv2_atom_forge_pop(&forge_, &object);
        }
        lv2_atom_forge_pop(&forge_, &seq);
    }

    void readNotify() {
        const auto *seq = reinterpret_cast<const LV2_Atom_Sequence *>(notify_.data());
        if (seq->atom.type != map_.id(LV2_ATOM__Sequence)) return;
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
            const auto *object = reinterpret_cast<const LV2_Atom_Object *>(&ev->body);
            // The order matters: otype exists only in an object, so the atom's type is tested
            // first.
            if (ev->body.type != map_.id(LV2_ATOM__Object) || object->body.otype != map_.id(LV2_PATCH__Set)) continue;
            const LV2_Atom *property = nullptr, *value = nullptr;
            // A key the object lacks leaves its pointer null. The final 0 ends the argument list.
            lv2_atom_object_get(object, map_.id(LV2_PATCH__property), &property, map_.id(LV2_PATCH__value), &value, 0);
            if (property == nullptr || value == nullptr) continue;
            const LV2_URID key = reinterpret_cast<const LV2_Atom_URID *>(property)->body;
            // When a cycle names a property more than once, the last value stays.
            if (key == map_.id(INSTRUMENT))
                instrument = static_cast<const char *>(LV2_ATOM_BODY_CONST(value));
            else if (key == map_.id(BANK))
                bank = reinterpret_cast<const LV2_Atom_Int *>(value)->body;
            else if (key == map_.id(PROGRAM))
                program = reinterpret_cast<const LV2_Atom_Int *>(value)->body;
        }
    }

    // Runs on one thread at a time: the worker thread if there is one, otherwise the cycling
    // thread, and the destructor's after the join.
    void runJobs() {
        while (const MessageRing::Slot *j = jobs_.front()) {
            worker_->work(lilv_instance_get_handle(instance_), &Instance::respond, this, j->size, j->data);
            // Popped after work() returns, since the job's data is read from the slot itself.
            jobs_.pop();
            ++jobsRun;
        }
    }

    void workLoop() {
        // The ring has no wake-up, so it is polled every 200 microseconds. Jobs still queued at
        // the stop are left to the destructor.
        while (!stop_.load()) {
            runJobs();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    static int logPrintf(LV2_Log_Handle h, LV2_URID type, const char *fmt, ...) {
        va_list args;
        va_start(args, fmt);
        // Passes the arguments on to the vprintf lambda, so both entry points append to the same
        // text under the same lock.
        const int n = static_cast<Instance *>(h)->log_.vprintf(h, type, fmt, args);
        va_end(args);
        return n;
    }

    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void *data) {
        // Called from within work(), on whichever thread runs the jobs; cycle() takes the message
        // out later. push() copies the data, so the plugin may reuse its buffer at once.
        return static_cast<Instance *>(h)->responses_.push(size, data) ? LV2_WORKER_SUCCESS : LV2_WORKER_ERR_NO_SPACE;
    }

    static const void *portValue(const char *symbol, void *user, uint32_t *size, uint32_t *type) {
        auto *self = static_cast<Instance *>(user);
        const int p = self->controlIndex(symbol);
        if (p < 0) return nullptr;
        *size = sizeof(float);
        *type = self->map_.id(LV2_ATOM__Float);
        // The pointer leads into controls_, so it stays valid after the return and lilv has
        // nothing to free.
        return &self->controls_[static_cast<size_t>(p)];
    }

    static void setPortValue(const char *symbol, void *user, const void *value, uint32_t size, uint32_t type) {
        auto *self = static_cast<Instance *>(user);
        const int p = self->controlIndex(symbol);
        // Anything but a single float for a known control is ignored, leaving the current value.
        if (p < 0 || size != sizeof(float) || type != self->map_.id(LV2_ATOM__Float)) return;
        std::memcpy(&self->controls_[static_cast<size_t>(p)], value, sizeof(float));
    }

    int controlIndex(const char *symbol) const {
        // In the order of Port from GAIN on, as the index returned is used directly in controls_;
        // "reverb" gives 2, which is REVERB - GAIN.
        static const char *const symbols[] = {"gain", "polyphony", "reverb", "chorus"};
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(symbol, symbols[i]) == 0) return i;
        return -1;
    }

    World &world_;
    UridMap &map_;
    const bool threaded_;
    LV2_Worker_Schedule schedule_{};
    LV2_Log_Log log_{};
    LV2_Feature mapFeature_{}, unmapFeature_{}, scheduleFeature_{}, logFeature_{};
    std::vector<const LV2_Feature *> features_;
    LilvInstance *instance_ = nullptr;
    const LV2_Worker_Interface *worker_ = nullptr;
    LV2_Atom_Forge forge_{};
    LV2_Atom_Forge_Frame frames_[2] = {};
    // The alignment is what makes control() land exactly 4 bytes past an 8-byte boundary.
    alignas(8) std::array<uint8_t, 65536> control_{};
    alignas(8) std::array<uint8_t, 65536> notify_{};
    std::vector<float> left_, right_;
    std::array<float, 4> controls_{};
    // Each has one producer and one consumer: jobs_ is filled by the audio side and emptied by the
    // worker, responses_ the other way round.
    MessageRing jobs_, responses_;
    std::thread workerThread_;
    std::atomic<bool> stop_{false};
    std::mutex logLock_;
    std::string logged_;
};

}  // namespace lv2test

#endif
