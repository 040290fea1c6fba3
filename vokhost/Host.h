// vokhost::Host: the replacement scripting host. It implements the host
// operations a module calls, keeps kindOfTable, the class registry and the
// registry of live objects, re-entrant mutexes, per-thread pending
// exceptions, a captured console and an optional log of host operations.
#ifndef VOKHOST_HOST_H
#define VOKHOST_HOST_H

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vok/vok.h"

namespace vokhost {

// A script exception raised by a module method.
struct Exception {
    uint32_t typeId = 0;
    std::string type;
    std::string message;
    std::string file;
    uint32_t line = 0;

    // "Type: message (file:line)"
    std::string describe() const;
};

class HostMutex;

class Host final : public VOK_Host {
public:
    // Class IDs of host classes beyond the contract's fixed ones.
    enum : uint32_t {
        CLASSID_ENVELOPE = 40,
        FIRST_REGISTERED_CLASSID = 64,
    };

    Host();
    ~Host() override;
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // The host the contract's base class on this side talks to.
    static Host *current();

    // --- host operations ---
    uint32_t hostRegisterClass(VOK_Object *classTemplate, uint32_t flag) override;
    VOK_Object *hostNewObjectByName(void *context, const char *className) override;
    VOK_Object *hostNewObjectByClassId(uint32_t classId) override;
    void hostDeleteObject(VOK_Object *object) override;
    VOK_Object *hostNewPooledObjectByClassId(uint32_t classId, uint32_t priority) override;
    void hostPrint(const char *text) override;
    void *hostNewException(uint32_t typeId, const char *message, const char *file, uint32_t line) override;
    uint32_t hostGetExceptionTypeByName(const char *name) override;
    void hostRaiseException(void *exception) override;
    void *hostNewMutex() override;
    void hostDestroyMutex(void *mutex) override;
    void hostLockMutex(void *mutex) override;
    void hostUnlockMutex(void *mutex) override;

    // --- classes ---
    // Class ID of a host or registered class by name; 0 when unknown.
    uint32_t classIdOf(const std::string &name) const;
    // Name of a class ID; empty when unknown.
    std::string classNameOf(uint32_t classId) const;
    // Template of a registered class; null for host classes.
    VOK_Object *classTemplate(uint32_t classId) const;
    // Registered class IDs in registration order.
    std::vector<uint32_t> registeredClasses() const;
    bool isRegisteredClass(uint32_t classId) const;
    // Forgets the registered classes (after the module that owned them exits).
    void forgetRegisteredClasses();

    // A new object of a host or registered class, owned by the caller.
    VOK_Object *newObject(const std::string &className);

    // --- live objects ---
    bool isLive(const VOK_Object *object) const;
    size_t liveObjectCount() const;
    // Called with each object right before the host deletes it.
    void setDeleteListener(std::function<void(VOK_Object *)> listener);

    // --- exceptions ---
    // Takes the calling thread's pending exception, if any.
    std::optional<Exception> takeException();

    // --- console ---
    // The text printed since the last call; clears it.
    std::string takeConsole();
    // Whether printed text also goes to standard output (default: yes).
    void setConsoleEcho(bool echo);

    // --- mutexes ---
    // Mutex handles in creation order (live ones only).
    std::vector<void *> mutexes() const;
    // How often the mutex is currently locked (by whichever thread holds it).
    int lockDepth(void *mutex) const;
    // The loaded module's model lock: the mutex its render holds for the
    // whole pass, and which its model edits take. A module makes its voice
    // lock and then this one in VOK_Init; null while no module is loaded.
    // Host classes whose storage a module reads on the audio path (an
    // envelope's curve) change that storage under it.
    void *modelMutex() const { return modelMutex_.load(); }
    void setModelMutex(void *mutex) { modelMutex_.store(mutex); }

    // --- call log ---
    void setCallLogging(bool on);
    std::vector<std::string> takeCallLog();

private:
    struct ClassInfo {
        std::string name;
        VOK_Object *classTemplate = nullptr;          // registered classes
        VOK_Object *(*factory)() = nullptr;          // host classes
    };

    void log(const std::string &entry);
    std::string objectLabel(const VOK_Object *object) const;
    VOK_Object *track(VOK_Object *object);
    VOK_Object *newObjectOf(uint32_t classId);
    void defineHostClass(uint32_t classId, const char *name, VOK_Object *(*factory)(), std::vector<uint32_t> bases = {});

    mutable std::mutex lock_;
    std::map<uint32_t, ClassInfo> classes_;
    std::vector<uint32_t> registered_;
    uint32_t nextClassId_ = FIRST_REGISTERED_CLASSID;
    std::unordered_map<const VOK_Object *, uint64_t> live_;
    uint64_t nextSerial_ = 1;
    std::function<void(VOK_Object *)> deleteListener_;

    std::map<std::string, uint32_t> exceptionTypes_;
    std::vector<std::string> exceptionTypeNames_;

    std::string console_;
    bool echo_ = true;

    std::vector<HostMutex *> mutexes_;
    std::atomic<void *> modelMutex_{nullptr};
    int nextMutexNumber_ = 1;

    std::atomic<bool> logging_{false};
    std::vector<std::string> callLog_;
};

// Holds the current host's model lock for its scope, when a module is
// loaded (re-entrant, as every host mutex).
class ModelLockGuard {
public:
    ModelLockGuard() : host_(Host::current()), mutex_(host_ != nullptr ? host_->modelMutex() : nullptr) {
        if (mutex_ != nullptr) host_->hostLockMutex(mutex_);
    }
    ~ModelLockGuard() {
        if (mutex_ != nullptr) host_->hostUnlockMutex(mutex_);
    }
    ModelLockGuard(const ModelLockGuard &) = delete;
    ModelLockGuard &operator=(const ModelLockGuard &) = delete;

private:
    Host *host_;
    void *mutex_;
};

}  // namespace vokhost

#endif
