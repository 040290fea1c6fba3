/*
 * Stores object references in a vector of cells that may own their objects. Values come in through
 * moveCell, which takes over ownership, and go out as copies without it, so releaseCell runs once
 * per owned object, on overwrite, reallocation or destruction.
 */
#include "vokhost/ObjectArray.h"

#include "vokhost/NumberArray.h"
#include "vokhost/ValueCells.h"

namespace vokhost {

ObjectArray::ObjectArray() { classId = VOK_CLASSID_OBJECTARRAY; }

ObjectArray::~ObjectArray() { clear(); }

void ObjectArray::clear() {
    for (VOK_Value &c : cells_) releaseCell(c);
    cells_.clear();
}

uint32_t ObjectArray::vokArrayAlloc(uint32_t n, uint32_t, uint32_t, uint32_t) {
    // Checked before clear, so a refused size leaves the old content in place.
    if (n > MAX_ARRAY_ELEMENTS) return 0;
    clear();
    VOK_Value empty;
    empty.setObject(nullptr, 0);
    cells_.assign(n, empty);
    return 1;
}

void ObjectArray::vokArraySet(void *, uint32_t index, VOK_Value *value) {
    if (value == nullptr || index >= MAX_ARRAY_ELEMENTS) return;
    // Writing past the end fills the gap with null objects: index 5 in an array of 2 gives 6
    // cells, with 2 to 4 null.
    if (index >= cells_.size()) {
        VOK_Value empty;
        empty.setObject(nullptr, 0);
        cells_.resize(static_cast<size_t>(index) + 1, empty);
    }
    moveCell(cells_[index], *value);
}

void ObjectArray::vokArrayGet(void *, uint32_t index, VOK_Value *result) {
    if (result == nullptr) return;
    if (index >= cells_.size()) {
        result->setObject(nullptr, 0);
        return;
    }
    *result = cells_[index];
    // The array still owns the object, so the copy must not delete it too.
    result->deleteMe = 0;
}

VOK_Object *ObjectArray::at(uint32_t index) const {
    if (index >= cells_.size() || !cells_[index].holdsObjectType()) return nullptr;
    return cells_[index].value.o;
}

}  // namespace vokhost
