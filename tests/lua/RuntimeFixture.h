// A host and a script runtime on it, with a helper that evaluates Lua code.
#ifndef VELMORA_TESTS_LUA_RUNTIMEFIXTURE_H
#define VELMORA_TESTS_LUA_RUNTIMEFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScriptRuntime.h"
#include "vokhost/Host.h"
#include "vokhost/Module.h"

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<vokhost::Host>();
        host->setConsoleEcho(false);
    }

    void TearDown() override {
        runtime.reset();
        host.reset();
    }

    // Starts the runtime; classes registered before are bound.
    void start(const uint32_t *objectCounter = nullptr) {
        runtime = std::make_unique<velmora::ScriptRuntime>(*host, objectCounter);
    }

    // Runs code as a function body: its first result as tostring gives it,
    // or "error: <message>" when it raised.
    std::string eval(const std::string &code) {
        lua_State *L = runtime->state();
        const int top = lua_gettop(L);
        std::string out;
        if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            const char *m = lua_tostring(L, -1);
            out = std::string("error: ") + (m != nullptr ? m : "?");
        } else {
            size_t len = 0;
            const char *s = luaL_tolstring(L, -1, &len);
            out.assign(s, len);
        }
        lua_settop(L, top);
        return out;
    }

    std::unique_ptr<vokhost::Host> host;
    std::unique_ptr<velmora::ScriptRuntime> runtime;
};

// The same with the real module loaded; every object must be gone at the end.
class ModuleRuntimeTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        module = std::make_unique<vokhost::Module>(*host, VELMORA_MODULE_PATH);
        ASSERT_TRUE(module->ok()) << module->error();
        start(objectCounter());
    }

    void TearDown() override {
        runtime.reset();
        EXPECT_EQ(host->liveObjectCount(), 0u);
        module.reset();
        RuntimeTest::TearDown();
    }

    const uint32_t *objectCounter() const {
        return module->objectCounter();
    }

    std::unique_ptr<vokhost::Module> module;
};

#endif
