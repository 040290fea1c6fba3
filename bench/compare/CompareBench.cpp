// The comparison in one run: velmora's render paths against a plain
// interpolating loop and FluidSynth (linear interpolation, effects off) on
// the same number of sustained voices, one core, 256-frame buffers, in
// voice-frames per second (one voice adding one stereo frame); the player
// as a script drives it; the note-start time at 16 and 256 busy voices.
// Prints a table with the ratios and whether each goal is reached.
//
//   velmora_compare [--voices N] [--soundfont PATH] [--program P]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "FluidPeer.h"
#include "PlainMix.h"
#include "PlayerPool.h"
#include "VoicePool.h"

namespace {

constexpr int RUNS = 5;
constexpr double RUN_SECONDS = 0.2;

// Calls per second of f: the best of RUNS runs of at least RUN_SECONDS.
double callsPerSecond(const std::function<void()> &f) {
    // Twenty untimed calls first, so that cold caches and first-use work do not count in a run.
    for (int i = 0; i < 20; ++i) f();
    double best = 0.0;
    for (int r = 0; r < RUNS; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        uint64_t calls = 0;
        double seconds = 0.0;
        // The clock is read once per sixteen calls, which keeps its own cost small beside short
        // calls. The body runs at least once, so calls is never zero in the rate below.
        do {
            for (int i = 0; i < 16; ++i) f();
            calls += 16;
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        } while (seconds < RUN_SECONDS);
        // The fastest run counts, not the mean: interruptions by the system can only slow a run
        // down.
        if (static_cast<double>(calls) / seconds > best) best = static_cast<double>(calls) / seconds;
    }
    return best;
}

// Voice-frames per second of a directly driven voice pool; jumping: the
// sample offset moves before every pass.
double voicePath(uint32_t voices, uint32_t channels, const std::function<void(VoicePool &)> &configure,
                 bool jumping = false) {
    // The zone must be complete before startVoices, since the voices start from it. The calls per
    // second then become voice-frames: 10000 passes a second with 64 voices give 10000 * 64 * 256,
    // about 1.6e8.
    VoicePool pool(channels);
    pool.loopWholeWave();
    configure(pool);
    pool.startVoices(voices);
    return callsPerSecond([&] {
               // The jump lies inside the timed call, so its cost is part of the figure.
               if (jumping) pool.jump();
               pool.render();
           }) *
           voices * POOL_FRAMES;
}

// Mean seconds of one note start with `busy` voices sounding in a full-size
// pool: the best of RUNS runs of 4096 starts.
double noteStart(uint32_t busy) {
    PlayerPool pool(StSamplePlayer::STSAMPLEPLAYER_MAXVOICES);
    pool.playNotes(busy);
    double best = 1e9;
    for (int r = 0; r < RUNS; ++r) {
        double total = 0.0;
        // timeNoteStart returns the time of the start alone; the render it makes on every eighth
        // start keeps the voices moving but stays out of the total.
        for (int i = 0; i < 4096; ++i) total += pool.timeNoteStart();
        if (total / 4096 < best) best = total / 4096;
    }
    return best;
}

// 2.6e8 rather than 2.6e+08.
std::string sci(double v) {
    // Written as a negation so that NaN gets the dash too, not just zero and negative values.
    if (!(v > 0.0)) return "—";
    char text[32];
    std::snprintf(text, sizeof text, "%.1e", v);
    std::string s = text;
    const size_t e = s.find('e');
    // For "2.6e+08" the e is at index 3 and atoi reads "+08" as 8, which drops the plus sign and
    // the leading zero.
    const int exponent = std::atoi(s.c_str() + e + 1);
    return s.substr(0, e) + "e" + std::to_string(exponent);
}

// The format must take exactly one double. The result is cut at 31 bytes, and a × counts as two of
// them in UTF-8.
std::string fixed(double v, const char *format) {
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// The seven cells must stay in step with the header that main prints.
void row(const std::string &path, const std::string &velmora, const std::string &fluid, const std::string &plain,
         const std::string &ratio, const std::string &goal, bool reached) {
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", path.c_str(), velmora.c_str(), fluid.c_str(),
                plain.c_str(), ratio.c_str(), goal.c_str(), reached ? "yes" : "no");
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t voices = 64;
    std::string soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    int program = 19;  // church organ: sustained, looping samples
    // Options are read in pairs: an unknown one is skipped with its value, and a last one without
    // a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--voices") == 0) voices = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--soundfont") == 0) soundFont = argv[i + 1];
        else if (std::strcmp(argv[i], "--program") == 0) program = std::atoi(argv[i + 1]);
    }
    // Text that is no number reads as 0, and -1 wraps to 4294967295; both end up at 64 here.
    if (voices == 0 || voices > 256) voices = 64;

    std::printf("%u sustained voices, 256-frame buffers, one core; voice-frames per second\n\n", voices);
    // The lambda is called at once, so the mix is built outside the timing and freed before the
    // next measurement.
    const double plain = [&] {
        PlainMix mix(voices);
        return callsPerSecond([&] { mix.render(); }) * voices * PlainMix::FRAMES;
    }();
    const double mono = voicePath(voices, 1, [](VoicePool &) {});
    const double general = voicePath(voices, 2, [](VoicePool &p) { p.modulatePitch(); });
    const double stretchSync = voicePath(voices, 1, [](VoicePool &p) { p.stretch(false); });
    const double stretchStatic = voicePath(voices, 2, [](VoicePool &p) { p.stretch(true); });
    const double stretchJump = voicePath(voices, 1, [](VoicePool &p) { p.stretch(false); }, true);
    const double player = [&] {
        PlayerPool pool(StSamplePlayer::STSAMPLEPLAYER_MAXVOICES);
        pool.playNotes(voices);
        return callsPerSecond([&] { pool.render(); }) * voices * POOL_FRAMES;
    }();
    const double start16 = noteStart(16);
    const double start256 = noteStart(256);

    // Zero stands for no FluidSynth figure; the table below tests for it.
    double fluid = 0.0;
    int fluidVoices = 0;
    {
        FluidPeer peer(soundFont, program, static_cast<int>(voices), static_cast<int>(POOL_FRAMES));
        if (peer.ok()) {
            fluidVoices = peer.activeVoices();
            // The rate uses the voices counted, not those asked for, because a note can take
            // several: at three per note, a request for 64 may end at 66.
            fluid = callsPerSecond([&] { peer.render(); }) * fluidVoices * POOL_FRAMES;
            // A count that changed during the runs means the rate was scaled by a number that did
            // not hold throughout.
            if (peer.activeVoices() != fluidVoices)
                std::printf("note: FluidSynth's voice count moved from %d to %d\n", fluidVoices, peer.activeVoices());
        } else {
            std::printf("FluidSynth left out: %s\n", peer.error().c_str());
        }
    }
    const std::string fluidText =
        fluid > 0.0 ? sci(fluid) + (fluidVoices != static_cast<int>(voices) ? " (" + std::to_string(fluidVoices) + " voices)" : "")
                    : std::string("—");

    std::printf("| path | velmora | FluidSynth %s (linear) | plain interpolating loop | ratio | goal | reached |\n",
                fluid_version_str());
    std::printf("|---|---|---|---|---|---|---|\n");
    row("mono, constant pitch and gain", sci(mono), fluidText, sci(plain), fixed(mono / plain, "%.2f × plain loop"),
        "≥ 0.8 × plain loop (" + sci(0.8 * plain) + ")", mono >= 0.8 * plain);
    // Without the test for fluid > 0, a missing peer would make the goal 0 and any result would
    // reach it.
    row("general (stereo, pitch envelope, pitch LFO)", sci(general), fluidText, "—",
        fluid > 0.0 ? fixed(general / fluid, "%.2f × FluidSynth") : "—", "≥ 1.5 × FluidSynth (" + sci(1.5 * fluid) + ")",
        fluid > 0.0 && general >= 1.5 * fluid);
    row("timestretch, pitch-synchronous, mono", sci(stretchSync), fluidText, "—",
        fluid > 0.0 ? fixed(stretchSync / fluid, "%.2f × FluidSynth") : "—", "≥ 1 × FluidSynth",
        fluid > 0.0 && stretchSync >= fluid);
    row("timestretch, static cycles, stereo", sci(stretchStatic), fluidText, "—",
        fluid > 0.0 ? fixed(stretchStatic / fluid, "%.2f × FluidSynth") : "—", "≥ 1 × FluidSynth",
        fluid > 0.0 && stretchStatic >= fluid);
    row("timestretch, position-jump crossfade, mono", sci(stretchJump), fluidText, "—",
        fluid > 0.0 ? fixed(stretchJump / fluid, "%.2f × FluidSynth") : "—", "≥ 1 × FluidSynth",
        fluid > 0.0 && stretchJump >= fluid);
    // The goal is checked on the unrounded seconds, so 1.004e-6 prints as 1.00 µs and still gets a
    // no.
    row("note start with 256 busy voices", fixed(start256 * 1e6, "%.2f µs"), "—", "—", "—", "≤ 1 µs",
        start256 <= 1e-6);
    std::printf("\nThe player as a script drives it (a pool of 256 voices):\n\n");
    std::printf("| measure | velmora | ratio |\n|---|---|---|\n");
    std::printf("| render, %u mono notes | %s | %s |\n", voices, sci(player).c_str(),
                fixed(player / mono, "%.2f × the mono voices").c_str());
    std::printf("| note start with 16 busy voices | %s | |\n", fixed(start16 * 1e6, "%.2f µs").c_str());
    std::printf("| note start with 256 busy voices | %s | |\n", fixed(start256 * 1e6, "%.2f µs").c_str());
    // The exit status is 0 even when goals are missed or FluidSynth is left out; only the printed
    // table tells.
    return 0;
}
