#ifndef VELMORA_VOICE_STSAMPLEVOICE_H
#define VELMORA_VOICE_STSAMPLEVOICE_H

#include "host/Binding.h"

class StSampleVoice : public VOK_Object {
    VOK_SCRIPT_CLASS(StSampleVoice)
};

#endif
