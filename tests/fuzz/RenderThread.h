// RenderThread: an audio thread beside the call fuzzer. It renders, period
// after period, every player the fuzzer's script holds (and now and then
// each of its voices on its own), while the script's thread goes on making
// its calls, as an embedding host's audio
// and control threads do. Under ThreadSanitizer this finds what the two
// threads reach without the locks that should keep them apart.
//
// The script may delete what is rendered at any time: each render runs
// under the module's model lock (as the render pass holds it anyway) and
// only on a player the host still knows as alive: the player's destructor
// takes that lock first, and its pool changes only under it.
#ifndef VELMORA_TESTS_FUZZ_RENDERTHREAD_H
#define VELMORA_TESTS_FUZZ_RENDERTHREAD_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vokhost/Host.h"

namespace velmora {

class RenderThread {
public:
    // Starts rendering; playerClass is the class ID of StSamplePlayer.
    RenderThread(vokhost::Host &host, uint32_t playerClass);
    ~RenderThread();
    RenderThread(const RenderThread &) = delete;
    RenderThread &operator=(const RenderThread &) = delete;

    // The players to render from now on (objects of other classes, and
    // those no longer alive, are skipped).
    void setObjects(std::vector<VOK_Object *> objects);
    // Stops and joins the thread (on the script's thread, after the
    // script's runtime is gone); what went wrong, empty when nothing did.
    std::string stop();
    uint64_t blocks() const { return blocks_.load(); }

private:
    void run();
    void renderPlayer(VOK_Object *player);
    void renderInto(VOK_Object *object, bool voice);

    vokhost::Host &host_;
    const uint32_t playerClass_;
    uint32_t passes_ = 0;
    std::mutex lock_;  // guards objects_ and fault_
    std::vector<VOK_Object *> objects_;
    std::string fault_;
    VOK_FloatArray *buffer_ = nullptr;
    std::atomic<bool> done_{false};
    std::atomic<uint64_t> blocks_{0};
    std::thread thread_;
};

}  // namespace velmora

#endif
