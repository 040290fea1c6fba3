// VOK_Buffer (class ID 31): a byte buffer that is also a stream over its
// bytes. Layout: the stream base's word, size, one word, bytes, one word.
#ifndef VOKHOST_BUFFER_H
#define VOKHOST_BUFFER_H

#include <string>

#include "vok/vok.h"

namespace vokhost {

// Mirrors VOK_Buffer field by field, so code that knows only that type can read the size and data
// directly. Adding, removing or reordering fields breaks this match.
class Buffer : public VOK_Object {
public:
    uint32_t streamWord = 0;
    uint32_t byteSize = 0;
    uint32_t offset = 0;  // read/write position
    // Owned by the buffer and released with std::free, so it must come from the malloc family.
    // Null while the buffer is empty.
    uint8_t *bytes = nullptr;
    uint32_t unused = 0;

    Buffer();
    ~Buffer() override;

    void setBytes(const std::string &data);
    std::string contents() const;

    const char *vokClassName() override { return "VOK_Buffer"; }
    uint32_t vokArrayAlloc(uint32_t n, uint32_t, uint32_t, uint32_t) override;
    // As an array the buffer is a single row of one-byte elements, so the width equals the byte
    // count.
    uint32_t vokArrayGetWidth() override { return byteSize; }
    uint32_t vokArrayGetHeight() override { return 1; }
    uint32_t vokArrayGetElementType() override { return 1; }
    uint32_t vokArrayGetElementByteSize() override { return 1; }
    uint32_t vokArrayGetStride() override { return 0; }
    // The pointer goes stale at the next successful vokArrayAlloc, which frees the old block.
    void *vokArrayGetPointer() override { return bytes; }

    uint32_t vokIsStream() override { return 1; }
    // An empty buffer is at its end from the start.
    uint32_t vokStreamEOF() override { return offset >= byteSize ? 1 : 0; }
    void vokStreamSeek(int32_t delta, uint32_t mode) override;
    uint32_t vokStreamGetOffset() override { return offset; }
    // Offsets past the end are clamped to byteSize, the position where vokStreamEOF reports 1.
    void vokStreamSetOffset(uint32_t o) override { offset = o < byteSize ? o : byteSize; }
    uint32_t vokStreamGetSize() override { return byteSize; }
    uint8_t vokStreamReadI8() override;
    void vokStreamWriteI8(uint8_t value) override;
    int32_t vokStreamReadString(VOK_String *out, uint32_t maxLen) override;
    int32_t vokStreamGetErrorCode() override { return 0; }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(Buffer, byteSize) == offsetof(VOK_Buffer, byteSize), "buffer size where the contract has it");
static_assert(offsetof(Buffer, bytes) == offsetof(VOK_Buffer, bytes), "bytes where the contract has them");
static_assert(sizeof(Buffer) == sizeof(VOK_Buffer), "buffer layout");
#pragma GCC diagnostic pop

}  // namespace vokhost

#endif
