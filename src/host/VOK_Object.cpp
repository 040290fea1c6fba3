// The module's own copy of the object base class.
#include "host/ModuleState.h"
#include "vok/VOK_ObjectDefaults.inl"

VOK_Host *vokContractHost() { return vok::host; }
