#include "model/StADSR.h"

VOK_SCRIPT_CLASS_IMPL(StADSR)

const vok::ClassTables &StADSR::bindingTables() {
    static const vok::ClassTables tables{"StADSR", {}};
    return tables;
}
