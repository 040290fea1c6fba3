/*
 * Loads a shared library, checks that it has both entry points before running either, and hands it
 * the host; unloading undoes this in reverse, closing the library last.
 */
#include "vokhost/Module.h"

#include <dlfcn.h>

namespace vokhost {

namespace {
typedef void (*EntryPoint)(VOK_Host *);
}

Module::Module(Host &host, const std::string &path) : host_(host) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *e = dlerror();
        error_ = e != nullptr ? e : "cannot load " + path;
        return;
    }
    auto init = reinterpret_cast<EntryPoint>(dlsym(handle, "VOK_Init"));
    if (init == nullptr || dlsym(handle, "VOK_Exit") == nullptr) {
        error_ = path + ": not a VOK module (VOK_Init or VOK_Exit missing)";
        dlclose(handle);
        return;
    }
    handle_ = handle;
    // Mutexes the host already had come first in the list: with 3 before, the module's second is
    // made[4].
    const size_t before = host_.mutexes().size();
    init(&host_);
    // The second mutex the module made is its model lock.
    const std::vector<void *> made = host_.mutexes();
    if (made.size() >= before + 2) host_.setModelMutex(made[before + 1]);
}

Module::~Module() { unload(); }

void *Module::symbol(const char *name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

void Module::unload() {
    if (handle_ == nullptr) return;
    // Cleared before VOK_Exit runs, so a ModelLockGuard created from here on takes no mutex.
    host_.setModelMutex(nullptr);
    auto exit = reinterpret_cast<EntryPoint>(dlsym(handle_, "VOK_Exit"));
    if (exit != nullptr) exit(&host_);
    host_.forgetRegisteredClasses();
    dlclose(handle_);
    // Makes a second unload() do nothing, as when the destructor follows an explicit call.
    handle_ = nullptr;
}

}  // namespace vokhost
