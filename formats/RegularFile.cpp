/*
 * Turns a path into a descriptor or a string of bytes, accepting regular files only. The reading
 * method gets its descriptor from the opening one, which hands ownership to its caller, then
 * closes it on every path out. Failures come back as a status, and the output string is then
 * empty.
 */
#include "formats/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora::formats {

int RegularFile::open(const std::string &path, Status &status, int &error) {
    error = 0;
    // Checked by name first, so a device with side effects on open is never
    // opened at all; then on the descriptor, which is what is read.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        status = Status::CANNOT_OPEN, error = errno;
        return -1;
    }
    if (!S_ISREG(named.st_mode)) {
        status = Status::NOT_REGULAR;
        return -1;
    }
    // Should the path become a FIFO after the check by name, O_NONBLOCK keeps this open from
    // waiting for a writer; O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        status = Status::CANNOT_OPEN, error = errno;
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        status = Status::NOT_REGULAR;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    status = Status::OK;
    return fd;
}

RegularFile::Status RegularFile::read(const std::string &path, uint64_t maxBytes, std::string &bytes, int &error) {
    bytes.clear();
    maxBytes = std::min<uint64_t>(maxBytes, bytes.max_size());  // a 32-bit build holds less
    Status status;
    const int fd = open(path, status, error);
    if (fd < 0) return status;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return Status::TOO_LARGE;
    }
    // Only a hint: a reported size of 0 reserves nothing and the appends below grow the string.
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            bytes.clear();
            return Status::READ_ERROR;
        }
        if (n == 0) break;
        // The string never exceeds maxBytes, so the subtraction cannot wrap. With a limit of
        // 100000, a first read of 65536 leaves 34464, and a second full buffer is refused.
        if (static_cast<uint64_t>(n) > maxBytes - bytes.size()) {
            ::close(fd);
            bytes.clear();
            return Status::TOO_LARGE;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return Status::OK;
}

}  // namespace velmora::formats
