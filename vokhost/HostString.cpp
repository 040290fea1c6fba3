/*
 * Keeps text in a malloc'd, NUL-terminated buffer and reads numbers out of it. New text goes
 * through assign(), which swaps in a fresh buffer, and reading goes through read(), which returns
 * a separate std::string. The integer and float scans both build on vokScanF64().
 */
#include "vokhost/HostString.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vokhost/Host.h"

namespace vokhost {

HostString::HostString() {
    classId = VOK_CLASSID_STRING;
    size = 0;
    length = 0;
    key = KEY_NONE;
    chars = nullptr;
    reserved = 0;
}

HostString::HostString(const std::string &text) : HostString() { setText(text); }

HostString::~HostString() {
    // A buffer without the SIZE_OWNED bit is not this object's to free.
    if ((size & SIZE_OWNED) != 0) std::free(chars);
    chars = nullptr;
    size = 0;
    length = 0;
    key = KEY_NONE;
}

void HostString::assign(VOK_String *target, const std::string &text) {
    // Texts longer than the size word can describe are cut.
    const size_t maxBytes = SIZE_MASK;
    // n counts the terminator: "abc" gives n = 4, which goes into both length and size.
    const size_t n = text.size() + 1 < maxBytes ? text.size() + 1 : maxBytes;
    char *buffer = static_cast<char *>(std::malloc(n));
    if (buffer == nullptr) return;
    std::memcpy(buffer, text.data(), n - 1);
    buffer[n - 1] = '\0';
    // Freed only once the new buffer is filled, so a failed malloc leaves the target with its old
    // text.
    if ((target->size & SIZE_OWNED) != 0) std::free(target->chars);
    target->chars = buffer;
    target->size = static_cast<uint32_t>(n) | SIZE_OWNED;
    target->length = static_cast<uint32_t>(n);
    target->key = KEY_NONE;
}

HostString *HostString::newPrintTarget() {
    auto *s = new HostString();
    char *buffer = static_cast<char *>(std::calloc(PRINT_CAPACITY, 1));
    if (buffer != nullptr) {
        s->chars = buffer;
        s->size = PRINT_CAPACITY | SIZE_OWNED;
        // The terminator counts, so an empty text in a buffer has length 1.
        s->length = 1;
    }
    return s;
}

std::string HostString::read(const VOK_String *s) {
    if (s == nullptr || s->chars == nullptr || s->length == 0) return std::string();
    return std::string(s->chars, strnlen(s->chars, s->length));
}

void HostString::setText(const std::string &text) { assign(this, text); }
std::string HostString::str() const { return read(this); }

uint32_t HostString::vokCopy(VOK_Object *other) {
    if (!Host::current()->isKindOf(other, VOK_CLASSID_STRING)) return 0;
    // read() makes a copy first, so copying a string onto itself works although assign() frees the
    // old buffer.
    setText(read(static_cast<VOK_String *>(other)));
    return 1;
}

uint32_t HostString::vokToString(VOK_String *out) const {
    if (out == nullptr) return 0;
    assign(out, str());
    return 1;
}

uint32_t HostString::vokScanI(int32_t *out) {
    double v = 0.0;
    const uint32_t ok = vokScanF64(&v);
    if (out != nullptr) {
        // NaN and values that may not fit would make the cast undefined, so they become 0: "3.9"
        // gives 3, "1e10" gives 0, and both return 1.
        if (!(v == v) || std::fabs(v) >= 2147483648.0) v = 0.0;
        *out = static_cast<int32_t>(v);
    }
    return ok;
}

uint32_t HostString::vokScanF32(float *out) {
    double v = 0.0;
    const uint32_t ok = vokScanF64(&v);
    if (out != nullptr) *out = static_cast<float>(v);
    return ok;
}

uint32_t HostString::vokScanF64(double *out) {
    const std::string text = str();
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod leaves end at the start when no number was read; trailing text is accepted, so
    // "12abc" gives 12.
    const bool ok = end != text.c_str();
    if (out != nullptr) *out = ok ? v : 0.0;
    return ok ? 1 : 0;
}

}  // namespace vokhost
