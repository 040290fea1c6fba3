// The MIDI flood of the live-load benchmark, the same for the JACK sender
// and for the offline driver: a program change on every channel, then
// notes on random channels, keys and velocities at an even rate, alone or
// in bursts struck on one frame, each held for a fixed time. The event
// rate counts note-ons and note-offs alike.
#ifndef VELMORA_BENCH_LIVE_FLOOD_H
#define VELMORA_BENCH_LIVE_FLOOD_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace flood {

struct Event {
    uint64_t frame;  // from the start of the flood
    uint8_t bytes[3];
    uint8_t size;
};

struct Settings {
    double sampleRate = 48000.0;
    double eventsPerSecond = 3000.0;
    double seconds = 10.0;
    double holdSeconds = 0.3;
    // Notes struck together on one frame (a chord over random channels).
    int burst = 1;
    uint32_t seed = 1;
};

// xorshift32: the same sequence everywhere.
class Random {
public:
    explicit Random(uint32_t seed) : s_(seed != 0 ? seed : 1) {}
    uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }

private:
    uint32_t s_;
};

// The programs the channels play: spread over the General MIDI families.
inline int programOf(int channel) { return (channel * 8 + channel / 2) % 128; }

// Every event of the flood, in frame order (a note's end before a start on
// the same frame); at the end a sound-off on every channel.
inline std::vector<Event> events(const Settings &s) {
    std::vector<Event> out;
    for (int c = 0; c < 16; ++c) out.push_back({0, {uint8_t(0xC0 | c), uint8_t(programOf(c)), 0}, 2});
    Random random(s.seed);
    const int burst = std::max(1, s.burst);
    const double interval = 2.0 * burst * s.sampleRate / s.eventsPerSecond;  // between bursts
    const uint64_t hold = static_cast<uint64_t>(s.holdSeconds * s.sampleRate);
    const uint64_t lead = static_cast<uint64_t>(0.1 * s.sampleRate);
    const uint64_t notes = static_cast<uint64_t>(s.seconds * s.eventsPerSecond / 2.0);
    for (uint64_t i = 0; i < notes; ++i) {
        const uint64_t at = lead + static_cast<uint64_t>(static_cast<double>(i / burst) * interval);
        const uint8_t channel = uint8_t(random.below(16));
        const uint8_t key = uint8_t(channel == 9 ? 35 + random.below(47) : 36 + random.below(61));
        const uint8_t velocity = uint8_t(40 + random.below(88));
        out.push_back({at, {uint8_t(0x90 | channel), key, velocity}, 3});
        out.push_back({at + hold, {uint8_t(0x80 | channel), key, 0}, 3});
    }
    const uint64_t end = lead + static_cast<uint64_t>(s.seconds * s.sampleRate) + hold + 1;
    for (int c = 0; c < 16; ++c) out.push_back({end, {uint8_t(0xB0 | c), 120, 0}, 3});
    std::stable_sort(out.begin(), out.end(), [](const Event &a, const Event &b) {
        if (a.frame != b.frame) return a.frame < b.frame;
        return (a.bytes[0] & 0xF0) == 0x80 && (b.bytes[0] & 0xF0) != 0x80;
    });
    return out;
}

}  // namespace flood

#endif
