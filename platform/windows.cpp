// The platform layer on Windows: files through CreateFileA with every share mode, so that a file
// the run still holds open (the capture) can be deleted as on POSIX, and locks with LockFileEx.
// Paths are the operator's bytes, handed to the ANSI calls unchanged.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

#include "platform/platform.h"

namespace tr::sys {

namespace {

int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
    default: return EIO;
    }
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int openFile(const char* path, int flags, int) {
    DWORD access = (flags & O_RDWR) ? GENERIC_READ | GENERIC_WRITE : (flags & O_WRONLY) ? GENERIC_WRITE : GENERIC_READ;
    DWORD creation = OPEN_EXISTING;
    if ((flags & O_CREAT) && (flags & O_EXCL)) creation = CREATE_NEW;
    else if ((flags & O_CREAT) && (flags & O_TRUNC)) creation = CREATE_ALWAYS;
    else if (flags & O_CREAT) creation = OPEN_ALWAYS;
    else if (flags & O_TRUNC) creation = TRUNCATE_EXISTING;
    HANDLE handle = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoOf(GetLastError());
        return -1;
    }
    int crtFlags = _O_BINARY | (flags & O_APPEND ? _O_APPEND : 0) | (access == GENERIC_READ ? _O_RDONLY : 0);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), crtFlags);
    if (fd < 0) CloseHandle(handle);
    return fd;
}

long long readFile(int fd, void* buffer, std::size_t size) {
    return _read(fd, buffer, static_cast<unsigned>(size > 0x40000000 ? 0x40000000 : size));
}

long long writeFile(int fd, const void* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size > 0x40000000 ? 0x40000000 : size));
}

long long seekFile(int fd, long long offset, int whence) { return _lseeki64(fd, offset, whence); }

int syncFile(int fd) {
    HANDLE handle = handleOf(fd);
    if (GetFileType(handle) != FILE_TYPE_DISK) return 0;  // a device or pipe keeps nothing to flush
    if (FlushFileBuffers(handle)) return 0;
    errno = errnoOf(GetLastError());
    return -1;
}

int tryLockFile(int fd) {
    HANDLE handle = handleOf(fd);
    if (GetFileType(handle) != FILE_TYPE_DISK) return 0;
    OVERLAPPED whole = {};
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) return 0;
    DWORD error = GetLastError();
    errno = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : EINVAL;
    return -1;
}

int truncateFile(int fd, long long length) {
    int error = _chsize_s(fd, length);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

int closeFile(int fd) { return _close(fd); }

const Calls kReal = {openFile, readFile, writeFile, seekFile, syncFile, tryLockFile, truncateFile, closeFile};
Calls current = kReal;

}  // namespace

const char kPathSeparator = '\\';

Calls& calls() { return current; }
const Calls& realCalls() { return kReal; }

bool removeFile(const char* path) { return DeleteFileA(path) != 0; }

bool syncDirectoryOf(const char*) { return true; }  // a directory's entries are the file system's own

bool replaceFile(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void copyPermissions(const char*, int) {}

long long regularFileLength(int fd) {
    HANDLE handle = handleOf(fd);
    LARGE_INTEGER size;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) return -1;
    return size.QuadPart;
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

void localTime(std::time_t when, std::tm& local) { localtime_s(&local, &when); }

void prepareStandardOutput() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

int findFiles(const char* directory, const char* pattern, std::vector<std::string>& names) {
    const std::string base = directoryPrefix(directory);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((base + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return ENOENT;
    do {
        const DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        if ((found.dwFileAttributes & skipped) == 0 && found.cFileName[0] != '.' &&
            dosNameMatches(found.cFileName, pattern))
            names.emplace_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return ENOENT;
}

bool fileExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool isDirectory(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace tr::sys
