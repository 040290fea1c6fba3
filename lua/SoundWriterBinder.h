// SoundWriterBinder: the sound writer as scripts see it.
// velmora.openSound(path [, {rate=, channels=, format=, progress=, total=,
// summary=}]) returns a writer with write(floatArray [, frames]), close()
// and frames(); a writer the script drops unclosed still leaves a complete
// file.
#ifndef VELMORA_LUA_SOUNDWRITERBINDER_H
#define VELMORA_LUA_SOUNDWRITERBINDER_H

#include <lua.hpp>

namespace velmora {

class SoundWriterBinder {
public:
    // Adds openSound to the table on top of the stack.
    static void addTo(lua_State *L);
};

}  // namespace velmora

#endif
