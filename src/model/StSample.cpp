#include "model/StSample.h"

VOK_SCRIPT_CLASS_IMPL(StSample)

const vok::ClassTables &StSample::bindingTables() {
    static const vok::ClassTables tables{"StSample", {}};
    return tables;
}
