// Files the suites of several folders write and look for: a whole file
// written at once, a mono float WAV file, the names a directory holds.
#ifndef VELMORA_TESTS_TESTFILES_H
#define VELMORA_TESTS_TESTFILES_H

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testfiles {

inline void writeFile(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
inline void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A mono 32-bit float WAV file.
inline void writeFloatWav(const std::string &path, const std::vector<float> &samples, int rate) {
    auto u32 = [](std::ofstream &o, uint32_t v) { o.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [](std::ofstream &o, uint16_t v) { o.write(reinterpret_cast<const char *>(&v), 2); };
    std::ofstream o(path, std::ios::binary);
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 4);
    o.write("RIFF", 4);
    u32(o, 36 + bytes);
    o.write("WAVEfmt ", 8);
    u32(o, 16);
    u16(o, 3);  // IEEE float
    u16(o, 1);
    u32(o, static_cast<uint32_t>(rate));
    u32(o, static_cast<uint32_t>(rate * 4));
    u16(o, 4);
    u16(o, 32);
    o.write("data", 4);
    u32(o, bytes);
    o.write(reinterpret_cast<const char *>(samples.data()), bytes);
}

// The names in a directory, but . and ..
inline std::vector<std::string> namesIn(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace testfiles

#endif
