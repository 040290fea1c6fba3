// Envelope (host class "Envelope"): a curve of (duration, level) pairs in the
// layout modules read directly.
//
// The curve starts at the first pair's level; over each pair's duration it
// moves from the previous pair's level to that pair's level, linearly when
// `interpolation` is 1, otherwise holding the previous level until the pair's
// point is reached. Positions before 0 give the first level, positions at or
// past the end the last level; a curve without a level gives 0. Durations
// that are not positive (or not numbers) take no time. A trailing duration
// without a level holds the last level.
//
// A new envelope is empty, holds each level (interpolation 0), stands at
// position 0 and has speed 1.0. An envelope whose `ownsElements` is 0 (a
// module's private copy) shares its element storage and never releases it.
#ifndef VOKHOST_ENVELOPE_H
#define VOKHOST_ENVELOPE_H

#include <vector>

#include "vok/VOK_Envelope.h"

namespace vokhost {

class Envelope : public VOK_Envelope {
public:
    Envelope();
    ~Envelope() override;

    const char *vokClassName() override { return "Envelope"; }

    float envelopeValue() override;
    void envelopeAdvance(float step) override;
    void envelopeSeek(float position) override;

    // --- for scripts (the Lua layer) ---
    // Replaces the curve by the given elements (d0, v0, d1, v1, ...), each
    // rounded to a 32-bit float, in storage the envelope owns. Position,
    // speed and interpolation stay. False (nothing changed) when the list
    // is too long or memory runs out.
    //
    // Modules copy the element pointer into private curves, so storage is
    // never freed while the envelope lives: a list that fits is written in
    // place, a longer one moves to storage at least twice as large and the
    // old storage is kept until the envelope is destroyed. The curve
    // changes under the host's model lock, which the module's render holds
    // while it reads the curve; only a swap of pointers when it grows.
    bool setPoints(const std::vector<double> &elements);
    // The curve's elements.
    std::vector<double> points() const;
    // The curve's value at a position; the current position does not move.
    float valueAt(double position) const;

    // Longest element list setPoints accepts.
    static constexpr size_t MAX_ELEMENTS = size_t(1) << 24;

private:
    void releaseElements();
    // Storage replaced by setPoints, still readable through private copies.
    std::vector<float *> retired_;
    // Moves the segment cache to the pair whose segment holds `at` (at >= 0):
    // forward from the cache, or from the start when `at` lies before it.
    void locate(double at, uint32_t &index, double &start) const;
    // The value at `at` once locate() has found its segment.
    float valueIn(double at, uint32_t index, double start) const;
    float firstLevel() const;
};

}  // namespace vokhost

#endif
