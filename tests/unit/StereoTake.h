// A rendered take of interleaved stereo floats: written to and read back
// from 32-bit float WAV files (which any audio editor opens), and compared
// with another take: where and by how much they differ, and the SNR.
#ifndef VELMORA_TESTS_STEREOTAKE_H
#define VELMORA_TESTS_STEREOTAKE_H

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace take {

inline void put32(std::string &s, uint32_t v) {
    for (int b = 0; b < 4; ++b) s.push_back(static_cast<char>((v >> (8 * b)) & 0xFFu));
}
inline void put16(std::string &s, uint32_t v) {
    for (int b = 0; b < 2; ++b) s.push_back(static_cast<char>((v >> (8 * b)) & 0xFFu));
}
inline uint32_t get32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Creates dir and its parents; true when it exists afterwards.
inline bool makeDirs(const std::string &dir) {
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0777);
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the take as a stereo float WAV; through a temporary file, so that
// a reader never sees half a file.
inline bool write(const std::string &path, const std::vector<float> &v, uint32_t rate) {
    std::string s;
    const uint32_t bytes = static_cast<uint32_t>(v.size() * 4);
    s += "RIFF";
    put32(s, 36 + bytes);
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 3);  // IEEE float
    put16(s, 2);
    put32(s, rate);
    put32(s, rate * 8);
    put16(s, 8);
    put16(s, 32);
    s += "data";
    put32(s, bytes);
    for (float f : v) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        put32(s, bits);
    }
    const std::string tmp = path + ".part";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
    if (std::fclose(f) != 0 || !ok) return false;
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Reads a file write made; false when there is none or it is not one.
inline bool read(const std::string &path, std::vector<float> &v) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<unsigned char> b;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 36, "data", 4) != 0)
        return false;
    const uint32_t bytes = get32(b.data() + 40);
    if (bytes % 4 != 0 || b.size() < 44 + static_cast<size_t>(bytes)) return false;
    v.resize(bytes / 4);
    for (size_t i = 0; i < v.size(); ++i) {
        const uint32_t bits = get32(b.data() + 44 + 4 * i);
        std::memcpy(&v[i], &bits, sizeof bits);
    }
    return true;
}

// How a take differs from a reference take.
struct Difference {
    size_t samples = 0;    // samples compared (the shorter take's)
    size_t differing = 0;  // of them not bit for bit equal
    size_t firstFrame = 0, largestFrame = 0;
    double largest = 0.0;  // the largest absolute difference
    double snr = 0.0;      // reference energy over difference energy, dB (inf when equal)
};

inline Difference compare(const std::vector<float> &x, const std::vector<float> &ref) {
    Difference d;
    d.samples = std::min(x.size(), ref.size());
    double signal = 0.0, noise = 0.0;
    for (size_t i = 0; i < d.samples; ++i) {
        const double e = static_cast<double>(x[i]) - static_cast<double>(ref[i]);
        signal += static_cast<double>(ref[i]) * ref[i];
        noise += e * e;
        if (std::memcmp(&x[i], &ref[i], sizeof(float)) != 0) {
            if (d.differing++ == 0) d.firstFrame = i / 2;
        }
        if (std::fabs(e) > d.largest) {
            d.largest = std::fabs(e);
            d.largestFrame = i / 2;
        }
    }
    d.snr = noise > 0.0 ? 10.0 * std::log10(signal / noise) : HUGE_VAL;
    return d;
}

}  // namespace take

#endif
