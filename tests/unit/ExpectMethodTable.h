// Checks a class's reflection tables against its script method list, for
// the suites of classes whose method order is part of the contract.
#ifndef VELMORA_TESTS_EXPECTMETHODTABLE_H
#define VELMORA_TESTS_EXPECTMETHODTABLE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vokhost/Host.h"

struct MethodRow {
    const char *name;
    std::vector<uint32_t> params;  // type codes: 1 int, 2 float, 3 object
    uint32_t ret;
    const char *firstObjectType = nullptr;  // for a first object parameter with a class name
};

// Rows follow the shared `operator` entry 0.
inline void expectMethodTable(vokhost::Host &host, const char *className, const std::vector<MethodRow> &rows) {
    SCOPED_TRACE(className);
    VOK_Object *t = host.classTemplate(host.classIdOf(className));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->vokMethodGetNum(), rows.size() + 1);
    EXPECT_STREQ(t->vokMethodGetNames()[0], "operator");
    for (size_t r = 0; r < rows.size(); ++r) {
        const size_t i = r + 1;
        const MethodRow &row = rows[r];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(t->vokMethodGetNames()[i], row.name);
        ASSERT_EQ(t->vokMethodGetNumParameters()[i], row.params.size());
        for (size_t p = 0; p < row.params.size(); ++p) {
            EXPECT_EQ(t->vokMethodGetParameterTypes()[i][p], row.params[p]);
            const char *objectType = t->vokMethodGetParameterObjectTypes()[i][p];
            if (p == 0 && row.firstObjectType != nullptr)
                EXPECT_STREQ(objectType, row.firstObjectType);
            else
                EXPECT_EQ(objectType, nullptr);
        }
        EXPECT_EQ(t->vokMethodGetReturnTypes()[i], row.ret);
        EXPECT_NE(t->vokMethodGetAdr()[i], nullptr);
    }
}

#endif
