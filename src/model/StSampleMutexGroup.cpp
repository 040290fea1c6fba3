#include "model/StSampleMutexGroup.h"

VOK_SCRIPT_CLASS_IMPL(StSampleMutexGroup)

const vok::ClassTables &StSampleMutexGroup::bindingTables() {
    static const vok::ClassTables tables{"StSampleMutexGroup", {}};
    return tables;
}
