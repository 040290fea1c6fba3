// VOK_List: the interface with two words of its own.
#include "vok/vok.h"

VOK_List::VOK_List() : words{0, 0} {}
VOK_List::VOK_List(const VOK_List &other) : VOK_Object(), words{other.words[0], other.words[1]} {}

VOK_List &VOK_List::operator=(const VOK_List &other) {
    words[0] = other.words[0];
    words[1] = other.words[1];
    return *this;
}

VOK_List::~VOK_List() {}
