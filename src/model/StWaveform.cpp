/*
 * Holds a waveform's sample array and name, creates both on demand and lets them go in one place.
 * Whatever replaces or drops the samples first calls the model hooks, so voices stop reading
 * before the data changes, and does so under the model lock that the render pass also holds. The
 * channel count turns the flat array into frames, both for the frame count and for the
 * spectrogram, which checks its arguments here and leaves the transform to SandeTukeyFFT.
 */
#include "model/StWaveform.h"

#include "host/ObjectArgs.h"
#include "model/ModelHooks.h"
#include "model/StSample.h"
#include "model/SandeTukeyFFT.h"

VOK_SCRIPT_CLASS_IMPL(StWaveform)

const vok::ClassTables &StWaveform::bindingTables() {
    static const vok::ClassTables tables{"StWaveform",
                                         {
                                             VOK_METHOD(getSampleData),
                                             VOK_METHOD(getNumSamples),
                                             VOK_METHOD(getNumChannels),
                                             VOK_METHOD(setNumChannels),
                                             VOK_METHOD(getLoopOffset),
                                             VOK_METHOD(setLoopOffset),
                                             VOK_METHOD(getLoopLen),
                                             VOK_METHOD(setLoopLen),
                                             VOK_METHOD(getBaseFrequency),
                                             VOK_METHOD(setBaseFrequency),
                                             VOK_METHOD(getSampleRate),
                                             VOK_METHOD(setSampleRate),
                                             VOK_METHOD(free),
                                             VOK_METHOD(alloc),
                                             VOK_METHOD(getName),
                                             VOK_METHOD(setName),
                                             VOK_METHOD(sandeTukeyFFT),
                                             VOK_METHOD(uiGetLastPlayedOffset),
                                             VOK_METHOD(uiSetOffset),
                                             VOK_METHOD(uiGetOffset),
                                             VOK_METHOD(uiSetZoom),
                                             VOK_METHOD(uiGetZoom),
                                         }};
    return tables;
}

StWaveform::~StWaveform() {
    {
        // No voice and no zone may keep reading a waveform that is gone.
        vok::ModelLock lock;
        // Has to come before the zones are unlinked: the player finds the voices to reset by
        // comparing their zone's waveform with this one, and an unlinked zone would no longer
        // match.
        ModelHooks::waveformGone(this);
        StSample::unlinkWaveform(this);
    }
    release();
}

int32_t StWaveform::getNumSamples() const {
    if (sampleData == nullptr || numChannels == 0) return 0;
    // A trailing partial frame is dropped: 7 values in 2 channels give 3 frames.
    return static_cast<int32_t>(sampleData->numElements / numChannels);
}

void StWaveform::setNumChannels(int32_t n) {
    // The frame layout changes with it: not in the middle of a render pass.
    vok::ModelLock lock;
    numChannels = static_cast<uint32_t>(n);
}

void StWaveform::release() {
    // Makes a repeated call harmless, as when the destructor follows a script's free().
    if (sampleData == nullptr && name == nullptr) return;
    // A render pass must never see the data half gone.
    vok::ModelLock lock;
    if (sampleData != nullptr) {
        ModelHooks::waveformGone(this);
        VOK_FloatArray *data = sampleData;
        sampleData = nullptr;
        // This array may also serve as a frequency table, so players and voices that hold it as
        // one drop it before it is deleted.
        ModelHooks::floatArrayGone(data);
        vok::host->hostDeleteObject(data);
    }
    if (name != nullptr) {
        VOK_String *text = name;
        name = nullptr;
        vok::host->hostDeleteObject(text);
    }
}

// The object stays usable afterwards: alloc and setName create a new array or name when theirs is
// null.
void StWaveform::free() { release(); }

int32_t StWaveform::alloc(int32_t channels, int32_t frames) {
    // Held to the end, so that no render pass pairs the new data with the old channel count.
    vok::ModelLock lock;
    // The old frames go, and the frame layout may change.
    ModelHooks::waveformGone(this);
    // An existing array object is kept and only reallocated.
    if (sampleData == nullptr)
        sampleData = static_cast<VOK_FloatArray *>(vok::host->hostNewObjectByClassId(VOK_CLASSID_FLOATARRAY));
    const uint32_t count = static_cast<uint32_t>(channels) * static_cast<uint32_t>(frames);
    const uint32_t result = sampleData != nullptr ? sampleData->vokArrayAlloc(count, 0, 0, 0) : 0;
    numChannels = static_cast<uint32_t>(channels);
    return static_cast<int32_t>(result);
}

void StWaveform::setName(VOK_Object *text) {
    if (name == nullptr) name = static_cast<VOK_String *>(vok::host->hostNewObjectByClassId(VOK_CLASSID_STRING));
    if (name != nullptr) name->vokCopy(text);
}

void StWaveform::sandeTukeyFFT(VOK_FloatArray *out, int32_t, int32_t numBlocks, int32_t log2Size, int32_t frameStep,
                               int32_t centerFrame) {
    // The unsigned subtraction covers both ends in one test: 0 wraps to the largest value and is
    // refused, as are negative sizes, leaving 1 to MAX_LOG2_SIZE.
    if (static_cast<uint32_t>(log2Size) - 1u > SandeTukeyFFT::MAX_LOG2_SIZE - 1u || !vok::isFloatArray(out)) return;
    if (numChannels == 0) return;
    // Each block holds numChannels x N/2 values; never write past the
    // array's storage, whatever the block count.
    const uint64_t blockValues = static_cast<uint64_t>(numChannels) * ((1u << log2Size) / 2);
    const uint32_t blocks = static_cast<uint32_t>(numBlocks);
    if (blocks == 0) return;
    // Dividing avoids a product that could overflow, and needs the zero test above. With 2
    // channels and log2Size 10 a block takes 2 x 512 = 1024 values: storage for 4096 admits 4
    // blocks, while 5 give 4096 / 5 = 819 and are refused.
    if (blockValues > out->maxElements / blocks || out->elements == nullptr) return;
    // Without sample data the transform still runs, on an input of length 0.
    const SandeTukeyFFT::Input input{sampleData != nullptr ? sampleData->elements : nullptr,
                                     sampleData != nullptr ? sampleData->numElements : 0, numChannels};
    SandeTukeyFFT::spectrogram(input, out->elements, blocks, static_cast<uint32_t>(log2Size), frameStep, centerFrame);
}
