// The C++ API over the synth: the process's host with the module loaded and
// its script runtime for Lua instruments (shared by every synth of the
// process; the instrument loader hands the runtime every .lua path), and of
// each synth its own instrument loader and MidiSynth. Everything that can
// fail or allocate happens in the constructor and the load calls; the event
// calls and render only reach MidiSynth's real-time path.
#include "velmora/Synth.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "lua/LayerPath.h"
#include "lua/LuaInstrumentLoader.h"
#include "lua/ScriptRuntime.h"
#include "synth/InstrumentError.h"
#include "synth/InstrumentLoader.h"
#include "synth/MidiSynth.h"
#include "vokhost/Host.h"
#include "vokhost/HostMutex.h"
#include "vokhost/Module.h"

namespace velmora {

namespace {

const int MAX_VOICES_PER_CHANNEL = 256;
const double MAX_GAIN = 10.0;
// Frames MidiSynth renders per call; longer render calls are split.
const uint32_t RENDER_CHUNK = 1024;

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::string directoryOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The directory this library was loaded from.
std::string libraryDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&libraryDirectory), &info) == 0 || info.dli_fname == nullptr) return ".";
    return directoryOf(info.dli_fname);
}

// $VELMORA_MODULE, else the first of: beside this library, beside the
// program, the program's ../lib. None there: the one beside this library,
// so that the error names where it was looked for first.
std::string findModule() {
    const char *env = std::getenv("VELMORA_MODULE");
    if (env != nullptr && *env != '\0') return env;
    const std::string program = LayerPath::programDirectory();
    const std::string candidates[] = {libraryDirectory() + "/libvelmora.so", program + "/libvelmora.so",
                                      program + "/../lib/libvelmora.so"};
    for (const std::string &c : candidates)
        if (exists(c)) return c;
    return candidates[0];
}

uint8_t clamp7(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 127)); }

// The module keeps its state in globals (the host it was started with, its
// class templates, its two mutexes) and a second dlopen of it returns the
// same module, so a process holds one module and one host for it; the host
// has one deletion listener, so one script runtime. The synths of a process
// share the three, reference counted: the first synth loads the module, the
// last one unloads it. What changes the shared objects (making a synth,
// loading, freeing) is serialised by one process-wide load lock; render and
// the event calls never take it.
struct Process {
    vokhost::Host host;
    std::string modulePath;
    std::unique_ptr<vokhost::Module> module;
    std::unique_ptr<ScriptRuntime> runtime;
    std::unique_ptr<LuaInstrumentLoader> scripts;

    explicit Process(const std::string &path) : modulePath(path) {
        module = std::make_unique<vokhost::Module>(host, path);
        if (!module->ok()) throw Error("cannot load the module " + path + ": " + module->error());
        try {
            runtime = std::make_unique<ScriptRuntime>(host, module->objectCounter());
            // Installed, the Lua layer is found from this library as the
            // command finds it from itself.
            LayerPath::install(runtime->state(), libraryDirectory());
            scripts = std::make_unique<LuaInstrumentLoader>(*runtime);
        } catch (const std::exception &e) {
            release();
            throw Error(e.what());
        }
    }
    ~Process() { release(); }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // The script's objects, then the module.
    void release() {
        scripts.reset();
        runtime.reset();
        if (module) module->unload();
    }
};

std::mutex &loadLock() {
    static std::mutex lock;
    return lock;
}

// Holders of loadLock: while one runs, the module's model lock may be held
// by a load (or a synth being made or freed) rather than by a render.
std::atomic<int> loadsRunning{0};

// loadLock for making, loading and freeing, counted in loadsRunning.
class LoadTurn {
public:
    LoadTurn() : lock_(loadLock()) { loadsRunning.fetch_add(1); }
    ~LoadTurn() { loadsRunning.fetch_sub(1); }
    LoadTurn(const LoadTurn &) = delete;
    LoadTurn &operator=(const LoadTurn &) = delete;

private:
    std::lock_guard<std::mutex> lock_;
};

// The process's module, loaded by the first synth; under loadLock.
std::shared_ptr<Process> processFor(const std::string &path) {
    static std::weak_ptr<Process> current;
    std::shared_ptr<Process> p = current.lock();
    if (p) {
        if (p->modulePath != path) {
            // Another name of the same file is the same module.
            void *asked = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
            if (asked == nullptr) {
                const char *e = dlerror();
                throw Error("cannot load the module " + path + ": " + (e != nullptr ? e : "cannot load " + path));
            }
            void *playing = dlopen(p->modulePath.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
            const bool same = asked == playing;
            dlclose(asked);
            if (playing != nullptr) dlclose(playing);
            if (!same) throw Error("cannot load the module " + path + ": this process plays " + p->modulePath);
        }
        return p;
    }
    p = std::make_shared<Process>(path);
    current = p;
    return p;
}

}  // namespace

struct Synth::Impl {
    double sampleRate;
    std::shared_ptr<Process> process;
    std::unique_ptr<InstrumentLoader> instruments;
    std::unique_ptr<MidiSynth> synth;

    Impl(double rate, const Options &options) : sampleRate(rate) {
        if (!(rate >= 8000.0 && rate <= 384000.0))
            throw Error("sample rate " + std::to_string(rate) + ": a sample rate of 8000..384000 Hz expected");
        if (options.voicesPerChannel < 1 || options.voicesPerChannel > MAX_VOICES_PER_CHANNEL)
            throw Error("voices per channel " + std::to_string(options.voicesPerChannel) +
                        ": a number of voices per channel of 1..256 expected");
        if (!(options.gain >= 0.0 && options.gain <= MAX_GAIN))
            throw Error("gain " + std::to_string(options.gain) + ": a gain of 0..10 (1 is the usual level) expected");
        const std::string path = options.modulePath.empty() ? findModule() : options.modulePath;
        LoadTurn turn;
        process = processFor(path);
        try {
            instruments = std::make_unique<InstrumentLoader>(process->host);
            instruments->setQuiet(options.quiet);
            instruments->setOnDemand(options.loadOnDemand);
            // Presets built on demand take the process's turn, as loads do.
            instruments->setBuildTurn([](const std::function<void()> &build) {
                LoadTurn building;
                build();
            });
            instruments->setScriptLoader(process->scripts.get());
            MidiSynth::Options so;
            so.sampleRate = rate;
            so.voicesPerChannel = options.voicesPerChannel;
            so.gain = MidiSynth::Options().gain * static_cast<float>(options.gain);
            so.maxFrames = RENDER_CHUNK;
            so.reverb = options.reverb;
            so.chorus = options.chorus;
            synth = std::make_unique<MidiSynth>(process->host, so);
        } catch (const std::exception &e) {
            release();
            throw Error(e.what());
        }
    }

    // The loader thread first, outside the turn its builds take.
    ~Impl() {
        if (instruments) instruments->stopLoading();
        LoadTurn turn;
        release();
    }

    vokhost::HostMutex *modelMutex() const { return static_cast<vokhost::HostMutex *>(process->host.modelMutex()); }

    // The synth's players, then the instruments' banks, then (for the last
    // synth) the script's objects and the module. Under loadLock.
    void release() {
        synth.reset();
        instruments.reset();
        process.reset();
    }

    const MidiInstrument &load(const std::string &path) {
        try {
            return instruments->instrument(path);
        } catch (const std::exception &e) {
            throw Error(e.what());
        }
    }

    void send(MidiMessage::Type type, int channel, uint8_t data1, uint8_t data2) noexcept {
        if (channel < 0 || channel >= CHANNELS) return;
        MidiMessage m;
        m.type = type;
        m.channel = static_cast<uint8_t>(channel);
        m.data1 = data1;
        m.data2 = data2;
        synth->handle(m);
    }
};

Synth::Synth(double sampleRate) : Synth(sampleRate, Options()) {}

Synth::Synth(double sampleRate, const Options &options) : impl_(std::make_unique<Impl>(sampleRate, options)) {}

Synth::~Synth() = default;

// The channels' presets are asked for as they get the instrument, and
// built before the call returns: a note right after it plays.
// (The wait is outside the turn: the builds take it.)
void Synth::loadInstrument(const std::string &path) {
    {
        LoadTurn turn;
        const MidiInstrument &instrument = impl_->load(path);
        for (int c = 0; c < CHANNELS; ++c) impl_->synth->setInstrument(c, &instrument);
    }
    impl_->instruments->waitUntilBuilt();
}

void Synth::setChannelInstrument(int channel, const std::string &path) {
    if (channel < 0 || channel >= CHANNELS)
        throw Error("channel " + std::to_string(channel) + ": the channel must be 0..15");
    {
        LoadTurn turn;
        impl_->synth->setInstrument(channel, &impl_->load(path));
    }
    impl_->instruments->waitUntilBuilt();
}

void Synth::waitForLoads() {
    impl_->instruments->waitUntilBuilt();
    const std::vector<std::string> failures = impl_->instruments->takeFailures();
    if (failures.empty()) return;
    std::string message = failures.front();
    for (size_t i = 1; i < failures.size(); ++i) message += "\n" + failures[i];
    throw Error(message);
}

void Synth::noteOn(int channel, int key, int velocity) noexcept {
    impl_->send(MidiMessage::NOTE_ON, channel, clamp7(key), clamp7(velocity));
}

void Synth::noteOff(int channel, int key) noexcept { impl_->send(MidiMessage::NOTE_OFF, channel, clamp7(key), 0); }

void Synth::programChange(int channel, int program) noexcept {
    impl_->send(MidiMessage::PROGRAM, channel, clamp7(program), 0);
}

void Synth::controlChange(int channel, int controller, int value) noexcept {
    impl_->send(MidiMessage::CONTROL, channel, clamp7(controller), clamp7(value));
}

void Synth::pitchBend(int channel, int value) noexcept {
    const int v = std::clamp(value, 0, 16383);
    impl_->send(MidiMessage::PITCH_BEND, channel, static_cast<uint8_t>(v & 0x7F), static_cast<uint8_t>(v >> 7));
}

void Synth::allNotesOff() noexcept { impl_->synth->releaseAll(); }

void Synth::setReverbLevel(float level) noexcept { impl_->synth->setReverbLevel(level); }

void Synth::setChorusLevel(float level) noexcept { impl_->synth->setChorusLevel(level); }

void Synth::render(float *left, float *right, std::size_t frames) noexcept {
    while (frames > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(frames, RENDER_CHUNK));
        const float *stereo = impl_->synth->render(n);
        for (uint32_t i = 0; i < n; ++i) {
            left[i] = stereo[2 * i];
            right[i] = stereo[2 * i + 1];
        }
        left += n;
        right += n;
        frames -= n;
    }
}

bool Synth::tryBeginBlock() noexcept {
    vokhost::HostMutex *m = impl_->modelMutex();
    if (m == nullptr) return false;
    // Free, or held by a render of another synth (for one pass): taken. Held
    // while a load runs: given up at once. A load that starts while this
    // spins is seen in the next round.
    while (!m->tryLock()) {
        if (loadsRunning.load() > 0) return false;
        std::this_thread::yield();
    }
    return true;
}

void Synth::endBlock() noexcept {
    vokhost::HostMutex *m = impl_->modelMutex();
    if (m != nullptr) m->unlock();
}

double Synth::sampleRate() const noexcept { return impl_->sampleRate; }

int Synth::activeVoices() noexcept { return impl_->synth->activeVoices(); }

}  // namespace velmora
