// Opening a file to read that must be a regular file. A FIFO or a device
// would make a read wait for a writer that may never come, so the path is
// checked before it is opened (nothing else is even opened) and the opened
// file again (opened without waiting), so a swap in between is caught too.
#ifndef SIVO_TOOLS_SIVO_REGULAR_FILE_H
#define SIVO_TOOLS_SIVO_REGULAR_FILE_H

#include <sys/stat.h>

#include <string>

namespace sivo_tool {

// A descriptor open for blocking reads, with `status` of the opened file; or
// -1 with `problem` ("it is a FIFO, not a regular file", the system's text).
int OpenRegularFile(const std::string &path, struct stat &status, std::string &problem);

}  // namespace sivo_tool

#endif
