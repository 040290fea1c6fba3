#include "model/StSampleBank.h"

VOK_SCRIPT_CLASS_IMPL(StSampleBank)

const vok::ClassTables &StSampleBank::bindingTables() {
    static const vok::ClassTables tables{"StSampleBank", {}};
    return tables;
}
