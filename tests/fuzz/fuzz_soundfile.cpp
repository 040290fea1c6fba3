// Sound files as the velmora command reads them: any bytes through
// libsndfile, from a file in memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "soundio/SoundError.h"
#include "soundio/SoundFile.h"
#include "vokhost/NumberArray.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int fd = memfd_create("fuzz_soundfile", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    try {
        velmora::SoundFile::read("fuzz", path, vokhost::MAX_ARRAY_ELEMENTS);
    } catch (const velmora::SoundError &) {
    }
    return 0;
}
