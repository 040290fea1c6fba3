/*
 * Writes a file under a temporary name beside its target and renames it over the target on commit,
 * so an unfinished write leaves the old file as it was. Targets that cannot be replaced this way
 * are opened and written directly. Temporary paths also sit in a process-wide slot table, from
 * which a signal handler unlinks them before the process ends. After create, the caller writes to
 * the returned descriptor and calls commit; discard or the destructor drops whatever was not
 * committed.
 */
#include "PartialFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

namespace velmora {

namespace {

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary files being written, for the signal handler. A file beyond
// the last slot is still renamed or removed as usual, only not on a signal.
const int SLOTS = 64;
std::atomic<char *> partialFiles[SLOTS];

// Async-signal-safe: unlink, sigaction and raise only.
extern "C" void removePartialFiles(int sig) {
    for (std::atomic<char *> &slot : partialFiles) {
        const char *path = slot.load();
        if (path != nullptr) unlink(path);
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    // The signal is blocked while its handler runs, so this one stays pending and ends the process
    // by the default action once the handler returns.
    raise(sig);
}

void installHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : SIGNALS) {
            struct sigaction old = {};
            if (sigaction(sig, nullptr, &old) != 0) continue;
            // A signal that is ignored or already has a handler is left alone; only the default
            // disposition is replaced.
            if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
            struct sigaction action = {};
            action.sa_handler = removePartialFiles;
            sigfillset(&action.sa_mask);
            sigaction(sig, &action, nullptr);
        }
    });
}

// Holds the signals back while a file and its slot change together.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : SIGNALS) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t old_;
};

// The slot owns the copy until forget frees it. Returns -1 when the copy fails or all slots are
// taken.
int remember(const std::string &path) {
    char *copy = strdup(path.c_str());
    if (copy == nullptr) return -1;
    for (int i = 0; i < SLOTS; ++i) {
        // A failed exchange overwrites expected, so it must be null again for each slot.
        char *expected = nullptr;
        if (partialFiles[i].compare_exchange_strong(expected, copy)) return i;
    }
    std::free(copy);
    return -1;
}

std::system_error failure(int error, const std::string &what) {
    return std::system_error(error, std::generic_category(), what);
}

// Six letters that differ from call to call and process to process.
std::string uniqueSuffix() {
    static std::atomic<unsigned> counter{0};
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
                 (static_cast<uint64_t>(getpid()) << 20) ^ (static_cast<uint64_t>(counter++) * 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    // Takes base-36 digits, lowest first: x = 37 gives "bbaaaa".
    for (int i = 0; i < 6; ++i, x /= 36) s += LETTERS[x % 36];
    return s;
}

}  // namespace

PartialFile::~PartialFile() { discard(); }

int PartialFile::create(const std::string &target) {
    discard();
    installHandler();
    std::string destination = target;
    struct stat st = {};
    bool exists = stat(target.c_str(), &st) == 0;
    struct stat link = {};
    const bool dangling = !exists && lstat(target.c_str(), &link) == 0;
    const size_t slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Renaming over a device such as /dev/null would replace the device itself, so anything but a
    // regular file is written in place, as is a link whose target does not exist.
    inPlace_ = dangling || base.empty() || (exists && !S_ISREG(st.st_mode));
    if (inPlace_) {
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) throw failure(errno, target);
        fd_ = fd;
        target_ = writing_ = target;
        return fd_;
    }
    // Through a symbolic link the file it names is replaced, not the link.
    if (exists) {
        if (char *real = realpath(target.c_str(), nullptr)) {
            destination = real;
            std::free(real);
        }
    }
    // The temporary file shares the target's directory, since rename cannot cross filesystems:
    // "/a/b.wav" gives "/a/" and "b.wav". Without a slash, dir stays empty and the path is
    // relative.
    const size_t cut = destination.find_last_of('/');
    const std::string dir = cut == std::string::npos ? "" : destination.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? destination : destination.substr(cut + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = dir + "." + name.substr(0, 200) + "." + uniqueSuffix() + ".part";
        SignalsHeld held;
        // O_EXCL refuses a name already in use, so no existing file is opened; the loop then tries
        // another suffix.
        const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw failure(errno, target);
        }
        // A file that is replaced keeps its permissions.
        if (exists) fchmod(fd, st.st_mode & 07777);
        fd_ = fd;
        target_ = destination;
        writing_ = temporary;
        slot_ = remember(temporary);
        return fd_;
    }
    throw failure(EEXIST, target);
}

void PartialFile::commit() {
    if (fd_ < 0) return;
    SignalsHeld held;
    const int closed = close(fd_);
    const int closeError = errno;
    fd_ = -1;
    // Close can report a delayed write error, so the target is not replaced after one.
    if (closed != 0 && !inPlace_) {
        unlink(writing_.c_str());
        forget();
        throw failure(closeError, target_);
    }
    if (!inPlace_ && rename(writing_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        unlink(writing_.c_str());
        forget();
        throw failure(error, target_);
    }
    forget();
    // In place, the data has already gone to the target, so the error can only be reported.
    if (closed != 0) throw failure(closeError, target_);
}

void PartialFile::discard() {
    if (fd_ < 0) return;
    SignalsHeld held;
    close(fd_);
    fd_ = -1;
    // In place, writing_ is the target itself and must not be removed.
    if (!inPlace_) unlink(writing_.c_str());
    forget();
}

void PartialFile::forget() {
    if (slot_ >= 0) std::free(partialFiles[slot_].exchange(nullptr));
    slot_ = -1;
}

}  // namespace velmora
