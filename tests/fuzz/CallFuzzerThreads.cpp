// CallFuzzer with a render thread: the steps run on the script's thread as
// always; the render thread renders what the slots hold as it stands after
// each step: its players (their voices with them).
#include "CallFuzzer.h"
#include "ObjectRegistry.h"
#include "RenderThread.h"
#include "vokhost/Host.h"

namespace velmora {

std::unique_ptr<RenderThread> CallFuzzer::startRenderThread(vokhost::Host &host) {
    uint32_t player = 0;
    for (const ClassInfo &c : classes_)
        if (c.name == "StSamplePlayer") player = c.id;
    return std::make_unique<RenderThread>(host, player);
}

void CallFuzzer::publishRenderables(RenderThread &renderer) {
    std::vector<VOK_Object *> objects;
    for (int s = 1; s <= slots_; ++s) {
        const ClassInfo *c = classAt(s);
        if (c != nullptr && c->name == "StSamplePlayer") objects.push_back(objectAt(s));
    }
    renderer.setObjects(std::move(objects));
}

}  // namespace velmora
