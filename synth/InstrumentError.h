// InstrumentError: an instrument that cannot be loaded. usage() tells a name
// that cannot be an instrument at all (no such script, an unknown kind of
// file, a channel outside 1..16) from a file that fails to load.
#ifndef VELMORA_SYNTH_INSTRUMENTERROR_H
#define VELMORA_SYNTH_INSTRUMENTERROR_H

#include <stdexcept>
#include <string>

namespace velmora {

class InstrumentError : public std::runtime_error {
public:
    explicit InstrumentError(const std::string &message, bool usage = false)
        : std::runtime_error(message), usage_(usage) {}
    bool usage() const { return usage_; }

private:
    bool usage_;
};

}  // namespace velmora

#endif
