#include "voice/StSampleVoice.h"

VOK_SCRIPT_CLASS_IMPL(StSampleVoice)

const vok::ClassTables &StSampleVoice::bindingTables() {
    static const vok::ClassTables tables{"StSampleVoice", {}};
    return tables;
}
