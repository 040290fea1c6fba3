// SoundError: a sound file that cannot be read or written. The message
// names the caller, the path and the reason ("who: cannot read 'x.wav': ...").
#ifndef VELMORA_SOUNDIO_SOUNDERROR_H
#define VELMORA_SOUNDIO_SOUNDERROR_H

#include <stdexcept>
#include <string>

namespace velmora {

class SoundError : public std::runtime_error {
public:
    explicit SoundError(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace velmora

#endif
