// A JACK client that floods a MIDI input with the benchmark's events:
//
//   velmora_flood_sender TARGET_PORT EVENTS_PER_SECOND SECONDS [BURST [SEED]]
//
// It connects its output to TARGET_PORT, sends the flood from its next
// period on, waits until the last event has gone out and exits.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "Flood.h"

namespace {

struct Sender {
    jack_client_t *client = nullptr;
    jack_port_t *out = nullptr;
    std::vector<flood::Event> events;
    size_t next = 0;
    bool started = false;
    jack_nframes_t origin = 0;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> lost{0};  // events the port had no room for
};

int process(jack_nframes_t n, void *arg) {
    auto *s = static_cast<Sender *>(arg);
    void *buffer = jack_port_get_buffer(s->out, n);
    jack_midi_clear_buffer(buffer);
    const jack_nframes_t now = jack_last_frame_time(s->client);
    if (!s->started) {
        // From the first period in which the output reaches the target.
        if (jack_port_connected(s->out) == 0) return 0;
        s->started = true;
        s->origin = now;
    }
    const uint64_t from = static_cast<jack_nframes_t>(now - s->origin);
    while (s->next < s->events.size() && s->events[s->next].frame < from + n) {
        const flood::Event &e = s->events[s->next++];
        const jack_nframes_t at = e.frame > from ? static_cast<jack_nframes_t>(e.frame - from) : 0;
        if (jack_midi_event_write(buffer, at, e.bytes, e.size) != 0) s->lost.fetch_add(1);
    }
    if (s->next == s->events.size()) s->done.store(true);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s TARGET_PORT EVENTS_PER_SECOND SECONDS [BURST [SEED]]\n", argv[0]);
        return 2;
    }
    jack_client_t *client = jack_client_open("vflood", JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "velmora_flood_sender: no JACK server\n");
        return 1;
    }
    Sender s;
    s.client = client;
    flood::Settings settings;
    settings.sampleRate = jack_get_sample_rate(client);
    settings.eventsPerSecond = std::atof(argv[2]);
    settings.seconds = std::atof(argv[3]);
    if (argc > 4) settings.burst = std::atoi(argv[4]);
    if (argc > 5) settings.seed = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
    s.events = flood::events(settings);
    s.out = jack_port_register(client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (s.out == nullptr || jack_set_process_callback(client, process, &s) != 0 || jack_activate(client) != 0) {
        std::fprintf(stderr, "velmora_flood_sender: cannot set up the client\n");
        return 1;
    }
    if (jack_connect(client, jack_port_name(s.out), argv[1]) != 0) {
        std::fprintf(stderr, "velmora_flood_sender: cannot connect to %s\n", argv[1]);
        jack_client_close(client);
        return 1;
    }
    while (!s.done.load()) usleep(20000);
    usleep(100000);
    jack_deactivate(client);
    jack_client_close(client);
    std::printf("velmora_flood_sender: %zu events sent, %llu lost\n", s.events.size(),
                static_cast<unsigned long long>(s.lost.load()));
    return 0;
}
