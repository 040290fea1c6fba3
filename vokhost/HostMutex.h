// A re-entrant host mutex that knows how deeply it is held.
#ifndef VOKHOST_HOSTMUTEX_H
#define VOKHOST_HOSTMUTEX_H

#include <atomic>
#include <mutex>
#include <thread>

namespace vokhost {

class HostMutex {
public:
    explicit HostMutex(int number) : number_(number) {}

    void lock() {
        mutex_.lock();
        if (depth_.fetch_add(1) == 0) owner_.store(std::this_thread::get_id());
    }

    // Takes the mutex when no other thread holds it; false (and nothing
    // taken) otherwise. Never waits.
    bool tryLock() {
        if (!mutex_.try_lock()) return false;
        if (depth_.fetch_add(1) == 0) owner_.store(std::this_thread::get_id());
        return true;
    }

    // Returns false (and does nothing) when the calling thread does not hold it.
    bool unlock() {
        if (depth_.load() == 0 || owner_.load() != std::this_thread::get_id()) return false;
        if (depth_.fetch_sub(1) == 1) owner_.store(std::thread::id());
        mutex_.unlock();
        return true;
    }

    int depth() const { return depth_.load(); }
    int number() const { return number_; }

private:
    std::recursive_mutex mutex_;
    std::atomic<int> depth_{0};
    std::atomic<std::thread::id> owner_{};
    int number_;
};

}  // namespace vokhost

#endif
