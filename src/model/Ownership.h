// Ownership: which model objects free which others when they go. Scripts
// hand objects over in value boxes; before one object takes another, the
// taken one must not own the taker already, or the pair would never be
// freed, or be freed inside its own call.
#ifndef VELMORA_MODEL_OWNERSHIP_H
#define VELMORA_MODEL_OWNERSHIP_H

#include "host/Binding.h"

namespace ownership {

// True when holder is target, or frees target when it goes: through the
// owned meta data of envelope stages, the stages of an ADSR, the ADSRs of
// a zone and the zones a bank deletes.
bool ownsOrIs(const VOK_Object *holder, const VOK_Object *target);

}  // namespace ownership

#endif
