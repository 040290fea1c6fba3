// check_note FILE HZ: whether the raw stereo 32-bit floats at 48 kHz in
// FILE hold a note at HZ in their first second: not silent, and HZ clearly
// stronger than a quarter tone either way. Exit status 0 when they do.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const double RATE = 48000.0;

// Amplitude of hz in x[a, b) (Goertzel, Hann window).
double level(const std::vector<float> &x, double hz, size_t a, size_t b) {
    const double w = 2 * M_PI * hz / RATE;
    double re = 0, im = 0, norm = 0;
    for (size_t i = a; i < b; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i - a) / double(b - a));
        re += hann * x[i] * std::cos(w * double(i));
        im += hann * x[i] * std::sin(w * double(i));
        norm += hann;
    }
    return 2 * std::hypot(re, im) / norm;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    std::FILE *f = std::fopen(argv[1], "rb");
    if (f == nullptr) return 2;
    std::vector<float> mono;
    float frame[2];
    while (std::fread(frame, sizeof frame, 1, f) == 1) mono.push_back(0.5f * (frame[0] + frame[1]));
    std::fclose(f);
    const double hz = std::atof(argv[2]);
    const size_t a = static_cast<size_t>(0.1 * RATE), b = static_cast<size_t>(0.9 * RATE);
    if (mono.size() < b) {
        std::fprintf(stderr, "%s: %zu frames, too short\n", argv[1], mono.size());
        return 1;
    }
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(mono[i]) * mono[i];
    const double rms = std::sqrt(sum / double(b - a));
    const double q = std::pow(2.0, 1.0 / 24.0);
    const double at = level(mono, hz, a, b), above = level(mono, hz * q, a, b), below = level(mono, hz / q, a, b);
    std::printf("%s: rms %.4f, %g Hz %.4f, a quarter tone up %.4f, down %.4f\n", argv[1], rms, hz, at, above, below);
    return rms > 0.001 && at > 0.1 * rms && at > 2 * above && at > 2 * below ? 0 : 1;
}
