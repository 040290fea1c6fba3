// velmora play as a JACK client: a private jackd on the dummy driver, the
// command playing a sine instrument (its outputs connected by --connect), a sender client that plays two notes
// at chosen frames and a recorder client on the command's outputs. The
// notes must sound at their pitch from their frame on, and the command's
// process callback must never have called the allocator. A take during
// which the server reported an xrun (a loaded machine: the dummy driver
// runs without real-time scheduling) has lost periods and is played again.
#include <gtest/gtest.h>

#include <cstdio>

#include "JackClients.h"
#include "MidiTestSupport.h"

using namespace jackclients;
using namespace miditest;

namespace {

const double RATE = 48000.0;

}  // namespace

TEST(JackPlay, NotesFromAClientSoundOnTimeAndTheCallbackNeverAllocates) {
    const std::string jackLog = scratch("jackd.log");
    Probe probe;
    pid_t jackd = -1;
    if (!startServer("velmora-test-" + std::to_string(getpid()), jackLog, jackd, probe))
        GTEST_SKIP() << "jackd cannot start here: " << readAll(jackLog);

    const std::string inst = scratch("jack_sine.lua"), out = scratch("play.log"), probeOut = scratch("probe.txt");
    writeFile(inst, sineInstrument());
    std::remove(probeOut.c_str());
    std::vector<std::string> env = {"VELMORA_PROBE_OUT=" + probeOut};
#ifndef VELMORA_SANITIZED
    env.push_back(std::string("LD_PRELOAD=") + ALLOCATION_PROBE);
#endif
    const pid_t play = spawn({VELMORA_COMMAND, "play", "--module", VELMORA_MODULE_PATH, "--instrument", inst,
                              "--jack-name", "vtest", "--connect"},
                             env, out);
    const bool ready = waitFor([&] { return jack_port_by_name(probe.sender, "vtest:out_right") != nullptr; }, 20.0);
    ASSERT_TRUE(openProbe(probe, static_cast<size_t>(1.2 * RATE)));
    const int TAKES = 4;
    int takes = 0, takeXruns = 0;
    if (ready) {
        // --connect: the outputs go to the dummy driver's playback ports.
        EXPECT_TRUE(waitFor([&] {
            jack_port_t *left = jack_port_by_name(probe.sender, "vtest:out_left");
            jack_port_t *right = jack_port_by_name(probe.sender, "vtest:out_right");
            return jack_port_connected_to(left, "system:playback_1") && jack_port_connected_to(right, "system:playback_2");
        }, 5.0));
        EXPECT_EQ(jack_connect(probe.sender, "vsend:midi_out", "vtest:midi_in"), 0);
        EXPECT_EQ(jack_connect(probe.sender, "vtest:out_left", "vrec:in_left"), 0);
        EXPECT_EQ(jack_connect(probe.sender, "vtest:out_right", "vrec:in_right"), 0);
        // Notes at odd frames within their periods: on time means on the frame.
        takes = playTakes(probe, [](jack_nframes_t start) {
            auto at = [&](double seconds, int extra) { return start + static_cast<jack_nframes_t>(seconds * RATE) + extra; };
            return std::vector<Scheduled>{{at(0.1, 37), {0x90, 69, 100}}, {at(0.4, 0), {0x80, 69, 0}},
                                          {at(0.6, 101), {0x90, 76, 100}}, {at(0.9, 0), {0x80, 76, 0}}};
        }, TAKES, takeXruns);
    }
    closeProbe(probe);
    const int playStatus = stop(play);
    stop(jackd);

    ASSERT_TRUE(ready) << "velmora play never showed its ports: " << readAll(out);
    ASSERT_EQ(probe.filled.load() * 2, probe.recorded.size()) << "the recording did not finish";
    EXPECT_EQ(playStatus, 0) << readAll(out);
    EXPECT_NE(readAll(out).find(" xruns"), std::string::npos) << readAll(out);
    SCOPED_TRACE(takeXruns > 0 ? "every one of " + std::to_string(takes) + " takes had xruns; the last one is judged"
                               : "take " + std::to_string(takes) + " ran without xruns");

    const std::vector<float> x = mono(probe.recorded);
    const struct {
        double on, off;
        int extra;
        double hz;
    } notes[] = {{0.1, 0.4, 37, 440.0}, {0.6, 0.9, 101, keyHz(76)}};
    double silentFrom = 0.0;
    for (const auto &n : notes) {
        const double on = n.on + n.extra / RATE;
        EXPECT_LT(rms(x, silentFrom, on, RATE), 1e-4);
        const double start = onset(x, on - 0.01, RATE);
        EXPECT_GE(start, on - 1.0 / RATE);
        EXPECT_LE(start, on + 0.001);
        EXPECT_TRUE(sounds(x, n.hz, on + 0.05, n.off - 0.02, RATE)) << n.hz << " Hz";
        silentFrom = n.off + 0.15;
    }
    EXPECT_LT(rms(x, silentFrom, 1.2, RATE), 1e-4);

#ifdef VELMORA_SANITIZED
    std::cout << "the allocation count needs the preloaded probe, which AddressSanitizer does not allow\n";
#else
    long callbacks = -1, allocations = -1;
    const std::string report = readAll(probeOut);
    ASSERT_EQ(std::sscanf(report.c_str(), "callbacks %ld allocations %ld", &callbacks, &allocations), 2) << report;
    EXPECT_GT(callbacks, 100);
    EXPECT_EQ(allocations, 0);
#endif
}
