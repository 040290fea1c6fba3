// Loads the installed module through the installed host library and makes
// a zone, as any host of the contract would.
#include <cstdio>

#include "vokhost/Host.h"
#include "vokhost/Module.h"

int main() {
    vokhost::Host host;
    vokhost::Module module(host, VELMORA_MODULE);
    if (!module.ok()) {
        std::fprintf(stderr, "cannot load %s: %s\n", VELMORA_MODULE, module.error().c_str());
        return 1;
    }
    const uint32_t zoneClass = host.classIdOf("StSample");
    VOK_Object *zone = zoneClass != 0 ? host.hostNewObjectByClassId(zoneClass) : nullptr;
    if (zone == nullptr) {
        std::fprintf(stderr, "no StSample class\n");
        return 1;
    }
    std::printf("made a %s\n", zone->vokClassName());
    host.hostDeleteObject(zone);
    module.unload();
    return 0;
}
