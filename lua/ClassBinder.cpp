/*
 * Exposes registered host classes to Lua and carries script calls to the native methods behind
 * them. At binding time a class template's reflection data fills a global class table and the
 * method table its objects look names up in, with closures that each hold a copy of a method row.
 * At call time the closure checks self and the argument count, converts the arguments to slots,
 * invokes the method, settles who owns the objects involved and only then pushes a result or
 * throws. The host and the object registry are shared state, reached from the Lua state through
 * ScriptRuntime.
 */
#include "ClassBinder.h"

#include <algorithm>
#include <new>
#include <optional>

#include "ApiListing.h"
#include "NumberConversion.h"
#include "ObjectRegistry.h"
#include "ScriptError.h"
#include "ScriptRuntime.h"
#include "vokhost/HostString.h"
#include "vokhost/ValueCells.h"

namespace velmora {

namespace {

// The upvalue of a method closure: the table row it calls and the class
// whose objects it accepts as self.
struct BoundMethod {
    // selfAt compares this id for equality, so an object of any other class id is refused, even
    // one whose class derives from this one.
    uint32_t classId;
    vokhost::MethodRef ref;
};

// A value box the script owns that owns its content.
bool isOwningBox(vokhost::Host &host, const ObjectRegistry &objects, VOK_Object *o) {
    // The kind test has to come before the cast, since only a value object has the cell whose
    // deleteMe is read.
    return o != nullptr && host.isKindOf(o, VOK_CLASSID_VALUEOBJECT) && objects.owns(o) &&
           static_cast<VOK_ValueObject *>(o)->value.deleteMe != 0;
}

// Strings are not in the list, so a method with a string parameter can be bound but raises an
// error when called.
bool passable(uint32_t type) { return type == VOK_TYPE_INT || type == VOK_TYPE_FLOAT || type == VOK_TYPE_OBJECT; }

// n counts arguments from 1, as error messages do, while parameterTypes counts from 0; idx is the
// Lua stack position, one higher than n because self sits at 1.
void convertArgument(lua_State *L, int idx, int n, const vokhost::MethodRef &m, VOK_Slot &slot) {
    // Clears the whole word first, so bits not covered by the member written below are zero.
    slot.word = 0;
    switch (m.parameterTypes[n - 1]) {
    case VOK_TYPE_INT:
        // Tests the actual Lua type, so a numeric string such as "5" is refused instead of being
        // coerced.
        if (lua_type(L, idx) != LUA_TNUMBER) throw ScriptError(ClassBinder::badArgument(L, idx, n, m.name, "number"));
        slot.i = NumberConversion::int32At(L, idx);
        break;
    case VOK_TYPE_FLOAT:
        if (lua_type(L, idx) != LUA_TNUMBER) throw ScriptError(ClassBinder::badArgument(L, idx, n, m.name, "number"));
        slot.f = NumberConversion::floatAt(L, idx);
        break;
    default:
        // nil is a valid object argument and passes as a null pointer; any other value that yields
        // no object is an error.
        if (lua_isnil(L, idx)) {
            slot.o = nullptr;
        } else {
            slot.o = ObjectRegistry::objectAt(L, idx);
            if (slot.o == nullptr) throw ScriptError(ClassBinder::badArgument(L, idx, n, m.name, "object"));
        }
        break;
    }
}

// Pushes what a value-cell result holds; the script takes over an object
// the cell owned.
int pushCell(lua_State *L, VOK_Value &cell) {
    ScriptRuntime &rt = ScriptRuntime::from(L);
    switch (cell.type) {
    case VOK_TYPE_INT:
        lua_pushinteger(L, cell.value.i);
        return 1;
    case VOK_TYPE_FLOAT:
        lua_pushnumber(L, cell.value.f);
        return 1;
    case VOK_TYPE_OBJECT:
        // Ownership moves to the script only if the cell owned the object and it is still alive;
        // otherwise the script gets a reference without ownership.
        if (cell.deleteMe != 0 && cell.value.o != nullptr && rt.host().isLive(cell.value.o))
            rt.objects().pushOwned(L, cell.value.o);
        else
            rt.objects().push(L, cell.value.o);
        return 1;
    case VOK_TYPE_STRING: {
        // The text is copied out because the cell is released before the string is pushed.
        const std::string text = vokhost::HostString::read(cell.value.s);
        vokhost::releaseCell(cell);
        lua_pushlstring(L, text.data(), text.size());
        return 1;
    }
    default:
        // Returns no value at all, which Lua distinguishes from returning nil in argument lists.
        return 0;
    }
}

// A method that takes ownership refuses a plain object the script owns: it
// wants the object handed over in a box.
std::string ownershipHint(lua_State *L, const vokhost::Exception &e, const vokhost::MethodRef &m, const VOK_Slot *slots) {
    // Recognises the case by the wording of the host's message; if that wording changes, only the
    // hint is lost, not the error.
    if (e.type != "InvalidPointer" || e.message.find(" is not a deletable ") == std::string::npos) return "";
    ScriptRuntime &rt = ScriptRuntime::from(L);
    for (uint32_t n = 0; n < m.numParameters; ++n) {
        if (m.parameterTypes[n] != VOK_TYPE_OBJECT) continue;
        VOK_Object *o = slots[n].o;
        // Liveness is checked before the kind, because the call that just failed may have deleted
        // its argument.
        if (o != nullptr && rt.host().isLive(o) && !rt.host().isKindOf(o, VOK_CLASSID_VALUEOBJECT) &&
            rt.objects().owns(o))
            return "; hint: hand it over with velmora.give(obj)";
    }
    return "";
}

}  // namespace

std::string ClassBinder::badArgument(lua_State *L, int idx, int n, const char *method, const char *expected) {
    return "bad argument #" + std::to_string(n) + " to '" + method + "' (" + expected + " expected, got " +
           ObjectRegistry::typeNameAt(L, idx) + ")";
}

void ClassBinder::expectArgumentCount(lua_State *L, const char *className, const char *method, int expected) {
    // Self is not counted: a stack of 3 values means 2 arguments.
    const int got = lua_gettop(L) - 1;
    if (got == expected) return;
    const std::string names =
        expected > 0 && className != nullptr ? ApiListing::parameterNames(className, method, static_cast<size_t>(expected))
                                             : std::string();
    throw ScriptError("wrong number of arguments to '" + std::string(method) + "' (" + std::to_string(expected) +
                      " expected" + (names.empty() ? "," : ": " + names + ";") + " got " +
                      std::to_string(got < 0 ? 0 : got) + ")");
}

VOK_Object *ClassBinder::selfAt(lua_State *L, uint32_t classId, const char *method) {
    ObjectRef *ref = ObjectRegistry::refAt(L, 1);
    // Must come first, because the next test reads through ref->object.
    if (ref != nullptr && ref->object == nullptr) throw ScriptError("object has been deleted");
    if (ref == nullptr || ref->object->classId != classId)
        throw ScriptError("calling '" + std::string(method) + "' on bad self (" +
                          ScriptRuntime::from(L).host().classNameOf(classId) + " expected, got " +
                          ObjectRegistry::typeNameAt(L, 1) + ")");
    return ref->object;
}

void ClassBinder::raisePendingException(lua_State *L) {
    // Taking the exception also clears it, so it is thrown once and cannot be blamed on a later
    // call.
    std::optional<vokhost::Exception> e = ScriptRuntime::from(L).host().takeException();
    if (e) throw ScriptError(e->describe(), false);
}

int ClassBinder::callMethod(lua_State *L) {
    const auto *bound = static_cast<const BoundMethod *>(lua_touserdata(L, lua_upvalueindex(1)));
    const vokhost::MethodRef &m = bound->ref;
    // Self is validated before the count, since the count check asks the object for its class
    // name.
    VOK_Object *self = selfAt(L, bound->classId, m.name);
    expectArgumentCount(L, self->vokClassName(), m.name, static_cast<int>(m.numParameters));
    if (m.numParameters > 0 && m.parameterTypes == nullptr)
        throw ScriptError("'" + std::string(m.name) + "' has no parameter types in its class's tables");

    // Most methods take a few arguments; only long lists need the heap.
    VOK_Slot inPlace[16];
    std::vector<VOK_Slot> onHeap;
    VOK_Slot *slots = inPlace;
    // One slot more than the parameters is needed: 15 parameters still fit in the 16 slots in
    // place, 16 need 17 and go to the heap.
    if (m.numParameters + 1 > sizeof inPlace / sizeof inPlace[0]) {
        onHeap.resize(m.numParameters + 1);
        slots = onHeap.data();
    }
    // The conversion loop stops before this extra last slot, so it is cleared here.
    slots[m.numParameters].word = 0;
    for (uint32_t n = 1; n <= m.numParameters; ++n) {
        if (!passable(m.parameterTypes[n - 1]))
            throw ScriptError("'" + std::string(m.name) + "' has a parameter of type " +
                              std::to_string(m.parameterTypes[n - 1]) + ", which scripts cannot pass");
        convertArgument(L, static_cast<int>(n) + 1, static_cast<int>(n), m, slots[n - 1]);
    }
    // Checked before the call, so an unsupported result type fails without the method having run.
    if (m.returnType > VOK_TYPE_STRING)
        throw ScriptError("'" + std::string(m.name) + "' has a result of unknown type " + std::to_string(m.returnType));

    vokhost::Host &host = ScriptRuntime::from(L).host();
    ObjectRegistry &objects = ScriptRuntime::from(L).objects();
    // A module object may keep what it is given: lend it. Owning boxes
    // handed to it are remembered: once it takes their content they are
    // empty shells nobody can use.
    std::vector<VOK_Object *> givenBoxes;
    if (host.isRegisteredClass(self->classId)) {
        // All arguments are checked before the next loop lends any, so a refused call leaves no
        // object lent.
        for (uint32_t n = 0; n < m.numParameters; ++n)
            if (m.parameterTypes[n] == VOK_TYPE_OBJECT && objects.wasHandedOver(slots[n].o))
                throw ScriptError("bad argument #" + std::to_string(n + 1) + " to '" + m.name +
                                  "' (the script handed this object over; its owner may free it)");
        for (uint32_t n = 0; n < m.numParameters; ++n) {
            if (m.parameterTypes[n] != VOK_TYPE_OBJECT) continue;
            objects.lend(slots[n].o, self);
            if (isOwningBox(host, objects, slots[n].o)) givenBoxes.push_back(slots[n].o);
        }
    }
    host.takeException();  // a stale exception belongs to no call of the script
    // Receives a string result; other result types come back in the CallResult.
    VOK_Value cell;
    cell.setVoid();
    const vokhost::CallResult r = vokhost::invoke(self, m, slots, &cell);
    // The call may have deleted module objects that held lent ones.
    objects.freeUnlent();
    for (size_t i = 0; i < givenBoxes.size(); ++i) {
        VOK_Object *box = givenBoxes[i];
        // The same box may be passed twice. For (box, box) the search at i = 1 finds position 0,
        // so the entry counts as repeated and the box is not looked at again after it was
        // destroyed.
        const bool repeated = std::find(givenBoxes.begin(), givenBoxes.begin() + i, box) != givenBoxes.begin() + i;
        if (!repeated && host.isLive(box) && objects.owns(box) &&
            static_cast<VOK_ValueObject *>(box)->value.deleteMe == 0)
            objects.destroy(box);
    }
    if (std::optional<vokhost::Exception> e = host.takeException()) {
        // pushCell, which normally releases the string, is not reached on this path.
        if (m.returnType == VOK_TYPE_STRING) vokhost::releaseCell(cell);
        throw ScriptError(e->describe() + ownershipHint(L, *e, m, slots), false);
    }
    switch (m.returnType) {
    case VOK_TYPE_INT:
        lua_pushinteger(L, r.i);
        return 1;
    case VOK_TYPE_FLOAT:
        lua_pushnumber(L, r.f);
        return 1;
    case VOK_TYPE_OBJECT:
        // Pushed without ownership: an object returned directly is not the script's to free,
        // unlike one made by newObject.
        ScriptRuntime::from(L).objects().push(L, r.o);
        return 1;
    case VOK_TYPE_STRING:
        return pushCell(L, cell);
    default:
        return 0;
    }
}

int ClassBinder::newObject(lua_State *L) {
    ScriptRuntime &rt = ScriptRuntime::from(L);
    const auto classId = static_cast<uint32_t>(lua_tointeger(L, lua_upvalueindex(1)));
    rt.host().takeException();
    VOK_Object *object = rt.host().hostNewObjectByClassId(classId);
    if (object == nullptr) throw ScriptError("cannot create an object of class " + rt.host().classNameOf(classId));
    // The registry takes the object before the exception check, so an object whose construction
    // raised an exception still has an owner when the throw leaves.
    rt.objects().pushOwned(L, object);
    raisePendingException(L);
    return 1;
}

void ClassBinder::addMethods(lua_State *L, int methodsIdx, int classIdx, uint32_t classId,
                             const std::vector<vokhost::MethodRef> &methods) {
    for (const vokhost::MethodRef &m : methods) {
        if (m.name == nullptr || m.address == nullptr) continue;
        // Either branch leaves the method on top of the stack: an existing entry is kept and
        // reused for the class table, a missing one is created.
        if (lua_getfield(L, methodsIdx, m.name) == LUA_TNIL) {
            lua_pop(L, 1);
            // The userdata gets no metatable, so Lua reclaims the memory without running a
            // destructor; the closure's upvalue keeps it alive.
            void *memory = lua_newuserdatauv(L, sizeof(BoundMethod), 0);
            new (memory) BoundMethod{classId, m};
            lua_pushcclosure(L, &protect<callMethod>, 1);
            lua_pushvalue(L, -1);
            lua_setfield(L, methodsIdx, m.name);
        }
        if (classIdx != 0 && lua_getfield(L, classIdx, m.name) == LUA_TNIL) {
            lua_pop(L, 1);
            lua_pushvalue(L, -1);
            lua_setfield(L, classIdx, m.name);
        } else if (classIdx != 0) {
            lua_pop(L, 1);
        }
        // Drops the method, so each row starts with the stack at the same height.
        lua_pop(L, 1);
    }
}

void ClassBinder::bindRegisteredClasses(lua_State *L) {
    ScriptRuntime &rt = ScriptRuntime::from(L);
    vokhost::Host &host = rt.host();
    for (uint32_t id : host.registeredClasses()) {
        // Methods and constants are read from this template object, so a class without one gets no
        // global table.
        VOK_Object *tmpl = host.classTemplate(id);
        const std::string name = host.classNameOf(id);
        if (tmpl == nullptr || name.empty()) continue;
        rt.objects().pushMetatable(L, id);
        lua_getfield(L, -1, "__index");
        const int methodsIdx = lua_gettop(L);
        lua_newtable(L);
        const int classIdx = lua_gettop(L);

        addMethods(L, methodsIdx, classIdx, id, vokhost::methodsOf(tmpl));
        lua_getfield(L, methodsIdx, "delete");
        lua_setfield(L, classIdx, "delete");
        // Set after the methods, so in the class table the constructor replaces a method called
        // "new"; objects still find that method through their own table.
        lua_pushinteger(L, id);
        lua_pushcclosure(L, &protect<newObject>, 1);
        lua_setfield(L, classIdx, "new");

        const uint32_t k = tmpl->vokConstantGetNum();
        const char *const *names = tmpl->vokConstantGetNames();
        const uint32_t *types = tmpl->vokConstantGetTypes();
        const _vokmemptr values = tmpl->vokConstantGetValues();
        if (k > 0 && names != nullptr && types != nullptr && values.any != nullptr) {
            for (uint32_t i = 0; i < k; ++i) {
                if (names[i] == nullptr) continue;
                // The constant arrays run in parallel: types[i] decides whether entry i is read as
                // an integer or a float, and other types are skipped.
                if (types[i] == VOK_TYPE_INT)
                    lua_pushinteger(L, values.i32[i]);
                else if (types[i] == VOK_TYPE_FLOAT)
                    lua_pushnumber(L, values.f32[i]);
                else
                    continue;
                lua_setfield(L, classIdx, names[i]);
            }
        }
        lua_setglobal(L, name.c_str());
        // The global assignment already popped the class table; this removes the method table and
        // the metatable.
        lua_pop(L, 2);
    }
}

}  // namespace velmora
