// velmora presets FONT.sf2: the presets of a SoundFont, one a line as bank,
// program and name ("000-040 Violin", as FluidSynth's `inst` shows them),
// ordered by bank and program.
#ifndef VELMORA_COMMANDS_PRESETSCOMMAND_H
#define VELMORA_COMMANDS_PRESETSCOMMAND_H

#include <string>
#include <vector>

namespace velmora {

class PresetsCommand {
public:
    // args[0] is the program, args[1] "presets". Returns the exit status.
    static int run(const std::vector<std::string> &args);
};

}  // namespace velmora

#endif
