#ifndef VELMORA_PLAYER_STSAMPLEPLAYER_H
#define VELMORA_PLAYER_STSAMPLEPLAYER_H

#include "host/Binding.h"

class StSamplePlayer : public VOK_Object {
    VOK_SCRIPT_CLASS(StSamplePlayer)
};

#endif
