// Number boxes: VOK_Integer (4) and VOK_Float (10) hold their value first
// after the header, VOK_Long (5) and VOK_Double (11) after one more word.
#ifndef VOKHOST_NUMBERBOX_H
#define VOKHOST_NUMBERBOX_H

#include <cmath>
#include <type_traits>

#include "vok/vok.h"

namespace vokhost {

// Holds one number in an object that can be scanned out as other numeric types. The Wide flag
// picks between two specialisations: the narrow one keeps the value as its first own field and
// answers four scans through store and convert, while the wide one puts a word ahead of the value
// and overrides just the 64-bit scans. The asserts at the end tie the value's offset to the
// contract's boxes, so a reordered field stops the build.
template <typename T, uint32_t ID, bool Wide>
class NumberBox;

template <typename T, uint32_t ID>
class NumberBox<T, ID, false> : public VOK_Object {
public:
    T value = 0;
    NumberBox() { classId = ID; }
    uint32_t vokScanI(int32_t *out) override { return store(out); }
    uint32_t vokScanF32(float *out) override { return store(out); }
    uint32_t vokScanF64(double *out) override { return store(out); }
    uint32_t vokScanI64(int64_t *out) override { return store(out); }

private:
    template <typename U>
    uint32_t store(U *out) {
        // A null out is accepted and the call still reports 1.
        if (out != nullptr) *out = convert<U>(value);
        return 1;
    }
    template <typename U>
    static U convert(T v) {
        if (std::is_integral<U>::value && !std::is_integral<T>::value) {
            const double d = static_cast<double>(v);
            // Casting NaN or an out-of-range float to an integer is undefined in C++, so these
            // give 0; 2.9 gives 2, and 3e9 gives 0 for either integer width.
            if (!(d == d) || std::fabs(d) >= 2147483648.0) return 0;
        }
        return static_cast<U>(v);
    }
};

template <typename T, uint32_t ID>
class NumberBox<T, ID, true> : public VOK_Object {
public:
    // Not read here; it moves the value to the offset the asserts below demand.
    uint32_t unused = 0;
    T value = 0;
    NumberBox() { classId = ID; }
    uint32_t vokScanI64(int64_t *out) override {
        if (out != nullptr) {
            // For a double, 9.2e18 lies just under 2^63, so whatever passes this test fits the
            // cast.
            const double d = static_cast<double>(value);
            *out = (!(d == d) || std::fabs(d) >= 9.2e18) ? 0 : static_cast<int64_t>(value);
        }
        return 1;
    }
    uint32_t vokScanF64(double *out) override {
        if (out != nullptr) *out = static_cast<double>(value);
        return 1;
    }
};

using IntegerBox = NumberBox<int32_t, VOK_CLASSID_INTEGER, false>;
using FloatBox = NumberBox<float, VOK_CLASSID_FLOAT, false>;
using LongBox = NumberBox<int64_t, VOK_CLASSID_LONG, true>;
using DoubleBox = NumberBox<double, VOK_CLASSID_DOUBLE, true>;

// Modules write and read the value where the contract's boxes keep it.
static_assert(vokBoxValueOffset<IntegerBox>() == vokBoxValueOffset<VOK_Integer>(), "integer box layout");
static_assert(vokBoxValueOffset<FloatBox>() == vokBoxValueOffset<VOK_Float>(), "float box layout");
static_assert(vokBoxValueOffset<LongBox>() == vokBoxValueOffset<VOK_Long>(), "long box layout");
static_assert(vokBoxValueOffset<DoubleBox>() == vokBoxValueOffset<VOK_Double>(), "double box layout");

}  // namespace vokhost

#endif
