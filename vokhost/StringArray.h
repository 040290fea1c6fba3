// StringArray (class ID 21): embedded strings, as reflection name lists.
#ifndef VOKHOST_STRINGARRAY_H
#define VOKHOST_STRINGARRAY_H

#include <string>

#include "vokhost/HostString.h"

namespace vokhost {

// An array of strings whose storage is reachable both as the base class's elements and as the
// private strings_. The two hold the same block and must change together, because modules read one
// and the destructor frees the other.
class StringArray : public VOK_StringArray {
public:
    StringArray();
    ~StringArray() override;

    const char *vokClassName() override { return "StringArray"; }
    uint32_t vokArrayAlloc(uint32_t n, uint32_t, uint32_t, uint32_t) override;
    uint32_t vokArrayGetNumElements() override { return numElements; }
    uint32_t vokArrayGetMaxElements() override { return maxElements; }
    void *vokArrayGetPointer() override { return elements; }

    std::string text(uint32_t index) const;

private:
    HostString *strings_ = nullptr;
};

}  // namespace vokhost

#endif
