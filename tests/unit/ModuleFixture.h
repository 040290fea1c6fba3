// A host with the velmora module loaded, for suites that drive the module
// the way a script does.
#ifndef VELMORA_TESTS_MODULEFIXTURE_H
#define VELMORA_TESTS_MODULEFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vokhost/Host.h"
#include "vokhost/Invoke.h"
#include "vokhost/Module.h"

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<vokhost::Host>();
        host->setConsoleEcho(false);
        module = std::make_unique<vokhost::Module>(*host, VELMORA_MODULE_PATH);
        ASSERT_TRUE(module->ok()) << module->error();
    }

    void TearDown() override {
        module.reset();
        host.reset();
    }

    // A new object of a module or host class; deleted with the host.
    VOK_Object *make(const std::string &className) {
        VOK_Object *o = host->newObject(className);
        EXPECT_NE(o, nullptr) << className;
        return o;
    }

    void destroy(VOK_Object *o) { host->hostDeleteObject(o); }

    // The module's own live-object counter.
    uint32_t moduleObjectCount() const {
        auto *counter = static_cast<uint32_t *>(module->symbol("_ZN10VOK_Object14object_counterE"));
        return counter != nullptr ? *counter : 0xFFFFFFFFu;
    }

    float callF(VOK_Object *o, const std::string &m, const std::vector<vokhost::Arg> &args = {}) {
        return vokhost::call(o, m, args).f;
    }
    int32_t callI(VOK_Object *o, const std::string &m, const std::vector<vokhost::Arg> &args = {}) {
        return vokhost::call(o, m, args).i;
    }

    std::unique_ptr<vokhost::Host> host;
    std::unique_ptr<vokhost::Module> module;
};

#endif
