/*
 * Keeps a block of bytes with one cursor that reads and writes share. Allocating swaps the block
 * and rewinds the cursor, seeking clamps it to the data, and at the end a read gives 0 while a
 * write is dropped.
 */
#include "vokhost/Buffer.h"

#include <cstdlib>
#include <cstring>

#include "vokhost/HostString.h"
#include "vokhost/NumberArray.h"

namespace vokhost {

Buffer::Buffer() { classId = VOK_CLASSID_BUFFER; }

Buffer::~Buffer() { std::free(bytes); }

// The zeroed block is obtained before the old one is freed, so a failure returns 0 with contents
// and cursor intact. Size 0 succeeds and leaves bytes null.
uint32_t Buffer::vokArrayAlloc(uint32_t n, uint32_t, uint32_t, uint32_t) {
    if (n > MAX_ARRAY_ELEMENTS) return 0;
    uint8_t *fresh = nullptr;
    if (n > 0) {
        fresh = static_cast<uint8_t *>(std::calloc(n, 1));
        if (fresh == nullptr) return 0;
    }
    std::free(bytes);
    bytes = fresh;
    byteSize = n;
    offset = 0;
    return 1;
}

void Buffer::setBytes(const std::string &data) {
    vokArrayAlloc(static_cast<uint32_t>(data.size()), 0, 0, 0);
    if (!data.empty()) std::memcpy(bytes, data.data(), data.size());
}

std::string Buffer::contents() const {
    return bytes != nullptr ? std::string(reinterpret_cast<const char *>(bytes), byteSize) : std::string();
}

// Mode 1 counts from the cursor, 2 from the end, others from the start. With offset 4, mode 1 and
// delta -6 the target is -2, clamped to 0.
void Buffer::vokStreamSeek(int32_t delta, uint32_t mode) {
    int64_t base = mode == 1 ? offset : (mode == 2 ? byteSize : 0);
    int64_t target = base + delta;
    if (target < 0) target = 0;
    if (target > byteSize) target = byteSize;
    offset = static_cast<uint32_t>(target);
}

uint8_t Buffer::vokStreamReadI8() { return offset < byteSize ? bytes[offset++] : 0; }

void Buffer::vokStreamWriteI8(uint8_t value) {
    if (offset < byteSize) bytes[offset++] = value;
}

// Reads a zero-terminated text of at most maxLen characters.
int32_t Buffer::vokStreamReadString(VOK_String *out, uint32_t maxLen) {
    std::string text;
    while (offset < byteSize && text.size() < maxLen) {
        const char c = static_cast<char>(bytes[offset++]);
        // The terminator is consumed but not counted. If maxLen stops the loop first, it stays
        // unread.
        if (c == '\0') break;
        text.push_back(c);
    }
    if (out != nullptr) HostString::assign(out, text);
    return static_cast<int32_t>(text.size());
}

}  // namespace vokhost
