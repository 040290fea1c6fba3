// urn:velmora:sampler in jalv, from the installed tree, on a private JACK
// server on the dummy driver, as the play command's test runs it: a state
// saved by the tests' lilv host names a Lua sine instrument (jalv restores it with -l), a sender client plays two
// notes over JACK MIDI at chosen frames, and a recorder client on jalv's
// outputs must hear each note at its pitch from its frame on (within a
// period: jalv hands the plugin its events with their frame offsets). A
// take during which the server reported an xrun is played again.
#include <gtest/gtest.h>

#include "JackClients.h"
#include "LilvHost.h"
#include "MidiTestSupport.h"

using namespace jackclients;

namespace {

const double RATE = 48000.0;

std::string scratch(const std::string &name) { return std::string(LV2_TEST_SCRATCH) + "/jalv_" + name; }

}  // namespace

TEST(Jalv, PlaysNotesSentOverJackMidiOnTime) {
    // The state jalv starts from: the program table of MidiTestSupport
    // (program 0 at the key's pitch).
    const std::string dir = scratch("state");
    {
        lv2test::World world(LV2_TEST_ROOT);
        lv2test::Instance plugin(world, RATE);
        const std::string sine = scratch("sine.lua");
        miditest::writeFile(sine, miditest::sineInstrument());
        plugin.cycle(256, {lv2test::Event::setPath(0, lv2test::INSTRUMENT, sine)});
        ASSERT_TRUE(plugin.cycleUntilPlaying(sine)) << plugin.logged();
        plugin.save(dir);
    }

    const std::string jackLog = scratch("jackd.log"), jalvLog = scratch("jalv.log");
    Probe probe;
    pid_t jackd = -1;
    if (!startServer("velmora-jalv-" + std::to_string(getpid()), jackLog, jackd, probe))
        GTEST_SKIP() << "jackd cannot start here: " << readAll(jackLog);
    std::vector<std::string> env = {std::string("LV2_PATH=") + LV2_TEST_ROOT + "/lib/lv2:/usr/lib/lv2"};
#ifdef VELMORA_ASAN_RUNTIME
    // jalv is not built with the sanitizers; the plugin is, and needs their
    // runtime loaded first. jalv's own leaks are not ours.
    env.push_back(std::string("LD_PRELOAD=") + VELMORA_ASAN_RUNTIME);
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    // jalv reads commands from its standard input and ends with it: a pipe
    // kept open until the end.
    int input = -1;
    const pid_t jalv = spawn({"jalv", "-n", "vlv2", "-l", dir, lv2test::PLUGIN_URI}, env, jalvLog, &input);
    const bool ready = waitFor([&] { return jack_port_by_name(probe.sender, "vlv2:out_right") != nullptr; }, 20.0);
    ASSERT_TRUE(openProbe(probe, static_cast<size_t>(1.2 * RATE)));
    int takes = 0, xruns = 0;
    if (ready) {
        EXPECT_EQ(jack_connect(probe.sender, "vsend:midi_out", "vlv2:control"), 0);
        EXPECT_EQ(jack_connect(probe.sender, "vlv2:out_left", "vrec:in_left"), 0);
        EXPECT_EQ(jack_connect(probe.sender, "vlv2:out_right", "vrec:in_right"), 0);
        takes = playTakes(probe, [](jack_nframes_t start) {
            auto at = [&](double seconds, int extra) { return start + static_cast<jack_nframes_t>(seconds * RATE) + extra; };
            return std::vector<Scheduled>{{at(0.1, 37), {0x90, 69, 100}}, {at(0.4, 0), {0x80, 69, 0}},
                                          {at(0.6, 101), {0x90, 76, 100}}, {at(0.9, 0), {0x80, 76, 0}}};
        }, 4, xruns);
    }
    closeProbe(probe);
    close(input);
    stop(jalv);
    stop(jackd);

    ASSERT_TRUE(ready) << "jalv never showed its ports: " << readAll(jalvLog);
    ASSERT_EQ(probe.filled.load() * 2, probe.recorded.size()) << "the recording did not finish";
    SCOPED_TRACE(xruns > 0 ? "every one of " + std::to_string(takes) + " takes had xruns; the last one is judged"
                           : "take " + std::to_string(takes) + " ran without xruns");
    const std::vector<float> x = miditest::mono(probe.recorded);
    const struct {
        double on, off;
        int extra;
        double hz;
    } notes[] = {{0.1, 0.4, 37, 440.0}, {0.6, 0.9, 101, keyHz(76)}};
    double silentFrom = 0.0;
    for (const auto &n : notes) {
        const double on = n.on + n.extra / RATE;
        EXPECT_LT(miditest::rms(x, silentFrom, on, RATE), 1e-4);
        const double start = miditest::onset(x, on - 0.01, RATE);
        EXPECT_GE(start, on - 1.0 / RATE);
        EXPECT_LE(start, on + 0.001);
        EXPECT_TRUE(miditest::sounds(x, n.hz, on + 0.05, n.off - 0.02, RATE)) << n.hz << " Hz";
        silentFrom = n.off + 0.15;
    }
    EXPECT_LT(miditest::rms(x, silentFrom, 1.2, RATE), 1e-4);
}
