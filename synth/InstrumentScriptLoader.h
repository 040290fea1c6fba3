// InstrumentScriptLoader: how an instrument script (a .lua file) reaches the
// synth. The synth knows no script language; the layer that runs scripts
// provides the loader and the synth's instrument loader calls it.
#ifndef VELMORA_SYNTH_INSTRUMENTSCRIPTLOADER_H
#define VELMORA_SYNTH_INSTRUMENTSCRIPTLOADER_H

#include <string>

#include "MidiInstrument.h"

namespace velmora {

class InstrumentScriptLoader {
public:
    virtual ~InstrumentScriptLoader() = default;
    // Runs the script at path and gives instrument the banks it returns.
    // The banks stay the loader's. Throws InstrumentError.
    virtual void load(const std::string &path, MidiInstrument &instrument) = 0;
};

}  // namespace velmora

#endif
