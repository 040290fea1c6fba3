// velmora_callfuzz: runs CallFuzzer episodes until a count or a time is
// reached, and on the first fault (a crash, a sanitizer report, a step that
// does not end, NaN or infinity in a rendered buffer, objects left at the
// end) writes the episode's trace, a Lua script that repeats it:
//
//   velmora_callfuzz [--seed N] [--calls N] [--seconds S] [--steps N]
//                    [--timeout S] [--trace FILE] [--keep] [--module PATH]
//                    [--render-thread]
//
// --keep writes the last episode's trace even when nothing went wrong.
// --render-thread renders the script's players and voices on a thread of
// their own while the calls run (for ThreadSanitizer builds).
//   velmora --module PATH FILE      # replays the episode
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "CallFuzzer.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_FUZZ_ASAN 1
#endif
#ifdef VELMORA_FUZZ_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

velmora::CallFuzzer::Progress progress;
std::string tracePath;
std::atomic<bool> traceWritten{false};

// Async-signal-safe: write(2) only, on data no step is changing now.
void writeTrace(const char *note) {
    if (traceWritten.exchange(true)) return;
    const int fd = open(tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    ssize_t ignored = write(fd, progress.trace.data(), progress.trace.size());
    ignored = write(fd, note, std::strlen(note));
    (void)ignored;
    close(fd);
    const char *head = "velmora_callfuzz: FAULT, trace written to ";
    ignored = write(2, head, std::strlen(head));
    ignored = write(2, tracePath.c_str(), tracePath.size());
    ignored = write(2, "\n", 1);
    (void)ignored;
}

void onDeath() { writeTrace("-- the last step crashed (sanitizer report)\n"); }

void onSignal(int sig) {
    writeTrace("-- the last step crashed (signal)\n");
    signal(sig, SIG_DFL);
    raise(sig);
}

// Ends the process when one step runs longer than the timeout.
void watch(double timeoutSeconds, const std::atomic<bool> &done) {
    uint64_t last = progress.steps;
    auto since = std::chrono::steady_clock::now();
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint64_t now = progress.steps;
        const auto t = std::chrono::steady_clock::now();
        if (now != last) {
            last = now;
            since = t;
        } else if (std::chrono::duration<double>(t - since).count() > timeoutSeconds) {
            writeTrace("-- the last step did not end in time\n");
            std::fprintf(stderr, "velmora_callfuzz: FAULT: step %" PRIu64 " ran longer than %.0f s\n", now,
                         timeoutSeconds);
            std::_Exit(1);
        }
    }
}

bool option(int argc, char **argv, int &i, const char *name, std::string &value) {
    if (std::strcmp(argv[i], name) != 0 || i + 1 >= argc) return false;
    value = argv[++i];
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    uint64_t seed = 1, maxCalls = 100000;
    double seconds = 60, timeout = 10;
    uint32_t steps = 400;
    std::string module = VELMORA_MODULE_PATH, value;
    bool keep = false, renderThread = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--render-thread") == 0) {
            renderThread = true;
        } else if (option(argc, argv, i, "--seed", value)) {
            seed = std::strtoull(value.c_str(), nullptr, 10);
        } else if (option(argc, argv, i, "--calls", value)) {
            maxCalls = std::strtoull(value.c_str(), nullptr, 10);
        } else if (option(argc, argv, i, "--seconds", value)) {
            seconds = std::strtod(value.c_str(), nullptr);
        } else if (option(argc, argv, i, "--steps", value)) {
            steps = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (option(argc, argv, i, "--timeout", value)) {
            timeout = std::strtod(value.c_str(), nullptr);
        } else if (option(argc, argv, i, "--trace", value)) {
            tracePath = value;
        } else if (option(argc, argv, i, "--module", value)) {
            module = value;
        } else {
            std::fprintf(stderr, "usage: %s [--seed N] [--calls N] [--seconds S] [--steps N] [--timeout S] "
                                 "[--trace FILE] [--keep] [--module PATH] [--render-thread]\n",
                         argv[0]);
            return 2;
        }
    }
    if (tracePath.empty()) tracePath = "callfuzz-" + std::to_string(seed) + ".lua";
    if (steps == 0) steps = 1;

#ifdef VELMORA_FUZZ_ASAN
    __sanitizer_set_death_callback(&onDeath);
#else
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, &onSignal);
#endif
    (void)&onDeath;
    (void)&onSignal;
    // The module's debug lines go to standard output: not ours to show.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    std::atomic<bool> done{false};
    std::thread watchdog(watch, timeout, std::cref(done));

    // Each episode loads the module afresh; with a render thread it stays
    // mapped at one address for the whole run, so that ThreadSanitizer can
    // name the module's side of a race reported from an earlier episode.
    if (renderThread) (void)dlopen(module.c_str(), RTLD_NOW | RTLD_NODELETE);
    velmora::CallFuzzer fuzzer(module, progress);
    fuzzer.setRenderThread(renderThread);
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    uint64_t episodes = 0;
    std::string fault;
    while (progress.steps < maxCalls && elapsed() < seconds && fault.empty()) {
        const uint64_t episodeSeed = seed * 1000003u + episodes;
        const uint64_t left = maxCalls - progress.steps;
        fault = fuzzer.runEpisode(episodeSeed, static_cast<uint32_t>(left < steps ? left : steps));
        ++episodes;
    }
    done = true;
    watchdog.join();
    const double t = elapsed();
    std::fprintf(stderr, "velmora_callfuzz: seed %" PRIu64 ": %" PRIu64 " calls in %" PRIu64 " runs, %.1f s, %.0f calls/s\n",
                seed, static_cast<uint64_t>(progress.steps), episodes, t, t > 0 ? static_cast<double>(progress.steps) / t : 0.0);
    if (!fault.empty()) {
        writeTrace(("-- " + fault + "\n").c_str());
        std::fprintf(stderr, "velmora_callfuzz: FAULT: %s\n", fault.c_str());
        return 1;
    }
    if (keep) {
        traceWritten = true;
        FILE *f = std::fopen(tracePath.c_str(), "w");
        if (f != nullptr) {
            std::fputs(progress.trace.c_str(), f);
            std::fclose(f);
        }
    }
    return 0;
}
