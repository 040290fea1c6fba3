// The plugin's entry point: the descriptor of urn:velmora:sampler and the
// C callbacks, each handing over to the Sampler instance.
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Sampler.h"

namespace {

using velmora::lv2plugin::Sampler;

// The handle is the pointer instantiate() returned, so the cast back is exact.
Sampler *self(LV2_Handle h) { return static_cast<Sampler *>(h); }

// Returns null on failure, which tells the host there is no instance. Exceptions are caught here
// because they must not pass into the host's C code.
LV2_Handle instantiate(const LV2_Descriptor *, double rate, const char *, const LV2_Feature *const *features) {
    std::string why;
    Sampler *s = nullptr;
    try {
        s = Sampler::create(rate, features, why);
    } catch (const std::exception &e) {
        why = e.what();
    }
    if (s == nullptr) std::fprintf(stderr, "velmora: cannot instantiate " VELMORA_LV2_URI ": %s\n", why.c_str());
    return s;
}

void connectPort(LV2_Handle h, uint32_t port, void *data) { self(h)->connect(port, data); }
// Nothing to prepare or tear down: the instance keeps its state between activations.
void activate(LV2_Handle) {}
void run(LV2_Handle h, uint32_t frames) { self(h)->run(frames); }
void deactivate(LV2_Handle) {}
// Pairs with the new in Sampler::create.
void cleanup(LV2_Handle h) { delete self(h); }

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void *data) {
    return self(h)->work(respond, handle, size, data);
}

LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void *data) {
    return self(h)->workResponse(size, data);
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature *const *features) {
    return self(h)->save(store, handle, features);
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature *const *features) {
    return self(h)->restore(retrieve, handle, features);
}

// The host asks by URI for what lies beyond the core descriptor. The tables are static because it
// keeps using the returned pointer after the call.
const void *extensionData(const char *uri) {
    // The null is the optional end_run callback: responses are handled one by one in workResponse.
    static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

const LV2_Descriptor descriptor = {VELMORA_LV2_URI, instantiate, connectPort, activate, run,
                                   deactivate,      cleanup,     extensionData};

}  // namespace

// Hosts count the index up until they get null, so one descriptor means null from index 1 on.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    return index == 0 ? &descriptor : nullptr;
}
