/*
 * Turns the method and constant rows of one script class into parallel columns, so that one index
 * reads the same entry in each. The constructor fills the columns once. The getters then hand out
 * pointers into them, which stay valid only while the tables object lives.
 */
#include "host/Binding.h"

VOK_EXPORT void Object__operator(VOK_Object *self, _vokmemptr args, VOK_Value *result) {
    // The slot order matches operatorParameterTypes: the int first, then the object. The answer
    // goes out through result, not as a return value.
    self->vokOperator(args.slots[0].i, args.slots[1].o, result);
}

namespace vok {

const uint32_t noParameterTypes[1] = {VOK_TYPE_VOID};
const char *const noParameterObjectTypes[1] = {nullptr};

namespace {

const uint32_t operatorParameterTypes[2] = {VOK_TYPE_INT, VOK_TYPE_OBJECT};
const char *const operatorParameterObjectTypes[2] = {nullptr, ""};

// Address handed out for an empty table: valid, never read.
const uintptr_t emptyTable[1] = {0};

template <typename T>
const T *tableOrEmpty(const std::vector<T> &v) {
    // An empty vector may give null from data(), so a class without constants still gets a
    // non-null pointer.
    return v.empty() ? reinterpret_cast<const T *>(emptyTable) : v.data();
}

}  // namespace

ClassTables::ClassTables(const char *className, std::initializer_list<MethodInfo> methods,
                         std::initializer_list<ConstantInfo> constants)
    : className_(className) {
    const MethodInfo op{"operator",
                        2,
                        operatorParameterTypes,
                        operatorParameterObjectTypes,
                        VOK_TYPE_STRING,
                        "",
                        reinterpret_cast<VOK_MethodAdr>(&Object__operator)};
    auto add = [this](const MethodInfo &m) {
        names_.push_back(m.name);
        numParameters_.push_back(m.numParameters);
        parameterTypes_.push_back(m.parameterTypes);
        parameterObjectTypes_.push_back(m.parameterObjectTypes);
        returnTypes_.push_back(m.returnType);
        returnObjectTypes_.push_back(m.returnObjectType);
        addresses_.push_back(m.address);
    };
    // Must come before the loop: with getLo and setLo listed, getLo gets index 1 and numMethods()
    // is 3.
    add(op);
    for (const MethodInfo &m : methods) add(m);
    for (const ConstantInfo &c : constants) {
        constantNames_.push_back(c.name);
        constantTypes_.push_back(c.type);
        constantBits_.push_back(c.bits);
    }
    constantValues_.resize(constantBits_.size());
}

const char *const *ClassTables::constantNames() const { return tableOrEmpty(constantNames_); }
const uint32_t *ClassTables::constantTypes() const { return tableOrEmpty(constantTypes_); }

_vokmemptr ClassTables::constantValues() const {
    // Copied afresh on each call, so a value overwritten through the writable pointer returns to
    // its declared bits.
    for (size_t i = 0; i < constantBits_.size(); ++i) constantValues_[i] = constantBits_[i];
    _vokmemptr p;
    p.any = const_cast<uint32_t *>(tableOrEmpty(constantValues_));
    return p;
}

}  // namespace vok
