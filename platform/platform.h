// The operating system as the programs see it: files by descriptor (open, read, write, seek,
// sync, lock, truncate, close) behind one table of calls, so that tests can make any of them
// fail, and the few path and process services the rest needs. Each call reports failure as the
// POSIX call does: -1 with errno set. There is one implementation for POSIX and one for Windows.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tr::sys {

struct Calls {
    // Files open in binary; on Windows an open file can still be deleted.
    int (*open)(const char* path, int flags, int permissions);
    long long (*read)(int fd, void* buffer, std::size_t size);
    long long (*write)(int fd, const void* data, std::size_t size);
    long long (*seek)(int fd, long long offset, int whence);
    int (*sync)(int fd);
    // An exclusive advisory lock without waiting: -1 with EWOULDBLOCK while another holds it.
    int (*tryLock)(int fd);
    int (*truncate)(int fd, long long length);
    int (*close)(int fd);
    // Deletes a file by path.
    int (*remove)(const char* path);
    // Puts the file at from in the place of to, replacing it, in one step.
    int (*rename)(const char* from, const char* to);
};

// The table in use; tests replace entries and put the original back.
Calls& calls();
const Calls& realCalls();

// Deletes a file by path; false when it could not be deleted.
bool removeFile(const char* path);

// Flushes the directory that holds path to stable storage (nothing to do on Windows). A
// directory that refuses to be opened or synced (no read permission, a file system without
// directory sync) is no failure; false only when the sync itself reports a lost write.
bool syncDirectoryOf(const char* path);

// What a file is, as far as a run cares: its kind, size, last change and identity.
enum class FileKind { Regular, CharacterDevice, Directory, Other };
struct FileInfo {
    FileKind kind = FileKind::Other;
    long long size = 0;
    long long modified = 0;  // nanoseconds, or the system's finest unit
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool sameFileAs(const FileInfo& other) const { return device == other.device && inode == other.inode; }
};
// False with errno set when the file cannot be asked.
bool fileInfo(int fd, FileInfo& info);
bool pathInfo(const char* path, FileInfo& info);

// path as an absolute path, from the current directory where it is relative; path itself when
// the current directory cannot be learned.
std::string absolutePath(const char* path);
// Whether a file could be created at path: its directory exists and may be written.
bool canCreate(const char* path);

// Calls handler on SIGINT, SIGTERM and SIGHUP (on Windows: the console's control events), and
// makes a file-size limit a failing write (EFBIG) rather than a killing signal. The handler may
// use only the call table, writeNow and endNow.
void onStopSignal(void (*handler)());
// Writes text to standard output with one system call; safe in a signal handler.
void writeNow(const char* text);
// Ends the process at once with status, flushing nothing.
[[noreturn]] void endNow(int status);

// Whether another process has the file open as fd open too, asked with a write lease (Linux).
// Alone: the lease is held until releaseLease, so nobody opens the file unseen meanwhile (an
// opener waits for the release). CannotTell: the system has no leases, or will not give one
// (a file the user does not own, leases turned off).
enum class OpenElsewhere { Alone, Open, CannotTell };
OpenElsewhere holdWriteLease(int fd);
void releaseLease(int fd);

// Puts from in the place of to, replacing it.
bool replaceFile(const char* from, const char* to);

// Gives the file open as fd the permission bits of the file at path, where the system has them.
void copyPermissions(const char* path, int fd);

// The length of the regular file open as fd, or -1 for anything else (a device, a pipe).
long long regularFileLength(int fd);

// The program's arguments as Shift-JIS bytes. POSIX hands them over as they are; Windows hands
// the narrow ones over in the machine's ANSI code page, so there they come from the wide
// command line.
std::vector<std::string> programArguments(int argumentCount, char** arguments);

long processId();
void localTime(std::time_t when, std::tm& local);

// Standard output carries the messages' bytes unchanged (no newline translation).
void prepareStandardOutput();
// Keeps the memory the process frees for its later allocations rather than giving it back to
// the system at once, where the C library allows it: a run is short, and every fresh page the
// system hands out costs a fault, which a long cancel list pays some thousand times.
void keepFreedMemory();

// The directory separator, and whether a path already ends in one.
extern const char kPathSeparator;
bool endsInSeparator(const char* path);

// directory as the start of a path to a file in it: "" (the current directory) stays "", any
// other directory gets the separator unless it ends in one or in a byte of alsoEnding.
std::string directoryPrefix(const char* directory, const char* alsoEnding = "");

// The names of the ordinary files in directory ("" is the current one) that match a DOS-style
// pattern: a name and an extension, each with "*" (the rest of that part) and "?" (one
// character, or none at the end), letter case ignored; hidden files and directories are left
// out. The result is the errno with which the search ended: ENOENT when the files ran out.
int findFiles(const char* directory, const char* pattern, std::vector<std::string>& names);

bool fileExists(const char* path);
bool isDirectory(const char* path);

// Whether a file name fits a DOS-style pattern, as findFiles matches it.
bool dosNameMatches(const char* name, const char* pattern);

}  // namespace tr::sys
