// Module-wide state: the host handed to VOK_Init, the exception type IDs,
// the two host mutexes and the lock guards every class uses.
#ifndef VELMORA_HOST_MODULESTATE_H
#define VELMORA_HOST_MODULESTATE_H

#include "vok/vok.h"

namespace vok {

// Exception types looked up at start, in this order.
enum ExceptionType {
    EXC_CRITICAL_ERROR,
    EXC_UNCRITICAL_ERROR,
    EXC_INVALID_POINTER,
    EXC_DEATH,
    EXC_TYPE_MISMATCH,
    EXC_CLASS_TYPE_MISMATCH,
    EXC_NATIVE_CLASS_TYPE_MISMATCH,
    EXC_SCRIPT_CLASS_TYPE_MISMATCH,
    EXC_CLASS_MEMBER_NOT_FOUND,
    EXC_NATIVE_CLASS_MEMBER_NOT_FOUND,
    EXC_SCRIPT_CLASS_MEMBER_NOT_FOUND,
    EXC_MODULE_NOT_FOUND,
    EXC_MODULE_MEMBER_NOT_FOUND,
    EXC_ARRAY_OUT_OF_BOUNDS,
    EXC_READ_ARRAY_OUT_OF_BOUNDS,
    EXC_WRITE_ARRAY_OUT_OF_BOUNDS,
    EXC_CONSTRAINT_VIOLATION,
    EXC_NOT_NULL_CONSTRAINT_VIOLATION,
    EXC_NUM_TYPES
};

extern const char *const exceptionTypeNames[EXC_NUM_TYPES];

extern VOK_Host *host;
extern uint32_t exceptionTypeIds[EXC_NUM_TYPES];
extern void *voiceMutex;  // live per-voice values
extern void *modelMutex;  // zones, banks, player structures, the render pass

// Holds a host mutex for its scope; every path out unlocks.
class MutexGuard {
public:
    explicit MutexGuard(void *mutex) : mutex_(mutex) { host->hostLockMutex(mutex_); }
    ~MutexGuard() { host->hostUnlockMutex(mutex_); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;

private:
    void *mutex_;
};

struct ModelLock : MutexGuard {
    ModelLock() : MutexGuard(modelMutex) {}
};

struct VoiceLock : MutexGuard {
    VoiceLock() : MutexGuard(voiceMutex) {}
};

}  // namespace vok

#endif
