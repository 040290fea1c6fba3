// Value-cell helpers of the host.
#ifndef VOKHOST_VALUECELLS_H
#define VOKHOST_VALUECELLS_H

#include "vok/vok.h"

namespace vokhost {

// Deletes an owned object or string held by the cell and makes it void.
void releaseCell(VOK_Value &cell);

// Moves the content of source into target (target's old content released);
// the source keeps its value but no longer owns it.
void moveCell(VOK_Value &target, VOK_Value &source);

}  // namespace vokhost

#endif
