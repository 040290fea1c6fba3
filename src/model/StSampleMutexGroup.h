#ifndef VELMORA_MODEL_STSAMPLEMUTEXGROUP_H
#define VELMORA_MODEL_STSAMPLEMUTEXGROUP_H

#include "host/Binding.h"

class StSampleMutexGroup : public VOK_Object {
    VOK_SCRIPT_CLASS(StSampleMutexGroup)
};

#endif
