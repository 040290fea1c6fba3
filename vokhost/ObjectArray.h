// ObjectArray (class ID 25): object references. vokArraySet at the element
// count appends; the array grows as needed.
#ifndef VOKHOST_OBJECTARRAY_H
#define VOKHOST_OBJECTARRAY_H

#include <vector>

#include "vok/vok.h"

namespace vokhost {

// A growable array of object references whose cells live in a private vector, so the element
// counts come straight from it. Access goes through the set and get calls, or through at for host
// code that wants the bare pointer.
class ObjectArray : public VOK_Object {
public:
    ObjectArray();
    ~ObjectArray() override;

    const char *vokClassName() override { return "ObjectArray"; }
    uint32_t vokArrayAlloc(uint32_t n, uint32_t, uint32_t, uint32_t) override;
    uint32_t vokArrayGetNumElements() override { return static_cast<uint32_t>(cells_.size()); }
    uint32_t vokArrayGetMaxElements() override { return static_cast<uint32_t>(cells_.capacity()); }
    void vokArraySet(void *context, uint32_t index, VOK_Value *value) override;
    void vokArrayGet(void *context, uint32_t index, VOK_Value *result) override;

    // Returns null for an index past the end or a cell of non-object type; the pointer is borrowed
    // and ownership stays with the cell.
    VOK_Object *at(uint32_t index) const;
    size_t size() const { return cells_.size(); }

private:
    void clear();
    std::vector<VOK_Value> cells_;
};

}  // namespace vokhost

#endif
