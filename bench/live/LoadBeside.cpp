// velmora_load_beside FONT...: what a load costs the synths that play
// beside it. One synth renders 256-frame blocks (20 notes sounding) while
// another synth of the process loads each instrument and then is freed;
// for each phase it prints how long the plain render calls took (they wait
// on the module's model lock while the load or free holds it), then the
// same with turns taken by Synth::tryBeginBlock (the blocks refused, and
// the longest granted one), as the LV2 plugin plays.
#include <velmora/Synth.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Phase {
    std::vector<double> micros;
    long refused = 0;
};

// Renders blocks until work (on a thread of its own) is done.
template <typename F>
Phase renderBeside(velmora::Synth &player, bool turns, F work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done.store(true);
    });
    Phase p;
    std::vector<float> left(256), right(256);
    while (!done.load()) {
        const auto start = Clock::now();
        if (!turns) {
            player.render(left.data(), right.data(), left.size());
        } else if (player.tryBeginBlock()) {
            player.render(left.data(), right.data(), left.size());
            player.endBlock();
        } else {
            ++p.refused;
        }
        p.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    worker.join();
    std::sort(p.micros.begin(), p.micros.end());
    return p;
}

void report(const char *what, const Phase &p) {
    if (p.micros.empty()) return;
    const size_t n = p.micros.size();
    std::printf("  %-22s %6zu blocks, %5.1f%% refused, median %7.1f us, p99 %8.1f us, longest %8.1f us\n", what, n,
                100.0 * static_cast<double>(p.refused) / static_cast<double>(n), p.micros[n / 2], p.micros[n * 99 / 100],
                p.micros.back());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmora_load_beside INSTRUMENT...\n");
        return 2;
    }
    try {
        velmora::Synth player(48000.0);
        player.loadInstrument(argv[1]);
        for (int key = 40; key < 80; key += 2) player.noteOn(0, key, 100);
        for (int i = 1; i < argc; ++i) {
            std::printf("%s\n", argv[i]);
            for (const bool turns : {false, true}) {
                std::unique_ptr<velmora::Synth> other;
                const Phase load = renderBeside(player, turns, [&] {
                    other = std::make_unique<velmora::Synth>(48000.0);
                    other->loadInstrument(argv[i]);
                });
                const Phase free = renderBeside(player, turns, [&] { other.reset(); });
                report(turns ? "load, turns" : "load, plain render", load);
                report(turns ? "free, turns" : "free, plain render", free);
            }
        }
    } catch (const velmora::Error &e) {
        std::fprintf(stderr, "velmora_load_beside: %s\n", e.what());
        return 1;
    }
    return 0;
}
