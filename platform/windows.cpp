// The platform layer on Windows: files through CreateFileW with every share mode, so that a file
// the run still holds open (the capture) can be deleted as on POSIX, and locks with LockFileEx.
// Why the wide calls:
// - Paths are the operator's Shift-JIS bytes, from the configuration file and the command line.
//   The ANSI calls would read them in the machine's ANSI code page, which is 932 only on a
//   Japanese system; elsewhere a kanji name names another file or none.
// - So every path is turned into UTF-16 from code page 932 and only the wide calls are used; a
//   name found by a directory search comes back as code page 932, and one that has no Shift-JIS
//   form is left out, since no path the program holds could name it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>
#include <shellapi.h>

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

constexpr UINT kShiftJis = 932;

// The Shift-JIS path as UTF-16; false (errno EINVAL) when its bytes are not Shift-JIS.
bool widePath(const char* path, std::wstring& wide) {
    wide.clear();
    if (*path == '\0') return true;
    int length = MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (length <= 0) {
        errno = EINVAL;
        return false;
    }
    wide.resize(static_cast<std::size_t>(length));
    if (MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length) != length) {
        errno = EINVAL;
        return false;
    }
    wide.resize(static_cast<std::size_t>(length - 1));  // the terminator stays the string's own
    return true;
}

// A name from the file system as Shift-JIS; false when some character has no Shift-JIS form.
bool shiftJisName(const wchar_t* name, std::string& narrow) {
    narrow.clear();
    BOOL lossy = FALSE;
    int length = WideCharToMultiByte(kShiftJis, 0, name, -1, nullptr, 0, nullptr, &lossy);
    if (length <= 0 || lossy) return false;
    narrow.resize(static_cast<std::size_t>(length));
    if (WideCharToMultiByte(kShiftJis, 0, name, -1, narrow.data(), length, nullptr, &lossy) != length || lossy)
        return false;
    narrow.resize(static_cast<std::size_t>(length - 1));
    return true;
}

DWORD attributesOf(const char* path) {
    std::wstring wide;
    return widePath(path, wide) ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

// Open flags of this layer's own, beyond the C library's: the last part of the path is not
// followed where it is a reparse point (a symbolic link, a junction), and no other opener may
// write the file while it is open.
constexpr int kNoFollow = 0x10000000;
constexpr int kNoSharedWrite = 0x20000000;

int openFile(const char* path, int flags, int) {
    DWORD access = (flags & O_RDWR) ? GENERIC_READ | GENERIC_WRITE : (flags & O_WRONLY) ? GENERIC_WRITE : GENERIC_READ;
    DWORD creation = OPEN_EXISTING;
    if ((flags & O_CREAT) && (flags & O_EXCL)) creation = CREATE_NEW;
    else if ((flags & O_CREAT) && (flags & O_TRUNC)) creation = CREATE_ALWAYS;
    else if (flags & O_CREAT) creation = OPEN_ALWAYS;
    else if (flags & O_TRUNC) creation = TRUNCATE_EXISTING;
    std::wstring wide;
    if (!widePath(path, wide)) return -1;
    DWORD sharing = FILE_SHARE_READ | FILE_SHARE_DELETE | ((flags & kNoSharedWrite) ? 0 : FILE_SHARE_WRITE);
    DWORD attributes = FILE_ATTRIBUTE_NORMAL | ((flags & kNoFollow) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE handle = CreateFileW(wide.c_str(), access, sharing, nullptr, creation, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A directory is refused with access denied; say what POSIX says of it.
        const DWORD kind = GetFileAttributesW(wide.c_str());
        errno = error == ERROR_ACCESS_DENIED && kind != INVALID_FILE_ATTRIBUTES && (kind & FILE_ATTRIBUTE_DIRECTORY)
                    ? EISDIR
                    : errnoOf(error);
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

int removePath(const char* path) {
    std::wstring wide;
    if (!widePath(path, wide)) return -1;
    if (DeleteFileW(wide.c_str())) return 0;
    errno = errnoOf(GetLastError());
    return -1;
}

int renamePath(const char* from, const char* to) {
    std::wstring wideFrom, wideTo;
    if (!widePath(from, wideFrom) || !widePath(to, wideTo)) return -1;
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    errno = errnoOf(GetLastError());
    return -1;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when anything stands at to.
int renameNoReplacePath(const char* from, const char* to) {
    std::wstring wideFrom, wideTo;
    if (!widePath(from, wideFrom) || !widePath(to, wideTo)) return -1;
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
    errno = errnoOf(GetLastError());
    return -1;
}

const Calls kReal = {openFile,     readFile,  writeFile,  seekFile,   syncFile,          tryLockFile,
                     truncateFile, closeFile, removePath, renamePath, renameNoReplacePath};

}  // namespace

const char kPathSeparator = '\\';

const Calls& realCalls() { return kReal; }

// Windows has no call that syncs a folder's names; its file systems log their own changes to
// them, so there is never anything to do and nothing that can fail.
bool syncDirectoryOf(const char*) { return true; }

void startWriteBack(int, long long, long long) {}  // no such call: the sync writes it all

// The deletion itself fails on a file that another process holds open without delete sharing.
OpenElsewhere holdWriteLease(int) { return OpenElsewhere::CannotTell; }
bool leaseUnbroken(int) { return true; }
void releaseLease(int) {}

bool replaceFile(const char* from, const char* to) {
    std::wstring wideFrom, wideTo;
    return widePath(from, wideFrom) && widePath(to, wideTo) &&
           MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void copyPermissions(const char*, int) {}

long long regularFileLength(int fd) {
    HANDLE handle = handleOf(fd);
    LARGE_INTEGER size;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) return -1;
    return size.QuadPart;
}

std::vector<std::string> programArguments(int argumentCount, char** arguments) {
    std::vector<std::string> words(arguments, arguments + argumentCount);
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return words;
    std::string narrow;
    for (int i = 1; i < count && i < argumentCount; ++i)  // a word with no Shift-JIS form stays as given
        if (shiftJisName(wide[i], narrow)) words[static_cast<std::size_t>(i)] = narrow;
    LocalFree(wide);
    return words;
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return "";
    return std::string(name, size);
}

void localTime(std::time_t when, std::tm& local) { localtime_s(&local, &when); }

void prepareStandardOutput() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

void keepFreedMemory() {}

// A console shows wide text; through the narrow calls it would read the bytes in its own code
// page, which is 932 only on a Japanese system.
bool writeOperatorText(std::FILE* stream, std::string_view text) {
    const HANDLE handle = handleOf(_fileno(stream));
    DWORD mode;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    std::wstring wide;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = IsDBCSLeadByteEx(kShiftJis, static_cast<BYTE>(text[i])) && i + 1 < text.size() ? 2 : 1;
        wchar_t character[2];
        const int got = MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS, text.data() + i, static_cast<int>(length),
                                            character, 2);
        if (got > 0) {
            wide.append(character, static_cast<std::size_t>(got));
            i += length;
            continue;
        }
        wchar_t escaped[5];
        swprintf(escaped, 5, L"\\x%02X", static_cast<unsigned char>(text[i]));
        wide += escaped;
        ++i;
    }
    std::fflush(stream);
    DWORD written;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
}

int findFiles(const char* directory, const char* pattern, std::vector<std::string>& names) {
    const std::string base = directoryPrefix(directory);
    std::wstring wideBase;
    if (!widePath(base.c_str(), wideBase)) return ENOENT;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wideBase + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return ENOENT;
    std::string name;
    do {
        const DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        if ((found.dwFileAttributes & skipped) == 0 && found.cFileName[0] != L'.' &&
            shiftJisName(found.cFileName, name) && dosNameMatches(name.c_str(), pattern))
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return ENOENT;
}

bool fileExists(const char* path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool isDirectory(const char* path) {
    DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// A reparse point is told as a symbolic link only where markLinks asks: a file that the system
// keeps as one (a cloud placeholder) is still a file to every other caller.
bool describe(HANDLE handle, FileInfo& info, bool markLinks = false) {
    DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        info = {};
        info.kind = type == FILE_TYPE_CHAR ? FileKind::CharacterDevice : FileKind::Other;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION data;
    if (!GetFileInformationByHandle(handle, &data)) {
        errno = errnoOf(GetLastError());
        return false;
    }
    info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory : FileKind::Regular;
    info.size = static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    info.modified = static_cast<long long>(
        (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
    info.device = data.dwVolumeSerialNumber;
    info.inode = (static_cast<unsigned long long>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
    info.owner = info.group = 0;
    info.mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0400 : 0600;
    info.links = data.nNumberOfLinks;
    if (markLinks && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) info.kind = FileKind::SymbolicLink;
    return true;
}

// The file or folder at path as a handle that reads nothing; a reparse point at its end is
// followed only when follow says so.
HANDLE openForAsking(const char* path, bool follow) {
    std::wstring wide;
    if (!widePath(path, wide)) return INVALID_HANDLE_VALUE;
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) errno = errnoOf(GetLastError());
    return handle;
}

bool askPath(const char* path, bool follow, FileInfo& info) {
    HANDLE handle = openForAsking(path, follow);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool ok = describe(handle, info, !follow);
    CloseHandle(handle);
    return ok;
}

int dropDescriptor(int fd, int error) {
    calls().close(fd);
    errno = error;
    return -1;
}

void (*stopHandler)() = nullptr;
HANDLE mainThread = nullptr;

// Runs on a thread of its own while the program goes on: the program's thread is stopped first
// (the context fetch waits until it really is, a write under way included), so that the handler
// never races a write of the run. Then the handler ends the process.
BOOL WINAPI onConsoleEvent(DWORD) {
    if (mainThread != nullptr && SuspendThread(mainThread) != static_cast<DWORD>(-1)) {
        CONTEXT context = {};
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(mainThread, &context);
    }
    if (stopHandler != nullptr) stopHandler();
    ExitProcess(1);
}

}  // namespace

bool fileInfo(int fd, FileInfo& info) { return describe(handleOf(fd), info); }

long long secondsSinceModified(const FileInfo& info) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const long long ticks =
        static_cast<long long>((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return (ticks - info.modified) / 10000000LL;  // 100 ns ticks, as the file's time is kept
}

bool pathInfo(const char* path, FileInfo& info) { return askPath(path, true, info); }

bool linkInfo(const char* path, FileInfo& info) { return askPath(path, false, info); }

unsigned runningUser() { return 0; }

int createOwnFile(const char* path, const FileInfo&, std::string& reason) {
    int fd = calls().open(path, O_WRONLY | O_CREAT | O_EXCL | kNoFollow | kNoSharedWrite, 0);
    if (fd < 0) reason = errno == EEXIST ? "is there already" : std::strerror(errno);
    return fd;
}

int openOwnFile(const char* path, const FileInfo&, long long maxSize, std::string& reason) {
    FileInfo folder;
    folderInfo(path, folder);  // never fails here
    int fd = calls().open(path, O_RDONLY | kNoFollow, 0);
    if (fd < 0) {
        // A folder cannot be opened as a file: it is refused as on POSIX.
        int error = errno;
        FileInfo there;
        if ((error == EACCES || error == EISDIR) && askPath(path, false, there) && there.kind != FileKind::Regular) {
            reason = whyNotOwn(there, folder, maxSize);
            error = EPERM;
        } else {
            reason = std::strerror(error);
        }
        errno = error;
        return -1;
    }
    FileInfo info;
    if (!describe(handleOf(fd), info, true)) {
        int error = errno;
        reason = std::strerror(error);
        return dropDescriptor(fd, error);
    }
    reason = whyNotOwn(info, folder, maxSize);
    if (!reason.empty()) return dropDescriptor(fd, EPERM);
    return fd;
}

int openForAppend(const char* path, AppendOpen how) {
    int flags = O_WRONLY | O_APPEND | (how == AppendOpen::ThroughLink ? 0 : kNoFollow) |
                (how == AppendOpen::CreateNew ? O_CREAT | O_EXCL : 0);
    return calls().open(path, flags, 0);
}

bool mayRemove(const char*, const FileInfo&, std::string&) { return true; }

bool folderInfo(const char*, FileInfo& info) {
    info = {};
    info.kind = FileKind::Directory;
    info.mode = 0700;
    return true;
}

// The file is opened by name as it stands (a reparse point itself, not its target) for deletion
// and without write sharing: no writer has it open then, and none can open it until it is gone.
// What is compared through the handle is what is deleted through it.
Removal removeJudged(const char* path, const FileInfo& name, const FileInfo& judged, std::string& detail, int) {
    if (refusedForRemoval(name, judged, detail)) return Removal::Failed;
    std::wstring wide;
    if (!widePath(path, wide)) {
        detail = std::strerror(errno);
        return Removal::Failed;
    }
    HANDLE handle = CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = errnoOf(error);
        if (errno == ENOENT) return Removal::Absent;
        detail = error == ERROR_SHARING_VIOLATION ? "another process has it open: it may still be written"
                                                  : std::strerror(errno);
        return error == ERROR_SHARING_VIOLATION ? Removal::Changed : Removal::Failed;
    }
    FileInfo held, target;
    bool same = describe(handle, held, true) && held.sameFileAs(name);
    if (same && held.kind == FileKind::SymbolicLink)
        same = pathInfo(path, target) && target.kind == FileKind::Regular && target.sameFileAs(judged) &&
               target.size == judged.size && target.modified == judged.modified;
    else if (same)
        same = held.kind == FileKind::Regular && held.size == judged.size && held.modified == judged.modified;
    if (!same) {
        CloseHandle(handle);
        detail = held.sameFileAs(name) ? "it changed after it was judged: it may hold mail not taken yet"
                                       : "another file stands at its name now than the one judged";
        return Removal::Changed;
    }
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    const bool marked = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    const int error = marked ? 0 : errnoOf(GetLastError());
    CloseHandle(handle);
    if (marked) return Removal::Removed;
    errno = error;
    detail = std::strerror(error);
    return Removal::Failed;
}

// Nothing is ever moved aside here.
int findHidden(const std::string&, std::vector<HiddenFile>&) { return 0; }

namespace {

// The final path of what handle is open on, without the "\\?\" that marks such a path.
bool finalPath(HANDLE handle, std::string& path) {
    wchar_t full[MAX_PATH * 2];
    DWORD length = GetFinalPathNameByHandleW(handle, full, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= MAX_PATH * 2) return false;
    std::wstring wide(full, length);
    if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) wide = L"\\\\" + wide.substr(8);
    else if (wide.rfind(L"\\\\?\\", 0) == 0) wide = wide.substr(4);
    return shiftJisName(wide.c_str(), path);
}

}  // namespace

std::string realPath(const char* path) {
    std::string absolute = absolutePath(path), real;
    HANDLE handle = openForAsking(absolute.c_str(), true);
    if (handle != INVALID_HANDLE_VALUE) {
        bool ok = finalPath(handle, real);
        CloseHandle(handle);
        return ok ? real : absolute;
    }
    // A file not made yet: its folder resolved, its name as it is. The search for the last
    // separator goes in UTF-16, since a Shift-JIS trail byte can be a backslash.
    std::wstring wide;
    if (errno != ENOENT || !widePath(absolute.c_str(), wide)) return absolute;
    std::size_t cut = wide.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut + 1 == wide.size()) return absolute;
    std::string directory, name;
    if (!shiftJisName(wide.substr(0, cut + 1).c_str(), directory) || !shiftJisName(wide.substr(cut + 1).c_str(), name))
        return absolute;
    handle = openForAsking(directory.c_str(), true);
    if (handle == INVALID_HANDLE_VALUE) return absolute;
    bool ok = finalPath(handle, real);
    CloseHandle(handle);
    if (!ok) return absolute;
    if (!endsInSeparator(real.c_str())) real += kPathSeparator;
    return real + name;
}

std::string absolutePath(const char* path) {
    std::wstring wide;
    if (!widePath(path, wide)) return path;
    wchar_t full[MAX_PATH * 2];
    DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH * 2, full, nullptr);
    std::string narrow;
    if (length == 0 || length >= MAX_PATH * 2 || !shiftJisName(full, narrow)) return path;
    return narrow;
}

bool isAbsolutePath(const char* path) {
    const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
    return path[0] == '\\' || path[0] == '/' || (drive && (path[2] == '\\' || path[2] == '/'));
}

std::string currentFolder() {
    wchar_t here[MAX_PATH * 2];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH * 2, here);
    std::string narrow;
    if (length == 0 || length >= MAX_PATH * 2 || !shiftJisName(here, narrow)) return "";
    return narrow;
}

// Worked out in UTF-16: a Shift-JIS trail byte can be a backslash.
std::string folderOf(const char* path) {
    std::wstring wide;
    const std::string absolute = absolutePath(path);
    if (!widePath(absolute.c_str(), wide)) return currentFolder();
    const std::size_t cut = wide.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return currentFolder();
    // A drive's root keeps its separator: "C:\".
    wide.resize(cut == 2 && wide[1] == L':' ? cut + 1 : cut);
    std::string narrow;
    return shiftJisName(wide.c_str(), narrow) ? narrow : absolute;
}

// Worked out in UTF-16: a Shift-JIS trail byte can be a backslash.
bool canCreate(const char* path) {
    std::wstring wide;
    wchar_t full[MAX_PATH * 2];
    if (!widePath(path, wide)) return false;
    DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH * 2, full, nullptr);
    if (length == 0 || length >= MAX_PATH * 2) return false;
    std::wstring directory(full, length);
    std::size_t cut = directory.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return false;
    directory.resize(cut + 1);
    DWORD attributes = GetFileAttributesW(directory.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

void onStopSignal(void (*handler)()) {
    stopHandler = handler;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread,
                    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void writeNow(const char* text) {
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void endNow(int status) { ExitProcess(static_cast<UINT>(status)); }

}  // namespace tr::sys
