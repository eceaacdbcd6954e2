// The descriptors are swapped, not the C++ streams, because the messages come
// from C libraries writing to the descriptors directly.
#include "quiet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace sivo_tool {

QuietOutput::QuietOutput() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    int null = open("/dev/null", O_WRONLY);
    if (null < 0) return;
    savedOutput_ = dup(STDOUT_FILENO);
    savedError_ = dup(STDERR_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);
}

QuietOutput::~QuietOutput() {
    std::fflush(nullptr);
    if (savedOutput_ >= 0) {
        dup2(savedOutput_, STDOUT_FILENO);
        close(savedOutput_);
    }
    if (savedError_ >= 0) {
        dup2(savedError_, STDERR_FILENO);
        close(savedError_);
    }
}

}  // namespace sivo_tool
