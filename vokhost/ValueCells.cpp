/*
 * Implements the ownership rule for cells: a nonzero deleteMe marks the one holder that must
 * delete the object.
 */
#include "vokhost/ValueCells.h"

#include "vokhost/Host.h"

namespace vokhost {

void releaseCell(VOK_Value &cell) {
    if (cell.holdsObjectType() && cell.deleteMe != 0 && cell.value.o != nullptr)
        Host::current()->hostDeleteObject(cell.value.o);
    cell.setVoid();
}

void moveCell(VOK_Value &target, VOK_Value &source) {
    // Without this, a self-move would release the content and then copy a void cell.
    if (&target == &source) return;
    releaseCell(target);
    target.type = source.type;
    target.reserved = source.reserved;
    target.value = source.value;
    target.deleteMe = source.deleteMe;
    source.deleteMe = 0;
}

}  // namespace vokhost
