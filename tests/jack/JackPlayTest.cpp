// velmora play as a JACK client: a private jackd on the dummy driver, the
// command playing an instrument (its outputs connected by --connect), a
// sender client that plays MIDI events at chosen frames and a recorder
// client on the command's outputs. With a sine instrument two notes must
// sound at their pitch from their frame on, and the command's process
// callback must never have called the allocator; with a Lua instrument of
// velmora.instrument a score must sound as song:render plays it. A take
// during which the server reported an xrun (a loaded machine: the dummy
// driver runs without real-time scheduling) has lost periods and is played
// again.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "JackClients.h"
#include "LuaInstrumentScore.h"
#include "MidiTestSupport.h"
#include "soundio/SoundFile.h"

using namespace jackclients;
using namespace miditest;

namespace {

const double RATE = 48000.0;

// An event of a take: seconds and frames after the take's start.
struct Timed {
    double seconds;
    int extra;
    uint8_t bytes[3];
};

// The server and the two clients for every test; velmora play started by
// the test.
class JackPlay : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string jackLog = scratch("jackd.log");
        if (!startServer("velmora-test-" + std::to_string(getpid()), jackLog, jackd_, probe_)) {
            jackd_ = 0;
            GTEST_SKIP() << "jackd cannot start here: " << readAll(jackLog);
        }
    }

    void TearDown() override {
        stopPlay();
        if (probe_.sender != nullptr) jack_client_close(probe_.sender);
        if (probe_.recorder != nullptr) jack_client_close(probe_.recorder);
        if (jackd_ > 0) stop(jackd_);
    }

    // Starts velmora play on inst, its output in log, and connects it to the
    // two clients; false when its ports never show.
    bool startPlay(const std::string &inst, const std::vector<std::string> &env, const std::string &log) {
        play_ = spawn({VELMORA_COMMAND, "play", "--module", VELMORA_MODULE_PATH, "--instrument", inst, "--jack-name",
                       "vtest", "--connect"},
                      env, log);
        const bool ready = waitFor([&] { return jack_port_by_name(probe_.sender, "vtest:out_right") != nullptr; }, 20.0);
        if (!openProbe(probe_, 0)) return false;
        active_ = true;
        if (!ready) return false;
        // --connect: the outputs go to the dummy driver's playback ports.
        EXPECT_TRUE(waitFor([&] {
            jack_port_t *left = jack_port_by_name(probe_.sender, "vtest:out_left");
            jack_port_t *right = jack_port_by_name(probe_.sender, "vtest:out_right");
            return jack_port_connected_to(left, "system:playback_1") && jack_port_connected_to(right, "system:playback_2");
        }, 5.0));
        EXPECT_EQ(jack_connect(probe_.sender, "vsend:midi_out", "vtest:midi_in"), 0);
        EXPECT_EQ(jack_connect(probe_.sender, "vtest:out_left", "vrec:in_left"), 0);
        EXPECT_EQ(jack_connect(probe_.sender, "vtest:out_right", "vrec:in_right"), 0);
        return true;
    }

    // Plays the events (in time order) and records `seconds` of the
    // command's output from the take's start, again while the server
    // reports xruns (at most four takes). The recording, interleaved stereo.
    const std::vector<float> &take(const std::vector<Timed> &events, double seconds) {
        probe_.recorded.assign(2 * static_cast<size_t>(seconds * RATE), 0.0f);
        takes_ = playTakes(probe_, [&](jack_nframes_t start) {
            std::vector<Scheduled> notes;
            for (const Timed &e : events)
                notes.push_back({start + static_cast<jack_nframes_t>(e.seconds * RATE) + static_cast<jack_nframes_t>(e.extra),
                                 {e.bytes[0], e.bytes[1], e.bytes[2]}});
            return notes;
        }, 4, takeXruns_, 10.0 + seconds);
        return probe_.recorded;
    }

    bool recordedAll() const { return probe_.filled.load() * 2 == probe_.recorded.size(); }
    std::string takesSaid() const {
        return takeXruns_ > 0 ? "every one of " + std::to_string(takes_) + " takes had xruns; the last one is judged"
                              : "take " + std::to_string(takes_) + " ran without xruns";
    }

    // Stops the clients and the command; its exit status (once).
    int stopPlay() {
        if (active_) {
            jack_deactivate(probe_.sender);
            jack_deactivate(probe_.recorder);
            active_ = false;
        }
        const int status = play_ > 0 ? stop(play_) : -1;
        play_ = 0;
        return status;
    }

    pid_t jackd_ = 0, play_ = 0;
    Probe probe_;
    bool active_ = false;
    int takes_ = 0, takeXruns_ = 0;
};

}  // namespace

TEST_F(JackPlay, NotesFromAClientSoundOnTimeAndTheCallbackNeverAllocates) {
    const std::string inst = scratch("jack_sine.lua"), out = scratch("play.log"), probeOut = scratch("probe.txt");
    writeFile(inst, sineInstrument());
    std::remove(probeOut.c_str());
    std::vector<std::string> env = {"VELMORA_PROBE_OUT=" + probeOut};
#ifndef VELMORA_SANITIZED
    env.push_back(std::string("LD_PRELOAD=") + ALLOCATION_PROBE);
#endif
    const bool ready = startPlay(inst, env, out);
    // Notes at odd frames within their periods: on time means on the frame.
    if (ready)
        take({{0.1, 37, {0x90, 69, 100}}, {0.4, 0, {0x80, 69, 0}}, {0.6, 101, {0x90, 76, 100}}, {0.9, 0, {0x80, 76, 0}},
              {1.0, 0, {0xC2, 5, 0}}},  // a program the instrument lacks, on channel 3
             1.2);
    const int playStatus = stopPlay();

    ASSERT_TRUE(ready) << "velmora play never showed its ports: " << readAll(out);
    ASSERT_TRUE(recordedAll()) << "the recording did not finish";
    EXPECT_EQ(playStatus, 0) << readAll(out);
    EXPECT_NE(readAll(out).find(" xruns"), std::string::npos) << readAll(out);
    EXPECT_NE(readAll(out).find("warning: channel 3: no preset bank 0 program 5 nor one to play instead"), std::string::npos)
        << readAll(out);
    SCOPED_TRACE(takesSaid());

    const std::vector<float> x = mono(probe_.recorded);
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

// Without a server the command says so before it loads anything: an
// instrument that cannot load is not even looked at.
TEST(JackPlayWithoutServer, AMissingServerIsReportedBeforeTheInstrumentsLoad) {
    const std::string out = scratch("noserver.log");
    const pid_t play = spawn({VELMORA_COMMAND, "play", "--module", VELMORA_MODULE_PATH, "--instrument",
                              scratch("no_such_font.sf2")},
                             {"JACK_DEFAULT_SERVER=velmora-none-" + std::to_string(getpid()), "JACK_NO_START_SERVER=1"},
                             out);
    int status = 0;
    ASSERT_EQ(waitpid(play, &status, 0), play);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << readAll(out);
    EXPECT_NE(readAll(out).find("cannot connect to a JACK server"), std::string::npos) << readAll(out);
    EXPECT_EQ(readAll(out).find("no_such_font"), std::string::npos) << readAll(out);
}

// A Lua instrument of split keys and velocity layers plays a score live as
// song:render plays it: the same zones, at the same level within 0.5 dB.
TEST_F(JackPlay, ALuaInstrumentSoundsAsInSongRender) {
    const std::string inst = scratch("jack_lua_instrument.lua"), out = scratch("play_lua.log");
    const std::string script = scratch("jack_lua_song.lua"), songOut = scratch("jack_lua_song.wav");
    writeFile(inst, INSTRUMENT);
    writeFile(script, songScript(inst, songOut));
    // The command finds the Lua layer beside itself.
    ASSERT_EQ(std::system((std::string(VELMORA_COMMAND) + " --module " + VELMORA_MODULE_PATH + " " + script).c_str()), 0);
    const std::vector<float> song = mono(velmora::SoundFile::read("test", songOut, 1u << 26).samples);

    std::vector<Timed> events;
    for (const Note &n : NOTES) {
        events.push_back({n.on, 0, {0x90, uint8_t(n.key), uint8_t(n.velocity)}});
        events.push_back({n.off, 0, {0x80, uint8_t(n.key), 0}});
    }
    for (const Bend &b : BENDS) {
        const int v = bendValue(b.semitones);
        events.push_back({b.at, 0, {0xE0, uint8_t(v & 0x7F), uint8_t(v >> 7)}});
    }
    // The sender writes each period's events in time order.
    std::stable_sort(events.begin(), events.end(), [](const Timed &a, const Timed &b) { return a.seconds < b.seconds; });
    const bool ready = startPlay(inst, {}, out);
    if (ready) take(events, LENGTH);
    const int playStatus = stopPlay();

    ASSERT_TRUE(ready) << "velmora play never showed its ports: " << readAll(out);
    ASSERT_TRUE(recordedAll()) << "the recording did not finish";
    EXPECT_EQ(playStatus, 0) << readAll(out);
    // Periods lost to xruns leave gaps that no comparison of levels survives.
    if (takeXruns_ > 0) GTEST_SKIP() << takesSaid();
    expectSameZones(mono(probe_.recorded), song, "velmora play", RATE);
}
