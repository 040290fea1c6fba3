#ifndef VELMORA_MODEL_STWAVEFORM_H
#define VELMORA_MODEL_STWAVEFORM_H

#include "host/Binding.h"

class StWaveform : public VOK_Object {
    VOK_SCRIPT_CLASS(StWaveform)
};

#endif
