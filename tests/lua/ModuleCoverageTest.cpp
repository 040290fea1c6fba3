// Every method the module's reflection tables list is reachable by name from
// Lua, on the class table and on an object, and callable with arguments of
// its parameter types. Nothing here lists methods: the tables do.
#include "RuntimeFixture.h"
#include "vokhost/Invoke.h"

namespace {

using ModuleCoverageTest = ModuleRuntimeTest;

TEST_F(ModuleCoverageTest, EveryRegisteredMethodIsBoundByName) {
    const std::vector<uint32_t> classes = host->registeredClasses();
    ASSERT_EQ(classes.size(), 11u);
    for (uint32_t id : classes) {
        const std::string name = host->classNameOf(id);
        std::string known = "new = true, delete = true";
        for (const vokhost::MethodRef &m : vokhost::methodsOf(host->classTemplate(id))) {
            SCOPED_TRACE(name + "." + m.name);
            const std::string method = std::string("'") + m.name + "'";
            known += std::string(", [") + method + "] = true";
            EXPECT_EQ(eval("local o = " + name + ".new() local f = " + name + "[" + method +
                           "] return type(f) == 'function' and o[" + method + "] == f"),
                      "true");
            // Arguments of the right types reach the wrapper; only a host
            // exception may come back.
            std::string args;
            for (uint32_t p = 0; p < m.numParameters; ++p) {
                const uint32_t type = m.parameterTypes[p];
                args += type == VOK_TYPE_INT ? ", 0" : type == VOK_TYPE_FLOAT ? ", 0.0" : ", nil";
            }
            const std::string result = eval("local o = " + name + ".new() local ok, e = pcall(o[" + method +
                                            "], o" + args + ") o:delete() return ok or e");
            EXPECT_TRUE(result == "true" || result.rfind("InvalidPointer: ", 0) == 0) << result;
        }
        // Nothing else is in the class table but constants.
        EXPECT_EQ(eval("local known = {" + known + "} for k, v in pairs(" + name +
                       ") do if type(v) == 'function' and not known[k] then return k end "
                       "if type(v) ~= 'function' and type(v) ~= 'number' then return k end end return 'only those'"),
                  "only those")
            << name;
    }
}

TEST_F(ModuleCoverageTest, EveryConstantIsAFieldOfItsClass) {
    for (uint32_t id : host->registeredClasses()) {
        VOK_Object *tmpl = host->classTemplate(id);
        const std::string name = host->classNameOf(id);
        const uint32_t k = tmpl->vokConstantGetNum();
        const char *const *names = tmpl->vokConstantGetNames();
        for (uint32_t i = 0; i < k; ++i) {
            SCOPED_TRACE(name + "." + names[i]);
            const std::optional<VOK_Value> v = vokhost::constantOf(tmpl, names[i]);
            ASSERT_TRUE(v.has_value());
            const std::string field = name + "." + names[i];
            if (v->type == VOK_TYPE_INT)
                EXPECT_EQ(eval("return math.type(" + field + ") == 'integer' and " + field + " == " +
                               std::to_string(v->value.i)),
                          "true");
            else
                EXPECT_EQ(eval("return math.type(" + field + ") == 'float' and " + field + " == string.unpack('f', '" +
                               std::string(reinterpret_cast<const char *>(&v->value.f), 4) + "')"),
                          "true");
        }
    }
}

}  // namespace
