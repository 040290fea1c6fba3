// What the tests that play through a private JACK server share: child
// processes (a server, a client under test) with their output in a file,
// waiting for a condition, and the probe: a sender client that plays MIDI
// messages at chosen frames and a recorder client that keeps two inputs
// from a chosen frame on.
#ifndef VELMORA_TESTS_JACKCLIENTS_H
#define VELMORA_TESTS_JACKCLIENTS_H

#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace jackclients {


inline std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child process with extra environment entries, its output in a file;
// its standard input the read end of a pipe when input is given (the
// child's reads wait until the write end, returned there, is closed).
inline pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &log,
                   int *input = nullptr) {
    int fds[2] = {-1, -1};
    if (input != nullptr && pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid != 0) {
        if (input != nullptr) {
            close(fds[0]);
            *input = fds[1];
        }
        return pid;
    }
    if (input != nullptr) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
    }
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

inline int stop(pid_t pid) {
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
inline bool waitFor(F ready, double seconds) {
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


// Starts jackd on the dummy driver (48 kHz, periods of 256 frames) as the
// server name, made the default of this process, and opens the probe's
// sender on it. False, the server stopped, when it does not come up (its
// log says why).
inline bool startServer(const std::string &name, const std::string &log, pid_t &jackd, Probe &probe) {
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    jackd = spawn({"jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", "256"}, {}, log);
    waitFor([&] {
        int status;
        if (waitpid(jackd, &status, WNOHANG) == jackd) return true;
        probe.sender = jack_client_open("vsend", JackNoStartServer, nullptr);
        return probe.sender != nullptr;
    }, 10.0);
    if (probe.sender == nullptr) stop(jackd);
    return probe.sender != nullptr;
}

// Opens the recorder, registers the probe's ports (a recording of frames)
// and activates both clients.
inline bool openProbe(Probe &probe, size_t frames) {
    probe.recorder = jack_client_open("vrec", JackNoStartServer, nullptr);
    if (probe.recorder == nullptr) return false;
    probe.midiOut = jack_port_register(probe.sender, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    probe.inLeft = jack_port_register(probe.recorder, "in_left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    probe.inRight = jack_port_register(probe.recorder, "in_right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    probe.recorded.assign(2 * frames, 0.0f);
    jack_set_process_callback(probe.sender, Probe::send, &probe);
    jack_set_process_callback(probe.recorder, Probe::record, &probe);
    jack_set_xrun_callback(probe.recorder, Probe::xrun, &probe);
    return jack_activate(probe.sender) == 0 && jack_activate(probe.recorder) == 0;
}

// Takes of the probe's notes until one runs without xruns, at most
// maxTakes, each waited for at most timeout seconds: notes(start) gives a
// take's messages for a recording that starts at frame start (0.3 s from
// now). The number of takes; the last one's xruns in xruns.
template <typename F>
inline int playTakes(Probe &probe, F notes, int maxTakes, int &xruns, double timeout = 10.0) {
    int takes = 0;
    do {
        // Between takes the callbacks see the probe disarmed for many
        // periods before anything in it changes.
        probe.armed.store(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fill(probe.recorded.begin(), probe.recorded.end(), 0.0f);
        probe.filled.store(0);
        probe.start = jack_frame_time(probe.sender) + 14400;
        probe.notes = notes(probe.start);
        const int before = probe.xruns.load();
        probe.armed.store(true);
        waitFor([&] { return probe.filled.load() * 2 >= probe.recorded.size(); }, timeout);
        xruns = probe.xruns.load() - before;
        ++takes;
    } while (xruns > 0 && takes < maxTakes);
    probe.armed.store(false);
    return takes;
}

// Deactivates and closes the probe's clients.
inline void closeProbe(Probe &probe) {
    if (probe.sender != nullptr) jack_deactivate(probe.sender);
    if (probe.recorder != nullptr) jack_deactivate(probe.recorder);
    if (probe.sender != nullptr) jack_client_close(probe.sender);
    if (probe.recorder != nullptr) jack_client_close(probe.recorder);
    probe.sender = probe.recorder = nullptr;
}

}  // namespace jackclients

#endif
