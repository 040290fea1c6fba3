// FloatArray (class ID 20) and IntArray (19): numbers in one malloc'd block,
// in the field layout modules read directly. An array may instead show a
// block it shares with other arrays (see share()).
#ifndef VOKHOST_NUMBERARRAY_H
#define VOKHOST_NUMBERARRAY_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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
    ~NumberArray() override { dropElements(); }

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
        replace(fresh, n, n, nullptr).release();
        return 1;
    }

    // n elements keeping the first ones; new ones are zero. A shared block
    // that would grow is left for an own one.
    uint32_t vokArrayRealloc(uint32_t n, uint32_t, uint32_t, uint32_t) override {
        if (n > MAX_ARRAY_ELEMENTS) return 0;
        if (n <= this->maxElements && (shared_ == nullptr || n <= this->numElements)) {
            ModelLockGuard lock;
            if (n > this->numElements) std::memset(this->elements + this->numElements, 0, (n - this->numElements) * sizeof(T));
            this->numElements = n;
            return 1;
        }
        // Never moved in place (realloc): the render may hold the old storage.
        T *grown = static_cast<T *>(std::malloc(static_cast<size_t>(n) * sizeof(T)));
        if (grown == nullptr) return 0;
        const uint32_t kept = std::min(n, this->numElements);
        if (kept > 0) std::memcpy(grown, this->elements, kept * sizeof(T));
        std::memset(grown + kept, 0, (n - kept) * sizeof(T));
        replace(grown, n, n, nullptr).release();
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

    // Shows `block` instead of an own block: several arrays (the waveforms
    // of one sample at different pitches) then read the same numbers, and
    // a write through one shows in all. The block lives as long as any
    // array shows it; alloc, and a realloc that grows the array, give the
    // array a block of its own again.
    void share(std::shared_ptr<std::vector<T>> block) {
        const uint32_t n = block != nullptr ? static_cast<uint32_t>(block->size()) : 0;
        T *storage = n > 0 ? block->data() : nullptr;
        replace(storage, n, n, n > 0 ? std::move(block) : nullptr).release();
    }

    // The block shown when it is shared, else null.
    const std::vector<T> *sharedBlock() const { return shared_.get(); }

private:
    std::shared_ptr<std::vector<T>> shared_;

    // Storage taken out of an array: its own block, or its share of one.
    struct Storage {
        T *own;
        std::shared_ptr<std::vector<T>> shared;
        void release() {
            if (shared == nullptr) std::free(own);
            shared.reset();
        }
    };

    void dropElements() {
        Storage{this->elements, std::move(shared_)}.release();
        this->elements = nullptr;
    }

    // Puts storage in place under the model lock; the old storage, for the
    // caller to let go of once the lock is released.
    Storage replace(T *storage, uint32_t capacity, uint32_t count, std::shared_ptr<std::vector<T>> block) {
        ModelLockGuard lock;
        Storage old{this->elements, std::move(shared_)};
        shared_ = std::move(block);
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
