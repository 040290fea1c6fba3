#include "player/StSamplePlayer.h"

VOK_SCRIPT_CLASS_IMPL(StSamplePlayer)

const vok::ClassTables &StSamplePlayer::bindingTables() {
    static const vok::ClassTables tables{"StSamplePlayer", {}};
    return tables;
}
