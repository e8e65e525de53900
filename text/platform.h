// The operating system as the text module sees it: open, read, write, seek, sync, lock, close
// and delete on file descriptors, behind one table of calls so that tests can make any of them
// fail. Every call reports failure as the POSIX call does: -1 with errno set.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tr::sys {

struct Calls {
    int (*open)(const char* path, int flags, int permissions);
    ssize_t (*read)(int fd, void* buffer, std::size_t size);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    off_t (*seek)(int fd, off_t offset, int whence);
    int (*sync)(int fd);
    int (*lock)(int fd, int operation);
    int (*truncate)(int fd, off_t length);
    int (*close)(int fd);
};

// The table in use; tests replace entries and put the original back.
Calls& calls();
const Calls& realCalls();

// Deletes a file by path; false when it could not be deleted.
bool removeFile(const char* path);

// Flushes the directory that holds path to stable storage.
bool syncDirectoryOf(const char* path);

// The directory separator, and whether a path already ends in one.
extern const char kPathSeparator;
bool endsInSeparator(const char* path);

// The names of the ordinary files in directory ("" is the current one) that match a DOS-style
// pattern: a name and an extension, each with "*" (the rest of that part) and "?" (one
// character, or none at the end), letter case ignored; hidden files and directories are left
// out. The result is the errno with which the search ended: ENOENT when the files ran out.
int findFiles(const char* directory, const char* pattern, std::vector<std::string>& names);

bool fileExists(const char* path);
bool isDirectory(const char* path);

}  // namespace tr::sys
