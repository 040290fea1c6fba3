// ValueArray (class ID 24): value cells, as reflection tables of tables and
// constant values. Owned cell contents are released with the array.
#ifndef VOKHOST_VALUEARRAY_H
#define VOKHOST_VALUEARRAY_H

#include "vok/vok.h"

namespace vokhost {

class ValueArray : public VOK_ValueArray {
public:
    ValueArray();
    ~ValueArray() override;

    const char *vokClassName() override { return "ValueArray"; }
    uint32_t vokArrayAlloc(uint32_t n, uint32_t, uint32_t, uint32_t) override;
    uint32_t vokArrayGetNumElements() override { return numElements; }
    uint32_t vokArrayGetMaxElements() override { return maxElements; }
    void *vokArrayGetPointer() override { return elements; }
    void vokArraySet(void *context, uint32_t index, VOK_Value *value) override;
    void vokArrayGet(void *context, uint32_t index, VOK_Value *result) override;

private:
    void releaseAll();
};

}  // namespace vokhost

#endif
