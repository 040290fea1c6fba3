// The script classes in registration order: the ten of the instrument
// model, voice and player, then the filter.
#include "host/ClassRegistry.h"
#include "model/StADSR.h"
#include "model/StEnvelope.h"
#include "model/StFilter.h"
#include "model/StLFO.h"
#include "model/StRange.h"
#include "model/StSample.h"
#include "model/StSampleBank.h"
#include "model/StSampleMutexGroup.h"
#include "model/StWaveform.h"
#include "player/StSamplePlayer.h"
#include "voice/StSampleVoice.h"

namespace vok {

const ClassSlot moduleClasses[NUM_MODULE_CLASSES] = {
    classSlot<StADSR>(),         classSlot<StEnvelope>(),         classSlot<StLFO>(),
    classSlot<StRange>(),        classSlot<StSample>(),           classSlot<StSampleBank>(),
    classSlot<StSampleMutexGroup>(), classSlot<StSamplePlayer>(), classSlot<StSampleVoice>(),
    classSlot<StWaveform>(),     classSlot<StFilter>(),
};

}  // namespace vok
