// What a key should sound at, worked out here rather than taken from the
// code under test: equal temperament, A4 (key 69) at 440 Hz.
#ifndef VELMORA_TESTS_KEYPITCH_H
#define VELMORA_TESTS_KEYPITCH_H

#include <cmath>

inline double keyHz(double key) { return 440.0 * std::pow(2.0, (key - 69.0) / 12.0); }

#endif
