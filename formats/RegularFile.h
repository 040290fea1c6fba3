// RegularFile: opening and reading the files a reader is given by path, so
// that a path naming a FIFO, a terminal or a device never blocks or reads
// without end. Only regular files are opened; the checks are made on the
// descriptor itself (opened without blocking), so nothing can swap the file
// between the check and the read.
#ifndef VELMORA_FORMATS_REGULARFILE_H
#define VELMORA_FORMATS_REGULARFILE_H

#include <cstdint>
#include <string>

namespace velmora::formats {

class RegularFile {
public:
    enum class Status {
        OK,
        CANNOT_OPEN,  // missing or no access (error holds errno)
        NOT_REGULAR,  // a folder, FIFO, socket or device
        TOO_LARGE,    // more than the caller's limit
        READ_ERROR,   // error holds errno
    };

    // A descriptor for reading (blocking again once known to be a regular
    // file), or -1 with the status and errno.
    static int open(const std::string &path, Status &status, int &error);

    // The whole file, at most maxBytes; its size is judged as it is read,
    // since files such as those under /proc report a size of 0.
    static Status read(const std::string &path, uint64_t maxBytes, std::string &bytes, int &error);
};

}  // namespace velmora::formats

#endif
