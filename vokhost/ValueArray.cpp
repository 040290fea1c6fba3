/*
 * Manages a fixed block of value cells in the inherited fields. Allocation builds the new block
 * first and then releases the old one cell by cell; set moves ownership in, and get hands out a
 * copy that does not own its content.
 */
#include "vokhost/ValueArray.h"

#include <new>

#include "vokhost/NumberArray.h"
#include "vokhost/ValueCells.h"

namespace vokhost {

ValueArray::ValueArray() {
    classId = VOK_CLASSID_VALUEARRAY;
    maxElements = 0;
    numElements = 0;
    elements = nullptr;
}

ValueArray::~ValueArray() { releaseAll(); }

void ValueArray::releaseAll() {
    // Cells must be released before delete[], while their ownership flags can still be read.
    for (uint32_t i = 0; i < maxElements; ++i) releaseCell(elements[i]);
    delete[] elements;
    elements = nullptr;
    maxElements = 0;
    numElements = 0;
}

uint32_t ValueArray::vokArrayAlloc(uint32_t n, uint32_t, uint32_t, uint32_t) {
    if (n > MAX_ARRAY_ELEMENTS) return 0;
    VOK_Value *fresh = nullptr;
    if (n > 0) {
        fresh = new (std::nothrow) VOK_Value[n];
        if (fresh == nullptr) return 0;
        // releaseCell inspects a cell's type and flag, so each must be void before first use.
        for (uint32_t i = 0; i < n; ++i) fresh[i].setVoid();
    }
    releaseAll();
    elements = fresh;
    maxElements = n;
    numElements = n;
    return 1;
}

void ValueArray::vokArraySet(void *, uint32_t index, VOK_Value *value) {
    // Unlike ObjectArray, a set past the end is ignored and the caller keeps ownership.
    if (value == nullptr || index >= numElements) return;
    moveCell(elements[index], *value);
}

void ValueArray::vokArrayGet(void *, uint32_t index, VOK_Value *result) {
    if (result == nullptr) return;
    if (index >= numElements) {
        result->setVoid();
        return;
    }
    *result = elements[index];
    result->deleteMe = 0;
}

}  // namespace vokhost
