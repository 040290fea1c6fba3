// VOK_Iterator: an iteration interface with nothing to iterate.
#include "vok/vok.h"

VOK_Iterator::VOK_Iterator() : word(0) {}
VOK_Iterator::VOK_Iterator(const VOK_Iterator &other) : word(other.word) {}

VOK_Iterator &VOK_Iterator::operator=(const VOK_Iterator &other) {
    word = other.word;
    return *this;
}

VOK_Iterator::~VOK_Iterator() {}

void VOK_Iterator::getNext(VOK_Value *cell) {
    // Each call answers void and a null cell is ignored; begin and end keep no position, so their
    // order has no effect.
    if (cell != nullptr) cell->setVoid();
}
void VOK_Iterator::begin() {}
void VOK_Iterator::end() {}
