#include "model/StLFO.h"

VOK_SCRIPT_CLASS_IMPL(StLFO)

const vok::ClassTables &StLFO::bindingTables() {
    static const vok::ClassTables tables{"StLFO", {}};
    return tables;
}
