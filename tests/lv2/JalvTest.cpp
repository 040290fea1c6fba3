#include <gtest/gtest.h>
TEST(Jalv, Placeholder) {}
