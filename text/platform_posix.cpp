/*
 * Carries out the platform calls with POSIX functions. Descriptor work goes through a replaceable
 * table, which syncDirectoryOf uses too, while deletion, lookups and directory listing call the
 * system directly. findFiles reads a directory, tests names with dosNameMatches, which hands base
 * and extension separately to partMatches, and then asks stat for the type.
 */
#include "text/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tr::sys {

namespace {

// ::open is variadic and does not fit the table's pointer type; O_CLOEXEC keeps the descriptor
// from programs started by exec.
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
    // "a/b.txt" gives "a", "/b.txt" gives "/" and "b.txt" gives ".".
    const char* slash = std::strrchr(path, '/');
    std::string directory = slash == nullptr ? std::string(".")
                            : slash == path  ? std::string("/")
                                             : std::string(path, slash);
    int fd = current.open(directory.c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    // EINVAL means that the descriptor does not support syncing, which is not counted as a
    // failure.
    bool ok = current.sync(fd) == 0 || errno == EINVAL;
    if (current.close(fd) != 0) ok = false;
    return ok;
}

const char kPathSeparator = '/';

bool endsInSeparator(const char* path) {
    std::size_t length = std::strlen(path);
    return length > 0 && path[length - 1] == kPathSeparator;
}

namespace {

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool partMatches(const char* name, std::size_t nameLength, const char* pattern, std::size_t patternLength) {
    std::size_t n = 0;
    for (std::size_t p = 0; p < patternLength; ++p) {
        if (pattern[p] == '*') return true;
        if (pattern[p] == '?') {
            if (n < nameLength) ++n;
            continue;
        }
        if (n >= nameLength || folded(name[n]) != folded(pattern[p])) return false;
        ++n;
    }
    return n == nameLength;
}

// Both split at their last dot, and no dot means an empty extension: "*.*" matches "readme", but
// "*" does not match "a.txt".
bool dosNameMatches(const char* name, const char* pattern) {
    const char* nameDot = std::strrchr(name, '.');
    const char* patternDot = std::strrchr(pattern, '.');
    std::size_t nameBase = nameDot ? static_cast<std::size_t>(nameDot - name) : std::strlen(name);
    std::size_t patternBase = patternDot ? static_cast<std::size_t>(patternDot - pattern) : std::strlen(pattern);
    const char* nameExt = nameDot ? nameDot + 1 : "";
    const char* patternExt = patternDot ? patternDot + 1 : "";
    return partMatches(name, nameBase, pattern, patternBase) &&
           partMatches(nameExt, std::strlen(nameExt), patternExt, std::strlen(patternExt));
}

}  // namespace

int findFiles(const char* directory, const char* pattern, std::vector<std::string>& names) {
    std::string base = *directory != '\0' ? directory : ".";
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr) return errno != 0 ? errno : ENOENT;
    if (!endsInSeparator(base.c_str())) base += kPathSeparator;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || !dosNameMatches(entry->d_name, pattern)) continue;
        struct stat info;
        // stat follows links, so a link to an ordinary file is listed.
        if (stat((base + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return ENOENT;
}

bool fileExists(const char* path) {
    struct stat info;
    // lstat does not follow links, so a dangling link still counts as existing.
    return lstat(path, &info) == 0;
}

bool isDirectory(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tr::sys
