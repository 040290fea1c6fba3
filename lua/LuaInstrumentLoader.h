// LuaInstrumentLoader: instrument scripts for the synth, run in a script
// runtime with the velmora bindings. A script returns one StSampleBank, an
// instrument of velmora.instrument (its bank, whose zones carry their key
// and velocity windows), or a table of them by program (see
// InstrumentLoader). The banks stay the runtime's.
#ifndef VELMORA_LUA_LUAINSTRUMENTLOADER_H
#define VELMORA_LUA_LUAINSTRUMENTLOADER_H

#include <memory>
#include <string>

#include "ScriptRuntime.h"
#include "synth/InstrumentScriptLoader.h"
#include "synth/MidiInstrument.h"

namespace velmora {

class LuaInstrumentLoader : public InstrumentScriptLoader {
public:
    explicit LuaInstrumentLoader(ScriptRuntime &runtime) : runtime_(runtime) {}
    void load(const std::string &path, MidiInstrument &instrument) override;

    // The selector of the velmora.instrument at idx when its zones make
    // choices (round robins, chances, triggers, switches); null without.
    // A zone that is not one raises InstrumentError naming `where`.
    static std::shared_ptr<const RegionSelector> selectorOf(lua_State *L, int idx, const std::string &where);

private:
    ScriptRuntime &runtime_;
};

}  // namespace velmora

#endif
