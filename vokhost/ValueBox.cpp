/*
 * Starts the box's cell as void and releases it on destruction.
 */
#include "vokhost/ValueBox.h"

#include "vokhost/ValueCells.h"

namespace vokhost {

ValueBox::ValueBox() {
    classId = VOK_CLASSID_VALUEOBJECT;
    value.setVoid();
}

ValueBox::~ValueBox() { releaseCell(value); }

}  // namespace vokhost
