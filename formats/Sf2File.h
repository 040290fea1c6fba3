// Sf2File: the records of a SoundFont 2 file as the loader needs them,
// read from bytes with every size, count and index checked: presets and
// instruments with their zones (generators and modulators as stored), sample headers and
// the 16-bit (optionally 24-bit) sample pool, or (SF3) samples compressed
// as Ogg Vorbis, decoded through libsndfile.
//
// A file is read in pieces: its chunk headers and the preset data when it
// is opened, a sample's bytes each time its frames are asked for. The
// sample data of a large font is never held whole.
#ifndef VELMORA_FORMATS_SF2FILE_H
#define VELMORA_FORMATS_SF2FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::formats {

class Sf2File {
public:
    struct Generator {
        uint16_t id = 0;
        uint16_t amount = 0;  // as stored; ranges hold low in the low byte
    };

    // A modulator record as stored (sources, destination and transform as
    // the file's numbers; Sf2Modulators says what they mean).
    struct Modulator {
        uint16_t source = 0;
        uint16_t destination = 0;
        int16_t amount = 0;
        uint16_t amountSource = 0;
        uint16_t transform = 0;
    };

    struct Zone {
        std::vector<Generator> generators;  // without the link generator
        std::vector<Modulator> modulators;  // in file order, the first MAX_ZONE_MODULATORS
        size_t modulatorsLeftOut = 0;       // those past them
        int link = -1;  // instrument (preset zones) or sample (instrument zones); -1: the global zone
    };

    struct Preset {
        std::string name;
        int program = 0, bank = 0;
        std::vector<Zone> zones;  // a global zone, if any, first
    };

    struct Instrument {
        std::string name;
        std::vector<Zone> zones;
    };

    // More than any font has (a few); what a zone holds beyond is left out.
    static constexpr size_t MAX_ZONE_MODULATORS = 64;

    enum SampleType : uint16_t { MONO = 1, RIGHT = 2, LEFT = 4, LINKED = 8, COMPRESSED = 0x10, ROM = 0x8000 };

    // A compressed sample's start is 0 and its end its decoded length; its
    // loop points are stored relative to its start, so they need no change.
    struct Sample {
        std::string name;
        uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0;  // frames of the pool
        uint32_t rate = 0;
        int root = 60, correction = 0;
        int link = -1;  // the other half of a stereo pair
        uint16_t type = MONO;
        uint32_t byteStart = 0, byteEnd = 0;  // where a compressed sample's stream lies in the sample data
    };

    std::vector<Preset> presets;
    std::vector<Instrument> instruments;
    std::vector<Sample> samples;

    // Parses a whole file given as bytes; `name` goes into the messages.
    // Throws FormatError.
    static Sf2File parse(std::string bytes, const std::string &name);
    // Opens a file and parses its records; the file stays open (shared by
    // copies) for the sample data. Throws FormatError.
    static Sf2File read(const std::string &path);

    // Frames [from, to) of the pool as floats in -1..1. Throws FormatError
    // when the file no longer holds them (cut short since it was opened).
    std::vector<float> frames(uint32_t from, uint32_t to) const;
    // The first `count` frames of a sample: a PCM sample's from its start in
    // the pool (which may run on past its end), a compressed one's decoded
    // (padded with silence). Throws FormatError when a stream does not
    // decode or the file no longer holds the sample.
    std::vector<float> sampleFrames(size_t sample, uint32_t count) const;
    // A stereo pair's first `count` frames, left and right in turn: as many
    // as sampleFrames(left, count) gives, the right half cut to them or
    // padded with silence.
    std::vector<float> stereoFrames(size_t left, size_t right, uint32_t count) const;

    // Where the bytes are read from: memory or an open file.
    class Source;

private:
    static Sf2File parse(std::shared_ptr<const Source> source, const std::string &name);
    // Frames [from, to) of the pool, to clipped to its end, each written
    // to out[k * stride]; their number.
    size_t framesInto(uint32_t from, uint32_t to, float *out, size_t stride) const;

    std::shared_ptr<const Source> source_;
    std::string name_;
    size_t smpl_ = 0, smplBytes_ = 0, smplFrames_ = 0, sm24_ = 0;
    bool has24_ = false;
};

}  // namespace velmora::formats

#endif
