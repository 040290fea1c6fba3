#ifndef VELMORA_MODEL_STSAMPLE_H
#define VELMORA_MODEL_STSAMPLE_H

#include "host/Binding.h"

class StSample : public VOK_Object {
    VOK_SCRIPT_CLASS(StSample)
};

#endif
