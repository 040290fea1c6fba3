// velmora play --instrument INST [--instrument CH=INST ...] [--jack-name NAME]
//              [--connect]
//
// A JACK client with a MIDI input and two audio outputs that plays what
// arrives on the input through the instruments until interrupted, then
// prints its load and the xruns it saw. The process callback renders
// through the module with the players' own locking; it allocates nothing
// and does no I/O.
#ifndef VELMORA_COMMANDS_PLAYCOMMAND_H
#define VELMORA_COMMANDS_PLAYCOMMAND_H

#include <string>
#include <vector>

namespace velmora {

class PlayCommand {
public:
    // args[0] is the program, args[1] "play". Returns the exit status.
    static int run(const std::vector<std::string> &args, const std::string &defaultModulePath);
};

}  // namespace velmora

#endif
