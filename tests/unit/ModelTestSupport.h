// Helpers shared by the zone and bank suites: texts, value boxes, the
// model mutex, reading a class's method table as compact signatures.
#ifndef VELMORA_TESTS_MODELTESTSUPPORT_H
#define VELMORA_TESTS_MODELTESTSUPPORT_H

#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "vokhost/HostString.h"

class ModelTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        startCount = moduleObjectCount();
    }

    VOK_Object *text(const std::string &s) {
        VOK_Object *o = make("String");
        static_cast<vokhost::HostString *>(o)->setText(s);
        return o;
    }

    static std::string textOf(VOK_Object *o) {
        return o != nullptr ? vokhost::HostString::read(static_cast<VOK_String *>(o)) : std::string("(null)");
    }

    // A value box holding o, owning it when owned is set.
    VOK_ValueObject *box(VOK_Object *o, bool owned, uint32_t type = VOK_TYPE_OBJECT) {
        auto *b = static_cast<VOK_ValueObject *>(make("VOK_ValueObject"));
        b->value.type = type;
        b->value.value.o = o;
        b->value.deleteMe = owned ? 1 : 0;
        return b;
    }

    void *modelMutex() const {
        const std::vector<void *> m = host->mutexes();
        return m.size() >= 2 ? m[1] : nullptr;  // voiceMutex is created first
    }

    // "message (file:line)" of the pending exception, or "none".
    std::string takeRaised() {
        const auto e = host->takeException();
        if (!e) return "none";
        return e->type + ": " + e->message + " (" + e->file + ":" + std::to_string(e->line) + ")";
    }

    // Methods as "name(params)result" with i, f, o for int, float, object;
    // the result is empty for void.
    static std::vector<std::string> signatures(VOK_Object *o) {
        std::vector<std::string> out;
        const char code[] = {'v', 'i', 'f', 'o', 's'};
        for (const vokhost::MethodRef &m : vokhost::methodsOf(o)) {
            std::string s = std::string(m.name) + "(";
            for (uint32_t p = 0; p < m.numParameters; ++p) s += m.parameterTypes[p] < 5 ? code[m.parameterTypes[p]] : '?';
            s += ")";
            if (m.returnType != VOK_TYPE_VOID) s += m.returnType < 5 ? code[m.returnType] : '?';
            out.push_back(s);
        }
        return out;
    }

    uint32_t startCount = 0;
};

#endif
