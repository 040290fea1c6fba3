// Sampler: one instance of the LV2 instrument urn:velmora:sampler, a
// velmora::Synth driven by the plugin's ports.
//
// Threads. run() (and work_response, which the host calls in its context)
// is the audio thread: it allocates nothing, takes no lock of its own and
// waits on nothing. An instrument is built on the worker: the worker makes
// a complete new velmora::Synth with the instrument loaded and hands it to
// work_response, which swaps it in at the block boundary; the replaced one
// goes back to the worker to be freed. The synths of a process share one
// module, whose model lock a load or a free holds for long stretches; run()
// takes its turn at the module with Synth::tryBeginBlock and, while another
// thread of the process loads or frees, renders silence for the block
// instead of waiting (its MIDI events wait in a fixed queue for the next
// block). save() may run beside run(); it and the worker's frees share
// stateLock_, which the audio thread never touches.
#ifndef VELMORA_LV2PLUGIN_SAMPLER_H
#define VELMORA_LV2PLUGIN_SAMPLER_H

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Uris.h"
#include "velmora/Synth.h"

namespace velmora {
namespace lv2plugin {

class Sampler {
public:
    enum Port : uint32_t { CONTROL, NOTIFY, OUT_LEFT, OUT_RIGHT, GAIN, POLYPHONY, REVERB, CHORUS, PORT_COUNT };

    // Null (and a message in why) when a required feature is missing.
    static Sampler *create(double rate, const LV2_Feature *const *features, std::string &why);
    ~Sampler();
    Sampler(const Sampler &) = delete;
    Sampler &operator=(const Sampler &) = delete;

    void connect(uint32_t port, void *data);
    void run(uint32_t frames);

    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                           const void *data);
    LV2_Worker_Status workResponse(uint32_t size, const void *data);

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_Feature *const *features);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature *const *features);

private:
    // A synth with its instrument, built on the worker.
    struct Loaded {
        std::unique_ptr<velmora::Synth> synth;
        std::string path;
        int voices = 0;
    };
    struct MidiBytes {
        uint8_t status, data1, data2;
    };

    static constexpr uint32_t MAX_PATH = 4096;
    static constexpr size_t QUEUE_SIZE = 1024;
    static constexpr size_t RETIRED_SIZE = 16;

    Sampler(double rate, const LV2_URID_Map *map);

    // Worker side: a synth at voices with the instrument at path.
    std::unique_ptr<Loaded> build(const std::string &path, int voices);
    void logError(const std::string &text);

    // Audio side.
    bool scheduleLoad(const char *path, uint32_t length, int voices);
    void retire(Loaded *old);
    void scheduleFrees();
    void handleObject(const LV2_Atom_Object *object, Loaded *current, bool turn, uint32_t &done, uint32_t frame);
    void renderTo(Loaded *current, uint32_t &done, uint32_t frame);
    void send(velmora::Synth &synth, const MidiBytes &m);
    void applyPrograms(velmora::Synth &synth);
    void writeNotify(Loaded *current);
    void finishOutput(uint32_t frames, bool sounded);
    int polyphonyPort() const;

    const double rate_;
    Uris uris_;
    LV2_Worker_Schedule *schedule_ = nullptr;
    LV2_Log_Logger logger_{};
    bool hasLogger_ = false;
    LV2_Atom_Forge forge_{};

    const LV2_Atom_Sequence *control_ = nullptr;
    LV2_Atom_Sequence *notify_ = nullptr;
    float *left_ = nullptr;
    float *right_ = nullptr;
    const float *gainDb_ = nullptr;
    const float *polyphony_ = nullptr;
    const float *reverb_ = nullptr;
    const float *chorus_ = nullptr;

    // The synth playing; written by the audio thread (and restore, which
    // never runs beside it), read by save.
    std::atomic<Loaded *> current_{nullptr};
    Loaded *retired_[RETIRED_SIZE] = {};
    std::mutex stateLock_;

    // Audio thread.
    int loadsPending_ = 0;
    int requestedVoices_ = 0;
    bool programsPending_ = false;  // bank and program to give the channels
    bool effectsPending_ = false;
    bool notifyPending_ = false;
    bool releaseAllPending_ = false;
    float gain_ = 1.0f;
    float appliedReverb_ = -1.0f, appliedChorus_ = -1.0f;
    MidiBytes queue_[QUEUE_SIZE] = {};
    size_t queued_ = 0;
    alignas(LV2_Atom) uint8_t job_[64 + MAX_PATH] = {};

    // What save stores: written by the audio thread and restore.
    std::atomic<int> bank_{0}, program_{0};
    std::atomic<bool> programSet_{false};
    std::atomic<float> savedGain_{0.0f}, savedReverb_{0.9f}, savedChorus_{2.0f};
    std::atomic<int> savedPolyphony_{32};
};

// Where the reverb (0..1) and chorus (0..10) levels reach the synth; on the
// audio thread, within the synth's turn.
void applyEffectLevels(velmora::Synth &synth, float reverb, float chorus) noexcept;

}  // namespace lv2plugin
}  // namespace velmora

#endif
