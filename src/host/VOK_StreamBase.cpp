// VOK_StreamBase: the interface with one word of its own; the base of
// VOK_Buffer.
#include "vok/vok.h"

VOK_StreamBase::VOK_StreamBase() : word(0) {}
VOK_StreamBase::VOK_StreamBase(const VOK_StreamBase &other) : VOK_Object(), word(other.word) {}

VOK_StreamBase &VOK_StreamBase::operator=(const VOK_StreamBase &other) {
    word = other.word;
    return *this;
}

VOK_StreamBase::~VOK_StreamBase() {}
