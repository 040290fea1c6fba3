/*
 * Turns a method name and typed arguments into a call through an object's reflection tables.
 * methodsOf() gathers the parallel tables into MethodRefs, findMethod() searches them, call()
 * checks and packs the arguments into slots, and invoke() picks the wrapper signature and runs it.
 * Callers that pack their own slots can look a method up once and go straight to invoke(), which
 * checks nothing.
 */
#include "vokhost/Invoke.h"

#include <cmath>
#include <string_view>

namespace vokhost {

std::vector<MethodRef> methodsOf(VOK_Object *object) {
    std::vector<MethodRef> methods;
    if (object == nullptr) return methods;
    const uint32_t n = object->vokMethodGetNum();
    const char *const *names = object->vokMethodGetNames();
    const uint32_t *counts = object->vokMethodGetNumParameters();
    const uint32_t *const *types = object->vokMethodGetParameterTypes();
    const char *const *const *objectTypes = object->vokMethodGetParameterObjectTypes();
    const uint32_t *returns = object->vokMethodGetReturnTypes();
    const VOK_MethodAdr *addresses = object->vokMethodGetAdr();
    // The table of parameter object types is not tested here because it is optional; the loop
    // reads the others for each method.
    if (n == 0 || names == nullptr || counts == nullptr || types == nullptr || returns == nullptr || addresses == nullptr)
        return methods;
    for (uint32_t i = 0; i < n; ++i) {
        // Names and type lists are borrowed from the tables, not copied, so a MethodRef must not
        // be used after they are gone.
        MethodRef m;
        m.index = i;
        m.name = names[i];
        m.numParameters = counts[i];
        m.parameterTypes = types[i];
        m.parameterObjectTypes = objectTypes != nullptr ? objectTypes[i] : nullptr;
        m.returnType = returns[i];
        m.address = addresses[i];
        methods.push_back(m);
    }
    return methods;
}

// The first match in table order wins when a name occurs twice. The whole list is rebuilt on each
// lookup, which is why frequent callers keep the MethodRef.
std::optional<MethodRef> findMethod(VOK_Object *object, const std::string &name) {
    for (const MethodRef &m : methodsOf(object))
        if (m.name != nullptr && name == m.name) return m;
    return std::nullopt;
}

MethodRef requireMethod(VOK_Object *object, const char *name, uint32_t parameters) {
    const std::optional<MethodRef> m = findMethod(object, name);
    if (!m || m->numParameters != parameters)
        throw std::runtime_error(std::string(object->vokClassName()) + " has no method '" + name + "' with " +
                                 std::to_string(parameters) + " arguments");
    return *m;
}

// The address is stored untyped, so the return type code alone decides which signature it is cast
// back to. The slots must already match the parameter types.
CallResult invoke(VOK_Object *object, const MethodRef &method, VOK_Slot *slots, VOK_Value *resultCell) {
    CallResult r;
    r.type = method.returnType;
    r.cell.setVoid();
    _vokmemptr args;
    args.slots = slots;
    switch (method.returnType) {
    case VOK_TYPE_VOID:
        reinterpret_cast<VOK_WrapperVoid>(method.address)(object, args);
        break;
    case VOK_TYPE_INT:
        r.i = reinterpret_cast<VOK_WrapperInt>(method.address)(object, args);
        break;
    case VOK_TYPE_FLOAT:
        r.f = reinterpret_cast<VOK_WrapperFloat>(method.address)(object, args);
        break;
    case VOK_TYPE_OBJECT:
        r.o = reinterpret_cast<VOK_WrapperObject>(method.address)(object, args);
        break;
    default:
        // Any other return code means the wrapper writes its result into a value cell instead of
        // returning it. A caller's own cell is used when given, and r.cell then gets a copy.
        reinterpret_cast<VOK_WrapperValue>(method.address)(object, args, resultCell != nullptr ? resultCell : &r.cell);
        if (resultCell != nullptr) r.cell = *resultCell;
        break;
    }
    return r;
}

namespace {

// Casting NaN or an out-of-range float to int is undefined, so these are handled first: NaN gives
// 0, 3e9 gives INT32_MAX, -3e9 gives INT32_MIN. In range, -2.7 gives -2.
int32_t truncate(float f) {
    if (!(f == f) || std::fabs(f) >= 2147483648.0f) return f < 0 ? INT32_MIN : (f > 0 ? INT32_MAX : 0);
    return static_cast<int32_t>(f);
}

}  // namespace

CallResult call(VOK_Object *object, const std::string &name, const std::vector<Arg> &args) {
    if (object == nullptr) throw CallError("call of " + name + " on a null object");
    const std::optional<MethodRef> m = findMethod(object, name);
    if (!m) throw CallError(std::string(object->vokClassName()) + " has no method " + name);
    return call(object, *m, args);
}

CallResult call(VOK_Object *object, const MethodRef &method, const std::vector<Arg> &args) {
    const MethodRef *m = &method;
    // A view, so the argument checks build a string only when an error has to be reported.
    const std::string_view name = m->name != nullptr ? m->name : "";
    if (object == nullptr) throw CallError("call of " + std::string(name) + " on a null object");
    if (args.size() != m->numParameters)
        throw CallError(std::string(name) + " takes " + std::to_string(m->numParameters) + " arguments, got " +
                        std::to_string(args.size()));
    // One slot more than needed, so the wrapper gets a valid pointer even when there are no
    // arguments.
    std::vector<VOK_Slot> slots(args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) {
        const Arg &a = args[i];
        VOK_Slot &s = slots[i];
        s.word = 0;
        switch (m->parameterTypes[i]) {
        case VOK_TYPE_INT:
            if (a.kind == Arg::OBJECT) throw CallError(std::string(name) + ": argument " + std::to_string(i + 1) + " must be a number");
            s.i = a.kind == Arg::INT ? a.i : truncate(a.f);
            break;
        case VOK_TYPE_FLOAT:
            if (a.kind == Arg::OBJECT) throw CallError(std::string(name) + ": argument " + std::to_string(i + 1) + " must be a number");
            s.f = a.kind == Arg::INT ? static_cast<float>(a.i) : a.f;
            break;
        // Only the kind is checked, not the object's class; a null object passes, since
        // Arg(nullptr) is of kind OBJECT.
        default:
            if (a.kind != Arg::OBJECT) throw CallError(std::string(name) + ": argument " + std::to_string(i + 1) + " must be an object");
            s.o = a.o;
            break;
        }
    }
    return invoke(object, *m, slots.data());
}

std::optional<VOK_Value> constantOf(VOK_Object *object, const std::string &name) {
    if (object == nullptr) return std::nullopt;
    const uint32_t k = object->vokConstantGetNum();
    const char *const *names = object->vokConstantGetNames();
    const uint32_t *types = object->vokConstantGetTypes();
    const _vokmemptr values = object->vokConstantGetValues();
    if (k == 0 || names == nullptr || types == nullptr || values.any == nullptr) return std::nullopt;
    // The value table is read at the same index as the name, through the view its type selects: a
    // float constant at index 2 is values.f32[2], and any other type is read from values.i32[2].
    for (uint32_t i = 0; i < k; ++i) {
        if (names[i] == nullptr || name != names[i]) continue;
        VOK_Value v;
        if (types[i] == VOK_TYPE_FLOAT) {
            v.setFloat(values.f32[i]);
        } else {
            v.setInt(values.i32[i]);
        }
        return v;
    }
    return std::nullopt;
}

}  // namespace vokhost
