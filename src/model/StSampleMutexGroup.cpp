#include "model/StSampleMutexGroup.h"

VOK_SCRIPT_CLASS_IMPL(StSampleMutexGroup)

const vok::ClassTables &StSampleMutexGroup::bindingTables() {
    static const vok::ClassTables tables{"StSampleMutexGroup",
                                         {
                                             VOK_METHOD(getNext),
                                             VOK_METHOD(setNext),
                                             VOK_METHOD(getName),
                                             VOK_METHOD(setName),
                                         }};
    return tables;
}

StSampleMutexGroup::~StSampleMutexGroup() {
    // The next group belongs to the bank, not to this one.
    VOK_String *doomed = name;
    name = nullptr;
    if (doomed != nullptr) vok::host->hostDeleteObject(doomed);
}

void StSampleMutexGroup::setNext(VOK_Object *o) { next = vok::asInstance<StSampleMutexGroup>(o); }

void StSampleMutexGroup::setName(VOK_Object *o) {
    if (name == nullptr) name = static_cast<VOK_String *>(vok::host->hostNewObjectByClassId(VOK_CLASSID_STRING));
    if (name != nullptr) name->vokCopy(o);
}
