/*
 * Runs one worker that builds presets as their slots are asked for. The semaphore only says that
 * there may be work: each wake makes run() search jobs_ for requested slots until none is left, so
 * surplus posts do no harm. A finished bank goes into built_ for the eventual owner and is
 * published to its slot; a failed or cancelled build marks the slot failed.
 */
#include "LoaderThread.h"

#include <cerrno>
#include <chrono>

namespace velmora {

LoaderThread::LoaderThread(Report report) : report_(std::move(report)) {
    // Before the thread starts, since run() waits on it at once.
    sem_init(&wake_, 0, 0);
    thread_ = std::thread([this] { run(); });
}

LoaderThread::~LoaderThread() {
    // The thread must be joined before the semaphore it waits on is destroyed.
    stop();
    sem_destroy(&wake_);
}

std::vector<formats::LoadedBank> LoaderThread::stop() {
    if (thread_.joinable()) {
        // Set before the post, so the woken thread sees it.
        stopping_.store(true);
        sem_post(&wake_);
        thread_.join();
    }
    std::lock_guard<std::mutex> g(lock_);
    std::vector<formats::LoadedBank> out;
    out.swap(built_);
    return out;
}

void LoaderThread::add(MidiInstrument::Slot &slot, Build build) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // A list, so adding a job leaves the pointer run() holds outside the lock valid.
        jobs_.push_back(Job{&slot, std::move(build)});
    }
    // Asked for before it was added: built now.
    if (slot.state() == MidiInstrument::Slot::REQUESTED) wake();
}

void LoaderThread::wake() noexcept { sem_post(&wake_); }

// The caller must hold lock_.
bool LoaderThread::busy() const {
    for (const Job &j : jobs_) {
        const MidiInstrument::Slot::State s = j.slot->state();
        if (s == MidiInstrument::Slot::REQUESTED || s == MidiInstrument::Slot::BUILDING) return true;
    }
    return false;
}

void LoaderThread::waitUntilIdle() {
    std::unique_lock<std::mutex> g(lock_);
    // A request from the audio thread comes with no notice here: looked at
    // again now and then.
    while (busy() && thread_.joinable()) idle_.wait_for(g, std::chrono::milliseconds(20));
}

void LoaderThread::run() {
    const std::function<bool()> cancelled = [this] {
        if (stopping_.load()) throw Cancelled{};
        return false;
    };
    while (!stopping_.load()) {
        while (sem_wait(&wake_) != 0 && errno == EINTR) {
        }
        // Everything asked for, one preset at a time, the oldest request first.
        for (;;) {
            if (stopping_.load()) return;
            Job *job = nullptr;
            {
                std::lock_guard<std::mutex> g(lock_);
                for (Job &j : jobs_)
                    if (j.slot->state() == MidiInstrument::Slot::REQUESTED &&
                        (job == nullptr || j.slot->ticket() < job->slot->ticket()))
                        job = &j;
            }
            if (job == nullptr) break;
            // The slot is no longer there to take: search again.
            if (!job->slot->take()) continue;
            try {
                // Built without lock_, so add() needn't wait for a build.
                formats::LoadedBank bank = job->build(cancelled);
                {
                    std::lock_guard<std::mutex> g(lock_);
                    // Recorded before publishing, so a bank the synth can play already has its
                    // place in built_.
                    built_.push_back(bank);
                }
                const ChannelCurves curves = ChannelCurves::of(bank.playing);
                job->slot->publish(bank.bank, MidiInstrument::sendsOf(bank), &curves);
            } catch (const Cancelled &) {
                job->slot->fail();
                return;
            } catch (const std::exception &e) {
                job->slot->fail();
                if (report_) report_(e.what(), *job->slot);
            }
            std::lock_guard<std::mutex> g(lock_);
            idle_.notify_all();
        }
        std::lock_guard<std::mutex> g(lock_);
        idle_.notify_all();
    }
}

}  // namespace velmora
