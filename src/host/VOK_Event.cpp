// VOK_Event: a cell and two words under class ID 13.
#include "vok/vok.h"

VOK_Event::VOK_Event() : words{0, 0} {
    classId = VOK_CLASSID_EVENT;
    value.type = VOK_TYPE_VOID;
}

VOK_Event::VOK_Event(const VOK_Event &other) : VOK_Object(), value(other.value), words{other.words[0], other.words[1]} {
    classId = VOK_CLASSID_EVENT;
    // The copy refers to the same content without owning it; with deleteMe left set, two cells
    // would claim the right to delete one object.
    value.deleteMe = 0;
}

VOK_Event &VOK_Event::operator=(const VOK_Event &other) {
    if (&other != this) {
        value = other.value;
        // As in the copy constructor, ownership stays with other.
        value.deleteMe = 0;
        words[0] = other.words[0];
        words[1] = other.words[1];
    }
    return *this;
}

VOK_Event::~VOK_Event() {}
