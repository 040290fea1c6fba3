// ObjectRegistry: the script's references to host and module objects.
//
// Each object has at most one Lua userdata at a time, so two references to
// the same object compare equal. The registry remembers which objects the
// script owns (in creation order) and listens to the host's deletions: a
// deleted object's userdata is marked dead and never reaches the object
// again. The garbage collector only drops userdata, never objects.
//
// An object the script passes to a method of a module object is lent to
// that object, which may keep referring to it (a frequency table, a
// waveform, a buffer). Deleting a lent object only drops the script's
// handle; the object is freed once every module object it was lent to is
// gone, or at the end of the script.
#ifndef VELMORA_LUA_OBJECTREGISTRY_H
#define VELMORA_LUA_OBJECTREGISTRY_H

#include <lua.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vokhost/Host.h"

namespace velmora {

// The userdata of one reference; object is null once the object is deleted.
struct ObjectRef {
    VOK_Object *object;
};

class ObjectRegistry {
public:
    explicit ObjectRegistry(vokhost::Host &host);
    ~ObjectRegistry();
    ObjectRegistry(const ObjectRegistry &) = delete;
    ObjectRegistry &operator=(const ObjectRegistry &) = delete;

    // Creates the registry's tables in the state; detach() before the state
    // is closed.
    void install(lua_State *L);
    void detach() { L_ = nullptr; }

    // Pushes the reference to object, nil for null. Throws ScriptError when
    // the object is not alive in the host.
    void push(lua_State *L, VOK_Object *object);
    // Pushes a reference to an object the script now owns.
    void pushOwned(lua_State *L, VOK_Object *object);

    // The reference at idx; null when the value is no velmora object.
    static ObjectRef *refAt(lua_State *L, int idx);
    // The live object at idx; throws ScriptError for a dead reference and
    // returns null when the value is no velmora object.
    static VOK_Object *objectAt(lua_State *L, int idx);
    // The type name of the value at idx for error messages (class names for
    // objects).
    static std::string typeNameAt(lua_State *L, int idx);

    bool owns(const VOK_Object *object) const { return owned_.count(object) != 0; }
    void adopt(VOK_Object *object);
    void disown(VOK_Object *object);

    // Why the script may not hand the object over (null: it may). A host
    // object that module objects use may not go: its new owner would free it
    // under them.
    const char *handOverRefusal(const VOK_Object *object) const;
    // The script hands the object over. A host object it gave away is never
    // lent afterwards, for the same reason.
    void handOver(VOK_Object *object);
    bool wasHandedOver(const VOK_Object *object) const { return handedOver_.count(object) != 0; }

    // Deletes an object through the host (the references die with it).
    void destroy(VOK_Object *object);
    // Deletes every object the script still owns, newest first, except that
    // an object lent to module objects goes only after its borrowers; then
    // the lent objects left, module objects before host objects.
    void destroyOwned();

    // The script passed object to a method of borrower, a module object.
    void lend(VOK_Object *object, VOK_Object *borrower);
    bool isLent(const VOK_Object *object) const { return borrowers_.count(object) != 0; }
    // The script deletes a lent object: its handle dies now, the object
    // when its last borrower goes.
    void letGo(VOK_Object *object);
    // Frees the let-go objects whose borrowers are all gone. Called when a
    // host deletion has finished, never from within one.
    void freeUnlent();
    size_t ownedCount() const { return owned_.size(); }

    // A box the script made holds object. When a module object deletes the
    // object (a bank deletes every zone its list leads to), the box forgets
    // it: nothing may reach it through the box afterwards.
    void noteBoxed(VOK_ValueObject *box, VOK_Object *object);

    // Pushes the metatable of a class, creating it on first use. Its __index
    // is the class's method table. sample, when given, is an object of the
    // class whose reflection methods a new table receives.
    void pushMetatable(lua_State *L, uint32_t classId, VOK_Object *sample = nullptr);

private:
    void onDeleted(VOK_Object *object);
    // When a let-go object goes at the end of the script: 0 module objects,
    // 1 host objects that can own objects, 2 other host objects.
    int finalDeletionKind(const VOK_Object *object) const;
    // Whether an object the script let go of borrows this one.
    bool borrowedByLetGo(const VOK_Object *object) const;
    // Kills the object's reference, if it has one.
    void dropReference(VOK_Object *object);
    std::string classNameOf(uint32_t classId, VOK_Object *sample) const;

    static int deleteObject(lua_State *L);
    static int toString(lua_State *L);
    static int collect(lua_State *L);

    vokhost::Host &host_;
    lua_State *L_ = nullptr;
    // The live userdata of each object that has one.
    std::unordered_map<const VOK_Object *, ObjectRef *> refs_;
    // Script-owned objects: serial by object, and object by serial.
    std::unordered_map<const VOK_Object *, uint64_t> owned_;
    std::map<uint64_t, VOK_Object *> ownedInOrder_;
    uint64_t nextSerial_ = 1;
    // Lent objects with the module objects they were lent to, and back.
    std::unordered_map<const VOK_Object *, std::unordered_set<const VOK_Object *>> borrowers_;
    std::unordered_map<const VOK_Object *, std::unordered_set<const VOK_Object *>> lent_;
    // Lent objects the script deleted, and those of them now free to go.
    std::unordered_set<VOK_Object *> letGo_;
    std::vector<VOK_Object *> unlent_;
    // Host objects the script handed over that are still alive.
    std::unordered_set<const VOK_Object *> handedOver_;
    // object -> the boxes made for it, and box -> its object.
    std::unordered_map<const VOK_Object *, std::unordered_set<VOK_ValueObject *>> boxesOf_;
    std::unordered_map<const VOK_Object *, const VOK_Object *> boxed_;
};

}  // namespace velmora

#endif
