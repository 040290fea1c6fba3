// String (class ID 12): the host's text object, in VOK_String's layout. Its
// buffers come from malloc and are marked as its own.
#ifndef VOKHOST_HOSTSTRING_H
#define VOKHOST_HOSTSTRING_H

#include <string>

#include "vok/vok.h"

namespace vokhost {

class HostString : public VOK_String {
public:
    HostString();
    explicit HostString(const std::string &text);
    ~HostString() override;

    void setText(const std::string &text);
    std::string str() const;

    // Writes text into any string of VOK_String layout, giving it a buffer of
    // its own (released with free, like every string buffer).
    static void assign(VOK_String *target, const std::string &text);
    static std::string read(const VOK_String *s);

    // The objects of pooled classes 36 and 37: an empty text in a buffer of
    // PRINT_CAPACITY bytes, for a module to print a number into.
    enum : uint32_t { PRINT_CAPACITY = 64 };
    static HostString *newPrintTarget();

    const char *vokClassName() override { return "String"; }
    uint32_t vokCopy(VOK_Object *other) override;
    uint32_t vokToString(VOK_String *out) const override;
    uint32_t vokScanI(int32_t *out) override;
    uint32_t vokScanF32(float *out) override;
    uint32_t vokScanF64(double *out) override;
};

static_assert(sizeof(HostString) == sizeof(VOK_String), "string array elements are plain strings");

}  // namespace vokhost

#endif
