/*
 * Replacement allocator entry points run note() and then hand the request to the real allocator.
 * note() adds to one process-wide total, but only while the calling thread's own flag is set, so
 * threads that never called start() add nothing. The build picks one set of replacements: C++
 * operators under the sanitizers, C functions otherwise.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Initial-exec: preloaded, the first touch of a dynamic TLS block may itself
// call malloc.
__thread int counting __attribute__((tls_model("initial-exec")));
std::atomic<long> counted{0};

void note() noexcept {
    // Relaxed order is enough: the total orders no other memory.
    if (counting) counted.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace allocation_counter {

void start() noexcept { counting = 1; }
// A flag, not a depth: one stop() ends any number of starts. The total stays, so callers subtract
// an earlier calls().
void stop() noexcept { counting = 0; }
long calls() noexcept { return counted.load(); }

}  // namespace allocation_counter

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

void *operator new(size_t n) {
    note();
    // malloc(0) may return null, which would pass for exhaustion here.
    if (void *p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
// Forwarding keeps an array allocation at one count.
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept {
    note();
    return std::malloc(n != 0 ? n : 1);
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept { return operator new(n, t); }
void operator delete(void *p) noexcept {
    if (p != nullptr) note();
    std::free(p);
}
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, size_t) noexcept { operator delete(p); }
void operator delete[](void *p, size_t) noexcept { operator delete(p); }

#else

// Every allocation, C++ ones included, ends in the C library's allocator.
extern "C" {
// Calling these names keeps the replacements below from calling themselves.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);

void *malloc(size_t n) {
    note();
    return __libc_malloc(n);
}
void *calloc(size_t count, size_t n) {
    note();
    return __libc_calloc(count, n);
}
void *realloc(void *p, size_t n) {
    // One count whatever the arguments, realloc(nullptr, n) included.
    note();
    return __libc_realloc(p, n);
}
void free(void *p) {
    if (p != nullptr) note();
    __libc_free(p);
}
void *memalign(size_t alignment, size_t n) {
    note();
    return __libc_memalign(alignment, n);
}
void *aligned_alloc(size_t alignment, size_t n) {
    note();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void **p, size_t alignment, size_t n) {
    note();
    *p = __libc_memalign(alignment, n);
    return *p != nullptr ? 0 : 12;  // ENOMEM
}
}

#endif
