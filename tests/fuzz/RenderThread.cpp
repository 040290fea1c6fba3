#include "RenderThread.h"

#include <chrono>
#include <cmath>

#include "vokhost/Invoke.h"

namespace velmora {

namespace {

// One audio buffer: 256 stereo frames.
constexpr uint32_t BUFFER_FLOATS = 2 * 256;

}  // namespace

RenderThread::RenderThread(vokhost::Host &host, uint32_t playerClass) : host_(host), playerClass_(playerClass) {
    // The thread's own buffer: a host object no script can reach, made and
    // deleted on the script's thread (the host tells the script's registry).
    buffer_ = static_cast<VOK_FloatArray *>(host_.newObject("FloatArray"));
    if (buffer_ == nullptr || buffer_->vokArrayAlloc(BUFFER_FLOATS, 0, 0, 0) == 0 ||
        buffer_->numElements != BUFFER_FLOATS) {
        fault_ = "the render thread cannot make its buffer";
        return;
    }
    thread_ = std::thread([this] { run(); });
}

RenderThread::~RenderThread() { stop(); }

void RenderThread::setObjects(std::vector<VOK_Object *> objects) {
    std::lock_guard<std::mutex> g(lock_);
    objects_ = std::move(objects);
}

std::string RenderThread::stop() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
    if (buffer_ != nullptr) {
        host_.hostDeleteObject(buffer_);
        buffer_ = nullptr;
    }
    std::lock_guard<std::mutex> g(lock_);
    return fault_;
}

void RenderThread::run() {
    std::vector<VOK_Object *> objects;
    while (!done_.load()) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (!fault_.empty()) break;
            objects = objects_;
        }
        for (VOK_Object *o : objects) renderPlayer(o);
        // An audio thread waits for its next period; the script's thread
        // gets the model lock in between.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void RenderThread::renderPlayer(VOK_Object *player) {
    void *model = host_.modelMutex();
    if (model == nullptr) return;
    // Under the model lock the player cannot go (its destructor takes the
    // lock first), nor its voices (the pool changes under the lock).
    host_.hostLockMutex(model);
    if (host_.isLive(player) && player->classId == playerClass_) {
        renderInto(player, false);
        // Now and then its voices on their own, as a script may render one.
        if ((passes_++ & 7) == 0) {
            for (int32_t i = 0;; ++i) {
                VOK_Object *voice = vokhost::call(player, "getVoice", {i}).o;
                if (voice == nullptr) break;
                renderInto(voice, true);
            }
        }
    }
    host_.takeException();
    host_.hostUnlockMutex(model);
}

void RenderThread::renderInto(VOK_Object *object, bool voice) {
    for (uint32_t i = 0; i < BUFFER_FLOATS; ++i) buffer_->elements[i] = 0.0f;
    if (voice)
        vokhost::call(object, "render", {buffer_, 0.5f});
    else
        vokhost::call(object, "render", {buffer_});
    blocks_.fetch_add(1);
    // A player's render keeps its output finite; a voice rendered on its
    // own does not clamp (hostile frames at full gain may give infinities).
    if (voice) return;
    for (uint32_t i = 0; i < BUFFER_FLOATS; ++i) {
        if (!std::isfinite(buffer_->elements[i])) {
            std::lock_guard<std::mutex> g(lock_);
            if (fault_.empty())
                fault_ = "the render thread got " + std::to_string(buffer_->elements[i]) + " at element " +
                         std::to_string(i) + " from a player";
            return;
        }
    }
}

}  // namespace velmora
