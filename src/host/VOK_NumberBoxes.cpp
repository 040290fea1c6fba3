// The number boxes: a value and nothing else; every box class behaves as
// the plain object interface.
#include "vok/vok.h"

#define VOK_DEFINE_NUMBER_BOX(Name, T, wide)                                      \
    Name::Name() : value(0) {}                                                   \
    Name::Name(const Name &other) : VOK_Object(), value(other.value) {}          \
    Name &Name::operator=(const Name &other) {                                   \
        value = other.value;                                                     \
        return *this;                                                            \
    }                                                                            \
    Name::~Name() {}
VOK_NUMBER_BOXES(VOK_DEFINE_NUMBER_BOX)
#undef VOK_DEFINE_NUMBER_BOX
