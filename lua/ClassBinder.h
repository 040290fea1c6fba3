// ClassBinder: Lua tables for the classes a module registers, built from
// their reflection tables alone. Every method becomes one closure over its
// table row; a call converts the arguments by the row's type codes, runs the
// wrapper and turns a raised host exception into a Lua error.
#ifndef VELMORA_LUA_CLASSBINDER_H
#define VELMORA_LUA_CLASSBINDER_H

#include <lua.hpp>

#include <string>
#include <vector>

#include "vokhost/Invoke.h"

namespace velmora {

class ClassBinder {
public:
    // Sets a global table for every registered class: `new`, the constants
    // and the methods. Objects of the class find the methods through their
    // metatable.
    static void bindRegisteredClasses(lua_State *L);

    // Adds a closure per method to the table at methodsIdx and, when
    // classIdx is nonzero, to the table there too. Names already present
    // keep their first meaning.
    static void addMethods(lua_State *L, int methodsIdx, int classIdx, uint32_t classId,
                           const std::vector<vokhost::MethodRef> &methods);

    // The live object at stack index 1 for a method of the class; throws
    // ScriptError for anything else.
    static VOK_Object *selfAt(lua_State *L, uint32_t classId, const char *method);
    // Throws unless the call has exactly `expected` arguments after self;
    // the message names the parameters as the class's description does.
    static void expectArgumentCount(lua_State *L, const char *className, const char *method, int expected);
    // "bad argument #n to 'method' (expected expected, got ...)"
    static std::string badArgument(lua_State *L, int idx, int n, const char *method, const char *expected);

    // Throws the calling thread's pending host exception as a Lua error.
    static void raisePendingException(lua_State *L);

private:
    static int callMethod(lua_State *L);
    static int newObject(lua_State *L);
};

}  // namespace velmora

#endif
