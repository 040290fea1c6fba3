// The host's own copy of the object base class.
#include "vok/VOK_ObjectDefaults.inl"
#include "vokhost/Host.h"

VOK_Host *vokContractHost() { return vokhost::Host::current(); }
