// ListCommand: `velmora --list [CLASS | CLASS.METHOD] [--markdown] [--check]`:
// the API reference of the loaded module on standard output.
#ifndef VELMORA_COMMANDS_LISTCOMMAND_H
#define VELMORA_COMMANDS_LISTCOMMAND_H

#include <string>
#include <vector>

#include "vokhost/Host.h"

namespace velmora {

class ListCommand {
public:
    // args: what follows --list. Returns the exit status: 0, 1 when --check
    // finds problems, 2 for an unknown name or option.
    static int run(vokhost::Host &host, const std::vector<std::string> &args);
};

}  // namespace velmora

#endif
