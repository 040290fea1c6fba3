/*
 * Defines the single copy of the state that the module's classes share; host starts null, and
 * MutexGuard calls through it, so no lock can be taken before it is set.
 */
#include "host/ModuleState.h"

namespace vok {

// Indexed by ExceptionType, so both orders must change together.
const char *const exceptionTypeNames[EXC_NUM_TYPES] = {
    "CriticalError",        "UncriticalError",           "InvalidPointer",
    "Death",                "TypeMismatch",              "ClassTypeMismatch",
    "NativeClassTypeMismatch", "ScriptClassTypeMismatch", "ClassMemberNotFound",
    "NativeClassMemberNotFound", "ScriptClassMemberNotFound", "ModuleNotFound",
    "ModuleMemberNotFound", "ArrayOutOfBounds",          "ReadArrayOutOfBounds",
    "WriteArrayOutOfBounds", "ConstraintViolation",      "NotNullConstraintViolation",
};

VOK_Host *host = nullptr;
uint32_t exceptionTypeIds[EXC_NUM_TYPES] = {};
void *voiceMutex = nullptr;
void *modelMutex = nullptr;

}  // namespace vok
