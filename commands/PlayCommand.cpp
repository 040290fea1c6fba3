/*
 * Plays live MIDI through JACK: run parses the arguments inside the guard, and play sets up the
 * session, synth and ports before it activates the client. From then on JACK's thread enters
 * Engine::process through processCallback, while the main thread sleeps in a loop, prints preset
 * warnings and watches two flags, stopRequested from the signal handler and shutDown from JACK.
 * Both threads use the Engine, which is why its counters are atomic. Deactivating the client ends
 * the callbacks; only then are the totals printed and the synth destroyed.
 */
#include "PlayCommand.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "CommandOptions.h"
#include "CommandSession.h"
#include "synth/MidiSynth.h"

namespace velmora {

namespace {

// JACK periods longer than this are rendered in several calls.
const uint32_t MAX_BLOCK_FRAMES = 4096;

// Set in the signal handler and polled by play's loop, which sees it within about 50 ms.
std::atomic<bool> stopRequested{false};

// Storing the flag is all that happens here, because printing or freeing memory is not allowed in
// a signal handler.
void onSignal(int) { stopRequested.store(true); }

void printUsage(std::FILE *out) {
    std::fputs("usage: velmora play --instrument INST [--instrument CH=INST ...] [--jack-name NAME] [--connect]\n"
               "                    [-g GAIN] [--polyphony N] [--program CH=BANK:PROG ...] [--no-reverb]\n"
               "                    [--no-chorus] [--module PATH]\n"
               "Plays the MIDI arriving at NAME:midi_in on NAME:out_left and NAME:out_right until\n"
               "interrupted. --connect connects them to the system's MIDI sources and playback ports.\n"
               "  -g, --gain G             output gain, 0..10 (default 1, the usual level)\n"
               "      --polyphony N        voices per channel, 1..256 (default 32)\n"
               "      --program CH=BANK:PROG  fixes channel CH's preset: program changes and bank\n"
               "                           selects arriving for CH are ignored (drums: 10=128:PROG)\n",
               out);
    std::fputs(CommandOptions::Synth::EFFECTS_USAGE, out);
    std::fputs("The sample rate is the JACK server's.\n", out);
}

// play hands the Engine a pointer to synth in here, so the Options must outlive the active client;
// run keeps them on its stack for the whole call.
struct Options {
    std::vector<std::string> instruments;
    std::string name = "velmora";
    bool connect = false;
    CommandOptions::Synth synth;
    std::string module;
};

// The options; none after --help, which shows the usage.
std::optional<Options> parse(const std::vector<std::string> &args, const std::string &defaultModulePath) {
    Options o;
    o.module = defaultModulePath;
    // Starts after the program and the command word. The option helpers move i onto the value they
    // consume, so the loop's own ++i goes to the next option.
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string &a = args[i];
        std::string v;
        // The branch is empty because the two calls have already stored what they took.
        if (CommandOptions::common(args, i, o.instruments, o.module) || o.synth.take(args, i)) {
        } else if (CommandOptions::value(args, i, nullptr, "--jack-name", v)) {
            o.name = v;
        } else if (a == "--connect") {
            o.connect = true;
        } else if (a == "--help" || a == "-h") {
            printUsage(stdout);
            return std::nullopt;
        } else {
            throw CommandError("unknown argument " + a, EXIT_USAGE);
        }
    }
    if (o.instruments.empty()) throw CommandError("no --instrument given", EXIT_USAGE);
    return o;
}

// The monotonic clock does not jump when the system time is set, so differences between two calls
// are real elapsed seconds.
double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A program the instrument lacks, as the render command says it: once per
// channel and preset.
void warnSubstitution(const MidiSynth::Substitution &s, std::set<std::string> &said) {
    const std::string wanted = "channel " + std::to_string(s.channel + 1) + ": no preset bank " +
                               std::to_string(s.wantedBank) + " program " + std::to_string(s.wantedProgram);
    // The text doubles as the key: insert reports false when the same channel, bank and program
    // were already warned about. A song that keeps asking for a missing preset thus gives one
    // line.
    if (!said.insert(wanted).second) return;
    if (s.silent)
        std::fprintf(stderr, "warning: %s nor one to play instead: its notes are silent\n", wanted.c_str());
    else
        std::fprintf(stderr, "warning: %s, bank %d program %d plays instead\n", wanted.c_str(), s.playedBank,
                     s.playedProgram);
}

// What the process callback touches: nothing here allocates.
struct Engine {
    // The pointers are borrowed and must all be set before jack_activate, as process uses them
    // without a null check.
    MidiSynth *synth = nullptr;
    const CommandOptions::Synth *fixed = nullptr;
    jack_port_t *midiIn = nullptr;
    jack_port_t *left = nullptr;
    jack_port_t *right = nullptr;
    double sampleRate = 48000.0;
    std::atomic<uint64_t> xruns{0};
    std::atomic<uint64_t> cycles{0};
    // Seconds spent in the callback and seconds of audio it made.
    std::atomic<double> busy{0.0};
    // Only process writes busy and peakLoad, so a separate load and store loses no update; atomics
    // are needed because the main thread reads them.
    std::atomic<double> peakLoad{0.0};
    std::atomic<bool> shutDown{false};

    // Fills frames from..to of both port buffers, splitting the synth's interleaved left/right
    // output. A range longer than maxFrames() takes several calls: with a limit of 4096, 10000
    // frames are made as 4096, 4096 and 1808. An empty or backward range renders nothing.
    void renderInto(float *l, float *r, uint32_t from, uint32_t to) {
        while (from < to) {
            const uint32_t n = std::min(to - from, synth->maxFrames());
            const float *frames = synth->render(n);
            for (uint32_t i = 0; i < n; ++i) {
                l[from + i] = frames[2 * i];
                r[from + i] = frames[2 * i + 1];
            }
            from += n;
        }
    }

    // Alternates between rendering and handling events. With 256 frames and one event at frame
    // 100, it renders 0..100, hands over the message, then renders 100..256 with the message in
    // effect.
    int process(jack_nframes_t frames) {
        const double start = now();
        void *midi = jack_port_get_buffer(midiIn, frames);
        auto *l = static_cast<float *>(jack_port_get_buffer(left, frames));
        auto *r = static_cast<float *>(jack_port_get_buffer(right, frames));
        uint32_t done = 0;
        const uint32_t count = jack_midi_get_event_count(midi);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, midi, i) != 0) continue;
            // Render up to the event, so it sounds on its own frame.
            const uint32_t at = std::min<uint32_t>(e.time, frames);
            renderInto(l, r, done, at);
            // done never moves back, so an event timed before the previous one is handled at once
            // and no frame is rendered twice.
            done = std::max(done, at);
            MidiMessage m;
            // Bytes that do not parse as a message are dropped, as are messages that would change
            // a preset fixed by --program.
            if (MidiMessage::fromBytes(e.buffer, e.size, m) && !fixed->overridden(m)) synth->handle(m);
        }
        // The rest of the period, or all of it when no event came; JACK expects the whole buffer
        // to be filled.
        renderInto(l, r, done, frames);
        const double spent = now() - start;
        // The share of the period's real time used: 2 ms for 256 frames at 48000 Hz is 0.002 *
        // 48000 / 256 = 0.375. Above 1 the callback took longer than the audio lasts.
        const double load = spent * sampleRate / frames;
        busy.store(busy.load() + spent);
        if (load > peakLoad.load()) peakLoad.store(load);
        cycles.fetch_add(1);
        return 0;
    }
};

int processCallback(jack_nframes_t frames, void *arg) { return static_cast<Engine *>(arg)->process(frames); }
int xrunCallback(void *arg) {
    static_cast<Engine *>(arg)->xruns.fetch_add(1);
    return 0;
}
// Only sets a flag; play's loop sees it, ends and reports the failure.
void shutdownCallback(void *arg) { static_cast<Engine *>(arg)->shutDown.store(true); }

void connectPorts(jack_client_t *client, const Engine &engine) {
    // Seen from JACK, a hardware MIDI input is a port that outputs, hence JackPortIsOutput for the
    // sources and JackPortIsInput for the playback ports. The result is null when no port matches,
    // and otherwise a null-terminated array that jack_free releases.
    if (const char **sources = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | JackPortIsPhysical)) {
        for (const char **p = sources; *p != nullptr; ++p) jack_connect(client, *p, jack_port_name(engine.midiIn));
        jack_free(sources);
    }
    if (const char **sinks = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | JackPortIsPhysical)) {
        if (sinks[0] != nullptr) {
            jack_connect(client, jack_port_name(engine.left), sinks[0]);
            // With a single playback port both channels go to it.
            jack_connect(client, jack_port_name(engine.right), sinks[1] != nullptr ? sinks[1] : sinks[0]);
        }
        jack_free(sinks);
    }
}

int play(const Options &o) {
    // The server first: without one the command says so at once instead of
    // after loading the instruments.
    jack_status_t status;
    jack_client_t *client = jack_client_open(o.name.c_str(), JackNoStartServer, &status);
    if (client == nullptr)
        throw CommandError("cannot connect to a JACK server (status 0x" + [&] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(status));
            return std::string(hex);
        }() + "); is jackd running?", EXIT_FAILED);
    // Closes the client on every way out, including the exceptions thrown below.
    struct Closer {
        jack_client_t *c;
        ~Closer() { jack_client_close(c); }
    } closer{client};

    // SoundFonts are listed, not built: each preset is built on the
    // loader thread when a channel first asks for it (from the channels'
    // first programs on, as soon as they are assigned below).
    CommandSession session(o.module);
    // Live input has no song to tell which presets are needed, hence the null song in the next
    // call and building on demand.
    session.setOnDemand(true);
    session.loadInstruments(o.instruments, nullptr);

    Engine engine;
    engine.sampleRate = jack_get_sample_rate(client);
    MidiSynth::Options so;
    o.synth.applyTo(so);
    // Rate and block size are set after applyTo, so the server's rate and the block limit are what
    // the synth gets.
    so.sampleRate = engine.sampleRate;
    so.maxFrames = MAX_BLOCK_FRAMES;
    MidiSynth synth(session.host(), so);
    // The loader stops before the synth goes, on every way out: it creates
    // objects while the synth deletes its own.
    struct LoadStopper {
        // Declared after synth, so it is destroyed before it.
        CommandSession &s;
        ~LoadStopper() { s.stopLoading(); }
    } loadStopper{session};
    session.assignTo(synth);
    // These go straight to the synth, past the overridden check that process applies to arriving
    // messages.
    for (const MidiMessage &m : o.synth.presetMessages()) synth.handle(m);
    engine.synth = &synth;
    engine.fixed = &o.synth;

    engine.midiIn = jack_port_register(client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    engine.left = jack_port_register(client, "out_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    engine.right = jack_port_register(client, "out_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // Registration gives null on failure, for example when the server has no ports left.
    if (engine.midiIn == nullptr || engine.left == nullptr || engine.right == nullptr)
        throw CommandError("cannot register the JACK ports", EXIT_FAILED);
    // JACK takes callbacks only while the client is inactive, so they are installed before
    // jack_activate.
    jack_set_process_callback(client, processCallback, &engine);
    jack_set_xrun_callback(client, xrunCallback, &engine);
    jack_on_shutdown(client, shutdownCallback, &engine);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // From here process may run at any moment on JACK's thread, so the engine has to be complete.
    if (jack_activate(client) != 0) throw CommandError("cannot activate the JACK client", EXIT_FAILED);
    // Ports can be connected only once the client is active.
    if (o.connect) connectPorts(client, engine);
    std::printf("velmora play: %s ready at %.0f Hz, %u frames per period; Ctrl-C ends\n", jack_get_client_name(client),
                engine.sampleRate, static_cast<unsigned>(jack_get_buffer_size(client)));
    std::fflush(stdout);

    const double started = now();
    std::set<std::string> said;
    while (!stopRequested.load() && !engine.shutDown.load()) {
        // Substitutions are collected here, not in the callback, because building and printing the
        // text allocates and does I/O.
        MidiSynth::Substitution s;
        while (synth.takeSubstitution(s)) warnSubstitution(s, said);
        usleep(50000);
    }
    const float dspLoad = jack_cpu_load(client);
    // After this no process call is running: the counters are final and the synth can be
    // destroyed.
    jack_deactivate(client);
    const double wall = now() - started;

    const uint64_t cycles = engine.cycles.load();
    // The average is callback time over wall time: 3 s busy in 60 s gives 5 %. The peak is the
    // worst single period.
    std::printf("velmora play: %llu periods in %.1f s; callback load %.1f %% average, %.1f %% peak; "
                "JACK DSP load %.1f %%; %llu xruns\n",
                static_cast<unsigned long long>(cycles), wall, wall > 0 ? 100.0 * engine.busy.load() / wall : 0.0,
                100.0 * engine.peakLoad.load(), dspLoad, static_cast<unsigned long long>(engine.xruns.load()));
    // Losing the server is a failure, unlike an interrupt, though the totals are printed for both.
    if (engine.shutDown.load()) {
        std::fprintf(stderr, "velmora play: the JACK server shut down\n");
        return EXIT_FAILED;
    }
    return EXIT_SUCCESS;
}

}  // namespace

int PlayCommand::run(const std::vector<std::string> &args, const std::string &defaultModulePath) {
    return CommandSession::guard("velmora play", printUsage, [&] {
        const std::optional<Options> o = parse(args, defaultModulePath);
        return o ? play(*o) : EXIT_SUCCESS;
    });
}

}  // namespace velmora
