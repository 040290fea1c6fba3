#include "model/StEnvelope.h"

VOK_SCRIPT_CLASS_IMPL(StEnvelope)

const vok::ClassTables &StEnvelope::bindingTables() {
    static const vok::ClassTables tables{"StEnvelope", {}};
    return tables;
}
