// The library's plain C test entry, found by name as a host would find it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "sivo/sivo.h"

TEST(TestEntries, SharedFunctionPrintsItsArgumentAndAnswers42) {
    ASSERT_EQ(Sivo_GetVersion(), 144);  // the library is loaded
    using Entry = int (*)(const char *);
    Entry entry = reinterpret_cast<Entry>(dlsym(RTLD_DEFAULT, "shared_function"));
    if (entry == nullptr) {
        GTEST_SKIP() << "library built without the Java binding";
    }
    testing::internal::CaptureStdout();
    int first = entry("hello");
    int second = entry(nullptr);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 42);
    EXPECT_EQ(second, 42);
    EXPECT_EQ(printed, "shared_function called with hello\nshared_function called with (null)\n");
}
