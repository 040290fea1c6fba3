// The equal-tempered scale every frequency table above the module is built
// from: twelve keys to the octave, MIDI key 69 (A4) at the reference pitch.
// The synth's table, velmora.freqTable() and the pitch centres the
// instrument readers give their zones all come from here, so a zone's
// centre and the table that plays it agree to the last bit.
#ifndef VOKHOST_EQUALTEMPERAMENT_H
#define VOKHOST_EQUALTEMPERAMENT_H

#include <cmath>

namespace vokhost {

constexpr double A4_HZ = 440.0;

// The frequency of a key, fractional keys included.
inline double keyFrequency(double key, double a4 = A4_HZ) { return a4 * std::pow(2.0, (key - 69.0) / 12.0); }

}  // namespace vokhost

#endif
