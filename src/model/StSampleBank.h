#ifndef VELMORA_MODEL_STSAMPLEBANK_H
#define VELMORA_MODEL_STSAMPLEBANK_H

#include "host/Binding.h"

class StSampleBank : public VOK_Object {
    VOK_SCRIPT_CLASS(StSampleBank)
};

#endif
