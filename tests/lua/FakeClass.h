// Classes a test registers with the host itself, described by reflection
// rows written by hand. They let the Lua layer meet methods the module does
// not offer: ones that raise, echo their arguments or return value cells.
#ifndef VELMORA_TESTS_LUA_FAKECLASS_H
#define VELMORA_TESTS_LUA_FAKECLASS_H

#include <cstring>
#include <string>
#include <vector>

#include "vok/vok.h"

// Turns hand-written rows into the parallel arrays of a class description. FakeTables flattens
// FakeMethod and FakeConstant rows, and FakeObject answers the description calls with pointers
// into what Self::tables() returns, so those tables have to outlive whatever keeps such a pointer.
// Entry i of every method array describes the same method. methodAddress erases a function's
// signature so that it fits a row.
struct FakeMethod {
    const char *name;
    std::vector<uint32_t> parameters;
    uint32_t result;
    VOK_MethodAdr address;
};

struct FakeConstant {
    const char *name;
    uint32_t type;  // VOK_TYPE_INT or VOK_TYPE_FLOAT
    double value;
};

// The flat tables the class-description operations hand out.
class FakeTables {
public:
    // Names are kept as bare pointers, so they need lasting storage such as string literals. Do
    // not copy the finished object: `types` and `objectTypes` of the copy would still point into
    // the source's buffers.
    FakeTables(std::string name, std::vector<FakeMethod> methods, std::vector<FakeConstant> constants = {})
        : className(std::move(name)) {
        for (FakeMethod &m : methods) {
            names.push_back(m.name);
            counts.push_back(static_cast<uint32_t>(m.parameters.size()));
            // A method without parameters still gets one 0, so its type pointer is not null;
            // `counts` holds the true 0.
            typeStore.push_back(m.parameters.empty() ? std::vector<uint32_t>{0} : m.parameters);
            objectTypeStore.emplace_back(m.parameters.size() + 1, nullptr);
            returns.push_back(m.result);
            returnObjectTypes.push_back(nullptr);
            addresses.push_back(m.address);
        }
        for (size_t i = 0; i < typeStore.size(); ++i) {
            types.push_back(typeStore[i].data());
            objectTypes.push_back(objectTypeStore[i].data());
        }
        for (const FakeConstant &c : constants) {
            constantNames.push_back(c.name);
            constantTypes.push_back(c.type);
            // A cell holds raw 32 bits: 0.5 as a float becomes 0x3F000000, -1 as an int
            // 0xFFFFFFFF. The step through int32_t matters, as converting a negative double
            // straight to unsigned is undefined.
            uint32_t bits;
            if (c.type == VOK_TYPE_FLOAT) {
                const float f = static_cast<float>(c.value);
                std::memcpy(&bits, &f, sizeof bits);
            } else {
                bits = static_cast<uint32_t>(static_cast<int32_t>(c.value));
            }
            constantValues.push_back(bits);
        }
        constantNames.push_back(nullptr);  // keeps data() valid when empty
    }

    std::string className;
    std::vector<const char *> names;
    std::vector<uint32_t> counts;
    std::vector<std::vector<uint32_t>> typeStore;
    std::vector<const uint32_t *> types;
    std::vector<std::vector<const char *>> objectTypeStore;
    std::vector<const char *const *> objectTypes;
    std::vector<uint32_t> returns;
    std::vector<const char *> returnObjectTypes;
    std::vector<VOK_MethodAdr> addresses;
    std::vector<const char *> constantNames;
    std::vector<uint32_t> constantTypes;
    std::vector<uint32_t> constantValues;
};

// Base of a fake class: Self provides `static const FakeTables &tables()`.
template <class Self>
class FakeObject : public VOK_Object {
public:
    const char *vokClassName() override { return Self::tables().className.c_str(); }
    // Makes a default-constructed Self, not a copy; only classId is carried over.
    VOK_Object *vokNewObject() override {
        Self *o = new Self();
        if (o != nullptr) o->classId = classId;
        return o;
    }
    uint32_t vokMethodGetNum() override { return static_cast<uint32_t>(Self::tables().names.size()); }
    const char *const *vokMethodGetNames() override { return Self::tables().names.data(); }
    const uint32_t *vokMethodGetNumParameters() override { return Self::tables().counts.data(); }
    const uint32_t *const *vokMethodGetParameterTypes() override { return Self::tables().types.data(); }
    const char *const *const *vokMethodGetParameterObjectTypes() override { return Self::tables().objectTypes.data(); }
    const uint32_t *vokMethodGetReturnTypes() override { return Self::tables().returns.data(); }
    const char *const *vokMethodGetReturnObjectTypes() override { return Self::tables().returnObjectTypes.data(); }
    const VOK_MethodAdr *vokMethodGetAdr() override { return Self::tables().addresses.data(); }
    // Counts types, not names, because constantNames ends in an extra null.
    uint32_t vokConstantGetNum() override { return static_cast<uint32_t>(Self::tables().constantTypes.size()); }
    const char *const *vokConstantGetNames() override { return Self::tables().constantNames.data(); }
    const uint32_t *vokConstantGetTypes() override { return Self::tables().constantTypes.data(); }
    // The cast only fits the pointer into _vokmemptr. The cells are shared by all objects of Self,
    // so a write would change them for all.
    _vokmemptr vokConstantGetValues() override {
        _vokmemptr p;
        p.any = const_cast<uint32_t *>(Self::tables().constantValues.data());
        return p;
    }
};

// The compiler cannot check this cast: f's parameters and return type have to agree with the row's
// `parameters` and `result`.
template <typename F>
VOK_MethodAdr methodAddress(F f) {
    return reinterpret_cast<VOK_MethodAdr>(f);
}

#endif
