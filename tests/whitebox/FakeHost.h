// A minimal host for white-box suites that link the module's objects
// directly: re-entrant mutexes with a visible depth, recorded exceptions and
// console text, objects made with plain new. By name it makes only the
// "Envelope" curve (TestCurve), unless told to refuse.
#ifndef VELMORA_TESTS_FAKEHOST_H
#define VELMORA_TESTS_FAKEHOST_H

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "TestCurve.h"
#include "host/ModuleState.h"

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
    std::vector<FakeMutex *> mutexes;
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

    uint32_t hostRegisterClass(VOK_Object *, uint32_t) override { return 1; }
    VOK_Object *hostNewObjectByName(void *, const char *name) override {
        if (name == nullptr || std::strcmp(name, "Envelope") != 0 || refuseCurves) return nullptr;
        ++curvesMade;
        return new TestCurve();
    }
    VOK_Object *hostNewObjectByClassId(uint32_t) override { return nullptr; }
    void hostDeleteObject(VOK_Object *o) override {
        if (o == nullptr) return;
        deleted.push_back(o);
        delete o;
    }
    VOK_Object *hostNewPooledObjectByClassId(uint32_t, uint32_t) override { return nullptr; }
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
};

#endif
