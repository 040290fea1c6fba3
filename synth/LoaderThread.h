// LoaderThread: builds the banks of offered presets on a thread of its own,
// each when it is first asked for (MidiInstrument::Slot::request, which the
// synth calls on a program change, a note or a new instrument). The audio
// thread's side is the slot's atomics and wake(), a semaphore post: it
// never waits for a build and allocates nothing. Bank building takes the
// module's model lock once per script call, so a render waits for at most
// one such call, never for a whole build.
#ifndef VELMORA_SYNTH_LOADERTHREAD_H
#define VELMORA_SYNTH_LOADERTHREAD_H

#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MidiInstrument.h"
#include "formats/BankBuilder.h"

namespace velmora {

class LoaderThread final : public MidiInstrument::Builder {
public:
    // Builds one preset's bank; throws on failure. `cancelled` is what its
    // progress calls check: true once the thread is stopping.
    using Build = std::function<formats::LoadedBank(const std::function<bool()> &cancelled)>;
    // Told of each build that failed: the message, the slot left FAILED.
    using Report = std::function<void(const std::string &message, const MidiInstrument::Slot &slot)>;

    explicit LoaderThread(Report report);
    // Stops the thread; the banks it built are the caller's, from stop().
    ~LoaderThread() override;
    LoaderThread(const LoaderThread &) = delete;
    LoaderThread &operator=(const LoaderThread &) = delete;

    // The slot's preset is built by `build` once asked for.
    void add(MidiInstrument::Slot &slot, Build build);
    void wake() noexcept override;
    // Waits until no preset asked for is still waiting or being built.
    void waitUntilIdle();
    // Stops the thread (a build under way is abandoned at its next zone,
    // its objects deleted) and hands over the banks it built.
    std::vector<formats::LoadedBank> stop();

private:
    struct Job {
        MidiInstrument::Slot *slot;
        Build build;
    };
    struct Cancelled {};

    void run();
    bool busy() const;

    Report report_;
    sem_t wake_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;  // jobs_ and built_; never taken by the audio thread
    std::condition_variable idle_;
    std::list<Job> jobs_;
    std::vector<formats::LoadedBank> built_;
    std::thread thread_;
};

}  // namespace velmora

#endif
