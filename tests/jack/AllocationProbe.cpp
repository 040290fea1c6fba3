// Preloaded into `velmora play` by the JACK test: wraps every JACK process
// callback the program sets and counts the allocator calls made while one
// runs. At exit it writes "callbacks N allocations M" to the file named by
// VELMORA_PROBE_OUT.
#include <dlfcn.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {

__thread int inCallback __attribute__((tls_model("initial-exec")));
std::atomic<long> allocations{0};
std::atomic<long> callbacks{0};

void count() {
    if (inCallback) allocations.fetch_add(1);
}

struct Wrapped {
    JackProcessCallback callback;
    void *arg;
};
Wrapped wrapped[16];
std::atomic<int> wrappedCount{0};

int probeProcess(jack_nframes_t frames, void *arg) {
    const Wrapped *w = static_cast<const Wrapped *>(arg);
    inCallback = 1;
    callbacks.fetch_add(1);
    const int r = w->callback(frames, w->arg);
    inCallback = 0;
    return r;
}

__attribute__((destructor)) void report() {
    const char *path = std::getenv("VELMORA_PROBE_OUT");
    if (path == nullptr) return;
    if (std::FILE *f = std::fopen(path, "w")) {
        std::fprintf(f, "callbacks %ld allocations %ld\n", callbacks.load(), allocations.load());
        std::fclose(f);
    }
}

}  // namespace

extern "C" {

void *malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
void free(void *p) {
    if (p != nullptr) count();
    __libc_free(p);
}
void *memalign(size_t alignment, size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
void *aligned_alloc(size_t alignment, size_t n) {
    count();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void **out, size_t alignment, size_t n) {
    count();
    *out = __libc_memalign(alignment, n);
    return *out != nullptr ? 0 : 12;
}

int jack_set_process_callback(jack_client_t *client, JackProcessCallback callback, void *arg) {
    using Real = int (*)(jack_client_t *, JackProcessCallback, void *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "jack_set_process_callback"));
    const int i = wrappedCount.fetch_add(1);
    if (i >= 16) return real(client, callback, arg);
    wrapped[i] = {callback, arg};
    return real(client, probeProcess, &wrapped[i]);
}
}
