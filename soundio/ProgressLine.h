// ProgressLine: the one line on a terminal that says how far a long job has
// come, "loading piano.sfz [##########..............................]  25%",
// or "rendering 12 s" while the end is unknown. It is redrawn in place, and
// only when the figure shown changes, so a terminal is not flooded.
#ifndef VELMORA_SOUNDIO_PROGRESSLINE_H
#define VELMORA_SOUNDIO_PROGRESSLINE_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace velmora {

class ProgressLine {
public:
    // out: where the line is drawn, null for nowhere. Nothing shows before
    // the job has run for delay: a short one leaves no line.
    explicit ProgressLine(std::FILE *out = nullptr, std::string label = std::string(),
                          std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    // done of total (total > 0) as a bar and a percentage; force redraws
    // the same figure.
    void show(uint64_t done, uint64_t total, bool force = false);
    // The seconds done, for a job of unknown length.
    void showSeconds(uint64_t seconds, bool force = false);
    // Ends the line, when one was drawn, so that what follows starts on a
    // line of its own.
    void end();
    bool drawn() const { return drawn_; }

    // The stream when it is a terminal, else null.
    static std::FILE *ifTerminal(std::FILE *stream);

private:
    bool waiting() const;

    std::FILE *out_;
    std::string label_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::milliseconds delay_;
    int shownPercent_ = -1;
    uint64_t shownSeconds_ = UINT64_MAX;
    bool drawn_ = false;
};

}  // namespace velmora

#endif
