// Helpers of the MIDI suites: a Standard MIDI File writer, a sine-wave Lua
// instrument and the measurements the checks of rendered sound use.
#ifndef VELMORA_TESTS_LUA_MIDITESTSUPPORT_H
#define VELMORA_TESTS_LUA_MIDITESTSUPPORT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "KeyPitch.h"
#include "TestFiles.h"

namespace miditest {

inline std::string scratch(const std::string &name) { return std::string(LUA_TEST_SCRATCH) + "/midi_" + name; }

using testfiles::writeFile;

inline void vlq(std::vector<uint8_t> &out, uint32_t v) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = v & 0x7F;
        v >>= 7;
    } while (v != 0);
    while (n > 1) out.push_back(groups[--n] | 0x80);
    out.push_back(groups[0]);
}

// One track: events at absolute ticks, in any order (equal ticks keep the
// order they were added); running status when asked for.
class Track {
public:
    Track &at(uint32_t tick, std::vector<uint8_t> event) {
        events_.push_back({tick, events_.size(), std::move(event)});
        return *this;
    }
    Track &noteOn(uint32_t tick, int ch, int note, int vel = 100) { return at(tick, {uint8_t(0x90 | ch), uint8_t(note), uint8_t(vel)}); }
    Track &noteOff(uint32_t tick, int ch, int note) { return at(tick, {uint8_t(0x80 | ch), uint8_t(note), 64}); }
    Track &note(uint32_t on, uint32_t off, int ch, int n, int vel = 100) { return noteOn(on, ch, n, vel).noteOff(off, ch, n); }
    Track &control(uint32_t tick, int ch, int cc, int v) { return at(tick, {uint8_t(0xB0 | ch), uint8_t(cc), uint8_t(v)}); }
    Track &program(uint32_t tick, int ch, int p) { return at(tick, {uint8_t(0xC0 | ch), uint8_t(p)}); }
    Track &bend(uint32_t tick, int ch, int value) {
        return at(tick, {uint8_t(0xE0 | ch), uint8_t(value & 0x7F), uint8_t((value >> 7) & 0x7F)});
    }
    Track &tempo(uint32_t tick, uint32_t micros) {
        return at(tick, {0xFF, 0x51, 0x03, uint8_t(micros >> 16), uint8_t(micros >> 8), uint8_t(micros)});
    }
    Track &timeSignature(uint32_t tick, int num, int denomPower) {
        return at(tick, {0xFF, 0x58, 0x04, uint8_t(num), uint8_t(denomPower), 24, 8});
    }
    Track &runningStatus(bool on) {
        running_ = on;
        return *this;
    }

    // The MTrk chunk, ending with End of Track.
    std::vector<uint8_t> chunk() const {
        std::vector<Event> sorted = events_;
        std::stable_sort(sorted.begin(), sorted.end(), [](const Event &a, const Event &b) { return a.tick < b.tick; });
        std::vector<uint8_t> body;
        uint32_t last = 0;
        uint8_t status = 0;
        for (const Event &e : sorted) {
            vlq(body, e.tick - last);
            last = e.tick;
            size_t from = 0;
            if (running_ && e.bytes[0] < 0xF0 && e.bytes[0] == status) from = 1;
            status = e.bytes[0] < 0xF0 ? e.bytes[0] : status;
            body.insert(body.end(), e.bytes.begin() + static_cast<long>(from), e.bytes.end());
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        std::vector<uint8_t> out = {'M', 'T', 'r', 'k'};
        const uint32_t n = static_cast<uint32_t>(body.size());
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

private:
    struct Event {
        uint32_t tick;
        size_t order;
        std::vector<uint8_t> bytes;
    };
    std::vector<Event> events_;
    bool running_ = false;
};

inline std::vector<uint8_t> smf(int format, uint16_t division, const std::vector<Track> &tracks) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, uint8_t(format), uint8_t(tracks.size() >> 8),
                                uint8_t(tracks.size()), uint8_t(division >> 8), uint8_t(division)};
    for (const Track &t : tracks) {
        const std::vector<uint8_t> c = t.chunk();
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// A Lua instrument of looped sine cycles with a 100 ms release: program 0
// at the note's pitch, program 1 heard only with modulation of 0.5 or
// more, program 40 an octave up, drums two octaves up.
inline const char *sineInstrument() {
    return R"(
local RATE, FRAMES = 48000, 480
local wave = StWaveform.new()
wave:alloc(1, FRAMES)
local data = wave:getSampleData()
for i = 0, FRAMES - 1 do data:set(i, 0.8 * math.sin(2 * math.pi * i / FRAMES)) end
wave:setSampleRate(RATE)
wave:setBaseFrequency(RATE / FRAMES)
local function bank(transpose, modLo)
  local b = StSampleBank.new()
  b:setMaxVoices(16)
  local z = StSample.new()
  z:setWaveform(wave)
  z:setLen(FRAMES)
  z:setVolume(1.0)
  z:setMaxVoices(16)
  z:setTranspose(transpose)
  local loops = z:allocSampleLoops()
  loops:alloc(3); loops:set(0, 0); loops:set(1, FRAMES); loops:set(2, 0)
  local adsr = z:getOrCreateVolADSR()
  adsr:setTimescaleMillisec(1)
  adsr:setIntensity(1)
  adsr:getOrCreateEnvAttackData():setPoints({0, 1, 1, 1})
  adsr:getOrCreateEnvSustainData():setPoints({1, 1})
  adsr:getOrCreateEnvReleaseData():setPoints({0, 1, 100, 0})
  if modLo then
    local m = z:getOrCreateModRange()
    m:setLo(modLo); m:setHi(2); m:setEnableNoteOnFilter(0)
  end
  b:addSample(velmora.give(z))
  return b
end
return {[0] = bank(0), [1] = bank(0, 0.5), [40] = bank(12), drums = bank(24)}
)";
}

// Mono mix of interleaved stereo.
inline std::vector<float> mono(const std::vector<float> &stereo) {
    std::vector<float> m(stereo.size() / 2);
    for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    return m;
}

inline double rms(const std::vector<float> &x, double from, double to, double rate) {
    const size_t a = std::min(x.size(), static_cast<size_t>(from * rate));
    const size_t b = std::min(x.size(), static_cast<size_t>(to * rate));
    double s = 0;
    for (size_t i = a; i < b; ++i) s += double(x[i]) * x[i];
    return b > a ? std::sqrt(s / double(b - a)) : 0.0;
}

// Amplitude of the frequency hz in x[from, to) (Goertzel, Hann window).
inline double level(const std::vector<float> &x, double hz, double from, double to, double rate) {
    const size_t a = std::min(x.size(), static_cast<size_t>(from * rate));
    const size_t b = std::min(x.size(), static_cast<size_t>(to * rate));
    const double w = 2 * M_PI * hz / rate;
    double re = 0, im = 0, norm = 0;
    for (size_t i = a; i < b; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i - a) / double(b - a));
        re += hann * x[i] * std::cos(w * double(i));
        im += hann * x[i] * std::sin(w * double(i));
        norm += hann;
    }
    return norm > 0 ? 2 * std::hypot(re, im) / norm : 0.0;
}

// Whether hz is clearly present (a tenth of the window's level or more)
// and stronger than a quarter tone off either way.
inline double rms(const std::vector<float> &x, double from, double to, double rate);
inline bool sounds(const std::vector<float> &x, double hz, double from, double to, double rate) {
    const double at = level(x, hz, from, to, rate);
    const double q = std::pow(2.0, 1.0 / 24.0);
    return at > 0.1 * rms(x, from, to, rate) && at > 2 * level(x, hz * q, from, to, rate) &&
           at > 2 * level(x, hz / q, from, to, rate);
}

// First frame at or after from (seconds) whose level exceeds threshold.
inline double onset(const std::vector<float> &x, double from, double rate, float threshold = 0.01f) {
    for (size_t i = static_cast<size_t>(std::max(0.0, from) * rate); i < x.size(); ++i)
        if (std::fabs(x[i]) > threshold) return double(i) / rate;
    return -1.0;
}

}  // namespace miditest

#endif
