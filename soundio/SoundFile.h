// SoundFile: reading and writing interleaved float audio with libsndfile.
// Failures throw SoundError naming the path and libsndfile's reason.
#ifndef VELMORA_SOUNDIO_SOUNDFILE_H
#define VELMORA_SOUNDIO_SOUNDFILE_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

class SoundFile {
public:
    enum class Encoding { DEFAULT, FLOAT, PCM16, PCM24, PCM32 };

    // The most channels a sound file may have, read or written.
    static constexpr int MAX_CHANNELS = 1024;

    struct Contents {
        int channels = 0;
        int sampleRate = 0;
        std::vector<float> samples;  // interleaved, whole frames
        // The first loop the file stores (a WAV `smpl` chunk, AIFF markers):
        // its first frame and the frame after its last; equal: none.
        uint32_t loopStart = 0, loopEnd = 0;
    };

    // Reads a whole file of any format libsndfile knows. `who` prefixes the
    // messages. At most maxElements samples are accepted, judged by the
    // header before anything is allocated. NaN and infinite samples become 0,
    // with one line on stderr saying how many.
    static Contents read(const std::string &who, const std::string &path, uint32_t maxElements);

    // Writes interleaved samples; the container comes from the extension
    // (.wav, .flac, .aiff/.aif). DEFAULT is float where the container holds
    // floats (wav, aiff) and 24-bit PCM for flac.
    static void write(const std::string &who, const std::string &path, const float *samples, uint64_t frames,
                      int channels, int sampleRate, Encoding encoding);

    // "float", "pcm16", "pcm24"; false for anything else.
    static bool parseEncoding(const std::string &name, Encoding &encoding);
    // The commands' names: "float", "s16", "s24", "s32" (and "pcm16",
    // "pcm24"); false for anything else.
    static bool parseSampleFormat(const std::string &name, Encoding &encoding);

    // Throws for a path with a NUL byte: the C library would open the part
    // before it.
    static void refuseNul(const std::string &who, const std::string &path);
};

}  // namespace velmora

#endif
