#ifndef VELMORA_MODEL_STADSR_H
#define VELMORA_MODEL_STADSR_H

#include "host/Binding.h"

class StADSR : public VOK_Object {
    VOK_SCRIPT_CLASS(StADSR)
};

#endif
