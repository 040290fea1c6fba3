// The binding machinery: reflection tables and method wrappers derived from
// member-function pointers.
//
// A script class declares VOK_SCRIPT_CLASS(ClassName) in its body, and in
// its source file writes VOK_SCRIPT_CLASS_IMPL(ClassName) plus the one table
// that lists its script methods in order and its constants:
//
//   const vok::ClassTables &StRange::bindingTables() {
//       static const vok::ClassTables tables{
//           "StRange",
//           {VOK_METHOD(getLo), VOK_METHOD(setLo), ...},
//           {VOK_CONSTANT(SOME_CONSTANT), ...}};
//       return tables;
//   }
//
// Entry 0 (`operator`) is added by ClassTables. Parameter and return types
// come from the member function's signature: int32_t (int), float (float),
// VOK_Object * (any object) and VOK_FloatArray * (an object the wrapper
// checks with the FloatArray kind-of test before calling).
#ifndef VELMORA_HOST_BINDING_H
#define VELMORA_HOST_BINDING_H

#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/ModuleState.h"

// Wrapper of the shared `operator` method, entry 0 of every class.
VOK_EXPORT void Object__operator(VOK_Object *self, _vokmemptr args, VOK_Value *result);

namespace vok {

// Shared parameter tables of methods without parameters.
extern const uint32_t noParameterTypes[1];
extern const char *const noParameterObjectTypes[1];

template <typename T, typename = void>
struct ArgTraits;

template <>
struct ArgTraits<int32_t> {
    static constexpr uint32_t code = VOK_TYPE_INT;
    static constexpr const char *objectType = nullptr;
    static int32_t get(const VOK_Slot &s) { return s.i; }
    static bool accepts(const VOK_Slot &) { return true; }
};

template <>
struct ArgTraits<float> {
    static constexpr uint32_t code = VOK_TYPE_FLOAT;
    static constexpr const char *objectType = nullptr;
    static float get(const VOK_Slot &s) { return s.f; }
    static bool accepts(const VOK_Slot &) { return true; }
};

template <>
struct ArgTraits<VOK_Object *> {
    static constexpr uint32_t code = VOK_TYPE_OBJECT;
    static constexpr const char *objectType = nullptr;
    static VOK_Object *get(const VOK_Slot &s) { return s.o; }
    static bool accepts(const VOK_Slot &) { return true; }
};

template <>
struct ArgTraits<VOK_FloatArray *> {
    static constexpr uint32_t code = VOK_TYPE_OBJECT;
    static constexpr const char *objectType = "FloatArray";
    static VOK_FloatArray *get(const VOK_Slot &s) { return static_cast<VOK_FloatArray *>(s.o); }
    static bool accepts(const VOK_Slot &s) { return host->isKindOf(s.o, VOK_CLASSID_FLOATARRAY); }
};

template <typename R, typename = void>
struct ReturnTraits;
template <>
struct ReturnTraits<void> {
    static constexpr uint32_t code = VOK_TYPE_VOID;
};
template <>
struct ReturnTraits<int32_t> {
    static constexpr uint32_t code = VOK_TYPE_INT;
};
template <>
struct ReturnTraits<float> {
    static constexpr uint32_t code = VOK_TYPE_FLOAT;
};
template <typename T>
struct ReturnTraits<T *, std::enable_if_t<std::is_base_of<VOK_Object, T>::value>> {
    static constexpr uint32_t code = VOK_TYPE_OBJECT;
};

// One row of a class's method tables.
struct MethodInfo {
    const char *name;
    uint32_t numParameters;
    const uint32_t *parameterTypes;
    const char *const *parameterObjectTypes;
    uint32_t returnType;
    const char *returnObjectType;
    VOK_MethodAdr address;
};

// One row of a class's constant tables.
struct ConstantInfo {
    const char *name;
    uint32_t type;
    uint32_t bits;
};

inline ConstantInfo constantInfo(const char *name, int32_t value) {
    return {name, VOK_TYPE_INT, static_cast<uint32_t>(value)};
}
inline ConstantInfo constantInfo(const char *name, float value) {
    uint32_t bits;
    static_assert(sizeof bits == sizeof value, "float constants are 32-bit");
    __builtin_memcpy(&bits, &value, sizeof bits);
    return {name, VOK_TYPE_FLOAT, bits};
}

template <auto M, typename C, typename R, typename... A>
struct MethodBinding {
    static R wrap(VOK_Object *self, _vokmemptr args) {
        return invoke(static_cast<C *>(self), args.slots, std::index_sequence_for<A...>{});
    }

    template <size_t... I>
    static R invoke(C *self, const VOK_Slot *slots, std::index_sequence<I...>) {
        (void)slots;
        if (!(true && ... && ArgTraits<A>::accepts(slots[I]))) return R();
        return (self->*M)(ArgTraits<A>::get(slots[I])...);
    }

    static const uint32_t *parameterTypes() {
        if constexpr (sizeof...(A) == 0) {
            return noParameterTypes;
        } else {
            static constexpr uint32_t types[] = {ArgTraits<A>::code...};
            return types;
        }
    }

    static const char *const *parameterObjectTypes() {
        if constexpr (sizeof...(A) == 0) {
            return noParameterObjectTypes;
        } else {
            static constexpr const char *types[] = {ArgTraits<A>::objectType...};
            return types;
        }
    }

    static MethodInfo info(const char *name) {
        R (*wrapper)(VOK_Object *, _vokmemptr) = &wrap;
        return {name,
                static_cast<uint32_t>(sizeof...(A)),
                parameterTypes(),
                parameterObjectTypes(),
                ReturnTraits<R>::code,
                nullptr,
                reinterpret_cast<VOK_MethodAdr>(wrapper)};
    }
};

template <auto M>
struct Method;
template <typename C, typename R, typename... A, R (C::*M)(A...)>
struct Method<M> : MethodBinding<M, C, R, A...> {};
template <typename C, typename R, typename... A, R (C::*M)(A...) const>
struct Method<M> : MethodBinding<M, const C, R, A...> {};

// The reflection tables of one class, entry 0 `operator` first.
class ClassTables {
public:
    ClassTables(const char *className, std::initializer_list<MethodInfo> methods,
                std::initializer_list<ConstantInfo> constants = {});

    const char *className() const { return className_; }
    uint32_t numMethods() const { return static_cast<uint32_t>(names_.size()); }
    const char *const *methodNames() const { return names_.data(); }
    const uint32_t *numParameters() const { return numParameters_.data(); }
    const uint32_t *const *parameterTypes() const { return parameterTypes_.data(); }
    const char *const *const *parameterObjectTypes() const { return parameterObjectTypes_.data(); }
    const uint32_t *returnTypes() const { return returnTypes_.data(); }
    const char *const *returnObjectTypes() const { return returnObjectTypes_.data(); }
    const VOK_MethodAdr *methodAddresses() const { return addresses_.data(); }

    uint32_t numConstants() const { return static_cast<uint32_t>(constantNames_.size()); }
    const char *const *constantNames() const;
    const uint32_t *constantTypes() const;
    // Writes every constant's value into the value table and returns it.
    _vokmemptr constantValues() const;

private:
    const char *className_;
    std::vector<const char *> names_;
    std::vector<uint32_t> numParameters_;
    std::vector<const uint32_t *> parameterTypes_;
    std::vector<const char *const *> parameterObjectTypes_;
    std::vector<uint32_t> returnTypes_;
    std::vector<const char *> returnObjectTypes_;
    std::vector<VOK_MethodAdr> addresses_;
    std::vector<const char *> constantNames_;
    std::vector<uint32_t> constantTypes_;
    std::vector<uint32_t> constantBits_;
    mutable std::vector<uint32_t> constantValues_;
};

// The module-wide registration of one script class: the class ID the host
// assigned and the template. Kept apart from the object header's classId.
template <typename C>
struct ScriptClass {
    static uint32_t classId;
    static VOK_Object *classTemplate;
};
template <typename C>
uint32_t ScriptClass<C>::classId = 0;
template <typename C>
VOK_Object *ScriptClass<C>::classTemplate = nullptr;

// Exact class test against a module class: derived classes do not count.
template <typename C>
bool isInstance(const VOK_Object *o) {
    return o != nullptr && o->classId == ScriptClass<C>::classId;
}

// The checked downcast of a module object; null when the class differs.
template <typename C>
C *asInstance(VOK_Object *o) {
    return isInstance<C>(o) ? static_cast<C *>(o) : nullptr;
}

// A new instance of a module class made through the host, owned by the
// caller (freed with hostDeleteObject).
template <typename C>
C *newModuleObject() {
    return static_cast<C *>(host->hostNewObjectByClassId(ScriptClass<C>::classId));
}

// vokNewObject of every script class.
template <typename C>
VOK_Object *newInstance(const VOK_Object *classTemplate) {
    void *memory = VOK_Object::operator new(sizeof(C));
    if (memory == nullptr) return nullptr;
    C *object = new (memory) C();
    object->classId = classTemplate->classId;
    return object;
}

}  // namespace vok

#define VOK_METHOD(name) ::vok::Method<&Self::name>::info(#name)
// A script method whose entry point is another member (one that takes a lock
// its class's own callers already hold, say).
#define VOK_METHOD_AS(name, member) ::vok::Method<&Self::member>::info(#name)
#define VOK_CONSTANT(name) ::vok::constantInfo(#name, Self::name)

// Declarations every script class carries: its binding table and the
// class-description operations.
#define VOK_SCRIPT_CLASS(C)                                                         \
public:                                                                             \
    using Self = C;                                                                 \
    static const ::vok::ClassTables &bindingTables();                               \
    const char *vokClassName() override;                                            \
    VOK_Object *vokNewObject() override;                                            \
    uint32_t vokMethodGetNum() override;                                            \
    const char *const *vokMethodGetNames() override;                                \
    const uint32_t *vokMethodGetNumParameters() override;                           \
    const uint32_t *const *vokMethodGetParameterTypes() override;                   \
    const char *const *const *vokMethodGetParameterObjectTypes() override;          \
    const uint32_t *vokMethodGetReturnTypes() override;                             \
    const char *const *vokMethodGetReturnObjectTypes() override;                    \
    const VOK_MethodAdr *vokMethodGetAdr() override;                                \
    uint32_t vokConstantGetNum() override;                                          \
    const char *const *vokConstantGetNames() override;                              \
    const uint32_t *vokConstantGetTypes() override;                                 \
    _vokmemptr vokConstantGetValues() override;

#define VOK_SCRIPT_CLASS_IMPL(C)                                                                         \
    const char *C::vokClassName() { return bindingTables().className(); }                                \
    VOK_Object *C::vokNewObject() { return ::vok::newInstance<C>(this); }                                \
    uint32_t C::vokMethodGetNum() { return bindingTables().numMethods(); }                               \
    const char *const *C::vokMethodGetNames() { return bindingTables().methodNames(); }                  \
    const uint32_t *C::vokMethodGetNumParameters() { return bindingTables().numParameters(); }           \
    const uint32_t *const *C::vokMethodGetParameterTypes() { return bindingTables().parameterTypes(); }  \
    const char *const *const *C::vokMethodGetParameterObjectTypes() {                                    \
        return bindingTables().parameterObjectTypes();                                                   \
    }                                                                                                    \
    const uint32_t *C::vokMethodGetReturnTypes() { return bindingTables().returnTypes(); }               \
    const char *const *C::vokMethodGetReturnObjectTypes() { return bindingTables().returnObjectTypes(); } \
    const VOK_MethodAdr *C::vokMethodGetAdr() { return bindingTables().methodAddresses(); }              \
    uint32_t C::vokConstantGetNum() { return bindingTables().numConstants(); }                           \
    const char *const *C::vokConstantGetNames() { return bindingTables().constantNames(); }              \
    const uint32_t *C::vokConstantGetTypes() { return bindingTables().constantTypes(); }                 \
    _vokmemptr C::vokConstantGetValues() { return bindingTables().constantValues(); }

#endif
