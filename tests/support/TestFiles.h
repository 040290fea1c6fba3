// Files the suites of several folders write and look for: a whole file
// written at once, the names a directory holds.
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
