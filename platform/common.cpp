// The parts of the platform layer that are the same everywhere.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/ascii.h"
#include "platform/platform.h"

namespace tr::sys {

namespace {

bool partMatches(const char* name, std::size_t nameLength, const char* pattern, std::size_t patternLength) {
    std::size_t n = 0;
    for (std::size_t p = 0; p < patternLength; ++p) {
        if (pattern[p] == '*') return true;
        if (pattern[p] == '?') {
            if (n < nameLength) ++n;
            continue;
        }
        if (n >= nameLength || upcaseAsciiByte(name[n]) != upcaseAsciiByte(pattern[p])) return false;
        ++n;
    }
    return n == nameLength;
}

}  // namespace

// The table starts as the system's own the first time it is asked for, whatever order the
// program's static objects are made in.
Calls& calls() {
    static Calls current = realCalls();
    return current;
}

bool removeFile(const char* path) { return calls().remove(path) == 0; }

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        long long n = calls().write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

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

std::string whyNotBelieved(const FileInfo& file, const FileInfo& folder) {
    if (file.owner == runningUser() || !folder.othersWritable()) return "";
    return "owned by uid " + std::to_string(file.owner) + " in a " + (folder.sticky() ? "sticky " : "") +
           "folder others may write, where anyone can plant a file: only the user's own files are believed "
           "there (use a folder only the game's accounts can write)";
}

std::string whyNotBelieved(const char* path, const FileInfo& file) {
    FileInfo folder;
    if (!folderInfo(path, folder)) return std::string("its folder cannot be asked: ") + std::strerror(errno);
    return whyNotBelieved(file, folder);
}

std::string whyNotOwn(const FileInfo& info, const FileInfo& folder, long long maxSize) {
    if (info.kind == FileKind::SymbolicLink) return "is a symbolic link";
    if (info.kind != FileKind::Regular) return "not a regular file";
    if (info.links != 1) return "has " + std::to_string(info.links) + " links";
    if (std::string why = whyNotBelieved(info, folder); !why.empty()) return why;
    if (info.othersWritable()) return "writable by others";
    if (info.size > maxSize) return "larger than " + std::to_string(maxSize) + " bytes";
    return "";
}

bool removeSameFile(const char* path, const FileInfo& expected, std::string& reason) {
    FileInfo now;
    if (!linkInfo(path, now)) {
        reason = std::strerror(errno);
        return false;
    }
    if (!now.sameFileAs(expected)) {
        reason = "is another file now than the one this run checked";
        errno = EPERM;
        return false;
    }
    if (calls().remove(path) == 0) return true;
    reason = std::strerror(errno);
    return false;
}

bool endsInSeparator(const char* path) {
    std::size_t length = std::strlen(path);
    return length > 0 && path[length - 1] == kPathSeparator;
}

std::string directoryPrefix(const char* directory, const char* alsoEnding) {
    std::string prefix = directory;
    if (!prefix.empty() && !endsInSeparator(directory) && std::strchr(alsoEnding, prefix.back()) == nullptr)
        prefix += kPathSeparator;
    return prefix;
}

}  // namespace tr::sys
