// A bounded stand-in for libFuzzer where there is none (GCC builds): runs
// LLVMFuzzerTestOneInput on every seed file, then on deterministic
// mutations of them, until a count or a time is reached.
//
//   fuzz_NAME [--runs N] [--seconds S] [--seed N] [SEED_DIR_OR_FILE...]
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Collects seed inputs from the command line into one pool, runs the target on each unchanged,
// then keeps running it on mutated copies of randomly chosen ones. Mutants never join the pool, so
// the sequence depends only on the seed number and on the pool's contents and order; the time
// limit merely decides where it stops. The target's return value is ignored: a failure shows only
// when it ends the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// Recurses into directories, so a seed tree may be nested. A path that cannot be examined adds
// nothing, while a file that exists but cannot be opened adds an empty input.
void load(const std::string &path, std::vector<Bytes> &inputs) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        DIR *dir = opendir(path.c_str());
        if (dir == nullptr) return;
        std::vector<std::string> names;
        while (const dirent *e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(path + "/" + e->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());  // the same order on every run
        for (const std::string &n : names) load(n, inputs);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Values that headers get wrong: sizes, counts and signs at their edges.
const uint32_t INTERESTING[] = {0, 1, 2, 0x7f, 0x80, 0xff, 0x100, 0x7fff, 0x8000, 0xffff, 0x10000,
                                0x7fffffff, 0x80000000u, 0xffffffffu, 1000, 1024, 65536 * 16};

// Each edit works on the result of the one before, so b may become empty midway. The pool must not
// be empty, since its size is used as a divisor.
void mutate(Bytes &b, std::mt19937_64 &rng, const std::vector<Bytes> &inputs) {
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
        const size_t at = b.empty() ? 0 : rng() % b.size();
        switch (rng() % 7) {
        case 0:
            if (!b.empty()) b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            // Only the low byte is kept: 0x7fff is stored as 0xff, 0x10000 as 0.
            if (!b.empty()) b[at] = static_cast<uint8_t>(INTERESTING[rng() % std::size(INTERESTING)]);
            break;
        case 2: {  // a 16- or 32-bit value, either byte order
            const uint32_t v = INTERESTING[rng() % std::size(INTERESTING)];
            const size_t width = rng() % 2 ? 4 : 2;
            const bool big = rng() % 2;
            // With width 2, 0x100 is written as 01 00 when big, else as 00 01. A value that starts
            // near the end is cut off there.
            for (size_t i = 0; i < width && at + i < b.size(); ++i)
                b[at + i] = static_cast<uint8_t>(v >> (8 * (big ? width - 1 - i : i)));
            break;
        }
        case 3:
            b.insert(b.begin() + static_cast<long>(at), 1 + rng() % 16, static_cast<uint8_t>(rng()));
            break;
        case 4:
            if (!b.empty()) b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(std::min(b.size(), at + 1 + rng() % 16)));
            break;
        case 5:
            b.resize(at);
            break;
        default: {  // a piece of another input
            const Bytes &other = inputs[rng() % inputs.size()];
            if (other.empty()) break;
            // from lies below the size, so at least one byte remains and the divisor is never 0.
            // With 10 bytes and from 7, len is 1 to 3.
            const size_t from = rng() % other.size(), len = 1 + rng() % std::min<size_t>(64, other.size() - from);
            b.insert(b.begin() + static_cast<long>(at), other.begin() + static_cast<long>(from),
                     other.begin() + static_cast<long>(from + len));
            break;
        }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    uint64_t runs = 1000, seed = 1;
    double seconds = 10;
    std::vector<Bytes> inputs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::strtod(argv[++i], nullptr);
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else
            load(argv[i], inputs);
    }
    // It also keeps the pool non-empty when no seed was loaded, which the random picks below rely
    // on.
    inputs.emplace_back();  // the empty input, always
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    uint64_t done = 0;
    // Neither limit applies here: 1200 seed files with 1000 runs give 1201 runs and no mutants.
    for (const Bytes &b : inputs) {
        LLVMFuzzerTestOneInput(b.data(), b.size());
        ++done;
    }
    std::mt19937_64 rng(seed);
    while (done < runs && elapsed() < seconds) {
        // A copy, so the seeds stay intact and mutate can insert from any pool entry without
        // reading the vector it is changing.
        Bytes b = inputs[rng() % inputs.size()];
        mutate(b, rng, inputs);
        LLVMFuzzerTestOneInput(b.data(), b.size());
        ++done;
    }
    std::printf("%s: %llu runs from %zu seeds in %.1f s\n", argv[0], static_cast<unsigned long long>(done),
                inputs.size(), elapsed());
    return 0;
}
