// VOK_Buffer: a row of bytes for array readers. The bytes belong to whoever
// set them; the buffer neither allocates nor releases them.
#include "vok/vok.h"

VOK_Buffer::VOK_Buffer() : byteSize(0), word(0), bytes(nullptr), lastWord(0) {}

VOK_Buffer::VOK_Buffer(const VOK_Buffer &other)
    : VOK_StreamBase(other), byteSize(other.byteSize), word(other.word), bytes(other.bytes), lastWord(other.lastWord) {}

VOK_Buffer &VOK_Buffer::operator=(const VOK_Buffer &other) {
    VOK_StreamBase::operator=(other);
    byteSize = other.byteSize;
    word = other.word;
    bytes = other.bytes;
    lastWord = other.lastWord;
    return *this;
}

VOK_Buffer::~VOK_Buffer() {}

uint32_t VOK_Buffer::vokArrayGetWidth() { return byteSize; }
uint32_t VOK_Buffer::vokArrayGetHeight() { return 1; }
uint32_t VOK_Buffer::vokArrayGetElementType() { return 1; }
uint32_t VOK_Buffer::vokArrayGetElementByteSize() { return 1; }
uint32_t VOK_Buffer::vokArrayGetStride() { return 0; }
void *VOK_Buffer::vokArrayGetPointer() { return bytes; }

void VOK_Buffer::vokArraySet(uint32_t, VOK_Value *) {}

void VOK_Buffer::vokArrayGet(uint32_t, VOK_Value *result) {
    if (result != nullptr) result->setVoid();
}
