// velmora::Synth: a 16-channel MIDI synth that plays SoundFonts (.sf2,
// .sf3), SFZ files and Lua instrument scripts (.lua), for programs written
// in C++.
//
//     velmora::Synth synth(48000.0);
//     synth.loadInstrument("font.sf2");            // every channel
//     synth.setChannelInstrument(9, "drums.sfz");  // channels 0..15
//     synth.noteOn(0, 60, 100);
//     synth.render(left, right, frames);
//
// Loading: a SoundFont is opened and listed by the load call, which builds
// only the presets the channels play at that moment (program 0, channel 9
// drum kit 0); every other preset's bank is built on a loader thread of the
// synth's own when a program change first asks for it. A note whose preset
// is still being built is skipped, never waited for: a program that renders
// offline calls waitForLoads() after its program changes (or sets
// Options::loadOnDemand = false, which builds every preset in the load
// call). SFZ files and Lua scripts load in the load call.
//
// Threads: the constructor and the load calls read files and build the
// instruments on the calling thread; call them before playing (or while
// nothing renders), never at the same time as render. render and the event
// calls (noteOn ... allNotesOff) allocate nothing, do no I/O, never throw and
// wait on no load, so an audio thread may call them; call them from one
// thread at a time. Synths of one process share the module (a process
// holds one): each may be made, load and go on a thread of its own (those
// calls take turns) and each may render on a thread of its own (the
// module's render passes take turns).
//
// Timing: an event takes effect at the start of the next render call, so
// events land on render-call boundaries; render in short calls (or split a
// buffer at the events) for finer timing.
#ifndef VELMORA_SYNTH_H
#define VELMORA_SYNTH_H

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

#define VELMORA_PUBLIC __attribute__((visibility("default")))

namespace velmora {

// A failure of the constructor or of a load; what() is the message the
// velmora command prints for it.
class VELMORA_PUBLIC Error : public std::runtime_error {
public:
    explicit Error(const std::string &message) : std::runtime_error(message) {}
};

class VELMORA_PUBLIC Synth {
public:
    static constexpr int CHANNELS = 16;

    struct Options {
        // The module (libvelmora.so). Empty: $VELMORA_MODULE when set, else
        // the one beside this library, beside the program or in the
        // program's ../lib.
        std::string modulePath;
        // Voices each channel plays at once, 1..256.
        int voicesPerChannel = 32;
        // Output gain, 0..10; 1 is the level of `velmora render`.
        double gain = 1.0;
        // false: loader warnings (and a progress line on a terminal) go to
        // standard error, as the command prints them.
        bool quiet = true;
        // SoundFont presets built when first asked for (see Loading above);
        // false: every preset of a font is built in its load call.
        bool loadOnDemand = true;
        // The reverb and the chorus after the channels, fed by each
        // channel's CC91 and CC93 and the instrument's own sends.
        bool reverb = true, chorus = true;
    };

    // Loads the module and makes the channels; throws Error.
    explicit Synth(double sampleRate);
    Synth(double sampleRate, const Options &options);
    ~Synth();
    Synth(const Synth &) = delete;
    Synth &operator=(const Synth &) = delete;

    // Loads an instrument (.sf2, .sf3, .sfz or .lua) for every channel;
    // channel 9 plays a SoundFont's drum kits. A file already loaded is not
    // read again. Throws Error; the channels keep their instruments then.
    void loadInstrument(const std::string &path);
    // The same for one channel, 0..15.
    void setChannelInstrument(int channel, const std::string &path);
    // Waits until every preset asked for so far is built. Throws Error
    // naming the presets whose build failed since the last call (they stay
    // silent). Not for an audio thread; never at the same time as render.
    void waitForLoads();

    // Channel messages. Values outside their ranges are clamped (keys,
    // velocities, programs, controllers and values 0..127, the bend
    // 0..16383 with 8192 at rest); a channel outside 0..15 is ignored.
    // A note on with velocity 0 is a note off.
    void noteOn(int channel, int key, int velocity) noexcept;
    void noteOff(int channel, int key) noexcept;
    void programChange(int channel, int program) noexcept;
    // Bank select is controllers 0 (MSB) and 32 (LSB), before the program
    // change it applies to.
    void controlChange(int channel, int controller, int value) noexcept;
    void pitchBend(int channel, int value) noexcept;
    // Releases every note, pedals or not.
    void allNotesOff() noexcept;
    // The output level of the reverb, 0..1 (default 0.9), and of the
    // chorus, 0..10 (default 2), as `velmora render --reverb-level` and
    // `--chorus-level` take them; clamped, NaN ignored. They take effect
    // across the next render call (a ramp, no click). Real-time safe.
    void setReverbLevel(float level) noexcept;
    void setChorusLevel(float level) noexcept;

    // Renders frames of stereo sound into left and right (frames floats
    // each), overwriting them.
    void render(float *left, float *right, std::size_t frames) noexcept;

    // For an audio thread that must never wait on a load: synths of one
    // process share the module, and while one of them is made, loads or is
    // destroyed, a render or event call of another may wait on it (for
    // milliseconds). tryBeginBlock takes the module for the calling thread
    // and returns true, or returns false at once while such a call holds it
    // (after a render of another synth it waits for that pass). Between a
    // true and endBlock (on the same thread) the event calls and render of
    // this synth wait on nothing; after a false, call neither until the
    // next block.
    bool tryBeginBlock() noexcept;
    void endBlock() noexcept;

    double sampleRate() const noexcept;
    // Voices sounding now, over all channels.
    int activeVoices() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora

#endif
