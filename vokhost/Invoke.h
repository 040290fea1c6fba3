// Calling script methods the way a scripting host does: find the method in
// the object's reflection tables, pack the argument slots and call its
// wrapper. Nothing here knows any particular class.
#ifndef VOKHOST_INVOKE_H
#define VOKHOST_INVOKE_H

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vokhost/Host.h"

namespace vokhost {

// One script method as the reflection tables describe it.
struct MethodRef {
    uint32_t index = 0;
    const char *name = nullptr;
    uint32_t numParameters = 0;
    const uint32_t *parameterTypes = nullptr;
    const char *const *parameterObjectTypes = nullptr;
    uint32_t returnType = 0;
    VOK_MethodAdr address = nullptr;
};

// Every script method of the object's class, in table order.
std::vector<MethodRef> methodsOf(VOK_Object *object);
std::optional<MethodRef> findMethod(VOK_Object *object, const std::string &name);

// What a call returned: the return type code and the value (a value cell
// for `operator`).
struct CallResult {
    uint32_t type = VOK_TYPE_VOID;
    int32_t i = 0;
    float f = 0.0f;
    VOK_Object *o = nullptr;
    VOK_Value cell;
};

// Calls a method with already packed slots (one per parameter).
CallResult invoke(VOK_Object *object, const MethodRef &method, VOK_Slot *slots, VOK_Value *resultCell = nullptr);

// The method of that name and parameter count, looked up once by callers
// that invoke() it often (the audio path); throws std::runtime_error naming
// the class when there is none.
MethodRef requireMethod(VOK_Object *object, const char *name, uint32_t parameters);

// One packed argument slot for invoke().
inline VOK_Slot slot(int32_t v) {
    VOK_Slot s;
    s.word = 0;
    s.i = v;
    return s;
}
inline VOK_Slot slot(float v) {
    VOK_Slot s;
    s.word = 0;
    s.f = v;
    return s;
}
inline VOK_Slot slot(VOK_Object *o) {
    VOK_Slot s;
    s.word = 0;
    s.o = o;
    return s;
}

// A typed argument for call().
struct Arg {
    enum Kind { INT, FLOAT, OBJECT } kind;
    int32_t i = 0;
    float f = 0.0f;
    VOK_Object *o = nullptr;

    Arg(int v) : kind(INT), i(v) {}
    Arg(float v) : kind(FLOAT), f(v) {}
    Arg(double v) : kind(FLOAT), f(static_cast<float>(v)) {}
    Arg(VOK_Object *v) : kind(OBJECT), o(v) {}
    Arg(std::nullptr_t) : kind(OBJECT) {}
};

class CallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Calls the named method, converting numbers to the parameter types (a
// float for an int parameter is truncated toward zero). Throws CallError for
// an unknown method, a wrong argument count or an object given for a number
// (or the other way round).
CallResult call(VOK_Object *object, const std::string &method, const std::vector<Arg> &args = {});

// The same with the method already found (in a table of the object's class):
// for callers that make many calls of few methods.
CallResult call(VOK_Object *object, const MethodRef &method, const std::vector<Arg> &args = {});

// A script constant of the object's class, as a value cell of type int or
// float; nullopt when the class has no such constant.
std::optional<VOK_Value> constantOf(VOK_Object *object, const std::string &name);

}  // namespace vokhost

#endif
