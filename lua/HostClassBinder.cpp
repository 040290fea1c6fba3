/*
 * Binds the host's basic classes to Lua: number arrays, object arrays, strings, value boxes and
 * envelopes. bindClass puts the methods into the metatable kept for a class id and, for classes
 * with a name, creates a global table with the constructors. In a call, self and the arguments are
 * checked before the host object is touched, and errors leave as ScriptError. New objects go to
 * the script through pushOwned, while objects merely read from a container go through push.
 * Binding needs the state's ScriptRuntime to be in place, since the metatables come from its
 * registry.
 */
#include "HostClassBinder.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "ClassBinder.h"
#include "NumberConversion.h"
#include "ObjectRegistry.h"
#include "ScriptError.h"
#include "ScriptRuntime.h"
#include "vokhost/Envelope.h"
#include "vokhost/HostString.h"
#include "vokhost/NumberArray.h"
#include "vokhost/ObjectArray.h"

namespace velmora {

namespace {

// Tells the array templates below what differs for floats: the host type, the class id, the name
// in messages and the conversions. Values are rounded to 32 bits on the way in, so 0.1 reads back
// as about 0.100000001.
struct FloatElements {
    using Array = VOK_FloatArray;
    using T = float;
    static constexpr uint32_t CLASS_ID = VOK_CLASSID_FLOATARRAY;
    static constexpr const char *NAME = "FloatArray";
    static T at(lua_State *L, int idx) { return NumberConversion::floatAt(L, idx); }
    static void push(lua_State *L, T v) { lua_pushnumber(L, v); }
};

// The same set of names for 32-bit integers. Values are pushed as Lua integers, so they print
// without a decimal point.
struct IntElements {
    using Array = VOK_IntArray;
    using T = int32_t;
    static constexpr uint32_t CLASS_ID = VOK_CLASSID_INTARRAY;
    static constexpr const char *NAME = "IntArray";
    static T at(lua_State *L, int idx) { return NumberConversion::int32At(L, idx); }
    static void push(lua_State *L, T v) { lua_pushinteger(L, v); }
};

// Callers pass "." for class functions and ":" for methods, so messages read as the script wrote
// the call: "FloatArray.from", "FloatArray:get".
std::string qualified(const char *className, const char *sep, const char *method) {
    return std::string(className) + sep + method;
}

// An element count: a number with an integer value in 0..MAX_ARRAY_ELEMENTS.
uint32_t sizeAt(lua_State *L, int idx, int n, const char *className, const char *method) {
    // Here idx is the stack slot and n the argument number shown in messages. They differ in
    // methods, where self takes slot 1: alloc passes 2 and 1. Numeric strings are refused, though
    // lua_tointegerx would convert them.
    if (lua_type(L, idx) != LUA_TNUMBER) throw ScriptError(ClassBinder::badArgument(L, idx, n, method, "number"));
    int isInteger = 0;
    const lua_Integer size = lua_tointegerx(L, idx, &isInteger);
    if (!isInteger)
        throw ScriptError("bad argument #" + std::to_string(n) + " to '" + method +
                          "' (number has no integer representation)");
    // Checked at full width before the cast; narrowed first, a size of 4294967296 would wrap to 0
    // and pass.
    if (size < 0 || size > static_cast<lua_Integer>(vokhost::MAX_ARRAY_ELEMENTS))
        throw ScriptError(std::string(className) + ": size " + std::to_string(size) + " out of range 0.." +
                          std::to_string(vokhost::MAX_ARRAY_ELEMENTS));
    return static_cast<uint32_t>(size);
}

// A 0-based element index below size.
uint32_t indexAt(lua_State *L, int idx, uint32_t size, const char *className, const char *method) {
    if (lua_type(L, idx) != LUA_TNUMBER) throw ScriptError(ClassBinder::badArgument(L, idx, 1, method, "number"));
    int isInteger = 0;
    const lua_Integer i = lua_tointegerx(L, idx, &isInteger);
    if (!isInteger) throw ScriptError(std::string("bad argument #1 to '") + method + "' (number has no integer representation)");
    // The comparison is signed, so a negative index stays negative instead of becoming a huge
    // unsigned one. With size 4, indices 0 to 3 pass and 4 is refused.
    if (i < 0 || i >= static_cast<lua_Integer>(size)) {
        const std::string where = qualified(className, ":", method) + ": index " + std::to_string(i);
        // An empty array needs its own message, because size - 1 would wrap round to 4294967295.
        if (size == 0) throw ScriptError(where + " out of range (the array is empty)");
        throw ScriptError(where + " out of range 0.." + std::to_string(size - 1));
    }
    return static_cast<uint32_t>(i);
}

void requireNumber(lua_State *L, int idx, int n, const char *method) {
    // Tests the type itself, so a numeric string does not pass as a number.
    if (lua_type(L, idx) != LUA_TNUMBER) throw ScriptError(ClassBinder::badArgument(L, idx, n, method, "number"));
}

// An object argument: a live velmora object or nil.
VOK_Object *objectOrNilAt(lua_State *L, int idx, int n, const char *method) {
    // Tests for nil only, not for a missing argument; the callers have already checked the
    // argument count.
    if (lua_isnil(L, idx)) return nullptr;
    VOK_Object *o = ObjectRegistry::objectAt(L, idx);
    if (o == nullptr) throw ScriptError(ClassBinder::badArgument(L, idx, n, method, "object"));
    return o;
}

// Creates an object that nobody owns yet: the caller must pass it to pushOwned or delete it. A
// null from the host becomes an error, so callers need no check of their own.
VOK_Object *newHostObject(lua_State *L, uint32_t classId) {
    VOK_Object *o = ScriptRuntime::from(L).host().hostNewObjectByClassId(classId);
    if (o == nullptr) throw ScriptError("cannot create an object of class " + ScriptRuntime::from(L).host().classNameOf(classId));
    return o;
}

// --- FloatArray and IntArray ---

template <typename E>
typename E::Array *arraySelf(lua_State *L, const char *method, int expectedArgs) {
    // The class id is checked by selfAt before the cast is relied on. expectedArgs leaves out
    // self: get passes 1 and finds its index in slot 2.
    auto *a = static_cast<typename E::Array *>(ClassBinder::selfAt(L, E::CLASS_ID, method));
    ClassBinder::expectArgumentCount(L, E::NAME, method, expectedArgs);
    return a;
}

// A new script-owned array of n zeros.
template <typename E>
typename E::Array *newArray(lua_State *L, uint32_t n, const char *method) {
    ScriptRuntime &rt = ScriptRuntime::from(L);
    auto *a = static_cast<typename E::Array *>(newHostObject(L, E::CLASS_ID));
    // A successful return is not enough; the element count must also be the one asked for, since
    // callers write n elements without another check.
    if (a->vokArrayAlloc(n, 0, 0, 0) == 0 || a->numElements != n) {
        // The array is not registered with the script's objects yet, so it must be deleted by hand
        // before the throw.
        rt.host().hostDeleteObject(a);
        throw ScriptError(qualified(E::NAME, ".", method) + ": cannot allocate " + std::to_string(n) + " elements");
    }
    // Leaves the new array on top of the stack, where the callers return it or go on filling it.
    rt.objects().pushOwned(L, a);
    return a;
}

template <typename E>
int arrayNew(lua_State *L) {
    // A missing or nil size gives an empty array, which alloc can size later.
    const uint32_t n = lua_isnoneornil(L, 1) ? 0 : sizeAt(L, 1, 1, E::NAME, "new");
    newArray<E>(L, n, "new");
    return 1;
}

// Builds an array from a Lua list in two passes. The first checks that each element is a number,
// so a bad list is refused before an array is created; the second converts and stores. Reads are
// raw, so no metamethod of the table runs.
template <typename E>
int arrayFrom(lua_State *L) {
    if (lua_type(L, 1) != LUA_TTABLE) throw ScriptError(ClassBinder::badArgument(L, 1, 1, "from", "table"));
    const lua_Unsigned n = lua_rawlen(L, 1);
    // Must come before the cast to 32 bits in the call to newArray, which would cut a larger
    // length down.
    if (n > vokhost::MAX_ARRAY_ELEMENTS)
        throw ScriptError(qualified(E::NAME, ".", "from") + ": " + std::to_string(n) + " elements are too many");
    for (lua_Unsigned i = 1; i <= n; ++i) {
        if (lua_rawgeti(L, 1, static_cast<lua_Integer>(i)) != LUA_TNUMBER) {
            // The type name is taken before the pop, while the offending value is still on the
            // stack.
            const std::string got = ObjectRegistry::typeNameAt(L, -1);
            lua_pop(L, 1);
            throw ScriptError(qualified(E::NAME, ".", "from") + ": element " + std::to_string(i) +
                              " is not a number (got " + got + ")");
        }
        lua_pop(L, 1);
    }
    auto *a = newArray<E>(L, static_cast<uint32_t>(n), "from");
    for (lua_Unsigned i = 0; i < n; ++i) {
        // The table is addressed by its absolute slot 1, because the new array now lies above it.
        // Lua element i + 1 goes to array element i.
        lua_rawgeti(L, 1, static_cast<lua_Integer>(i + 1));
        a->elements[i] = E::at(L, -1);
        lua_pop(L, 1);
    }
    return 1;
}

template <typename E>
int arraySize(lua_State *L) {
    lua_pushinteger(L, arraySelf<E>(L, "size", 0)->numElements);
    return 1;
}

// Serves the # operator. It does not check the argument count as size does, because Lua may pass
// the operand a second time to __len.
template <typename E>
int arrayLength(lua_State *L) {
    lua_pushinteger(L, static_cast<typename E::Array *>(ClassBinder::selfAt(L, E::CLASS_ID, "__len"))->numElements);
    return 1;
}

template <typename E>
int arrayGet(lua_State *L) {
    auto *a = arraySelf<E>(L, "get", 1);
    // Indices start at 0, unlike in the Lua lists that from and totable use.
    E::push(L, a->elements[indexAt(L, 2, a->numElements, E::NAME, "get")]);
    return 1;
}

template <typename E>
int arraySet(lua_State *L) {
    auto *a = arraySelf<E>(L, "set", 2);
    // Index and value are both checked before the store, so a refused call leaves the array as it
    // was.
    const uint32_t i = indexAt(L, 2, a->numElements, E::NAME, "set");
    requireNumber(L, 3, 2, "set");
    a->elements[i] = E::at(L, 3);
    return 0;
}

template <typename E>
int arrayAlloc(lua_State *L) {
    // Resizes the same host object, so other references to this array see the new size as well.
    auto *a = arraySelf<E>(L, "alloc", 1);
    const uint32_t n = sizeAt(L, 2, 1, E::NAME, "alloc");
    if (a->vokArrayAlloc(n, 0, 0, 0) == 0)
        throw ScriptError(qualified(E::NAME, ":", "alloc") + ": cannot allocate " + std::to_string(n) + " elements");
    return 0;
}

template <typename E>
int arrayFill(lua_State *L) {
    auto *a = arraySelf<E>(L, "fill", 1);
    requireNumber(L, 2, 1, "fill");
    // Converted once and before the lock is taken, so the lock covers nothing but the writing.
    const typename E::T v = E::at(L, 2);
    // The render may be reading the array: it sees the old or the new
    // contents whole, never half filled.
    vokhost::ModelLockGuard lock;
    for (uint32_t i = 0; i < a->numElements; ++i) a->elements[i] = v;
    return 0;
}

template <typename E>
int arrayToTable(lua_State *L) {
    auto *a = arraySelf<E>(L, "totable", 0);
    const uint32_t n = a->numElements;
    // The size is only a hint for preallocation, but the parameter is an int, so larger counts are
    // capped. The loop below still uses the full count.
    lua_createtable(L, static_cast<int>(n < 0x7FFFFFFFu ? n : 0x7FFFFFFFu), 0);
    for (uint32_t i = 0; i < n; ++i) {
        E::push(L, a->elements[i]);
        // Array element 0 becomes list element 1.
        lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
    return 1;
}

// --- ObjectArray ---

vokhost::ObjectArray *objectArraySelf(lua_State *L, const char *method, int expectedArgs) {
    // The counterpart of arraySelf for object arrays: class first, then the argument count without
    // self.
    auto *a = static_cast<vokhost::ObjectArray *>(ClassBinder::selfAt(L, VOK_CLASSID_OBJECTARRAY, method));
    ClassBinder::expectArgumentCount(L, "ObjectArray", method, expectedArgs);
    return a;
}

// Narrowed to the type that indexAt and the loops here work with.
uint32_t objectArraySize(const vokhost::ObjectArray *a) { return static_cast<uint32_t>(a->size()); }

// Takes no size: a script calls alloc on the result before it can set elements.
int objectArrayNew(lua_State *L) {
    ScriptRuntime::from(L).objects().pushOwned(L, newHostObject(L, VOK_CLASSID_OBJECTARRAY));
    return 1;
}

int objectArraySizeOf(lua_State *L) {
    lua_pushinteger(L, objectArraySize(objectArraySelf(L, "size", 0)));
    return 1;
}

int objectArrayLength(lua_State *L) {
    // As with the number arrays, the argument count is left unchecked because Lua may add a second
    // operand.
    auto *a = static_cast<vokhost::ObjectArray *>(ClassBinder::selfAt(L, VOK_CLASSID_OBJECTARRAY, "__len"));
    lua_pushinteger(L, objectArraySize(a));
    return 1;
}

int objectArrayGet(lua_State *L) {
    auto *a = objectArraySelf(L, "get", 1);
    const uint32_t i = indexAt(L, 2, objectArraySize(a), "ObjectArray", "get");
    // Uses push, not pushOwned: reading an element does not make the script its owner.
    ScriptRuntime::from(L).objects().push(L, a->at(i));
    return 1;
}

void storeReference(vokhost::ObjectArray *a, uint32_t i, VOK_Object *o) {
    // The array only refers to the object; it never owns what a script puts in.
    VOK_Value cell;
    cell.setObject(o, 0);
    a->vokArraySet(nullptr, i, &cell);
}

// Stores a reference to an object, or a null reference for nil. Since the array does not own the
// object, the script has to keep it alive by other means for as long as the array is used.
int objectArraySet(lua_State *L) {
    auto *a = objectArraySelf(L, "set", 2);
    const uint32_t i = indexAt(L, 2, objectArraySize(a), "ObjectArray", "set");
    storeReference(a, i, objectOrNilAt(L, 3, 2, "set"));
    return 0;
}

int objectArrayAlloc(lua_State *L) {
    auto *a = objectArraySelf(L, "alloc", 1);
    const uint32_t n = sizeAt(L, 2, 1, "ObjectArray", "alloc");
    // A zero return means failure, the same convention as for the number arrays.
    if (a->vokArrayAlloc(n, 0, 0, 0) == 0)
        throw ScriptError("ObjectArray:alloc: cannot allocate " + std::to_string(n) + " elements");
    return 0;
}

int objectArrayFill(lua_State *L) {
    auto *a = objectArraySelf(L, "fill", 1);
    // Read once before the loop, so a wrong argument is refused before a cell changes. All cells
    // then refer to the same object, and fill(nil) clears them.
    VOK_Object *o = objectOrNilAt(L, 2, 1, "fill");
    for (uint32_t i = 0; i < objectArraySize(a); ++i) storeReference(a, i, o);
    return 0;
}

// Returns a Lua list of the elements, with array index 0 at list index 1. The list is a separate
// table: changing it does not change the array, though both refer to the same objects.
int objectArrayToTable(lua_State *L) {
    auto *a = objectArraySelf(L, "totable", 0);
    const uint32_t n = objectArraySize(a);
    lua_createtable(L, static_cast<int>(n < 0x7FFFFFFFu ? n : 0x7FFFFFFFu), 0);
    for (uint32_t i = 0; i < n; ++i) {
        ScriptRuntime::from(L).objects().push(L, a->at(i));
        lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
    return 1;
}

// --- String ---

int stringNew(lua_State *L) {
    std::string text;
    if (!lua_isnoneornil(L, 1)) {
        // Numbers are accepted here and take Lua's own text form, so String.new(12) holds "12".
        if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER)
            throw ScriptError(ClassBinder::badArgument(L, 1, 1, "new", "string"));
        size_t len = 0;
        // Fetched with its length, so zero bytes inside the Lua string reach the std::string.
        const char *s = lua_tolstring(L, 1, &len);
        text.assign(s, len);
    }
    // Created only after the argument has been read, so a bad argument leaves no object behind.
    VOK_Object *o = newHostObject(L, VOK_CLASSID_STRING);
    vokhost::HostString::assign(static_cast<VOK_String *>(o), text);
    ScriptRuntime::from(L).objects().pushOwned(L, o);
    return 1;
}

int stringText(lua_State *L) {
    auto *s = static_cast<VOK_String *>(ClassBinder::selfAt(L, VOK_CLASSID_STRING, "text"));
    ClassBinder::expectArgumentCount(L, "String", "text", 0);
    // The host's text is copied into a std::string first and then into a Lua string, so the result
    // does not change with the String object.
    const std::string text = vokhost::HostString::read(s);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// Serves tostring and print. It looks up the reference itself instead of calling selfAt, so a
// String whose object is gone gives a fixed text where text() would go through the check of self.
int stringToString(lua_State *L) {
    ObjectRef *ref = ObjectRegistry::refAt(L, 1);
    if (ref == nullptr || ref->object == nullptr) {
        lua_pushliteral(L, "String (deleted)");
        return 1;
    }
    const std::string text = vokhost::HostString::read(static_cast<VOK_String *>(ref->object));
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// --- value box ---

int boxValue(lua_State *L) {
    auto *box = static_cast<VOK_ValueObject *>(ClassBinder::selfAt(L, VOK_CLASSID_VALUEOBJECT, "value"));
    ClassBinder::expectArgumentCount(L, "ValueBox", "value", 0);
    const VOK_Value &v = box->value;
    // The type tag decides which member of the union holds the value, so no member may be read
    // before looking at it.
    switch (v.type) {
    case VOK_TYPE_INT:
        lua_pushinteger(L, v.value.i);
        break;
    case VOK_TYPE_FLOAT:
        lua_pushnumber(L, v.value.f);
        break;
    case VOK_TYPE_OBJECT:
    // Strings are held as objects, so the script gets a String object and reads its characters
    // with text(), not a Lua string.
    case VOK_TYPE_STRING:
        ScriptRuntime::from(L).objects().push(L, v.value.o);
        break;
    default:
        // Types not listed above read as nil.
        lua_pushnil(L);
        break;
    }
    return 1;
}

int boxDeleteMe(lua_State *L) {
    auto *box = static_cast<VOK_ValueObject *>(ClassBinder::selfAt(L, VOK_CLASSID_VALUEOBJECT, "deleteMe"));
    ClassBinder::expectArgumentCount(L, "ValueBox", "deleteMe", 0);
    // The flag is returned as a number. In Lua 0 counts as true, so scripts must compare it rather
    // than test it directly.
    lua_pushinteger(L, static_cast<lua_Integer>(box->value.deleteMe));
    return 1;
}

// --- Envelope ---

// Every object of the class comes from the host's factory, the module's
// curves (created by name) included; the cast checks it all the same.
vokhost::Envelope *envelopeSelf(lua_State *L, const char *method, int expectedArgs) {
    VOK_Object *o = ClassBinder::selfAt(L, vokhost::Host::CLASSID_ENVELOPE, method);
    ClassBinder::expectArgumentCount(L, "Envelope", method, expectedArgs);
    auto *e = dynamic_cast<vokhost::Envelope *>(o);
    // The class id alone does not prove the C++ type; a failed cast gives null, which is refused
    // here before a method is called on it.
    if (e == nullptr) throw ScriptError(qualified("Envelope", ":", method) + ": not a curve of this host");
    return e;
}

int envelopeNew(lua_State *L) {
    ScriptRuntime::from(L).objects().pushOwned(L, newHostObject(L, vokhost::Host::CLASSID_ENVELOPE));
    return 1;
}

int envelopeSetPoints(lua_State *L) {
    vokhost::Envelope *e = envelopeSelf(L, "setPoints", 1);
    if (lua_type(L, 2) != LUA_TTABLE) throw ScriptError(ClassBinder::badArgument(L, 2, 1, "setPoints", "table"));
    const lua_Unsigned n = lua_rawlen(L, 2);
    // Checked before reserve, so an oversized table causes no large allocation.
    if (n > vokhost::Envelope::MAX_ELEMENTS)
        throw ScriptError("Envelope:setPoints: " + std::to_string(n) + " elements are too many (at most " +
                          std::to_string(vokhost::Envelope::MAX_ELEMENTS) + ")");
    // The numbers are gathered here and handed over in one call, so a bad element found halfway
    // leaves the curve unchanged.
    std::vector<double> elements;
    elements.reserve(static_cast<size_t>(n));
    for (lua_Unsigned i = 1; i <= n; ++i) {
        if (lua_rawgeti(L, 2, static_cast<lua_Integer>(i)) != LUA_TNUMBER) {
            const std::string got = ObjectRegistry::typeNameAt(L, -1);
            lua_pop(L, 1);
            throw ScriptError("Envelope:setPoints: element " + std::to_string(i) + " is not a number (got " + got +
                              ")");
        }
        // Rounded here, where out-of-range magnitudes are handled, so the
        // curve's own rounding is exact.
        elements.push_back(NumberConversion::floatAt(L, -1));
        lua_pop(L, 1);
    }
    // The curve can still refuse the list; that is reported as an error rather than ignored.
    if (!e->setPoints(elements))
        throw ScriptError("Envelope:setPoints: cannot store " + std::to_string(n) + " elements");
    return 0;
}

int envelopePoints(lua_State *L) {
    // The points come back as a flat list of numbers in a new table. Editing it does not change
    // the curve until it is passed to setPoints.
    const std::vector<double> elements = envelopeSelf(L, "points", 0)->points();
    lua_createtable(L, static_cast<int>(elements.size() < 0x7FFFFFFFu ? elements.size() : 0x7FFFFFFFu), 0);
    for (size_t i = 0; i < elements.size(); ++i) {
        lua_pushnumber(L, elements[i]);
        lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
    return 1;
}

int envelopeValueAt(lua_State *L) {
    vokhost::Envelope *e = envelopeSelf(L, "valueAt", 1);
    // A numeric string is refused here, since lua_tonumber would quietly convert it.
    requireNumber(L, 2, 1, "valueAt");
    lua_pushnumber(L, e->valueAt(static_cast<double>(lua_tonumber(L, 2))));
    return 1;
}

// One name and the function bound to it. The functions are passed already wrapped in protect,
// because the host code behind them reports errors by throwing.
struct Entry {
    const char *name;
    lua_CFunction function;
};

// Builds the metatable methods and, when className is given, the global
// class table holding the same methods plus the class functions.
void bindClass(lua_State *L, uint32_t classId, const char *className, std::initializer_list<Entry> methods,
               std::initializer_list<Entry> classFunctions, std::initializer_list<Entry> metamethods) {
    // The metatable belongs to the class id and must already have a table in __index, which
    // receives the methods. Both are then addressed by absolute index, as the stack grows in the
    // loops below.
    ScriptRuntime::from(L).objects().pushMetatable(L, classId);
    const int mt = lua_gettop(L);
    lua_getfield(L, mt, "__index");
    const int methodsIdx = lua_gettop(L);
    for (const Entry &e : metamethods) {
        lua_pushcfunction(L, e.function);
        lua_setfield(L, mt, e.name);
    }
    for (const Entry &e : methods) {
        lua_pushcfunction(L, e.function);
        lua_setfield(L, methodsIdx, e.name);
    }
    if (className != nullptr) {
        lua_newtable(L);
        lua_pushnil(L);
        // Copies everything in the methods table, including entries that were there before this
        // call. Because of the copy, a later change to the global table does not alter what
        // objects answer to.
        while (lua_next(L, methodsIdx) != 0) {
            // lua_rawset consumes a key and a value, but lua_next needs the key again. The stack
            // goes from table, key, value to table, key, key, value, so one key is left after the
            // store, and the table is then at -4.
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, -4);
        }
        // Added after the methods, so a class function would replace a method of the same name in
        // the global table.
        for (const Entry &e : classFunctions) {
            lua_pushcfunction(L, e.function);
            lua_setfield(L, -2, e.name);
        }
        lua_setglobal(L, className);
    }
    // Drops the metatable and all above it, leaving the stack as it was on entry.
    lua_settop(L, mt - 1);
}

template <typename E>
void bindNumberArray(lua_State *L) {
    // Instantiates the array functions for one element type, so both number arrays offer the same
    // methods and cannot drift apart.
    bindClass(L, E::CLASS_ID, E::NAME,
              {{"size", &protect<arraySize<E>>},
               {"get", &protect<arrayGet<E>>},
               {"set", &protect<arraySet<E>>},
               {"alloc", &protect<arrayAlloc<E>>},
               {"fill", &protect<arrayFill<E>>},
               {"totable", &protect<arrayToTable<E>>}},
              {{"new", &protect<arrayNew<E>>}, {"from", &protect<arrayFrom<E>>}},
              {{"__len", &protect<arrayLength<E>>}});
}

}  // namespace

void HostClassBinder::bindHostClasses(lua_State *L) {
    bindNumberArray<FloatElements>(L);
    bindNumberArray<IntElements>(L);
    bindClass(L, VOK_CLASSID_OBJECTARRAY, "ObjectArray",
              {{"size", &protect<objectArraySizeOf>},
               {"get", &protect<objectArrayGet>},
               {"set", &protect<objectArraySet>},
               {"alloc", &protect<objectArrayAlloc>},
               {"fill", &protect<objectArrayFill>},
               {"totable", &protect<objectArrayToTable>}},
              {{"new", &protect<objectArrayNew>}}, {{"__len", &protect<objectArrayLength>}});
    bindClass(L, VOK_CLASSID_STRING, "String", {{"text", &protect<stringText>}}, {{"new", &protect<stringNew>}},
              {{"__tostring", &protect<stringToString>}});
    // Without a class name no global table is made, so scripts have no constructor for value boxes
    // and only use those they are given.
    bindClass(L, VOK_CLASSID_VALUEOBJECT, nullptr,
              {{"value", &protect<boxValue>}, {"deleteMe", &protect<boxDeleteMe>}}, {}, {});

    // Curves made by the module (a stage's data) share this metatable, so
    // they answer the same methods as curves a script creates.
    bindClass(L, vokhost::Host::CLASSID_ENVELOPE, "Envelope",
              {{"setPoints", &protect<envelopeSetPoints>},
               {"points", &protect<envelopePoints>},
               {"valueAt", &protect<envelopeValueAt>}},
              {{"new", &protect<envelopeNew>}}, {});
}

}  // namespace velmora
