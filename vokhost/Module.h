// Loading a module: dlopen, VOK_Init with the host; on unload VOK_Exit and
// dlclose.
#ifndef VOKHOST_MODULE_H
#define VOKHOST_MODULE_H

#include <cstdint>
#include <string>

#include "vokhost/Host.h"

namespace vokhost {

class Module {
public:
    // Loads and initialises the module; ok() tells whether that worked.
    Module(Host &host, const std::string &path);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    bool ok() const { return handle_ != nullptr; }
    // The dlerror text when loading failed.
    const std::string &error() const { return error_; }
    // A symbol of the module; null when it has none.
    void *symbol(const char *name) const;
    // The module's count of its live objects (VOK_Object::object_counter);
    // null when it has none.
    const uint32_t *objectCounter() const {
        return static_cast<const uint32_t *>(symbol("_ZN10VOK_Object14object_counterE"));
    }

    // Runs VOK_Exit and closes the module (also done by the destructor).
    // Every module object must have been deleted before.
    void unload();

private:
    Host &host_;
    void *handle_ = nullptr;
    std::string error_;
};

}  // namespace vokhost

#endif
