/*
 * Acts as the runtime a module calls into: it maps class IDs to ways of making objects, remembers
 * which of those objects are alive, and holds exceptions, console text, mutexes and a call log for
 * the embedding program. Creation by name resolves to an ID and then, like creation by ID, ends in
 * one function that builds and records the object; deletion accepts only recorded objects. One
 * non-recursive lock guards the shared tables, so it is released before anything that logs, prints
 * or runs class code. Pending exceptions sit apart, one per thread.
 */
#include "vokhost/Host.h"

#include <cstdio>
#include <thread>

#include "vokhost/Buffer.h"
#include "vokhost/Envelope.h"
#include "vokhost/HostMutex.h"
#include "vokhost/HostString.h"
#include "vokhost/NumberArray.h"
#include "vokhost/NumberBox.h"
#include "vokhost/ObjectArray.h"
#include "vokhost/StringArray.h"
#include "vokhost/ValueArray.h"
#include "vokhost/ValueBox.h"

namespace vokhost {

namespace {

// The host constructed last, or null once that host is destroyed.
std::atomic<Host *> currentHost{nullptr};

// The calling thread's pending exception.
thread_local std::unique_ptr<Exception> pendingException;

// Console text kept for takeConsole; older text is dropped beyond this.
constexpr size_t MAX_CONSOLE_CAPTURE = 4u << 20;

// Gives each built-in class a plain function pointer of the same type, which ClassInfo can store
// as its factory.
template <typename T>
VOK_Object *make() {
    return new T();
}

}  // namespace

std::string Exception::describe() const {
    return type + ": " + message + " (" + file + ":" + std::to_string(line) + ")";
}

Host::Host() {
    defineHostClass(VOK_CLASSID_INTEGER, "VOK_Integer", &make<IntegerBox>);
    defineHostClass(VOK_CLASSID_LONG, "VOK_Long", &make<LongBox>);
    defineHostClass(VOK_CLASSID_FLOAT, "VOK_Float", &make<FloatBox>);
    defineHostClass(VOK_CLASSID_DOUBLE, "VOK_Double", &make<DoubleBox>);
    defineHostClass(VOK_CLASSID_STRING, "String", &make<HostString>);
    defineHostClass(VOK_CLASSID_VALUEOBJECT, "VOK_ValueObject", &make<ValueBox>);
    defineHostClass(VOK_CLASSID_INTARRAY, "IntArray", &make<IntArray>);
    defineHostClass(VOK_CLASSID_FLOATARRAY, "FloatArray", &make<FloatArray>);
    defineHostClass(VOK_CLASSID_STRINGARRAY, "StringArray", &make<StringArray>);
    defineHostClass(VOK_CLASSID_VALUEARRAY, "ValueArray", &make<ValueArray>);
    defineHostClass(VOK_CLASSID_OBJECTARRAY, "ObjectArray", &make<ObjectArray>);
    defineHostClass(VOK_CLASSID_BUFFER, "VOK_Buffer", &make<Buffer>);
    defineHostClass(CLASSID_ENVELOPE, "Envelope", &make<Envelope>);
    // Published last, so a thread that finds this host through current() sees the built-in classes
    // already defined.
    currentHost.store(this);
}

Host::~Host() {
    Host *self = this;
    // Clears the pointer only if it still names this host; a newer host that has taken over stays
    // current.
    currentHost.compare_exchange_strong(self, nullptr);
    for (HostMutex *m : mutexes_) delete m;
}

Host *Host::current() { return currentHost.load(); }

// Each class counts as its own kind. The bases of a listed base are not added, so the caller has
// to list every ancestor.
void Host::defineHostClass(uint32_t classId, const char *name, VOK_Object *(*factory)(), std::vector<uint32_t> bases) {
    ClassInfo info;
    info.name = name;
    info.factory = factory;
    classes_[classId] = info;
    kindOfTable[classId][classId] = 1;
    for (uint32_t b : bases) kindOfTable[classId][b] = 1;
}

// Takes lock_, so it must not be called with lock_ held: the mutex is not recursive and the thread
// would block on itself.
void Host::log(const std::string &entry) {
    if (!logging_.load()) return;
    std::lock_guard<std::mutex> g(lock_);
    callLog_.push_back(entry);
}

// Reads classId from the object, so the pointer must be null or refer to a living object.
std::string Host::objectLabel(const VOK_Object *object) const {
    if (object == nullptr) return "null";
    const std::string name = classNameOf(object->classId);
    return name.empty() ? "class " + std::to_string(object->classId) : name;
}

// Objects enter live_ here, and hostDeleteObject refuses those that did not. The serial is fresh
// even when an address is reused.
VOK_Object *Host::track(VOK_Object *object) {
    if (object == nullptr) return nullptr;
    std::lock_guard<std::mutex> g(lock_);
    live_[object] = nextSerial_++;
    return object;
}

// --- host operations ---

uint32_t Host::hostRegisterClass(VOK_Object *classTemplate, uint32_t flag) {
    const std::string name = classTemplate != nullptr ? classTemplate->vokClassName() : "";
    log("hostRegisterClass " + name + " " + std::to_string(flag));
    if (classTemplate == nullptr) return 0;
    uint32_t id;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (nextClassId_ >= VOK_NUM_CLASSIDS) {
            id = 0;
        } else {
            id = nextClassId_++;
            ClassInfo info;
            info.name = name;
            // The template is kept by pointer, not copied, so it must stay alive as long as
            // objects of this class are created from it.
            info.classTemplate = classTemplate;
            classes_[id] = info;
            registered_.push_back(id);
            kindOfTable[id][id] = 1;
        }
    }
    // Reported after the lock is released, because hostPrint takes it too.
    if (id == 0) {
        hostPrint(("[---] host: no class ID left for " + name + "\n").c_str());
        return 0;
    }
    classTemplate->classId = id;
    return 1;
}

VOK_Object *Host::hostNewObjectByName(void *, const char *className) {
    log(std::string("hostNewObjectByName ") + (className != nullptr ? className : "null"));
    // ID 0 means "not found" throughout, so no usable class may have it.
    const uint32_t id = className != nullptr ? classIdOf(className) : 0;
    if (id == 0) {
        hostPrint((std::string("[---] host: unknown class ") + (className != nullptr ? className : "null") + "\n").c_str());
        return nullptr;
    }
    return newObjectOf(id);
}

VOK_Object *Host::hostNewObjectByClassId(uint32_t classId) {
    log("hostNewObjectByClassId " + std::to_string(classId));
    return newObjectOf(classId);
}

VOK_Object *Host::newObjectOf(uint32_t classId) {
    // These two IDs bypass the class table and yield a string made as a print target.
    if (classId == VOK_CLASSID_POOLED_INT_TEXT || classId == VOK_CLASSID_POOLED_FLOAT_TEXT)
        return track(HostString::newPrintTarget());
    VOK_Object *(*factory)() = nullptr;
    VOK_Object *tmpl = nullptr;
    {
        // Only the lookup runs under the lock. A factory or template may call back into the host
        // to create further objects, which would deadlock if lock_ were still held.
        std::lock_guard<std::mutex> g(lock_);
        auto it = classes_.find(classId);
        if (it != classes_.end()) {
            factory = it->second.factory;
            tmpl = it->second.classTemplate;
        }
    }
    VOK_Object *object = nullptr;
    if (factory != nullptr)
        object = factory();
    else if (tmpl != nullptr)
        object = tmpl->vokNewObject();
    if (object == nullptr) {
        hostPrint(("[---] host: cannot create an object of class " + std::to_string(classId) + "\n").c_str());
        return nullptr;
    }
    return track(object);
}

void Host::hostDeleteObject(VOK_Object *object) {
    if (object == nullptr) return;
    // The label is read only for a live object, so a stale or foreign pointer is not dereferenced.
    log("hostDeleteObject " + (isLive(object) ? objectLabel(object) : std::string("(not live)")));
    std::function<void(VOK_Object *)> listener;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = live_.find(object);
        if (it == live_.end()) {
            listener = nullptr;
            object = nullptr;
        } else {
            // Leaves live_ before it is destroyed, so a second delete of the same pointer finds
            // nothing and is ignored with a message.
            live_.erase(it);
            listener = deleteListener_;
        }
    }
    if (object == nullptr) {
        hostPrint("[---] host: hostDeleteObject on an object that is not alive; ignored\n");
        return;
    }
    // Runs outside the lock and before the delete: the listener may call the host and still read
    // the object, though isLive already answers false for it.
    if (listener) listener(object);
    delete object;
}

// There is no pool behind this: each call makes a new object, and the priority is only logged.
VOK_Object *Host::hostNewPooledObjectByClassId(uint32_t classId, uint32_t priority) {
    log("hostNewPooledObjectByClassId " + std::to_string(classId) + " " + std::to_string(priority));
    return newObjectOf(classId);
}

void Host::hostPrint(const char *text) {
    if (text == nullptr) return;
    log("hostPrint");
    bool echo;
    {
        std::lock_guard<std::mutex> g(lock_);
        console_ += text;
        // Drops the oldest bytes, not whole lines. With 4194300 bytes held and 10 added, the total
        // is 4194310 and the first 6 go.
        if (console_.size() > MAX_CONSOLE_CAPTURE) console_.erase(0, console_.size() - MAX_CONSOLE_CAPTURE);
        echo = echo_;
    }
    // Written after the lock is released, so a slow terminal does not hold up other threads that
    // need the host.
    if (echo) {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

void *Host::hostNewException(uint32_t typeId, const char *message, const char *file, uint32_t line) {
    auto *e = new Exception();
    e->typeId = typeId;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Type IDs start at 1, so ID 1 is found at index 0. An ID that was not handed out leaves
        // the type name empty.
        if (typeId >= 1 && typeId <= exceptionTypeNames_.size()) e->type = exceptionTypeNames_[typeId - 1];
    }
    log("hostNewException " + e->type);
    e->message = message != nullptr ? message : "";
    e->file = file != nullptr ? file : "";
    e->line = line;
    // The caller owns the exception until it passes it to hostRaiseException.
    return e;
}

uint32_t Host::hostGetExceptionTypeByName(const char *name) {
    const std::string n = name != nullptr ? name : "";
    log("hostGetExceptionTypeByName " + n);
    std::lock_guard<std::mutex> g(lock_);
    auto it = exceptionTypes_.find(n);
    if (it != exceptionTypes_.end()) return it->second;
    exceptionTypeNames_.push_back(n);
    // Taken after the push, so the first name gets 1. A name asked for again returns its earlier
    // ID, and null counts as the empty name.
    const uint32_t id = static_cast<uint32_t>(exceptionTypeNames_.size());
    exceptionTypes_[n] = id;
    return id;
}

// Takes ownership and either stores or deletes the exception, so the caller must not touch it
// afterwards. Nothing is thrown in the C++ sense: control returns to the caller, and the exception
// waits in this thread until takeException.
void Host::hostRaiseException(void *exception) {
    log("hostRaiseException");
    if (exception == nullptr) return;
    // The first exception a call raises is the one the script sees.
    if (pendingException)
        delete static_cast<Exception *>(exception);
    else
        pendingException.reset(static_cast<Exception *>(exception));
}

void *Host::hostNewMutex() {
    std::lock_guard<std::mutex> g(lock_);
    auto *m = new HostMutex(nextMutexNumber_++);
    mutexes_.push_back(m);
    // Appends directly instead of calling log(), which would lock lock_ a second time.
    if (logging_.load()) callLog_.push_back("hostNewMutex #" + std::to_string(m->number()));
    return m;
}

void Host::hostDestroyMutex(void *mutex) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = mutexes_.begin(); it != mutexes_.end(); ++it) {
        if (*it == mutex) {
            if (logging_.load()) callLog_.push_back("hostDestroyMutex #" + std::to_string((*it)->number()));
            // A failed compare_exchange_strong overwrites its expected value, hence the copy. If
            // this mutex is the model mutex, modelMutex_ is cleared before the delete so that it
            // does not point at freed memory.
            void *held = mutex;
            modelMutex_.compare_exchange_strong(held, nullptr);
            delete *it;
            mutexes_.erase(it);
            return;
        }
    }
}

// Does not hold lock_ while waiting, so other threads can still use the host, including to release
// this mutex.
void Host::hostLockMutex(void *mutex) {
    if (mutex == nullptr) return;
    static_cast<HostMutex *>(mutex)->lock();
}

void Host::hostUnlockMutex(void *mutex) {
    if (mutex == nullptr) return;
    if (!static_cast<HostMutex *>(mutex)->unlock()) hostPrint("[---] host: unlock of a mutex this thread does not hold\n");
}

// --- classes ---

uint32_t Host::classIdOf(const std::string &name) const {
    std::lock_guard<std::mutex> g(lock_);
    // Walks the whole table; if two classes share a name, the one reached first wins.
    for (const auto &c : classes_)
        if (c.second.name == name) return c.first;
    return 0;
}

std::string Host::classNameOf(uint32_t classId) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = classes_.find(classId);
    return it != classes_.end() ? it->second.name : std::string();
}

VOK_Object *Host::classTemplate(uint32_t classId) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = classes_.find(classId);
    return it != classes_.end() ? it->second.classTemplate : nullptr;
}

std::vector<uint32_t> Host::registeredClasses() const {
    std::lock_guard<std::mutex> g(lock_);
    return registered_;
}

// Templates are set only by hostRegisterClass, so built-in classes, which have factories instead,
// give false.
bool Host::isRegisteredClass(uint32_t classId) const { return classTemplate(classId) != nullptr; }

// Built-in classes stay. The template objects are not deleted, and nextClassId_ is not reset, so
// an old ID is not reused and creating from it fails with a message.
void Host::forgetRegisteredClasses() {
    std::lock_guard<std::mutex> g(lock_);
    for (uint32_t id : registered_) {
        classes_.erase(id);
        kindOfTable[id][id] = 0;
    }
    registered_.clear();
}

// Same path as a module's request, so it is logged and tracked; release the result with
// hostDeleteObject.
VOK_Object *Host::newObject(const std::string &className) { return hostNewObjectByName(nullptr, className.c_str()); }

// --- live objects ---

bool Host::isLive(const VOK_Object *object) const {
    std::lock_guard<std::mutex> g(lock_);
    return live_.count(object) != 0;
}

size_t Host::liveObjectCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return live_.size();
}

// An empty function turns notification off. A deletion that has already copied the previous
// listener may still call it after this returns.
void Host::setDeleteListener(std::function<void(VOK_Object *)> listener) {
    std::lock_guard<std::mutex> g(lock_);
    deleteListener_ = std::move(listener);
}

// --- exceptions, console, mutexes, log ---

std::optional<Exception> Host::takeException() {
    // Looks only at the calling thread, so it must run on the thread that made the module call.
    // Taking the exception also makes room for the next one, since later raises are discarded
    // while one is pending.
    if (!pendingException) return std::nullopt;
    Exception e = *pendingException;
    pendingException.reset();
    return e;
}

std::string Host::takeConsole() {
    std::lock_guard<std::mutex> g(lock_);
    std::string text;
    text.swap(console_);
    return text;
}

void Host::setConsoleEcho(bool echo) {
    std::lock_guard<std::mutex> g(lock_);
    echo_ = echo;
}

// A snapshot: its pointers hold only until hostDestroyMutex or the host's end.
std::vector<void *> Host::mutexes() const {
    std::lock_guard<std::mutex> g(lock_);
    return std::vector<void *>(mutexes_.begin(), mutexes_.end());
}

// The pointer is not checked against mutexes_, so it must be null or a mutex that still exists.
int Host::lockDepth(void *mutex) const { return mutex != nullptr ? static_cast<HostMutex *>(mutex)->depth() : 0; }

// Switching off keeps the entries gathered so far until takeCallLog empties them.
void Host::setCallLogging(bool on) { logging_.store(on); }

std::vector<std::string> Host::takeCallLog() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> entries;
    entries.swap(callLog_);
    return entries;
}

}  // namespace vokhost
