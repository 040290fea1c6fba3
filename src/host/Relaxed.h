// Relaxed: a field that one thread stores without a lock while another
// reads it (a script setter and the render, by the locking rules). Every
// load and store is a relaxed atomic: the same word as the plain field, no
// lock and no fence, but no data race. Read-modify-write forms are a load
// and a store; only the render thread uses them.
#ifndef VELMORA_HOST_RELAXED_H
#define VELMORA_HOST_RELAXED_H

#include <atomic>

namespace vok {

template <typename T>
class Relaxed {
    static_assert(std::atomic<T>::is_always_lock_free, "a plain load or store of the word");
    static_assert(sizeof(std::atomic<T>) == sizeof(T), "the word itself");

public:
    Relaxed(T v = T()) : value(v) {}
    Relaxed(const Relaxed &other) : value(other.load()) {}
    Relaxed &operator=(const Relaxed &other) { return *this = other.load(); }
    Relaxed &operator=(T v) {
        value.store(v, std::memory_order_relaxed);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return value.load(std::memory_order_relaxed); }

    Relaxed &operator+=(T v) { return *this = load() + v; }
    Relaxed &operator-=(T v) { return *this = load() - v; }
    Relaxed &operator++() { return *this = load() + 1; }
    Relaxed &operator--() { return *this = load() - 1; }

private:
    std::atomic<T> value;
};

}  // namespace vok

#endif
