// FormatError: a file that cannot be loaded (missing, truncated, corrupt,
// a bad value). The message is complete and names the file.
#ifndef VELMORA_FORMATS_FORMATERROR_H
#define VELMORA_FORMATS_FORMATERROR_H

#include <stdexcept>

namespace velmora::formats {

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmora::formats

#endif
