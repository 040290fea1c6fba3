// CommandError: a failure that ends a command, with the message and the
// exit status; and the exit statuses every command uses: 0 done
// (EXIT_SUCCESS), EXIT_FAILED when the work failed (a script's error, a file
// that cannot be read or written), EXIT_USAGE for a command line that makes
// no sense or a module or script that cannot be loaded.
#ifndef VELMORA_COMMANDS_COMMANDERROR_H
#define VELMORA_COMMANDS_COMMANDERROR_H

#include <stdexcept>
#include <string>

namespace velmora {

const int EXIT_FAILED = 1;
const int EXIT_USAGE = 2;

class CommandError : public std::runtime_error {
public:
    CommandError(const std::string &message, int status) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

}  // namespace velmora

#endif
