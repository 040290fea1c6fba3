#ifndef VELMORA_MODEL_STLFO_H
#define VELMORA_MODEL_STLFO_H

#include "host/Binding.h"

class StLFO : public VOK_Object {
    VOK_SCRIPT_CLASS(StLFO)
};

#endif
