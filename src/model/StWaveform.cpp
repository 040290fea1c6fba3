#include "model/StWaveform.h"

VOK_SCRIPT_CLASS_IMPL(StWaveform)

const vok::ClassTables &StWaveform::bindingTables() {
    static const vok::ClassTables tables{"StWaveform", {}};
    return tables;
}
