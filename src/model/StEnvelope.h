#ifndef VELMORA_MODEL_STENVELOPE_H
#define VELMORA_MODEL_STENVELOPE_H

#include "host/Binding.h"

class StEnvelope : public VOK_Object {
    VOK_SCRIPT_CLASS(StEnvelope)
};

#endif
