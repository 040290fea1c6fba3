// The reverb and the chorus after the channels: the reverb's tail decays
// at the rate set and stays finite, the chorus's delay swings as set, the
// sends follow CC91/CC93 and the instrument's own sends, a channel that
// sends nothing renders exactly as with the effects off, and a loud burst,
// an infinite input or a long silence leave nothing but clean output.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <unistd.h>

#include "MidiTestSupport.h"
#include "commands/CommandSession.h"
#include "commands/RenderCommand.h"
#include "soundio/SoundFile.h"
#include "synth/Chorus.h"
#include "synth/EffectsBus.h"
#include "synth/MidiSynth.h"
#include "synth/Reverb.h"

using velmora::MidiMessage;
using namespace miditest;

namespace {

const double RATE = 48000.0;

// Deterministic noise in -1..1.
struct Noise {
    uint32_t state = 12345;
    float next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

// Interleaved stereo of the reverb's answer to a unit impulse.
std::vector<float> impulseResponse(velmora::Reverb &reverb, double rate, double seconds) {
    const uint32_t block = 512;
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<float> in(block, 0.0f), out(2 * frames, 0.0f);
    in[0] = 1.0f;
    for (size_t at = 0; at < frames; at += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, frames - at));
        reverb.process(in.data(), out.data() + 2 * at, n);
        in[0] = 0.0f;
    }
    return out;
}

// Seconds for 60 dB of decay, from the Schroeder integral of the energy
// between -5 and -35 dB.
double rt60(const std::vector<float> &stereo, double rate) {
    const size_t n = stereo.size() / 2;
    std::vector<double> left(n + 1, 0.0);
    for (size_t i = n; i-- > 0;)
        left[i] = left[i + 1] + double(stereo[2 * i]) * stereo[2 * i] + double(stereo[2 * i + 1]) * stereo[2 * i + 1];
    auto crossing = [&](double dB) {
        for (size_t i = 0; i < n; ++i)
            if (10 * std::log10(left[i] / left[0]) < dB) return double(i) / rate;
        return -1.0;
    };
    return 2.0 * (crossing(-35.0) - crossing(-5.0));
}

bool clean(float v) { return std::isfinite(v) && (v == 0.0f || std::fabs(v) >= FLT_MIN); }

MidiMessage msg(uint8_t type, int channel, int data1, int data2 = 0) {
    MidiMessage m;
    m.type = type;
    m.channel = static_cast<uint8_t>(channel);
    m.data1 = static_cast<uint8_t>(data1);
    m.data2 = static_cast<uint8_t>(data2);
    return m;
}

}  // namespace

TEST(Reverb, TheTailDecaysAtTheRateSetAndStaysFinite) {
    const struct {
        double rate, roomSize, damp;
    } cases[] = {{48000, 0.2, 0.0}, {44100, 0.2, 0.0}, {96000, 0.2, 0.0}, {48000, 0.6, 0.0}, {48000, 0.2, 0.5},
                 {8000, 1.0, 1.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, room " << c.roomSize << ", damp " << c.damp);
        velmora::Reverb::Settings s;
        s.roomSize = c.roomSize;
        s.damp = c.damp;
        velmora::Reverb reverb(c.rate, s);
        const std::vector<float> out = impulseResponse(reverb, c.rate, 4.0 * reverb.decayTime());
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), clean));
        // Damping shortens the tail where the highs carry its energy.
        const double measured = rt60(out, c.rate);
        EXPECT_GT(measured, (c.damp > 0 ? 0.6 : 0.8) * reverb.decayTime());
        EXPECT_LT(measured, 1.2 * reverb.decayTime());
        // The two sides are not one signal.
        double lr = 0, ll = 0, rr = 0;
        for (size_t i = 0; i < out.size() / 2; ++i) {
            lr += double(out[2 * i]) * out[2 * i + 1];
            ll += double(out[2 * i]) * out[2 * i];
            rr += double(out[2 * i + 1]) * out[2 * i + 1];
        }
        EXPECT_LT(std::fabs(lr) / std::sqrt(ll * rr), 0.9);
    }
    // The default decay is FluidSynth's at its default room size: about 1 s.
    velmora::Reverb reverb(RATE);
    EXPECT_NEAR(rt60(impulseResponse(reverb, RATE, 4.0), RATE), 1.05, 0.25);
}

TEST(Reverb, TheLevelScalesTheTail) {
    velmora::Reverb full(RATE), half(RATE);
    half.setLevel(0.45);
    const std::vector<float> a = impulseResponse(full, RATE, 1.0), b = impulseResponse(half, RATE, 1.0);
    // The first block ramps from the old level; after it, exactly half.
    for (size_t i = 2 * 512; i < a.size(); i += 97) ASSERT_NEAR(b[i], 0.5f * a[i], 1e-6f * (1 + std::fabs(a[i])));
    half.setLevel(std::nan(""));
    EXPECT_EQ(half.level(), 0.45);
    half.setLevel(7.0);
    EXPECT_EQ(half.level(), 1.0);
}

// One copy of noise through the chorus: the lag between in and out swings
// between the shortest delay (3 ms) and that plus the depth.
TEST(Chorus, TheDelaySwingsByTheDepth) {
    const struct {
        double depthMs, speed;
    } cases[] = {{8.0, 0.5}, {4.0, 1.0}, {0.0, 0.5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.depthMs << " ms at " << c.speed << " Hz");
        velmora::Chorus::Settings s;
        s.voices = 1;
        s.level = 1.0;
        s.depth = c.depthMs;
        s.speed = c.speed;
        velmora::Chorus chorus(RATE, s);
        const size_t frames = static_cast<size_t>(RATE / c.speed);
        std::vector<float> in(frames), out(2 * frames, 0.0f);
        Noise noise;
        for (float &v : in) v = noise.next();
        for (size_t at = 0; at < frames; at += 256)
            chorus.process(in.data() + at, out.data() + 2 * at, static_cast<uint32_t>(std::min<size_t>(256, frames - at)));
        ASSERT_TRUE(std::all_of(out.begin(), out.end(), clean));
        double shortest = 1e9, longest = 0;
        const size_t window = 480, maxLag = static_cast<size_t>(0.015 * RATE);
        for (size_t t = maxLag; t + window < frames; t += frames / 40) {
            size_t best = 0;
            double bestSum = -1e9;
            for (size_t lag = 0; lag < maxLag; ++lag) {
                double sum = 0;
                for (size_t i = t; i < t + window; ++i) sum += double(out[2 * i]) * in[i - lag];
                if (sum > bestSum) bestSum = sum, best = lag;
            }
            shortest = std::min(shortest, double(best) / RATE * 1000);
            longest = std::max(longest, double(best) / RATE * 1000);
        }
        EXPECT_NEAR(shortest, 3.0, 0.3);
        EXPECT_NEAR(longest - shortest, c.depthMs, 0.4);
    }
}

// A loud burst, then silence: the output stays finite and never denormal,
// falls idle and is then exactly silent; an infinite input is dropped and
// the effects go on cleanly after it.
TEST(EffectsBus, BurstsSilenceAndInfinitiesLeaveCleanOutput) {
    velmora::EffectsBus::Options o;
    o.maxFrames = 256;
    velmora::EffectsBus bus(o);
    std::vector<float> mix(2 * 256);
    Noise noise;
    auto block = [&](float amplitude, float reverbSend, float chorusSend) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        bus.begin(256);
        bus.before(mix.data());
        for (float &v : mix) v = amplitude * noise.next();
        bus.after(mix.data(), reverbSend, chorusSend);
        bus.end(mix.data());
    };
    for (int i = 0; i < 20; ++i) block(1000.0f, 1.0f, 1.0f);
    EXPECT_TRUE(bus.ringing());
    bool idle = false;
    for (int i = 0; i < int(30 * RATE / 256) && !idle; ++i) {
        block(0.0f, 1.0f, 1.0f);
        ASSERT_TRUE(std::all_of(mix.begin(), mix.end(), clean)) << "block " << i;
        idle = !bus.ringing();
    }
    ASSERT_TRUE(idle);
    block(0.0f, 1.0f, 1.0f);
    EXPECT_TRUE(std::all_of(mix.begin(), mix.end(), [](float v) { return v == 0.0f; }));

    block(1.0f, 1.0f, 1.0f);
    block(INFINITY, 1.0f, 1.0f);
    for (int i = 0; i < 50; ++i) {
        block(i < 10 ? 1.0f : 0.0f, 1.0f, 1.0f);
        ASSERT_TRUE(std::all_of(mix.begin(), mix.end(), [](float v) { return std::isfinite(v); })) << "block " << i;
    }
}

namespace {

class EffectsSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        const std::string inst = scratch("fx_" + name + ".lua");
        writeFile(inst, sineInstrument());
        // An SFZ of its own sends: half of it to the reverb.
        std::vector<float> sine(48000);
        for (size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * double(i) / RATE));
        velmora::SoundFile::write("test", scratch("fx_" + name + ".wav"), sine.data(), sine.size(), 1, 48000,
                                  velmora::SoundFile::Encoding::DEFAULT);
        const std::string sfz = scratch("fx_" + name + ".sfz");
        writeFile(sfz, "<region> sample=midi_fx_" + name + ".wav pitch_keycenter=69 effect1=50\n");
        // Noise, mono and as two independent halves, sending all to the reverb.
        Noise noise;
        std::vector<float> mono(48000), stereo(2 * 48000);
        for (float &v : mono) v = 0.5f * noise.next();
        for (float &v : stereo) v = 0.5f * noise.next();
        velmora::SoundFile::write("test", scratch("fx_" + name + "_mono.wav"), mono.data(), 48000, 1, 48000,
                                  velmora::SoundFile::Encoding::DEFAULT);
        velmora::SoundFile::write("test", scratch("fx_" + name + "_stereo.wav"), stereo.data(), 48000, 2, 48000,
                                  velmora::SoundFile::Encoding::DEFAULT);
        const std::string monoSfz = scratch("fx_" + name + "_mono.sfz"), stereoSfz = scratch("fx_" + name + "_stereo.sfz");
        writeFile(monoSfz, "<region> sample=midi_fx_" + name + "_mono.wav pitch_keycenter=69 effect1=100\n");
        writeFile(stereoSfz, "<region> sample=midi_fx_" + name + "_stereo.wav pitch_keycenter=69 effect1=100\n");
        session = std::make_unique<velmora::CommandSession>(VELMORA_MODULE_PATH);
        session->host().setConsoleEcho(false);
        session->setQuiet(true);
        session->loadInstruments({inst, "2=" + sfz, "3=" + monoSfz, "4=" + stereoSfz}, nullptr);
    }

    // A note on `channel` after the messages, released at 0.3 s; 1.5 s of
    // interleaved stereo.
    std::vector<float> play(bool effects, int channel, const std::vector<MidiMessage> &messages) {
        velmora::MidiSynth::Options o;
        o.maxFrames = 256;
        o.reverb = o.chorus = effects;
        velmora::MidiSynth synth(session->host(), o);
        session->assignTo(synth);
        for (const MidiMessage &m : messages) synth.handle(m);
        synth.handle(msg(MidiMessage::NOTE_ON, channel, 69, 100));
        std::vector<float> out;
        for (size_t frame = 0; frame < size_t(1.5 * RATE); frame += 256) {
            if (frame == size_t(0.3 * RATE) / 256 * 256) synth.handle(msg(MidiMessage::NOTE_OFF, channel, 69));
            const float *f = synth.render(256);
            out.insert(out.end(), f, f + 512);
        }
        return out;
    }

    std::unique_ptr<velmora::CommandSession> session;
};

MidiMessage cc(int channel, int controller, int value) { return msg(MidiMessage::CONTROL, channel, controller, value); }

}  // namespace

TEST_F(EffectsSynthTest, SendsFollowTheChannelsDepthsAndTheInstrumentsOwnSends) {
    const struct {
        const char *what;
        int channel;
        std::vector<MidiMessage> messages;
        bool wet;
    } cases[] = {
        {"no depths set", 0, {}, false},
        {"depths of 0", 0, {cc(0, 91, 0), cc(0, 93, 0)}, false},
        {"depths on another channel", 0, {cc(3, 91, 127), cc(3, 93, 127)}, false},
        {"depths back at 0", 0, {cc(0, 91, 127), cc(0, 93, 127), cc(0, 91, 0), cc(0, 93, 0)}, false},
        {"reset all controllers keeps the depths", 0, {cc(0, 91, 127), cc(0, 121, 0)}, true},
        {"reverb depth", 0, {cc(0, 91, 127)}, true},
        {"chorus depth", 0, {cc(0, 93, 64)}, true},
        {"the instrument's own reverb send", 1, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> dry = play(false, c.channel, c.messages), wet = play(true, c.channel, c.messages);
        ASSERT_EQ(dry.size(), wet.size());
        ASSERT_GT(rms(dry, 0.05, 0.3, 2 * RATE), 0.01);
        if (!c.wet) {
            EXPECT_EQ(std::memcmp(dry.data(), wet.data(), sizeof(float) * dry.size()), 0) << "not the dry sound exactly";
            continue;
        }
        std::vector<float> diff(dry.size());
        for (size_t i = 0; i < dry.size(); ++i) diff[i] = wet[i] - dry[i];
        EXPECT_GT(rms(diff, 0.05, 0.3, 2 * RATE), 0.001);
        // After the release has ended, the effects ring on.
        if (c.messages.empty() || c.messages[0].data1 == 91) {
            EXPECT_LT(rms(dry, 0.6, 1.0, 2 * RATE), 1e-6);
            EXPECT_GT(rms(wet, 0.6, 1.0, 2 * RATE), 1e-4);
        }
    }
}

// The channel's mono sum holds half the energy of a stereo zone's two
// independent sides: scaled up, a stereo zone feeds the reverb as much of
// its sound as a mono zone does.
TEST_F(EffectsSynthTest, StereoZonesSendAsMuchOfTheirSoundAsMonoZones) {
    auto wetToDry = [&](int channel) {
        const std::vector<float> dry = play(false, channel, {}), wet = play(true, channel, {});
        double d = 0, w = 0;
        for (size_t i = 0; i < dry.size(); ++i) d += double(dry[i]) * dry[i], w += double(wet[i] - dry[i]) * (wet[i] - dry[i]);
        return 10 * std::log10(w / d);
    };
    EXPECT_NEAR(wetToDry(3), wetToDry(2), 1.0);
}

TEST_F(EffectsSynthTest, TheDepthScalesTheSend) {
    auto wetLevel = [&](int depth) {
        const std::vector<float> dry = play(false, 0, {}), wet = play(true, 0, {cc(0, 91, depth)});
        std::vector<float> diff(dry.size());
        for (size_t i = 0; i < dry.size(); ++i) diff[i] = wet[i] - dry[i];
        return rms(diff, 0.0, 1.5, 2 * RATE);
    };
    EXPECT_NEAR(wetLevel(127) / wetLevel(32), 127.0 / 32.0, 0.01);
}

namespace {

int render(std::vector<std::string> args) {
    args.insert(args.begin(), {"velmora", "render"});
    return velmora::RenderCommand::run(args, VELMORA_MODULE_PATH);
}

std::vector<float> samplesOf(const std::string &path) { return velmora::SoundFile::read("test", path, 1u << 26).samples; }

}  // namespace

// TimGM6mb's piano sends to the reverb of its own: the default render has
// a tail; -R 0 -C 0 and --no-reverb --no-chorus render the dry sound, and
// --reverb-level scales the tail.
TEST(EffectsRender, OnByDefaultOffByOptionAndTheLevelScalesTheTail) {
    const std::string font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (access(font.c_str(), R_OK) != 0) GTEST_SKIP() << font << " is missing (Debian timgm6mb-soundfont)";
    const std::string mid = scratch("fx_staccato.mid");
    Track t;
    // At full velocity: the font's velocity curve leaves a softer note's tail less than 0.5 s over the silence.
    t.program(0, 0, 0).note(0, 48, 0, 60, 127);
    writeFile(mid, smf(0, 480, {t}));
    auto renderWith = [&](const std::string &name, std::vector<std::string> options) {
        const std::string out = scratch("fx_" + name + ".wav");
        std::vector<std::string> args = {mid, "--instrument", font, "-o", out, "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_EQ(render(args), 0) << name;
        return samplesOf(out);
    };
    const std::vector<float> wet = renderWith("default", {}), dry = renderWith("dry", {"--no-reverb", "--no-chorus"});
    EXPECT_EQ(renderWith("R0C0", {"-R", "0", "-C", "off"}), dry);
    EXPECT_EQ(renderWith("R0C0_joined", {"-R0", "--chorus=0"}), dry);
    EXPECT_EQ(renderWith("on_and_off", {"-R", "on", "--no-reverb", "--no-chorus", "-C", "1", "--no-chorus"}), dry);
    // The file runs on while the reverb rings.
    ASSERT_GT(wet.size(), dry.size() + size_t(0.5 * 2 * RATE));
    auto tail = [&](const std::vector<float> &x) {
        std::vector<float> d(x.size());
        for (size_t i = 0; i < x.size(); ++i) d[i] = x[i] - (i < dry.size() ? dry[i] : 0.0f);
        return rms(d, 0.0, double(x.size()) / (2 * RATE), 2 * RATE) * std::sqrt(double(x.size()));
    };
    const std::vector<float> half = renderWith("half", {"--reverb-level", "0.45"});
    EXPECT_NEAR(tail(half) / tail(wet), 0.5, 0.02);
}
