// A minimal host for white-box suites that link the module's objects
// directly: re-entrant mutexes with a visible depth, recorded exceptions and
// console text, objects made with plain new. It makes Strings (12, and 36
// and 37 with a buffer to print into), integer and float boxes (4, 10) and
// the three reflection arrays (19, 21, 24); creation of a class can be made
// to fail after a number of objects. By name it makes only the "Envelope"
// curve (TestCurve), unless told to refuse. The hosts of the model, voice
// and player suites build on it.
#ifndef VELMORA_TESTS_FAKEHOST_H
#define VELMORA_TESTS_FAKEHOST_H

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ScriptClassIds.h"
#include "TestCurve.h"
#include "host/ModuleState.h"

// A host array that owns its elements, zeroed, as the host's arrays do.
template <typename Base, typename T, uint32_t ID>
struct OwningArray : Base {
    explicit OwningArray(uint32_t n = 0) {
        this->classId = ID;
        this->unused = 0;
        this->maxElements = 0;
        this->numElements = 0;
        this->elements = nullptr;
        if (n > 0) vokArrayAlloc(n, 0, 0, 0);
    }
    ~OwningArray() override { std::free(this->elements); }
    uint32_t vokArrayAlloc(uint32_t n, uint32_t, uint32_t, uint32_t) override {
        T *fresh = n > 0 ? static_cast<T *>(std::calloc(n, sizeof(T))) : nullptr;
        if (n > 0 && fresh == nullptr) return 0;
        std::free(this->elements);
        this->elements = fresh;
        this->maxElements = this->numElements = n;
        return 1;
    }
    uint32_t vokArrayGetNumElements() override { return this->numElements; }
    void *vokArrayGetPointer() override { return this->elements; }
};
using TestFloatArray = OwningArray<VOK_FloatArray, float, VOK_CLASSID_FLOATARRAY>;
using TestIntArray = OwningArray<VOK_IntArray, int32_t, VOK_CLASSID_INTARRAY>;

struct FakeStringArray : VOK_StringArray {
    FakeStringArray() {
        classId = VOK_CLASSID_STRINGARRAY;
        maxElements = numElements = 0;
        elements = nullptr;
    }
    ~FakeStringArray() override { delete[] elements; }
    uint32_t vokArrayAlloc(uint32_t n, uint32_t, uint32_t, uint32_t) override {
        delete[] elements;
        elements = new VOK_String[n];
        maxElements = numElements = n;
        return 1;
    }
};

struct FakeValueArray : VOK_ValueArray {
    FakeValueArray() {
        classId = VOK_CLASSID_VALUEARRAY;
        maxElements = numElements = 0;
        elements = nullptr;
    }
    ~FakeValueArray() override {
        for (uint32_t i = 0; i < maxElements; ++i) elements[i].unset();
        delete[] elements;
    }
    uint32_t vokArrayAlloc(uint32_t n, uint32_t, uint32_t, uint32_t) override {
        for (uint32_t i = 0; i < maxElements; ++i) elements[i].unset();
        delete[] elements;
        elements = new VOK_Value[n];
        for (uint32_t i = 0; i < n; ++i) elements[i].setVoid();
        maxElements = numElements = n;
        return 1;
    }
};

struct FakeMutex {
    std::recursive_mutex mutex;
    int depth = 0;
};

struct RaisedException {
    uint32_t typeId;
    std::string message, file;
    uint32_t line;
};

class FakeHost : public VOK_Host {
public:
    std::string console;
    std::vector<RaisedException> raised;
    std::vector<VOK_Object *> deleted;
    std::vector<uint32_t> deletedClassIds;
    std::vector<FakeMutex *> mutexes;
    // Class IDs asked for, in order; pooled requests are recorded negated.
    std::vector<int> requested;
    // Objects of a class the host still makes before it gives null.
    std::map<uint32_t, int> creationsLeft;
    int curvesMade = 0;
    bool refuseCurves = false;  // "Envelope" by name gives null

    FakeHost() {
        for (uint32_t id = 0; id < VOK_NUM_CLASSIDS; ++id) kindOfTable[id][id] = 1;
        vok::host = this;
        for (int i = 0; i < vok::EXC_NUM_TYPES; ++i) vok::exceptionTypeIds[i] = static_cast<uint32_t>(i + 1);
        vok::voiceMutex = hostNewMutex();
        vok::modelMutex = hostNewMutex();
    }
    ~FakeHost() override {
        for (FakeMutex *m : mutexes) delete m;
        vok::host = nullptr;
    }

    static FakeMutex *model() { return static_cast<FakeMutex *>(vok::modelMutex); }

    // A module object as the host's factory makes it.
    template <typename T>
    static T *make() {
        return makeScriptObject<T>();
    }

    uint32_t hostRegisterClass(VOK_Object *, uint32_t) override { return 1; }
    VOK_Object *hostNewObjectByName(void *, const char *name) override {
        if (name == nullptr || std::strcmp(name, "Envelope") != 0 || refuseCurves) return nullptr;
        ++curvesMade;
        return new TestCurve();
    }
    VOK_Object *hostNewObjectByClassId(uint32_t id) override {
        requested.push_back(static_cast<int>(id));
        return makeHostObject(id);
    }
    void hostDeleteObject(VOK_Object *o) override {
        if (o == nullptr) return;
        deleted.push_back(o);
        deletedClassIds.push_back(o->classId);
        delete o;
    }
    VOK_Object *hostNewPooledObjectByClassId(uint32_t id, uint32_t) override {
        requested.push_back(-static_cast<int>(id));
        return makeHostObject(id);
    }
    void hostPrint(const char *text) override { console += text; }
    void *hostNewException(uint32_t typeId, const char *message, const char *file, uint32_t line) override {
        return new RaisedException{typeId, message, file, line};
    }
    uint32_t hostGetExceptionTypeByName(const char *) override { return 0; }
    void hostRaiseException(void *e) override {
        auto *r = static_cast<RaisedException *>(e);
        raised.push_back(*r);
        delete r;
    }
    void *hostNewMutex() override {
        mutexes.push_back(new FakeMutex());
        return mutexes.back();
    }
    void hostDestroyMutex(void *) override {}
    void hostLockMutex(void *m) override {
        static_cast<FakeMutex *>(m)->mutex.lock();
        ++static_cast<FakeMutex *>(m)->depth;
    }
    void hostUnlockMutex(void *m) override {
        --static_cast<FakeMutex *>(m)->depth;
        static_cast<FakeMutex *>(m)->mutex.unlock();
    }

private:
    VOK_Object *makeHostObject(uint32_t id) {
        auto limit = creationsLeft.find(id);
        if (limit != creationsLeft.end() && limit->second-- <= 0) return nullptr;
        switch (id) {
        case VOK_CLASSID_INTEGER: {
            auto *b = new VOK_Integer();
            b->classId = id;
            return b;
        }
        case VOK_CLASSID_FLOAT: {
            auto *b = new VOK_Float();
            b->classId = id;
            return b;
        }
        case VOK_CLASSID_STRING:
            return new VOK_String();
        case VOK_CLASSID_POOLED_INT_TEXT:
        case VOK_CLASSID_POOLED_FLOAT_TEXT: {
            auto *s = new VOK_String();
            s->alloc(32);
            s->empty();
            return s;
        }
        case VOK_CLASSID_INTARRAY:
            return new TestIntArray();
        case VOK_CLASSID_STRINGARRAY:
            return new FakeStringArray();
        case VOK_CLASSID_VALUEARRAY:
            return new FakeValueArray();
        default:
            return nullptr;
        }
    }
};

#endif
