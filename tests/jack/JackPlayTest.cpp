// velmora play as a JACK client: a private jackd on the dummy driver, the
// command playing a sine instrument (its outputs connected by --connect), a sender client that plays two notes
// at chosen frames and a recorder client on the command's outputs. The
// notes must sound at their pitch from their frame on, and the command's
// process callback must never have called the allocator. A take during
// which the server reported an xrun (a loaded machine: the dummy driver
// runs without real-time scheduling) has lost periods and is played again.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "MidiTestSupport.h"

using namespace miditest;

namespace {

const double RATE = 48000.0;

std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child process with extra environment entries, its output in a file.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &log) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
    std::FILE *out = std::freopen(log.c_str(), "w", stdout);
    if (out != nullptr) dup2(fileno(stdout), 2);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::perror(args[0]);
    _exit(127);
}

int stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

template <typename F>
bool waitFor(F ready, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

struct Scheduled {
    jack_nframes_t frame;
    uint8_t bytes[3];
};

// Two clients, so that the graph runs sender, velmora, recorder in one
// period: the sender plays its notes at their frames, the recorder keeps
// the two inputs from frame `start` on.
struct Probe {
    jack_client_t *sender = nullptr, *recorder = nullptr;
    jack_port_t *midiOut = nullptr, *inLeft = nullptr, *inRight = nullptr;
    std::vector<Scheduled> notes;
    std::atomic<bool> armed{false};
    jack_nframes_t start = 0;
    std::vector<float> recorded;  // interleaved stereo
    std::atomic<size_t> filled{0};
    std::atomic<int> xruns{0};

    static int xrun(void *arg) {
        static_cast<Probe *>(arg)->xruns.fetch_add(1);
        return 0;
    }

    static int send(jack_nframes_t n, void *arg) {
        auto *p = static_cast<Probe *>(arg);
        void *midi = jack_port_get_buffer(p->midiOut, n);
        jack_midi_clear_buffer(midi);
        if (!p->armed.load()) return 0;
        const jack_nframes_t now = jack_last_frame_time(p->sender);
        for (const Scheduled &s : p->notes)
            if (s.frame >= now && s.frame < now + n) jack_midi_event_write(midi, s.frame - now, s.bytes, 3);
        return 0;
    }

    static int record(jack_nframes_t n, void *arg) {
        auto *p = static_cast<Probe *>(arg);
        if (!p->armed.load()) return 0;
        const jack_nframes_t now = jack_last_frame_time(p->recorder);
        const auto *l = static_cast<const float *>(jack_port_get_buffer(p->inLeft, n));
        const auto *r = static_cast<const float *>(jack_port_get_buffer(p->inRight, n));
        for (jack_nframes_t i = 0; i < n; ++i) {
            const jack_nframes_t frame = now + i;
            if (frame < p->start) continue;
            const size_t k = frame - p->start;
            if (2 * k + 1 >= p->recorded.size()) continue;
            p->recorded[2 * k] = l[i];
            p->recorded[2 * k + 1] = r[i];
            p->filled.store(k + 1);
        }
        return 0;
    }
};

}  // namespace

TEST(JackPlay, NotesFromAClientSoundOnTimeAndTheCallbackNeverAllocates) {
    const std::string server = "velmora-test-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    const std::string jackLog = scratch("jackd.log");
    const pid_t jackd = spawn({"jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"}, {},
                              jackLog);
    Probe probe;
    const bool up = waitFor([&] {
        int status;
        if (waitpid(jackd, &status, WNOHANG) == jackd) return true;
        probe.sender = jack_client_open("vsend", JackNoStartServer, nullptr);
        return probe.sender != nullptr;
    }, 10.0);
    if (probe.sender == nullptr) {
        stop(jackd);
        GTEST_SKIP() << "jackd cannot start here (" << (up ? "it exited" : "no server after 10 s") << "): "
                     << readAll(jackLog);
    }

    const std::string inst = scratch("jack_sine.lua"), out = scratch("play.log"), probeOut = scratch("probe.txt");
    writeFile(inst, sineInstrument());
    std::remove(probeOut.c_str());
    std::vector<std::string> env = {"VELMORA_PROBE_OUT=" + probeOut};
#ifndef VELMORA_SANITIZED
    env.push_back(std::string("LD_PRELOAD=") + ALLOCATION_PROBE);
#endif
    const pid_t play = spawn({VELMORA_COMMAND, "play", "--module", VELMORA_MODULE_PATH, "--instrument", inst,
                              "--jack-name", "vtest", "--connect"},
                             env, out);
    const bool ready = waitFor([&] { return jack_port_by_name(probe.sender, "vtest:out_right") != nullptr; }, 20.0);

    probe.recorder = jack_client_open("vrec", JackNoStartServer, nullptr);
    ASSERT_NE(probe.recorder, nullptr);
    probe.midiOut = jack_port_register(probe.sender, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    probe.inLeft = jack_port_register(probe.recorder, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    probe.inRight = jack_port_register(probe.recorder, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    probe.recorded.assign(2 * static_cast<size_t>(1.2 * RATE), 0.0f);
    jack_set_process_callback(probe.sender, Probe::send, &probe);
    jack_set_process_callback(probe.recorder, Probe::record, &probe);
    jack_set_xrun_callback(probe.recorder, Probe::xrun, &probe);
    ASSERT_EQ(jack_activate(probe.sender), 0);
    ASSERT_EQ(jack_activate(probe.recorder), 0);
    const int TAKES = 4;
    int takes = 0, takeXruns = 0;
    if (ready) {
        // --connect: the outputs go to the dummy driver's playback ports.
        EXPECT_TRUE(waitFor([&] {
            jack_port_t *left = jack_port_by_name(probe.sender, "vtest:out_left");
            jack_port_t *right = jack_port_by_name(probe.sender, "vtest:out_right");
            return jack_port_connected_to(left, "system:playback_1") && jack_port_connected_to(right, "system:playback_2");
        }, 5.0));
        EXPECT_EQ(jack_connect(probe.sender, "vsend:midi_out", "vtest:midi_in"), 0);
        EXPECT_EQ(jack_connect(probe.sender, "vtest:out_left", "vrec:in_left"), 0);
        EXPECT_EQ(jack_connect(probe.sender, "vtest:out_right", "vrec:in_right"), 0);
        do {
            // Between takes the callbacks see the probe disarmed for many
            // periods before anything in it changes.
            probe.armed.store(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::fill(probe.recorded.begin(), probe.recorded.end(), 0.0f);
            probe.filled.store(0);
            // Notes at odd frames within their periods: on time means on the frame.
            probe.start = jack_frame_time(probe.sender) + static_cast<jack_nframes_t>(0.3 * RATE);
            auto at = [&](double seconds, int extra) {
                return probe.start + static_cast<jack_nframes_t>(seconds * RATE) + extra;
            };
            probe.notes = {{at(0.1, 37), {0x90, 69, 100}}, {at(0.4, 0), {0x80, 69, 0}},
                           {at(0.6, 101), {0x90, 76, 100}}, {at(0.9, 0), {0x80, 76, 0}}};
            const int xrunsBefore = probe.xruns.load();
            probe.armed.store(true);
            waitFor([&] { return probe.filled.load() * 2 >= probe.recorded.size(); }, 10.0);
            takeXruns = probe.xruns.load() - xrunsBefore;
            ++takes;
        } while (takeXruns > 0 && takes < TAKES);
        probe.armed.store(false);
    }
    jack_deactivate(probe.sender);
    jack_deactivate(probe.recorder);
    const int playStatus = stop(play);
    jack_client_close(probe.sender);
    jack_client_close(probe.recorder);
    stop(jackd);

    ASSERT_TRUE(ready) << "velmora play never showed its ports: " << readAll(out);
    ASSERT_EQ(probe.filled.load() * 2, probe.recorded.size()) << "the recording did not finish";
    EXPECT_EQ(playStatus, 0) << readAll(out);
    EXPECT_NE(readAll(out).find(" xruns"), std::string::npos) << readAll(out);
    SCOPED_TRACE(takeXruns > 0 ? "every one of " + std::to_string(takes) + " takes had xruns; the last one is judged"
                               : "take " + std::to_string(takes) + " ran without xruns");

    const std::vector<float> x = mono(probe.recorded);
    const struct {
        double on, off;
        int extra;
        double hz;
    } notes[] = {{0.1, 0.4, 37, 440.0}, {0.6, 0.9, 101, keyHz(76)}};
    double silentFrom = 0.0;
    for (const auto &n : notes) {
        const double on = n.on + n.extra / RATE;
        EXPECT_LT(rms(x, silentFrom, on, RATE), 1e-4);
        const double start = onset(x, on - 0.01, RATE);
        EXPECT_GE(start, on - 1.0 / RATE);
        EXPECT_LE(start, on + 0.001);
        EXPECT_TRUE(sounds(x, n.hz, on + 0.05, n.off - 0.02, RATE)) << n.hz << " Hz";
        silentFrom = n.off + 0.15;
    }
    EXPECT_LT(rms(x, silentFrom, 1.2, RATE), 1e-4);

#ifdef VELMORA_SANITIZED
    std::cout << "the allocation count needs the preloaded probe, which AddressSanitizer does not allow\n";
#else
    long callbacks = -1, allocations = -1;
    const std::string report = readAll(probeOut);
    ASSERT_EQ(std::sscanf(report.c_str(), "callbacks %ld allocations %ld", &callbacks, &allocations), 2) << report;
    EXPECT_GT(callbacks, 100);
    EXPECT_EQ(allocations, 0);
#endif
}

// Without a server the command says so before it loads anything: an
// instrument that cannot load is not even looked at.
TEST(JackPlay, AMissingServerIsReportedBeforeTheInstrumentsLoad) {
    const std::string out = scratch("noserver.log");
    const pid_t play = spawn({VELMORA_COMMAND, "play", "--module", VELMORA_MODULE_PATH, "--instrument",
                              scratch("no_such_font.sf2")},
                             {"JACK_DEFAULT_SERVER=velmora-none-" + std::to_string(getpid()), "JACK_NO_START_SERVER=1"},
                             out);
    int status = 0;
    ASSERT_EQ(waitpid(play, &status, 0), play);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << readAll(out);
    EXPECT_NE(readAll(out).find("cannot connect to a JACK server"), std::string::npos) << readAll(out);
    EXPECT_EQ(readAll(out).find("no_such_font"), std::string::npos) << readAll(out);
}
