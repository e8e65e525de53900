#include "text/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tr::sys {

namespace {

int openFile(const char* path, int flags, int permissions) {
    return ::open(path, flags | O_CLOEXEC, permissions);
}

const Calls kReal = {openFile, ::read, ::write, ::lseek, ::fsync, ::flock, ::ftruncate, ::close};
Calls current = kReal;

}  // namespace

Calls& calls() { return current; }
const Calls& realCalls() { return kReal; }

bool removeFile(const char* path) { return std::remove(path) == 0; }

bool syncDirectoryOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    std::string directory = slash == nullptr ? std::string(".")
                            : slash == path  ? std::string("/")
                                             : std::string(path, slash);
    int fd = current.open(directory.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    bool ok = current.sync(fd) == 0 || errno == EINVAL;
    if (current.close(fd) != 0) ok = false;
    return ok;
}

}  // namespace tr::sys
