// Preloaded into `velmora play` by the JACK test: wraps every JACK process
// callback the program sets and counts the allocator calls made while one
// runs. At exit it writes "callbacks N allocations M" to the file named by
// VELMORA_PROBE_OUT.
#include <dlfcn.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "AllocationCounter.h"

namespace {

std::atomic<long> callbacks{0};

struct Wrapped {
    JackProcessCallback callback;
    void *arg;
};
Wrapped wrapped[16];
std::atomic<int> wrappedCount{0};

int probeProcess(jack_nframes_t frames, void *arg) {
    const Wrapped *w = static_cast<const Wrapped *>(arg);
    allocation_counter::start();
    callbacks.fetch_add(1);
    const int r = w->callback(frames, w->arg);
    allocation_counter::stop();
    return r;
}

__attribute__((destructor)) void report() {
    const char *path = std::getenv("VELMORA_PROBE_OUT");
    if (path == nullptr) return;
    if (std::FILE *f = std::fopen(path, "w")) {
        std::fprintf(f, "callbacks %ld allocations %ld\n", callbacks.load(), allocation_counter::calls());
        std::fclose(f);
    }
}

}  // namespace

extern "C" int jack_set_process_callback(jack_client_t *client, JackProcessCallback callback, void *arg) {
    using Real = int (*)(jack_client_t *, JackProcessCallback, void *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "jack_set_process_callback"));
    const int i = wrappedCount.fetch_add(1);
    if (i >= 16) return real(client, callback, arg);
    wrapped[i] = {callback, arg};
    return real(client, probeProcess, &wrapped[i]);
}
