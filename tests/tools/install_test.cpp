// Installation as a client meets it: cmake --install into a temporary prefix,
// the README's C example built against it with pkg-config and with
// find_package(Sivo), and the installed library's exported symbols.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

TEST(Install, ClientsBuildAgainstTheInstalledLibrary) {
#ifdef SIVO_SANITIZED
    GTEST_SKIP() << "a sanitized library cannot be loaded by an uninstrumented client";
#else
    std::string command = std::string("bash '") + SIVO_SOURCE_DIR + "/tests/tools/install_check.sh' '" +
                          SIVO_SOURCE_DIR + "' '" + SIVO_BINARY_DIR + "' 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}
