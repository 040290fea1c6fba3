// StFilter through the script API: its tables, what each type does to the
// harmonics of a saw, stability at any cutoff and rate, no clicks when a
// filter turns on, off or changes under a playing note, and the links
// between filter and zone when either goes.
#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>

#include "PlayerTestSupport.h"

namespace {

// Renders notes through a player with and without a StFilter on their zone and compares the result
// with mathematics written out here. The fixture builds looped waveforms, measures single
// frequencies and gives the expected gain from an analogue prototype. The dry render serves as
// reference, so only the filter's own effect is judged. Other tests change, delete or unlink
// objects while a note sounds and check that output stays finite and free of steps. Filter, zone,
// waveform, player and table are separate objects, each destroyed by the test that made it.
constexpr double PI = 3.14159265358979323846;

class StFilterTest : public PlayerTest {
protected:
    // One cycle at 200 Hz and 48000 frames a second is 240 frames, so the loop holds exactly 200
    // cycles and wraps without a jump.
    static constexpr int32_t SAW_FRAMES = 48000;
    static constexpr double SAW_HZ = 200.0;  // whole cycles in the loop

    // A looped band-limited saw at 200 Hz (harmonics up to 20 kHz) that
    // note 69 plays at its own rate.
    VOK_Object *sawZone(float rate = RATE) {
        VOK_Object *w = make("StWaveform");
        vokhost::call(w, "alloc", {1, SAW_FRAMES});
        auto *data = static_cast<VOK_FloatArray *>(vokhost::call(w, "getSampleData").o);
        for (int32_t i = 0; i < SAW_FRAMES; ++i) {
            double v = 0.0;
            // Harmonics 1 to 99 are summed, each at 1/h of the fundamental. Stopping below 20 kHz
            // keeps the data free of aliasing.
            for (int h = 1; SAW_HZ * h < 20000.0; ++h) v += std::sin(2.0 * PI * SAW_HZ * h * i / 48000.0) / h;
            data->elements[i] = static_cast<float>(0.5 * v);
        }
        // The data is always computed for 48000 frames a second; rate only relabels it. With 8000
        // the same 240-frame cycle sounds at about 33 Hz.
        vokhost::call(w, "setSampleRate", {rate});
        vokhost::call(w, "setBaseFrequency", {440.0f});
        // The member keeps only the latest waveform. A test that calls this twice must save the
        // first pointer before the second call, or it cannot destroy it.
        waveform = w;
        VOK_Object *z = zoneOf(w, SAW_FRAMES);
        auto *loops = static_cast<VOK_IntArray *>(vokhost::call(z, "allocSampleLoops").o);
        // One loop takes three integers, of which the first two are its start frame and its
        // length.
        loops->vokArrayAlloc(3, 0, 0, 0);
        loops->elements[0] = 0;
        loops->elements[1] = SAW_FRAMES;
        loops->elements[2] = 0;
        return z;
    }

    // The filter comes back unattached and has no effect on a note until attachTo links it to a
    // zone.
    VOK_Object *filter(int32_t type, float hz, float dB) {
        VOK_Object *f = make("StFilter");
        vokhost::call(f, "setType", {type});
        vokhost::call(f, "setCutoff", {hz});
        vokhost::call(f, "setResonance", {dB});
        return f;
    }

    // Level in dB of one frequency in the left channel, after skip frames.
    static double level(const std::vector<float> &v, double hz, double rate, size_t skip) {
        // Samples are interleaved left and right, so half the vector's size is the number of
        // frames.
        const size_t n = v.size() / 2 - skip;
        const double w = 2.0 * PI * hz / rate;
        double s1 = 0.0, s2 = 0.0;
        const double c = 2.0 * std::cos(w);
        for (size_t i = 0; i < n; ++i) {
            // Goertzel's recurrence: it finds the strength of one frequency with two running
            // values instead of a whole Fourier transform.
            const double s = v[2 * (skip + i)] + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        const double frames = static_cast<double>(n);
        // Dividing by the squared frame count makes the result independent of length. A full-scale
        // sine reads about -6 dB, so levels are meant to be subtracted from each other. The tiny
        // addend keeps the logarithm finite on silence.
        return 10.0 * std::log10(power / (frames * frames) + 1e-30);
    }

    // Largest step between neighbouring frames of the left channel.
    static float largestStep(const std::vector<float> &v) {
        float m = 0.0f;
        // fmax passes over a NaN, so callers check allFinite separately.
        for (size_t i = 2; i < v.size(); i += 2) m = std::fmax(m, std::fabs(v[i] - v[i - 2]));
        return m;
    }

    // The designed response of a type, from its analogue prototype at the
    // prewarped frequency.
    static double responseDb(int32_t type, double f, double fc, double dB, double rate) {
        // The bilinear transform bends the frequency axis by a tangent. Taking the ratio of two
        // tangents makes W exactly 1 at the cutoff, whatever the rate.
        const double W = std::tan(PI * f / rate) / std::tan(PI * fc / rate);
        const bool four = type == 1 || type == 3;
        auto damping = [](double r) {
            const double P = std::pow(10.0, r / 20.0);
            // Gives the damping at which a two-pole low-pass peaks at P. For 20 dB, P is 10 and
            // the result is about 0.1. At 0 dB it is the square root of 2, which gives no peak;
            // that branch also keeps the inner root from a negative argument.
            return P > 1.0 ? 1.0 / std::sqrt(0.5 * P * (P + std::sqrt(P * P - 1.0))) : std::sqrt(2.0);
        };
        // Four-pole types are two equal sections in a row, so each gets half the resonance in dB.
        const double k = damping(four ? dB / 2 : dB);
        const std::complex<double> s(0.0, W);
        const std::complex<double> den = s * s + k * s + 1.0;
        std::complex<double> h;
        // At the cutoff W is 1 and the denominator is k times i. With no resonance the low-pass
        // gives 1/1.414, about -3 dB, the band-pass gives 0 dB, and the notch gives zero, whose
        // logarithm is minus infinity.
        switch (type) {
            case 0: case 1: h = 1.0 / den; break;
            case 2: case 3: h = s * s / den; break;
            case 4: h = k * s / den; break;
            case 5: h = (s * s + 1.0) / den; break;
            case 6: h = 1.0 / (s + 1.0); break;
            default: h = s / (s + 1.0); break;
        }
        // Squaring the response doubles its dB, as the second section does.
        if (four) h *= h;
        return 20.0 * std::log10(std::abs(h));
    }

    VOK_Object *waveform = nullptr;
};

TEST_F(StFilterTest, TablesListTheMethodsAndTypes) {
    VOK_Object *t = host->classTemplate(host->classIdOf("StFilter"));
    ASSERT_NE(t, nullptr);
    const std::vector<std::string> expected = {
        "operator(io)s",         "setType(i)",           "getType()i",           "setEnabled(i)",
        "getEnabled()i",         "setCutoff(f)",         "getCutoff()f",         "setResonance(f)",
        "getResonance()f",       "setVelTrack(f)",       "getVelTrack()f",       "setKeyTrack(f)",
        "getKeyTrack()f",        "setKeyCenter(f)",      "getKeyCenter()f",      "setEnvDepth(f)",
        "getEnvDepth()f",        "setLFODepth(f)",       "getLFODepth()f",       "getEnvADSR()o",
        "getOrCreateEnvADSR()o", "deleteEnvADSR()",      "getLFO()o",            "getOrCreateLFO()o",
        "deleteLFO()",           "attachTo(o)i",         "detach()",             "getZone()o",
        "setPlayerCutoff(of)",   "getPlayerCutoff(o)f",  "setPlayerResonance(of)", "getPlayerResonance(o)f",
        "setVoiceCutoff(of)",    "getVoiceCutoff(o)f",   "setVoiceResonance(of)", "getVoiceResonance(o)f",
    };
    EXPECT_EQ(signatures(t), expected);
    ASSERT_EQ(t->vokConstantGetNum(), 9u);
    const char *const names[] = {"STFILTER_TYPE_LPF_2P", "STFILTER_TYPE_LPF_4P", "STFILTER_TYPE_HPF_2P",
                                 "STFILTER_TYPE_HPF_4P", "STFILTER_TYPE_BPF_2P", "STFILTER_TYPE_BRF_2P",
                                 "STFILTER_TYPE_LPF_1P", "STFILTER_TYPE_HPF_1P", "STFILTER_NUM_TYPES"};
    // Values run from 0 in table order, so the last entry, 8, is the number of types and not a
    // type itself.
    const _vokmemptr values = t->vokConstantGetValues();
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_STREQ(t->vokConstantGetNames()[i], names[i]);
        EXPECT_EQ(values.i32[i], static_cast<int32_t>(i));
    }
    // Clamps, and NaN to the documented values.
    VOK_Object *f = make("StFilter");
    // NaN needs rows of its own because it compares false with both bounds. It turns the cutoff
    // into 100000, fully open, and the velocity tracking into 0.
    const struct {
        const char *set, *get;
        float in, out;
    } clamps[] = {{"setCutoff", "getCutoff", 0.0f, 1.0f},       {"setCutoff", "getCutoff", NAN, 100000.0f},
                  {"setResonance", "getResonance", -3.0f, 0.0f}, {"setResonance", "getResonance", 500.0f, 96.0f},
                  {"setKeyCenter", "getKeyCenter", 300.0f, 127.0f}, {"setVelTrack", "getVelTrack", NAN, 0.0f},
                  {"setKeyTrack", "getKeyTrack", 5000.0f, 1200.0f}, {"setEnvDepth", "getEnvDepth", -1e9f, -12000.0f}};
    for (const auto &c : clamps) {
        vokhost::call(f, c.set, {c.in});
        EXPECT_EQ(callF(f, c.get), c.out) << c.set << " " << c.in;
    }
    // 8 is one past the last type and falls back to type 0.
    vokhost::call(f, "setType", {8});
    EXPECT_EQ(callI(f, "getType"), 0);
    destroy(f);
}

TEST_F(StFilterTest, EachTypeShapesTheHarmonicsAsDesigned) {
    VOK_Object *table = freqTable();
    const struct {
        int32_t type;
        float cutoff, dB;
    } cases[] = {{0, 1500, 0}, {0, 1500, 10}, {0, 400, 20}, {1, 1500, 0},  {1, 3000, 12}, {2, 1500, 0},
                 {3, 1000, 6}, {4, 2000, 10}, {5, 1000, 0}, {5, 3000, 20}, {6, 800, 0},   {7, 3000, 0}};
    VOK_Object *zone = sawZone();
    VOK_Object *p = player(1, table);
    play(p, zone);
    // Taken before any filter is attached, so it can serve as the reference for every case.
    const std::vector<float> dry = render(p, 24000);
    for (const auto &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " at " + std::to_string(c.cutoff) + " Hz, " +
                     std::to_string(c.dB) + " dB");
        VOK_Object *f = filter(c.type, c.cutoff, c.dB);
        // The earlier note is still sounding here; it is ended below before the measured one
        // starts.
        ASSERT_EQ(callI(f, "attachTo", {zone}), 1);
        // In one call, and in calls of 37 frames: spans that are no whole
        // number of the filter's four-frame steps end in single frames.
        for (uint32_t piece : {24000u, 37u}) {
            SCOPED_TRACE("render calls of " + std::to_string(piece) + " frames");
            vokhost::call(p, "allNotesOff");
            // Gives the old note time to end, so that it does not mix into the measured render.
            render(p, 2000);
            play(p, zone);
            std::vector<float> wet;
            // With 37 frames a call the last one is shorter: 648 calls make 23976 frames and 24
            // remain.
            for (uint32_t done = 0; done < 24000; done += piece) {
                const std::vector<float> part = render(p, std::min(piece, 24000 - done));
                wet.insert(wet.end(), part.begin(), part.end());
            }
            EXPECT_TRUE(allFinite(wet));
            for (int h : {1, 2, 3, 5, 8, 16, 32, 64}) {
                const double hz = SAW_HZ * h;
                const double want = responseDb(c.type, hz, c.cutoff, c.dB, RATE);
                // This also skips a notch's centre. For type 5 at 1000 Hz, harmonic 5 lies exactly
                // on the cutoff and the wanted level is minus infinity.
                if (want < -70.0) continue;  // below what the render's noise floor shows
                // Wet minus dry is the filter's gain at that harmonic. The first 4800 frames are
                // left out because the filter is still settling. The 19200 left hold 80 whole
                // cycles of 200 Hz at 48000 frames a second, so neighbouring harmonics do not leak
                // in.
                EXPECT_NEAR(level(wet, hz, RATE, 4800) - level(dry, hz, RATE, 4800), want, 0.6) << "harmonic " << h;
            }
        }
        // Destroying the filter frees the zone for the next case; a zone that still had one would
        // refuse attachTo.
        destroy(f);
    }
    destroy(p);
    destroy(zone);
    destroy(waveform);
    destroy(table);
}

TEST_F(StFilterTest, EveryWayOfPlayingFiltersLikeOnePlainFilter) {
    // Whichever of the render's loops makes a note's frames (the mono run,
    // the general loop for mono or stereo data, single frames at a loop's
    // end or in a fade, the timestretch), a steady filter gives what one
    // state-variable filter run over the unfiltered render gives, in calls
    // of any length.
    VOK_Object *table = freqTable();
    auto noiseZone = [&](int32_t channels, int32_t frames, int32_t loopLen) {
        VOK_Object *w = noiseWaveform(channels, frames);
        waveform = w;
        VOK_Object *z = zoneOf(w, frames);
        auto *loops = static_cast<VOK_IntArray *>(vokhost::call(z, "allocSampleLoops").o);
        loops->vokArrayAlloc(3, 0, 0, 0);
        // The loop lies at the end of the data: with 4000 frames and a loop of 37 it starts at
        // frame 3963, so the note plays into it and then repeats it.
        loops->elements[0] = frames - loopLen;
        loops->elements[1] = loopLen;
        loops->elements[2] = 0;
        return z;
    };
    auto pitchLFO = [](VOK_Object *z) {
        VOK_Object *l = vokhost::call(z, "getOrCreateFreqLFO").o;
        vokhost::call(l, "setFreq", {5.0f});
        // Start and faded level are equal, so the pitch depth is the same throughout the fade-in.
        vokhost::call(l, "setStartLevel", {0.5f});
        vokhost::call(l, "setFadedLevel", {0.5f});
    };
    // Each row varies channel count, loop length, note or zone settings to steer the render into
    // another of its loops. Odd loop lengths put the wrap at positions unrelated to the four-frame
    // steps.
    const struct {
        const char *name;
        int32_t channels, loopLen, note;
        std::function<void(VOK_Object *)> setUp;
    } cases[] = {
        {"mono at its own pitch", 1, 3001, 69, [](VOK_Object *) {}},
        {"mono transposed, a short loop", 1, 37, 74, [](VOK_Object *) {}},
        {"mono with a pitch LFO", 1, 3001, 69, pitchLFO},
        {"stereo with a pitch LFO", 2, 3001, 69, pitchLFO},
        {"stereo transposed, a short loop", 2, 53, 62, [](VOK_Object *) {}},
        {"stereo, nearest frame", 2, 3001, 66, [](VOK_Object *z) { vokhost::call(z, "setInterpolType", {0}); }},
        {"mono, timed loop fades", 1, 3001, 69,
         [](VOK_Object *z) {
             vokhost::call(z, "setEnableTimedLoop", {1});
             vokhost::call(z, "setEnableTimedLoopFade", {1});
         }},
        {"mono, timestretched", 1, 3001, 69,
         [](VOK_Object *z) {
             vokhost::call(z, "setEnableTimestretch", {1});
             vokhost::call(z, "setTimestretch", {0.75f});
         }},
    };
    const uint32_t frames = 6000;
    const double cutoff = 1500.0, dB = 10.0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Dry and wet renders of a case share this one zone, so they play identical noise.
        VOK_Object *zone = noiseZone(c.channels, 4000, c.loopLen);
        c.setUp(zone);
        VOK_Object *p = player(1, table);
        play(p, zone, c.note);
        const std::vector<float> dry = render(p, frames);
        // Each render gets a new player, so every note starts from the same state and the runs can
        // be compared sample by sample.
        destroy(p);

        // The filter as its design says, in double precision.
        const double g = std::tan(PI * cutoff / RATE);
        const double P = std::pow(10.0, dB / 20.0);
        // The same damping as in responseDb. For 10 dB, P is about 3.162 and k about 0.32. The
        // guard for 0 dB is not needed with this fixed value.
        const double k = 1.0 / std::sqrt(0.5 * P * (P + std::sqrt(P * P - 1.0)));
        const double a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1, a3 = g * a2;
        std::vector<double> want(dry.size());
        // Each channel has its own pair of states and walks every second sample.
        for (size_t ch = 0; ch < 2; ++ch) {
            double s1 = 0.0, s2 = 0.0;
            for (size_t i = ch; i < dry.size(); i += 2) {
                const double v3 = dry[i] - s2;
                // v1 is the band-pass and v2 the low-pass output. Both must be worked out from the
                // old s1 and s2 before the lines below move the states on.
                const double v1 = a1 * s1 + a2 * v3, v2 = s2 + a2 * s1 + a3 * v3;
                // The trapezoidal rule: the new state is twice the output minus the old state.
                s1 = 2.0 * v1 - s1;
                s2 = 2.0 * v2 - s2;
                want[i] = v2;
            }
        }

        VOK_Object *f = filter(0, static_cast<float>(cutoff), static_cast<float>(dB));
        ASSERT_EQ(callI(f, "attachTo", {zone}), 1);
        // 6000 frames in one call, then 37, which leaves 6 for the last call, then 250, which
        // divides evenly into 24 calls.
        for (uint32_t piece : {frames, 37u, 250u}) {
            SCOPED_TRACE("render calls of " + std::to_string(piece) + " frames");
            p = player(1, table);
            play(p, zone, c.note);
            std::vector<float> wet;
            for (uint32_t done = 0; done < frames; done += piece) {
                const std::vector<float> part = render(p, std::min(piece, frames - done));
                wet.insert(wet.end(), part.begin(), part.end());
            }
            destroy(p);
            double worst = 0.0;
            size_t at = 0;
            for (size_t i = 0; i < wet.size(); ++i) {
                if (std::fabs(wet[i] - want[i]) > worst) worst = std::fabs(wet[i] - want[i]), at = i;
            }
            // The index counts interleaved samples, so half of it is the frame and its lowest bit
            // the channel. The small tolerance covers single against double precision.
            EXPECT_LT(worst, 1e-4) << "frame " << at / 2 << (at % 2 ? " right" : " left");
        }
        destroy(f);
        destroy(zone);
        destroy(waveform);
    }
    destroy(table);
}

TEST_F(StFilterTest, SweepsPastNyquistStayFiniteAndBoundedAtEveryRate) {
    VOK_Object *table = freqTable();
    for (float rate : {8000.0f, 48000.0f, 192000.0f}) {
        for (int32_t type : {0, 1, 2, 4, 5}) {
            SCOPED_TRACE("rate " + std::to_string(rate) + " type " + std::to_string(type));
            VOK_Object *zone = sawZone(rate);
            // From 1000 Hz, five octaves either way reach from about 31 Hz to 32000 Hz. That is
            // past half the rate at 8000 and at 48000; at 192000 the live offset further down
            // pushes higher still.
            VOK_Object *f = filter(type, 1000.0f, 40.0f);
            // Ten octaves up and down eight times a second, and the live
            // offset far past the top.
            vokhost::call(f, "setLFODepth", {6000.0f});
            VOK_Object *l = vokhost::call(f, "getOrCreateLFO").o;
            vokhost::call(l, "setFreq", {8.0f});
            vokhost::call(l, "setType", {1});  // saw: a jump back every cycle
            // With no fade and a full start level, the sweep has its whole depth from the start of
            // the note.
            vokhost::call(l, "setFadeInTime", {0.0f});
            vokhost::call(l, "setStartLevel", {1.0f});
            callI(f, "attachTo", {zone});
            VOK_Object *p = player(2, table);
            // Set before the note starts and equal to the waveform's rate, so one data frame makes
            // one output frame at every rate.
            vokhost::call(p, "setDefaultMixRate", {rate});
            play(p, zone);
            // Half a second covers four cycles of the LFO, including its jumps.
            std::vector<float> out = render(p, static_cast<uint32_t>(rate / 2));
            // Adds ten octaves to a note that is already sounding, so the same filter state has to
            // survive the leap.
            vokhost::call(f, "setPlayerCutoff", {p, 12000.0f});
            const std::vector<float> more = render(p, static_cast<uint32_t>(rate / 4));
            out.insert(out.end(), more.begin(), more.end());
            EXPECT_TRUE(allFinite(out));
            // 40 dB of resonance lifts a harmonic by at most 100 times.
            EXPECT_LT(peak(out), 100.0f);
            destroy(p);
            destroy(f);
            destroy(zone);
            destroy(waveform);
        }
    }
    destroy(table);
}

TEST_F(StFilterTest, TurningOnOffAndChangingUnderANoteNeverSteps) {
    // A 1 kHz sine; a sudden switch between dry and a low-pass at 300 Hz
    // would step by nearly its full height.
    VOK_Object *table = freqTable();
    VOK_Object *w = make("StWaveform");
    vokhost::call(w, "alloc", {1, 4800});
    auto *data = static_cast<VOK_FloatArray *>(vokhost::call(w, "getSampleData").o);
    // One cycle is 48 frames, so 4800 frames hold 100 whole cycles and the loop itself adds no
    // step.
    for (int32_t i = 0; i < 4800; ++i) data->elements[i] = static_cast<float>(std::sin(2.0 * PI * 1000.0 * i / 48000.0));
    vokhost::call(w, "setSampleRate", {48000.0f});
    vokhost::call(w, "setBaseFrequency", {440.0f});
    VOK_Object *zone = zoneOf(w, 4800);
    auto *loops = static_cast<VOK_IntArray *>(vokhost::call(zone, "allocSampleLoops").o);
    loops->vokArrayAlloc(3, 0, 0, 0);
    loops->elements[0] = 0;
    loops->elements[1] = 4800;
    loops->elements[2] = 0;
    VOK_Object *f = filter(0, 300.0f, 20.0f);
    VOK_Object *p = player(1, table);
    // The sine's own steepest step, and some room for the fades.
    const float sineStep = static_cast<float>(2.0 * PI * 1000.0 / 48000.0);
    // The entries run in order on one note, each starting from what the one before left: enable
    // needs the disable, and the second attach needs the detach. Delete must stay last because f
    // is gone after it.
    const std::vector<std::pair<const char *, std::function<void()>>> changes = {
        {"attach", [&] { callI(f, "attachTo", {zone}); }},
        {"type to high-pass", [&] { vokhost::call(f, "setType", {2}); }},
        {"type to notch", [&] { vokhost::call(f, "setType", {5}); }},
        {"type to low-pass", [&] { vokhost::call(f, "setType", {0}); }},
        {"cutoff jump up", [&] { vokhost::call(f, "setCutoff", {8000.0f}); }},
        {"cutoff jump down", [&] { vokhost::call(f, "setCutoff", {300.0f}); }},
        {"live offset", [&] { vokhost::call(f, "setPlayerCutoff", {p, 3600.0f}); }},
        {"disable", [&] { vokhost::call(f, "setEnabled", {0}); }},
        {"enable", [&] { vokhost::call(f, "setEnabled", {1}); }},
        {"detach", [&] { vokhost::call(f, "detach"); }},
        {"attach again", [&] { callI(f, "attachTo", {zone}); }},
        {"delete", [&] { destroy(f); }},
    };
    // The note starts dry, so the first change really attaches a filter under a sounding note.
    play(p, zone);
    render(p, 480);
    for (const auto &c : changes) {
        SCOPED_TRACE(c.first);
        render(p, 117);  // changes land anywhere in a block
        c.second();
        // 960 frames are 20 ms at 48000 frames a second, or 20 cycles of the sine.
        const std::vector<float> out = render(p, 960);
        EXPECT_TRUE(allFinite(out));
        EXPECT_LT(largestStep(out), 2.5f * sineStep);
    }
    // The filter is not destroyed here, since the last change already did it.
    destroy(p);
    destroy(zone);
    destroy(w);
    destroy(table);
}

TEST_F(StFilterTest, EitherSideGoingDropsTheLinkAndArgumentsAreChecked) {
    VOK_Object *table = freqTable();
    // Counted before the first zone, waveform and filter exist, and compared at the end once all
    // are gone.
    const uint32_t base = moduleObjectCount();
    VOK_Object *zone = sawZone();
    VOK_Object *f = filter(0, 500.0f, 6.0f);
    VOK_Object *other = make("StFilter");
    EXPECT_EQ(callI(f, "attachTo", {zone}), 1);
    EXPECT_EQ(vokhost::call(f, "getZone").o, zone);
    // A zone takes one filter at a time. The second is refused with a console line and a 0, and
    // the first stays linked.
    EXPECT_EQ(callI(other, "attachTo", {zone}), 0);
    EXPECT_EQ(host->takeConsole(), "[---] StFilter::attachTo: the zone has a filter already\n");
    EXPECT_EQ(vokhost::call(other, "getZone").o, nullptr);

    // Bad objects: InvalidPointer, nothing changed.
    EXPECT_EQ(callI(other, "attachTo", {table}), 0);
    // rfind with position 0 tests whether the text starts with this message; whatever follows it
    // is not compared.
    EXPECT_EQ(takeRaised().rfind("InvalidPointer: _zone is not a valid StSample object", 0), 0u);
    vokhost::call(f, "setPlayerCutoff", {zone, 100.0f});
    EXPECT_EQ(takeRaised().rfind("InvalidPointer: _player is not a valid StSamplePlayer object", 0), 0u);
    // A null object is reported the same way as one of the wrong class.
    vokhost::call(f, "setVoiceResonance", {nullptr, 1.0f});
    EXPECT_EQ(takeRaised().rfind("InvalidPointer: _voice is not a valid StSampleVoice object", 0), 0u);

    // A playing voice goes on when the filter's envelope and LFO, then the
    // filter, then the zone go.
    VOK_Object *p = player(2, table);
    // Envelope and LFO exist before the note starts, so the voice is already using them when they
    // are deleted below.
    vokhost::call(f, "getOrCreateEnvADSR");
    vokhost::call(f, "setEnvDepth", {1200.0f});
    vokhost::call(f, "getOrCreateLFO");
    vokhost::call(f, "setLFODepth", {300.0f});
    play(p, zone);
    VOK_Object *voice = vokhost::call(p, "getVoice", {0}).o;
    vokhost::call(f, "setVoiceCutoff", {voice, -600.0f});
    // The offset belongs to this voice and reads back unchanged, negative values included.
    EXPECT_EQ(callF(f, "getVoiceCutoff", {voice}), -600.0f);
    EXPECT_TRUE(allFinite(render(p, 1000)));
    vokhost::call(f, "deleteEnvADSR");
    vokhost::call(f, "deleteLFO");
    EXPECT_TRUE(allFinite(render(p, 1000)));
    // The filter goes while still attached. It has to leave both the sounding voice and the zone;
    // the next attachTo succeeds only because the zone was released.
    destroy(f);
    EXPECT_TRUE(allFinite(render(p, 1000)));

    // The zone goes first: the filter is left unattached and can attach again.
    EXPECT_EQ(callI(other, "attachTo", {zone}), 1);
    play(p, zone);
    render(p, 500);
    // The zone goes under a note that it is playing, with a filter still linked to it.
    destroy(zone);
    EXPECT_EQ(vokhost::call(other, "getZone").o, nullptr);
    render(p, 500);
    // The next sawZone call overwrites the member, so the old pointer is kept for the clean-up.
    VOK_Object *first = waveform;
    VOK_Object *zone2 = sawZone();
    EXPECT_EQ(callI(other, "attachTo", {zone2}), 1);
    // Here the zone goes before its filter, so the filter's own destruction must not reach for a
    // zone that no longer exists.
    destroy(zone2);
    destroy(other);
    destroy(p);
    destroy(waveform);
    destroy(first);
    destroy(table);
    // Holds only if each create and delete above is balanced, including envelope, LFO and sample
    // loops.
    EXPECT_EQ(moduleObjectCount(), base);
}

}  // namespace
