/*
 * Opens a path for reading only when both the path and the opened descriptor are regular files,
 * and puts the reason in problem otherwise.
 */
#include "regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sivo_tool {

namespace {

const char *KindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    // A catch-all, since a regular file never gets here.
    return "not a regular file";
}

}  // namespace

int OpenRegularFile(const std::string &path, struct stat &status, std::string &problem) {
    if (stat(path.c_str(), &status) != 0) {
        problem = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        problem = std::string("it is ") + KindOfFile(status.st_mode) + ", not a regular file";
        return -1;
    }
    // O_NONBLOCK keeps the open from waiting if a FIFO was swapped in after the stat.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        problem = std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = std::string("it is ") + KindOfFile(status.st_mode) + ", not a regular file";
        close(fd);
        return -1;
    }
    // Non-blocking mode is cleared, so later reads wait for data as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace sivo_tool
