// PartialFile: a file written under a temporary name beside its target and
// renamed onto it once complete, so the target never holds half a file.
// Giving up removes the temporary file, and so do SIGINT, SIGTERM and
// SIGHUP while it is being written: the handler removes every temporary
// file still open, then the process ends by the signal as it would have.
// (A signal whose handling the program has changed is left alone.)
//
// A target that exists but is no regular file (a device, a FIFO) is
// written in place, as it always was, and never removed.
#ifndef VELMORA_SOUNDIO_PARTIALFILE_H
#define VELMORA_SOUNDIO_PARTIALFILE_H

#include <string>

namespace velmora {

class PartialFile {
public:
    PartialFile() = default;
    // Discards a file still open.
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    // Creates the file that stands in for target and returns its
    // descriptor, open for reading and writing. Throws std::system_error.
    int create(const std::string &target);
    // Closes the file and renames it onto the target. Throws
    // std::system_error, having removed the temporary file.
    void commit();
    // Closes the file and removes it, unless it is the target itself.
    void discard();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The name the data goes to now: the temporary file, or the target.
    const std::string &writing() const { return writing_; }

private:
    void forget();

    int fd_ = -1;
    std::string target_;
    std::string writing_;
    bool inPlace_ = false;
    int slot_ = -1;
};

}  // namespace velmora

#endif
