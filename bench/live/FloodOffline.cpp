// The live-load flood played through MidiSynth offline, period by period
// the way `velmora play` handles a JACK period (each event on its frame):
//
//   velmora_flood_offline INSTRUMENT EVENTS_PER_SECOND SECONDS [--burst N] [--seed N] [--period FRAMES] [--cold]
//
// Prints the periods' mean and peak time as a share of a period's
// duration, the costliest periods with the note-ons they held, and a hash
// of the output (a change that should not alter the sound keeps it).
// --cold evicts the caches before every period, as the other processes of
// a busy machine do to a JACK client between its periods. Under callgrind,
// --toggle-collect='flood::playPeriod*' counts the periods alone.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Flood.h"
#include "commands/CommandSession.h"
#include "synth/MidiSynth.h"

namespace flood {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One period: the events whose frames lie in [from, from + n), each after
// the frames before it are rendered.
__attribute__((noinline)) void playPeriod(velmora::MidiSynth &synth, const std::vector<Event> &events, size_t &next,
                                          uint64_t from, uint32_t n, float *out) {
    uint32_t done = 0;
    auto renderTo = [&](uint32_t to) {
        while (done < to) {
            const uint32_t k = std::min(to - done, synth.maxFrames());
            const float *f = synth.render(k);
            std::copy(f, f + 2 * k, out + 2 * done);
            done += k;
        }
    };
    while (next < events.size() && events[next].frame < from + n) {
        const Event &e = events[next++];
        renderTo(static_cast<uint32_t>(e.frame - from));
        velmora::MidiMessage m;
        if (velmora::MidiMessage::fromBytes(e.bytes, e.size, m)) synth.handle(m);
    }
    renderTo(n);
}

// Writes over more memory than the caches hold.
__attribute__((noinline)) void evictCaches(std::vector<char> &scratch) {
    for (size_t i = 0; i < scratch.size(); i += 64) scratch[i] = static_cast<char>(scratch[i] + 1);
}

}  // namespace flood

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s INSTRUMENT EVENTS_PER_SECOND SECONDS [--burst N] [--seed N] [--period FRAMES] [--cold]\n",
                     argv[0]);
        return 2;
    }
    flood::Settings settings;
    settings.eventsPerSecond = std::atof(argv[2]);
    settings.seconds = std::atof(argv[3]);
    uint32_t period = 256;
    bool cold = false;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : "0";
        if (a == "--burst") {
            settings.burst = std::atoi(value);
            ++i;
        } else if (a == "--seed") {
            settings.seed = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
            ++i;
        } else if (a == "--period") {
            period = static_cast<uint32_t>(std::max(1, std::atoi(value)));
            ++i;
        } else if (a == "--cold") {
            cold = true;
        } else {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], a.c_str());
            return 2;
        }
    }
    const std::vector<flood::Event> events = flood::events(settings);

    velmora::CommandSession session(VELMORA_MODULE_PATH);
    session.setQuiet(true);
    session.host().setConsoleEcho(false);
    // The flood as a song: a SoundFont loads only the presets it plays.
    velmora::MidiFile song;
    for (const flood::Event &e : events) {
        velmora::MidiEvent m;
        m.time = static_cast<double>(e.frame) / settings.sampleRate;
        if (velmora::MidiMessage::fromBytes(e.bytes, e.size, m.message)) song.events.push_back(m);
    }
    session.loadInstruments({argv[1]}, &song);
    velmora::MidiSynth::Options o;
    o.sampleRate = settings.sampleRate;
    o.maxFrames = 4096;
    velmora::MidiSynth synth(session.host(), o);
    session.assignTo(synth);

    struct Period {
        double seconds;
        uint64_t index;
        int noteOns;
    };
    std::vector<Period> periods;
    std::vector<float> out(2 * period);
    std::vector<char> scratch(cold ? 96u << 20 : 0);
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the output's bits
    size_t next = 0;
    for (uint64_t p = 0; next < events.size(); ++p) {
        const uint64_t from = p * period;
        int noteOns = 0;
        for (size_t i = next; i < events.size() && events[i].frame < from + period; ++i)
            noteOns += (events[i].bytes[0] & 0xF0) == 0x90 && events[i].bytes[2] != 0;
        if (cold) flood::evictCaches(scratch);
        const double t0 = flood::now();
        flood::playPeriod(synth, events, next, from, period, out.data());
        periods.push_back({flood::now() - t0, p, noteOns});
        for (float f : out) {
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
    }

    const double periodSeconds = period / settings.sampleRate;
    double sum = 0.0;
    for (const Period &p : periods) sum += p.seconds;
    std::vector<Period> sorted = periods;
    std::sort(sorted.begin(), sorted.end(), [](const Period &a, const Period &b) { return a.seconds > b.seconds; });
    const double p99 = sorted[sorted.size() / 100].seconds;
    std::printf("%zu periods of %u frames, %zu events: load %.1f %% mean, %.1f %% at the 99th percentile, %.1f %% peak\n",
                periods.size(), period, events.size(), 100.0 * sum / static_cast<double>(periods.size()) / periodSeconds,
                100.0 * p99 / periodSeconds, 100.0 * sorted[0].seconds / periodSeconds);
    std::printf("costliest periods:");
    for (size_t i = 0; i < std::min<size_t>(5, sorted.size()); ++i)
        std::printf(" #%llu %.1f %% (%d note-ons)", static_cast<unsigned long long>(sorted[i].index),
                    100.0 * sorted[i].seconds / periodSeconds, sorted[i].noteOns);
    std::printf("\noutput hash %016llx\n", static_cast<unsigned long long>(hash));
    return 0;
}
