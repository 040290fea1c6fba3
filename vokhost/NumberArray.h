// FloatArray (class ID 20) and IntArray (19): numbers in one malloc'd block,
// in the field layout modules read directly.
#ifndef VOKHOST_NUMBERARRAY_H
#define VOKHOST_NUMBERARRAY_H

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vok/vok.h"
#include "vokhost/Host.h"

namespace vokhost {

// Largest element count an array accepts; larger requests fail with 0.
constexpr uint32_t MAX_ARRAY_ELEMENTS = 1u << 28;

template <typename Base, typename T, uint32_t ID>
class NumberArray : public Base {
public:
    static constexpr uint32_t CLASS_ID = ID;

    NumberArray() {
        this->classId = ID;
        this->unused = 0;
        this->maxElements = 0;
        this->numElements = 0;
        this->elements = nullptr;
    }
    ~NumberArray() override { std::free(this->elements); }

    const char *vokClassName() override { return ID == VOK_CLASSID_FLOATARRAY ? "FloatArray" : "IntArray"; }

    // n zeroed elements; the old contents are dropped.
    //
    // A module's render may be reading the array (a frequency table, a
    // waveform's frames, a loop program): the storage is replaced only under
    // the model lock, which the render holds, and freed after it. The new
    // storage is made before the lock is taken.
    uint32_t vokArrayAlloc(uint32_t n, uint32_t, uint32_t, uint32_t) override {
        if (n > MAX_ARRAY_ELEMENTS) return 0;
        T *fresh = nullptr;
        if (n > 0) {
            fresh = static_cast<T *>(std::calloc(n, sizeof(T)));
            if (fresh == nullptr) return 0;
        }
        std::free(replace(fresh, n, n));
        return 1;
    }

    // n elements keeping the first ones; new ones are zero.
    uint32_t vokArrayRealloc(uint32_t n, uint32_t, uint32_t, uint32_t) override {
        if (n > MAX_ARRAY_ELEMENTS) return 0;
        if (n <= this->maxElements) {
            ModelLockGuard lock;
            if (n > this->numElements) std::memset(this->elements + this->numElements, 0, (n - this->numElements) * sizeof(T));
            this->numElements = n;
            return 1;
        }
        // Never moved in place (realloc): the render may hold the old storage.
        T *grown = static_cast<T *>(std::malloc(static_cast<size_t>(n) * sizeof(T)));
        if (grown == nullptr) return 0;
        const uint32_t kept = this->numElements;
        if (kept > 0) std::memcpy(grown, this->elements, kept * sizeof(T));
        std::memset(grown + kept, 0, (n - kept) * sizeof(T));
        std::free(replace(grown, n, n));
        return 1;
    }

    uint32_t vokArrayGetNumElements() override { return this->numElements; }
    uint32_t vokArrayGetMaxElements() override { return this->maxElements; }
    uint32_t vokArrayGetWidth() override { return this->numElements; }
    uint32_t vokArrayGetHeight() override { return 1; }
    uint32_t vokArrayGetElementType() override { return ID == VOK_CLASSID_FLOATARRAY ? VOK_TYPE_FLOAT : VOK_TYPE_INT; }
    uint32_t vokArrayGetElementByteSize() override { return sizeof(T); }
    uint32_t vokArrayGetStride() override { return sizeof(T); }
    void *vokArrayGetPointer() override { return this->elements; }
    int32_t vokTensorRank() override { return 1; }

    void vokArraySet(void *, uint32_t index, VOK_Value *value) override {
        if (value == nullptr || index >= this->numElements) return;
        if (value->type == VOK_TYPE_INT)
            this->elements[index] = static_cast<T>(value->value.i);
        else if (value->type == VOK_TYPE_FLOAT)
            this->elements[index] = fromFloat(value->value.f);
    }

    void vokArrayGet(void *, uint32_t index, VOK_Value *result) override {
        if (result == nullptr) return;
        if (index >= this->numElements) {
            result->setVoid();
        } else if (ID == VOK_CLASSID_FLOATARRAY) {
            result->setFloat(static_cast<float>(this->elements[index]));
        } else {
            result->setInt(static_cast<int32_t>(this->elements[index]));
        }
    }

private:
    // Puts storage in place under the model lock; the old storage, for the
    // caller to free once the lock is released.
    T *replace(T *storage, uint32_t capacity, uint32_t count) {
        ModelLockGuard lock;
        T *old = this->elements;
        this->elements = storage;
        this->maxElements = capacity;
        this->numElements = count;
        return old;
    }

    static T fromFloat(float f) {
        if (ID == VOK_CLASSID_FLOATARRAY) return static_cast<T>(f);
        if (!(f == f) || std::fabs(f) >= 2147483648.0f) return 0;
        return static_cast<T>(static_cast<int32_t>(f));
    }
};

using FloatArray = NumberArray<VOK_FloatArray, float, VOK_CLASSID_FLOATARRAY>;
using IntArray = NumberArray<VOK_IntArray, int32_t, VOK_CLASSID_INTARRAY>;

}  // namespace vokhost

#endif
