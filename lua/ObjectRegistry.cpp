#include "ObjectRegistry.h"

#include <cstdio>
#include <iterator>

#include "ClassBinder.h"
#include "ScriptError.h"
#include "ScriptRuntime.h"
#include "vokhost/Invoke.h"

namespace velmora {

namespace {

// Registry keys (their addresses) and the marker field of our metatables.
const char REFERENCES_KEY = 0;
const char METATABLES_KEY = 0;
const char MARKER_KEY = 0;

}  // namespace

ObjectRegistry::ObjectRegistry(vokhost::Host &host) : host_(host) {
    host_.setDeleteListener([this](VOK_Object *object) { onDeleted(object); });
}

ObjectRegistry::~ObjectRegistry() { host_.setDeleteListener(nullptr); }

void ObjectRegistry::install(lua_State *L) {
    L_ = L;
    // object address -> userdata, weak so that unused references can go.
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &REFERENCES_KEY);
    // class ID -> metatable
    lua_newtable(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &METATABLES_KEY);
}

void ObjectRegistry::push(lua_State *L, VOK_Object *object) {
    if (object == nullptr) {
        lua_pushnil(L);
        return;
    }
    lua_rawgetp(L, LUA_REGISTRYINDEX, &REFERENCES_KEY);
    if (lua_rawgetp(L, -1, object) == LUA_TUSERDATA) {
        auto *ref = static_cast<ObjectRef *>(lua_touserdata(L, -1));
        if (ref->object == object) {
            lua_remove(L, -2);
            return;
        }
    }
    lua_pop(L, 1);
    // A pointer the host no longer knows must never become a reference.
    if (!host_.isLive(object)) {
        lua_pop(L, 1);
        throw ScriptError("object has been deleted");
    }
    auto *ref = static_cast<ObjectRef *>(lua_newuserdatauv(L, sizeof(ObjectRef), 0));
    ref->object = object;
    pushMetatable(L, object->classId, object);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, -3, object);
    lua_remove(L, -2);
    refs_[object] = ref;
}

void ObjectRegistry::pushOwned(lua_State *L, VOK_Object *object) {
    adopt(object);
    push(L, object);
}

ObjectRef *ObjectRegistry::refAt(lua_State *L, int idx) {
    if (lua_type(L, idx) != LUA_TUSERDATA || lua_rawlen(L, idx) != sizeof(ObjectRef)) return nullptr;
    if (!lua_getmetatable(L, idx)) return nullptr;
    const bool ours = lua_rawgetp(L, -1, &MARKER_KEY) == LUA_TBOOLEAN;
    lua_pop(L, 2);
    return ours ? static_cast<ObjectRef *>(lua_touserdata(L, idx)) : nullptr;
}

VOK_Object *ObjectRegistry::objectAt(lua_State *L, int idx) {
    ObjectRef *ref = refAt(L, idx);
    if (ref == nullptr) return nullptr;
    if (ref->object == nullptr) throw ScriptError("object has been deleted");
    return ref->object;
}

std::string ObjectRegistry::typeNameAt(lua_State *L, int idx) {
    std::string name;
    if (luaL_getmetafield(L, idx, "__name") != LUA_TNIL) {
        if (lua_type(L, -1) == LUA_TSTRING) name = lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    if (!name.empty()) return name;
    if (lua_type(L, idx) == LUA_TLIGHTUSERDATA) return "light userdata";
    return luaL_typename(L, idx);
}

void ObjectRegistry::adopt(VOK_Object *object) {
    if (object == nullptr || owned_.count(object) != 0) return;
    const uint64_t serial = nextSerial_++;
    owned_[object] = serial;
    ownedInOrder_[serial] = object;
}

void ObjectRegistry::disown(VOK_Object *object) {
    auto it = owned_.find(object);
    if (it == owned_.end()) return;
    ownedInOrder_.erase(it->second);
    owned_.erase(it);
}

const char *ObjectRegistry::handOverRefusal(const VOK_Object *object) const {
    if (!owns(object)) return "cannot hand over an object the script does not own";
    if (isLent(object) && !host_.isRegisteredClass(object->classId))
        return "cannot hand over an object that module objects use";
    return nullptr;
}

void ObjectRegistry::handOver(VOK_Object *object) {
    disown(object);
    if (!host_.isRegisteredClass(object->classId)) handedOver_.insert(object);
}

void ObjectRegistry::destroy(VOK_Object *object) {
    disown(object);
    host_.hostDeleteObject(object);
    freeUnlent();
}

void ObjectRegistry::destroyOwned() {
    while (!ownedInOrder_.empty()) {
        auto newest = std::prev(ownedInOrder_.end());
        VOK_Object *object = newest->second;
        // What a module object still uses waits for it to go, as on an
        // explicit delete: an audio thread may be rendering that player
        // until its own turn comes.
        if (isLent(object)) {
            letGo(object);
            continue;
        }
        owned_.erase(object);
        ownedInOrder_.erase(newest);
        host_.hostDeleteObject(object);
        freeUnlent();
    }
    // What is still lent goes with the script, in an order that lets each
    // object go after what reads it: module objects first, then the host
    // objects that can own them (boxes and value arrays), then the rest
    // (tables, arrays, strings), which only module objects read and which
    // have no way to tell them they go. Within a kind, one that no let-go
    // object borrows comes first (loans may form a ring).
    while (!letGo_.empty()) {
        VOK_Object *next = nullptr;
        int best = 0;
        for (VOK_Object *object : letGo_) {
            const int rank = 2 * finalDeletionKind(object) + (borrowedByLetGo(object) ? 1 : 0);
            if (next == nullptr || rank < best) {
                next = object;
                best = rank;
                if (rank == 0) break;
            }
        }
        letGo_.erase(next);
        host_.hostDeleteObject(next);
        freeUnlent();
    }
    // Nothing the script did can be reported any more.
    host_.takeException();
}

void ObjectRegistry::lend(VOK_Object *object, VOK_Object *borrower) {
    // Only what the script may delete needs the protection.
    if (object == nullptr || object == borrower || !owns(object)) return;
    borrowers_[object].insert(borrower);
    lent_[borrower].insert(object);
}

int ObjectRegistry::finalDeletionKind(const VOK_Object *object) const {
    if (host_.isRegisteredClass(object->classId)) return 0;
    const uint32_t id = object->classId;
    return id == VOK_CLASSID_VALUEOBJECT || id == VOK_CLASSID_VALUEARRAY || id == VOK_CLASSID_OBJECTARRAY ? 1 : 2;
}

bool ObjectRegistry::borrowedByLetGo(const VOK_Object *object) const {
    auto b = borrowers_.find(object);
    if (b == borrowers_.end()) return false;
    for (const VOK_Object *borrower : b->second)
        if (letGo_.count(const_cast<VOK_Object *>(borrower)) != 0) return true;
    return false;
}

void ObjectRegistry::letGo(VOK_Object *object) {
    dropReference(object);
    disown(object);
    letGo_.insert(object);
}

void ObjectRegistry::freeUnlent() {
    while (!unlent_.empty()) {
        VOK_Object *object = unlent_.back();
        unlent_.pop_back();
        if (letGo_.erase(object) != 0) host_.hostDeleteObject(object);
    }
}

void ObjectRegistry::dropReference(VOK_Object *object) {
    auto r = refs_.find(object);
    if (r == refs_.end()) return;
    r->second->object = nullptr;
    refs_.erase(r);
    // Emptied at once, not when the collector gets round to it: a table
    // full of dead references grows, and the collector with it.
    if (L_ != nullptr && lua_checkstack(L_, 2)) {
        lua_rawgetp(L_, LUA_REGISTRYINDEX, &REFERENCES_KEY);
        lua_pushnil(L_);
        lua_rawsetp(L_, -2, object);
        lua_pop(L_, 1);
    }
}

void ObjectRegistry::noteBoxed(VOK_ValueObject *box, VOK_Object *object) {
    if (box == nullptr || object == nullptr) return;
    boxesOf_[object].insert(box);
    boxed_[box] = object;
}

void ObjectRegistry::onDeleted(VOK_Object *object) {
    // As a box: it holds nothing any more.
    auto boxed = boxed_.find(object);
    if (boxed != boxed_.end()) {
        auto of = boxesOf_.find(boxed->second);
        if (of != boxesOf_.end()) {
            of->second.erase(static_cast<VOK_ValueObject *>(object));
            if (of->second.empty()) boxesOf_.erase(of);
        }
        boxed_.erase(boxed);
    }
    // As the object of boxes: they no longer name it, or own it.
    auto boxes = boxesOf_.find(object);
    if (boxes != boxesOf_.end()) {
        for (VOK_ValueObject *box : boxes->second) {
            VOK_Value &cell = box->value;
            if (cell.holdsObjectType() && cell.value.o == object) {
                cell.value.o = nullptr;
                cell.deleteMe = 0;
            }
            boxed_.erase(box);
        }
        boxesOf_.erase(boxes);
    }
    dropReference(object);
    disown(object);
    letGo_.erase(object);
    handedOver_.erase(object);
    // As a lent object: its borrowers no longer hold it.
    auto b = borrowers_.find(object);
    if (b != borrowers_.end()) {
        for (const VOK_Object *borrower : b->second) {
            auto l = lent_.find(borrower);
            if (l == lent_.end()) continue;
            l->second.erase(object);
            if (l->second.empty()) lent_.erase(l);
        }
        borrowers_.erase(b);
    }
    // As a borrower: what it held may be free to go, once this deletion is
    // over (the object's destructor may still read what it was lent).
    auto l = lent_.find(object);
    if (l != lent_.end()) {
        for (const VOK_Object *lentObject : l->second) {
            auto lb = borrowers_.find(lentObject);
            if (lb == borrowers_.end()) continue;
            lb->second.erase(object);
            if (lb->second.empty()) {
                borrowers_.erase(lb);
                auto g = letGo_.find(const_cast<VOK_Object *>(lentObject));
                if (g != letGo_.end()) unlent_.push_back(*g);
            }
        }
        lent_.erase(l);
    }
}

std::string ObjectRegistry::classNameOf(uint32_t classId, VOK_Object *sample) const {
    std::string name = host_.classNameOf(classId);
    if (name.empty() && sample != nullptr && sample->vokClassName() != nullptr) name = sample->vokClassName();
    return name.empty() ? "VOK_Object" : name;
}

void ObjectRegistry::pushMetatable(lua_State *L, uint32_t classId, VOK_Object *sample) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &METATABLES_KEY);
    if (lua_rawgeti(L, -1, classId) == LUA_TTABLE) {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    const std::string name = classNameOf(classId, sample);
    lua_createtable(L, 0, 8);
    lua_pushstring(L, name.c_str());
    lua_setfield(L, -2, "__name");
    lua_pushboolean(L, 1);
    lua_rawsetp(L, -2, &MARKER_KEY);
    lua_pushcfunction(L, &protect<toString>);
    lua_setfield(L, -2, "__tostring");
    lua_pushcfunction(L, &collect);
    lua_setfield(L, -2, "__gc");
    lua_newtable(L);
    lua_pushcfunction(L, &protect<deleteObject>);
    lua_setfield(L, -2, "delete");
    // Host classes described by reflection tables get their methods too.
    if (sample != nullptr && !host_.isRegisteredClass(classId))
        ClassBinder::addMethods(L, lua_gettop(L), 0, classId, vokhost::methodsOf(sample));
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, -1);
    lua_rawseti(L, -3, classId);
    lua_remove(L, -2);
}

int ObjectRegistry::deleteObject(lua_State *L) {
    ObjectRegistry &self = ScriptRuntime::from(L).objects();
    VOK_Object *object = objectAt(L, 1);
    if (object == nullptr)
        throw ScriptError("bad argument #1 to 'delete' (object expected, got " + typeNameAt(L, 1) + ")");
    if (!self.owns(object)) throw ScriptError("cannot delete an object the script does not own");
    if (self.isLent(object))
        self.letGo(object);
    else
        self.destroy(object);
    return 0;
}

int ObjectRegistry::toString(lua_State *L) {
    ObjectRef *ref = refAt(L, 1);
    const std::string name = typeNameAt(L, 1);
    if (ref == nullptr || ref->object == nullptr) {
        lua_pushfstring(L, "%s (deleted)", name.c_str());
    } else {
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<void *>(ref->object));
        lua_pushfstring(L, "%s: %s", name.c_str(), address);
    }
    return 1;
}

int ObjectRegistry::collect(lua_State *L) {
    auto *ref = static_cast<ObjectRef *>(lua_touserdata(L, 1));
    if (ref == nullptr || ref->object == nullptr) return 0;
    ObjectRegistry &self = ScriptRuntime::from(L).objects();
    auto it = self.refs_.find(ref->object);
    if (it != self.refs_.end() && it->second == ref) self.refs_.erase(it);
    return 0;
}

}  // namespace velmora
