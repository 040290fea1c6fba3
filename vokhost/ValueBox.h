// The value box (class ID 14): one cell; a box that still owns its content
// when deleted releases it.
#ifndef VOKHOST_VALUEBOX_H
#define VOKHOST_VALUEBOX_H

#include "vok/vok.h"

namespace vokhost {

class ValueBox : public VOK_ValueObject {
public:
    ValueBox();
    ~ValueBox() override;
    const char *vokClassName() override { return "VOK_ValueObject"; }
};

}  // namespace vokhost

#endif
