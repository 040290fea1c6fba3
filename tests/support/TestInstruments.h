// Small instruments the suites of the C++ API and the LV2 plugin play,
// written under a prefix of the test's own: an SFZ of a looped 440 Hz sine
// at key 69, and a Lua instrument of the Lua layer, a 600 Hz sine at key 60
// on keys 0..100.
#ifndef VELMORA_TESTS_TESTINSTRUMENTS_H
#define VELMORA_TESTS_TESTINSTRUMENTS_H

#include <cmath>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace testinstruments {

inline std::string a440Sfz(const std::string &prefix) {
    const int frames = 48000;  // 440 whole cycles
    std::vector<float> sine(frames);
    for (int i = 0; i < frames; ++i) sine[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * i / 48000.0));
    const std::string wav = prefix + "a440.wav";
    testfiles::writeFloatWav(wav, sine, 48000);
    const std::string path = prefix + "a440.sfz";
    testfiles::writeFile(path, "<region> sample=" + wav.substr(wav.rfind('/') + 1) +
                                   " pitch_keycenter=69 loop_mode=loop_continuous loop_start=0 loop_end=47999"
                                   " ampeg_release=0.05\n");
    return path;
}

inline std::string luaSine(const std::string &prefix) {
    const std::string path = prefix + "layer.lua";
    testfiles::writeFile(path, R"(
local instrument = require "velmora.instrument"
local t = {}
for i = 0, 47999 do t[i + 1] = 0.5 * math.sin(2 * math.pi * i / 80) end
return instrument.new{
  name = "sine", release = 0.05,
  zones = {{sound = FloatArray.from(t), root = 60, keys = {0, 100}, loop = {0, 48000}}},
}
)");
    return path;
}

}  // namespace testinstruments

#endif
