// How long a JACK synth takes to become playable, and its memory then:
//
//   velmora_load_probe MIDI_IN OUT_LEFT LOG COMMAND [ARGS...]
//
// Starts COMMAND (its output in LOG) with a client of its own already on
// the server, waits for the ports MIDI_IN and OUT_LEFT to appear, then
// strikes middle C on channel 1 every 50 ms until the output sounds.
// Prints "ports S first-note S rss MB": seconds from the start to the
// ports and to the first sound, and the command's resident memory a
// second after it first sounded. The command is then stopped (SIGINT).
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Two clients, so that the graph runs sender, synth, recorder in one
// period instead of a cycle.
struct Probe {
    jack_port_t *out = nullptr, *in = nullptr;
    std::atomic<bool> sending{false};
    std::atomic<double> heard{0.0};
    jack_nframes_t sinceNote = 0, interval = 2400;
    bool on = false;
};

int record(jack_nframes_t n, void *arg) {
    auto *p = static_cast<Probe *>(arg);
    const auto *x = static_cast<const float *>(jack_port_get_buffer(p->in, n));
    if (p->heard.load() == 0.0 && p->sending.load())
        for (jack_nframes_t i = 0; i < n; ++i)
            if (std::fabs(x[i]) > 1e-4f) {
                p->heard.store(now());
                break;
            }
    return 0;
}

int send(jack_nframes_t n, void *arg) {
    auto *p = static_cast<Probe *>(arg);
    void *midi = jack_port_get_buffer(p->out, n);
    jack_midi_clear_buffer(midi);
    if (!p->sending.load()) return 0;
    p->sinceNote += n;
    if (p->sinceNote >= p->interval) {
        p->sinceNote = 0;
        const uint8_t off[3] = {0x80, 60, 0}, onNote[3] = {0x90, 60, 100};
        if (p->on) jack_midi_event_write(midi, 0, off, 3);
        jack_midi_event_write(midi, 1, onNote, 3);
        p->on = true;
    }
    return 0;
}

long rssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s MIDI_IN OUT_LEFT LOG COMMAND [ARGS...]\n", argv[0]);
        return 2;
    }
    jack_client_t *client = jack_client_open("vprobe_send", JackNoStartServer, nullptr);
    jack_client_t *recorder = jack_client_open("vprobe_rec", JackNoStartServer, nullptr);
    if (client == nullptr || recorder == nullptr) {
        std::fprintf(stderr, "velmora_load_probe: no JACK server\n");
        return 1;
    }
    Probe probe;
    probe.interval = jack_get_sample_rate(client) / 20;
    probe.out = jack_port_register(client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    probe.in = jack_port_register(recorder, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, send, &probe);
    jack_set_process_callback(recorder, record, &probe);
    if (probe.out == nullptr || probe.in == nullptr || jack_activate(client) != 0 || jack_activate(recorder) != 0) {
        std::fprintf(stderr, "velmora_load_probe: cannot set up its client\n");
        return 1;
    }

    const double start = now();
    const pid_t child = fork();
    if (child == 0) {
        if (std::freopen(argv[3], "w", stdout) != nullptr) dup2(fileno(stdout), 2);
        if (std::freopen("/dev/null", "r", stdin) == nullptr) _exit(127);
        execvp(argv[4], argv + 4);
        std::perror(argv[4]);
        _exit(127);
    }
    auto alive = [&] { return waitpid(child, nullptr, WNOHANG) == 0; };
    const double limit = 600.0;
    double ports = 0.0;
    while (now() - start < limit && alive()) {
        if (jack_port_by_name(client, argv[1]) != nullptr && jack_port_by_name(client, argv[2]) != nullptr) {
            ports = now() - start;
            break;
        }
        usleep(2000);
    }
    // The ports take connections once their client is active.
    bool connected = false;
    while (ports > 0.0 && !connected && now() - start < limit && alive()) {
        connected = jack_connect(client, jack_port_name(probe.out), argv[1]) == 0 &&
                    jack_connect(client, argv[2], jack_port_name(probe.in)) == 0;
        if (!connected) usleep(2000);
    }
    double first = 0.0;
    long rss = -1;
    if (connected) {
        probe.sending.store(true);
        while (now() - start < limit && probe.heard.load() == 0.0 && alive()) usleep(2000);
        if (probe.heard.load() > 0.0) {
            first = probe.heard.load() - start;
            sleep(1);
            rss = rssKb(child);
        }
    }
    kill(child, SIGINT);
    for (int i = 0; i < 100 && alive(); ++i) usleep(50000);
    if (alive()) kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    jack_client_close(client);
    jack_client_close(recorder);
    if (first == 0.0) {
        std::printf("failed (see %s)\n", argv[3]);
        return 1;
    }
    std::printf("ports %.2f first-note %.2f rss %.0f\n", ports, first, static_cast<double>(rss) / 1024.0);
    return 0;
}
