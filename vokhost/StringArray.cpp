/*
 * Allocates and frees a fixed block of strings that is published through the inherited fields. A
 * successful vokArrayAlloc replaces the whole block, so pointers to earlier elements die with it.
 */
#include "vokhost/StringArray.h"

#include <new>

#include "vokhost/NumberArray.h"

namespace vokhost {

StringArray::StringArray() {
    classId = VOK_CLASSID_STRINGARRAY;
    maxElements = 0;
    numElements = 0;
    elements = nullptr;
}

StringArray::~StringArray() { delete[] strings_; }

uint32_t StringArray::vokArrayAlloc(uint32_t n, uint32_t, uint32_t, uint32_t) {
    if (n > MAX_ARRAY_ELEMENTS) return 0;
    HostString *fresh = nullptr;
    if (n > 0) {
        // Allocated before the old block is freed, so on failure the array is unchanged.
        fresh = new (std::nothrow) HostString[n];
        if (fresh == nullptr) return 0;
    }
    delete[] strings_;
    strings_ = fresh;
    elements = fresh;
    maxElements = n;
    numElements = n;
    return 1;
}

std::string StringArray::text(uint32_t index) const {
    return index < numElements ? HostString::read(&elements[index]) : std::string();
}

}  // namespace vokhost
