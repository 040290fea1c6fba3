/*
 * Draws a progress figure over itself with a carriage return, leaving the newline to end(). show()
 * and showSeconds() both pass the delay check in waiting(), and each keeps its last figure so that
 * an unchanged one is skipped. end() clears both figures, so a later call draws afresh.
 */
#include "ProgressLine.h"

#include <unistd.h>

#include <utility>

namespace velmora {

namespace {

const int WIDTH = 40;

}  // namespace

ProgressLine::ProgressLine(std::FILE *out, std::string label, std::chrono::milliseconds delay)
    : out_(out), label_(std::move(label)), start_(std::chrono::steady_clock::now()), delay_(delay) {}

std::FILE *ProgressLine::ifTerminal(std::FILE *stream) { return isatty(fileno(stream)) ? stream : nullptr; }

// Once a line is drawn the delay no longer counts, and updates follow at once.
bool ProgressLine::waiting() const {
    return !drawn_ && delay_.count() > 0 && std::chrono::steady_clock::now() - start_ < delay_;
}

void ProgressLine::show(uint64_t done, uint64_t total, bool force) {
    if (out_ == nullptr || total == 0 || waiting()) return;
    if (done > total) done = total;
    // Rounded down, so 100 appears only when done reaches total; 25 percent fills 25 * 40 / 100 =
    // 10 cells.
    const int percent = static_cast<int>(done * 100 / total);
    if (percent == shownPercent_ && !force) return;
    shownPercent_ = percent;
    const int filled = percent * WIDTH / 100;
    std::fprintf(out_, "\r%s [%s%s] %3d%%", label_.c_str(), std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(WIDTH - filled), '.').c_str(), percent);
    std::fflush(out_);
    drawn_ = true;
}

void ProgressLine::showSeconds(uint64_t seconds, bool force) {
    if (out_ == nullptr || waiting()) return;
    if (seconds == shownSeconds_ && !force) return;
    shownSeconds_ = seconds;
    std::fprintf(out_, "\r%s %llu s", label_.c_str(), static_cast<unsigned long long>(seconds));
    std::fflush(out_);
    drawn_ = true;
}

void ProgressLine::end() {
    if (!drawn_) return;
    std::fputc('\n', out_);
    std::fflush(out_);
    drawn_ = false;
    shownPercent_ = -1;
    shownSeconds_ = UINT64_MAX;
}

}  // namespace velmora
