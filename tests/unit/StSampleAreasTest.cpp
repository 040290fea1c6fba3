// verifySampleAreas: the zone's play area and the loop areas of its loop
// program clipped to the frames of its waveform.
#include <cstring>

#include "ModelTestSupport.h"

namespace {

// A waveform with a given number of frames. It uses the waveform's own
// `alloc` where the class offers it; otherwise it writes the first two
// fields (sample data, channel count) behind the object header and keeps
// the array itself.
class TestWaveform {
public:
    TestWaveform(vokhost::Host &host, uint32_t numChannels, uint32_t numFrames) : host_(host) {
        object_ = host.newObject("StWaveform");
        if (vokhost::findMethod(object_, "alloc")) {
            vokhost::call(object_, "alloc", {static_cast<int>(numChannels), static_cast<int>(numFrames)});
            return;
        }
        array_ = static_cast<VOK_FloatArray *>(host.newObject("FloatArray"));
        array_->vokArrayAlloc(numChannels * numFrames, 0, 0, 0);
        writeFields(array_, numChannels);
    }
    ~TestWaveform() {
        if (array_ != nullptr) {
            writeFields(nullptr, 0);
            host_.hostDeleteObject(array_);
        }
        host_.hostDeleteObject(object_);
    }
    VOK_Object *object() const { return object_; }

private:
    void writeFields(VOK_FloatArray *data, uint32_t numChannels) {
        char *fields = reinterpret_cast<char *>(object_) + sizeof(VOK_Object);
        std::memcpy(fields, &data, sizeof data);
        std::memcpy(fields + sizeof data, &numChannels, sizeof numChannels);
    }

    vokhost::Host &host_;
    VOK_Object *object_ = nullptr;
    VOK_FloatArray *array_ = nullptr;
};

class StSampleAreasTest : public ModelTest {
protected:
    // Offset and length as the unsigned values the zone keeps.
    std::pair<uint32_t, uint32_t> area(VOK_Object *zone) {
        return {static_cast<uint32_t>(callI(zone, "getOffset")), static_cast<uint32_t>(callI(zone, "getLen"))};
    }
    void setArea(VOK_Object *zone, uint32_t offset, uint32_t len) {
        vokhost::call(zone, "setOffset", {static_cast<int>(offset)});
        vokhost::call(zone, "setLen", {static_cast<int>(len)});
    }
};

struct AreaCase {
    uint32_t frames;
    uint32_t offset, len;
    uint32_t newOffset, newLen;
    int32_t changed;
};

const AreaCase kAreaCases[] = {
    {1000, 0, 0, 0, 0, 0},                  // empty area at the start stays
    {1000, 0, 1000, 0, 1000, 0},            // exactly the whole waveform
    {1000, 1000, 0, 1000, 0, 0},            // empty area at the end
    {1000, 900, 200, 900, 100, 1},          // runs past the end: shortened
    {1000, 999, 2, 999, 1, 1},
    {1000, 1200, 10, 999, 1, 1},            // wholly beyond: the last frame
    {1000, 1000, 1, 999, 1, 1},
    {1000, 0xFFFFFFF0u, 0x20, 0, 1000, 1},  // the sum wraps: the whole waveform
    {1000, 0x80000000u, 0x80000000u, 0, 1000, 1},
    {1000, 0xFFFFFFFFu, 0, 999, 1, 1},      // no wrap, but beyond the end
    {0, 5, 5, 0, 0, 1},                     // no frames at all
    {0, 0, 0, 0, 0, 0},
};

TEST_F(StSampleAreasTest, WithoutWaveformNothingIsChecked) {
    VOK_Object *z = make("StSample");
    setArea(z, 0xFFFFFFF0u, 0x20);
    EXPECT_EQ(callI(z, "verifySampleAreas"), 0);
    EXPECT_EQ(area(z), std::make_pair(0xFFFFFFF0u, 0x20u));
    destroy(z);
}

TEST_F(StSampleAreasTest, PlayAreaIsClippedToTheFrames) {
    for (const AreaCase &c : kAreaCases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, area " << c.offset << "/" << c.len);
        TestWaveform wave(*host, 1, c.frames);
        VOK_Object *z = make("StSample");
        vokhost::call(z, "setWaveform", {wave.object()});
        setArea(z, c.offset, c.len);
        EXPECT_EQ(callI(z, "verifySampleAreas"), c.changed);
        EXPECT_EQ(area(z), std::make_pair(c.newOffset, c.newLen));
        destroy(z);
    }
}

TEST_F(StSampleAreasTest, FramesCountWholeInterleavedFrames) {
    // 2 channels × 1000 frames: 1000 frames, not 2000 elements.
    TestWaveform wave(*host, 2, 1000);
    VOK_Object *z = make("StSample");
    vokhost::call(z, "setWaveform", {wave.object()});
    setArea(z, 900, 200);
    EXPECT_EQ(callI(z, "verifySampleAreas"), 1);
    EXPECT_EQ(area(z), std::make_pair(900u, 100u));
    destroy(z);
}

TEST_F(StSampleAreasTest, LoopAreasAreClippedAndInstructionsLeftAlone) {
    TestWaveform wave(*host, 1, 1000);
    VOK_Object *z = make("StSample");
    vokhost::call(z, "setWaveform", {wave.object()});
    const int32_t jmp = vokhost::constantOf(z, "STSAMPLE_LOOP_OP_JMP")->value.i;
    const int32_t set = vokhost::constantOf(z, "STSAMPLE_LOOP_OP_SET")->value.i;
    // Triples of (start, length, third word); a trailing partial triple is
    // not read.
    const int32_t program[] = {
        900, 200, 3,                            // a loop area running past the end
        5000, 5000, jmp | 2,                    // an instruction, never clipped
        10, 20, 0,                              // inside: untouched
        -16, 32, 0x0FFFFFFF,                    // no operation bits: an area (wraps)
        1200, 10, set | 0x01000005,             // an instruction again
        2000, 1, 0,                             // beyond the end: the last frame
        7777, 7777,                             // partial triple
    };
    const int32_t expected[] = {
        900, 100, 3,  5000, 5000, jmp | 2, 10, 20, 0,  0, 1000, 0x0FFFFFFF,
        1200, 10, set | 0x01000005, 999, 1, 0, 7777, 7777,
    };
    const uint32_t n = sizeof program / sizeof program[0];
    auto *loops = static_cast<VOK_IntArray *>(vokhost::call(z, "getOrCreateSampleLoops").o);
    loops->vokArrayAlloc(n, 0, 0, 0);
    std::memcpy(loops->elements, program, sizeof program);
    // The play area is fine; the loops alone make the result 1.
    setArea(z, 0, 1000);
    EXPECT_EQ(callI(z, "verifySampleAreas"), 1);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(loops->elements[i], expected[i]) << "word " << i;
    // A second pass finds nothing to repair.
    EXPECT_EQ(callI(z, "verifySampleAreas"), 0);
    EXPECT_EQ(host->lockDepth(modelMutex()), 0);
    destroy(z);
}

TEST_F(StSampleAreasTest, InstructionsOnlyProgramChangesNothing) {
    TestWaveform wave(*host, 1, 10);
    VOK_Object *z = make("StSample");
    vokhost::call(z, "setWaveform", {wave.object()});
    const int32_t mask = vokhost::constantOf(z, "STSAMPLE_LOOP_OP_MASK")->value.i;
    auto *loops = static_cast<VOK_IntArray *>(vokhost::call(z, "getOrCreateSampleLoops").o);
    loops->vokArrayAlloc(3, 0, 0, 0);
    loops->elements[0] = -1;
    loops->elements[1] = -1;
    loops->elements[2] = mask;
    EXPECT_EQ(callI(z, "verifySampleAreas"), 0);
    EXPECT_EQ(loops->elements[0], -1);
    EXPECT_EQ(loops->elements[1], -1);
    destroy(z);
}

}  // namespace
