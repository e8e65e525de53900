// The operating system as the programs see it: files by descriptor (open, read, write, seek,
// sync, lock, truncate, close) behind one table of calls, so that tests can make any of them
// fail, and the few path and process services the rest needs. Each call reports failure as the
// POSIX call does: -1 with errno set. There is one implementation for POSIX and one for Windows.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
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
    // Puts the file at from under the name to only while nothing stands there: -1 with EEXIST
    // when something does. Nothing that stands at to is ever replaced.
    int (*renameNoReplace)(const char* from, const char* to);
};

// The table in use; tests replace entries and put the original back.
Calls& calls();
const Calls& realCalls();

// Deletes a file by path; false when it could not be deleted.
bool removeFile(const char* path);

// Writes all size bytes through calls().write, as often as the system takes only part; false
// when a write fails, with errno set (ENOSPC for a write that takes nothing).
bool writeAll(int fd, const void* data, std::size_t size);

// Flushes the directory that holds path to stable storage (nothing to do on Windows, whose file
// systems keep their own names). Only "this directory cannot be synced here" is no failure: a
// file system without directory sync (EINVAL, EROFS, ENOTSUP), or a directory the user may
// write but not read (EACCES on opening it). Anything else is false with errno set.
bool syncDirectoryOf(const char* path);

// Asks the system to start writing size bytes of the file from offset on to storage now,
// without waiting for them, so that a sync of the file later finds most of them written while
// the writer went on. A hint only: nothing happens where the system has no such call (only
// Linux has one), errno is kept, and a failure leaves it all to the sync, as without the hint.
void startWriteBack(int fd, long long offset, long long size);

// What a file is, as far as a run cares: its kind, size, last change, identity and who may
// change it. Windows has no owners in these terms: there owner and group are 0, as is the user
// who runs the program, and mode is 0600, or 0400 for a read-only file.
enum class FileKind { Regular, CharacterDevice, Directory, SymbolicLink, Other };
struct FileInfo {
    FileKind kind = FileKind::Other;
    long long size = 0;
    long long modified = 0;  // nanoseconds, or the system's finest unit
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned owner = 0;
    unsigned group = 0;
    unsigned mode = 0;  // the permission bits (07777)
    unsigned links = 1;
    bool sameFileAs(const FileInfo& other) const { return device == other.device && inode == other.inode; }
    bool groupWritable() const { return (mode & 020) != 0; }
    bool othersWritable() const { return (mode & 002) != 0; }
    bool sticky() const { return (mode & 01000) != 0; }
};
// False with errno set when the file cannot be asked. pathInfo follows symbolic links;
// linkInfo tells of a final link itself (kind SymbolicLink).
bool fileInfo(int fd, FileInfo& info);
// How long ago, in whole seconds by the system's clock, info's file was last written (negative
// when its time is ahead of the clock).
long long secondsSinceModified(const FileInfo& info);
bool pathInfo(const char* path, FileInfo& info);
bool linkInfo(const char* path, FileInfo& info);

// The user the program runs as (its effective user id).
unsigned runningUser();
// What the folder that holds path is (on Windows: a folder of the user's that nobody else may
// write); false with errno set when it cannot be asked.
bool folderInfo(const char* path, FileInfo& info);

// Files beside the command file that this run did not make (the command file, its journal, its
// record) are believed by where they stand: a file of the user's own, or any file in a folder
// that others may not write (its owner and group are the accounts the operator shares the game
// with, as in a mode 2770 game folder). In a folder others may write, sticky or not, setgid or
// not, anyone could have planted it, and only the user's own files count.
//
// Why the file described by file, in the folder described by folder, is not believed: the words
// name its owner and say that others may plant files there; "" when it is believed.
std::string whyNotBelieved(const FileInfo& file, const FileInfo& folder);
// The same for the file at path, whose folder is asked (a reason too when it cannot be).
std::string whyNotBelieved(const char* path, const FileInfo& file);

// Files of the run's own beside the command file (its journal, its record): made here, and
// believed only when they are still ours. Both go through the call table.
//
// Creates path for writing, exclusively and without following a link (on Windows: no reparse
// point, and no other opener may write while it is open), and gives it commandFile's group and
// mode 0600, or 0660 when commandFile is group-writable, whatever the umask. The descriptor, or
// -1 with errno set and reason in words.
int createOwnFile(const char* path, const FileInfo& commandFile, std::string& reason);
// Opens path for reading without following a link and without waiting (a FIFO), and keeps it
// only when it is ours: a regular file with one link, at most maxSize bytes, not writable by
// others, and believed where it stands (whyNotBelieved; the command file is no part of that
// rule). The descriptor; -1 with errno ENOENT when there is none; -1 with errno EPERM and
// reason set ("not a regular file", "owned by uid 1001 in a folder others may write, ...",
// "has 2 links", "larger than 4096 bytes") when something is there that is not ours; -1 with
// another errno and reason when it cannot be opened or asked.
int openOwnFile(const char* path, const FileInfo& commandFile, long long maxSize, std::string& reason);
// Why a file described by info, in the folder described by folder, is not ours by openOwnFile's
// rule; "" when it is.
std::string whyNotOwn(const FileInfo& info, const FileInfo& folder, long long maxSize);

// Deletes path only when it is still the file expected describes (device and inode, the name
// itself and not a link's target), checked just before: true when deleted; false with errno
// ENOENT when nothing is there, EPERM and reason set when another file stands there now, or
// another errno and reason when the deletion failed. For the run's own files; a file another
// writer may hold goes through removeJudged.
bool removeSameFile(const char* path, const FileInfo& expected, std::string& reason);

// Deleting a file that was read and judged (a DELETE file): only the very file judged goes,
// unchanged since, and no other file that comes under its name meanwhile. name is what stood at
// path itself when it was judged (a symbolic link, or the file), judged the file as the verdict
// saw it (a link's target): same device and inode, same size and last change. Only a regular
// file (or a link to one) is ever touched: a directory fails with EISDIR, anything else (a
// FIFO, a device, a socket) with EPERM, and neither is opened or moved.
// On POSIX the name is first moved to a private name of its own in the same folder (".NAME"
// ".trdel." and six letters or digits, made fresh), the file moved is compared with the verdict
// and deleted there; one that does not match goes back under its name without replacing what
// came there meanwhile, or, when the name was taken, under a visible name of its own beside it.
// A run that dies in between leaves it under the private name, where findHidden finds it for the
// next run to put back (putBack).
// leasedFd, when not -1, is the run's descriptor of the judged file under a write lease
// (holdWriteLease): a writer that looked the name up before the move waits on that lease to open
// the file moved, so the file goes back, for the writer to write into at its name, once the
// lease is broken.
// On Windows the file is opened by name without write sharing, compared through that handle and
// deleted through it.
enum class Removal {
    Removed,    // the file judged is gone
    Absent,     // nothing stood at path
    Changed,    // not the file judged, or changed since: it stays at path; detail says what
    Displaced,  // as Changed, but path was taken meanwhile: it stays at detail
    Failed,     // errno and detail say why; the file stays at path, or where detail says
};
Removal removeJudged(const char* path, const FileInfo& name, const FileInfo& judged, std::string& detail,
                     int leasedFd = -1);
// removeJudged's first test, the same on every system: a directory, or anything that is not a
// regular file or a link to one, is never moved or deleted. True, with errno and detail set,
// when it is refused.
bool refusedForRemoval(const FileInfo& name, const FileInfo& judged, std::string& detail);

// The files removeJudged left under a private name in a folder ("" is the current one; else a
// path that ends in the separator): each private path with the path it stands for. The errno
// with which the search ended, 0 when it went through (nothing is ever hidden on Windows).
struct HiddenFile {
    std::string hidden, original;
};
int findHidden(const std::string& folder, std::vector<HiddenFile>& found);
// A private name for the file name in folder (as findHidden takes it), fresh at each call.
std::string hiddenNameFor(std::string_view folder, std::string_view name);
// Whether name (a name in a folder, no separator) is one of removeJudged's private names; the
// name it stands for goes to original.
bool isHiddenName(std::string_view name, std::string& original);
// Moves the file at hidden back to path without replacing anything there; when path is taken, to
// a visible name of its own beside it (path + ".kept", ".kept.2", ...), given in where. Gone:
// nothing was at hidden (another run put it back). Failed: errno says why, the file stays at hidden.
enum class PutBack { AtName, Aside, Gone, Failed };
PutBack putBack(const char* hidden, const char* path, std::string& where);

// Opens the command file for appending without ever waiting on a FIFO (ENXIO): CreateNew makes
// it exclusively (EEXIST when something is there, a dangling link included); Existing opens the
// file itself and never a final link (ELOOP); ThroughLink opens what a final link, which the
// caller has judged, points at. Only CreateNew creates anything.
enum class AppendOpen { CreateNew, Existing, ThroughLink };
int openForAppend(const char* path, AppendOpen how);

// Whether this user may remove (or rename over) the file at path that info describes: its
// folder may be written, and in a sticky folder the file or the folder is the user's. False
// with reason in words when not. Windows answers true: there the removal itself tells.
bool mayRemove(const char* path, const FileInfo& info, std::string& reason);

// path with every symbolic link, "." and ".." resolved, as an absolute path: the one name of the
// file wherever it is reached from. A missing last part is kept as it is, after its resolved
// directory. path itself (made absolute where it can be) when it cannot be resolved.
std::string realPath(const char* path);

// path as an absolute path, from the current directory where it is relative; path itself when
// the current directory cannot be learned.
std::string absolutePath(const char* path);
// Whether path names its file whatever the current directory is (on Windows also a path from the
// current drive's root, "\games"); a relative one is looked up from the current directory.
bool isAbsolutePath(const char* path);
// The current directory as an absolute path; "" when it cannot be learned.
std::string currentFolder();
// The folder that holds the file at path, as an absolute path.
std::string folderOf(const char* path);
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
// Whether the lease is still whole: false once another process has tried to open the file.
bool leaseUnbroken(int fd);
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
// The name of the machine the program runs on, as the system gives it; "" when it gives none.
// It tells one machine's clock from another's.
std::string hostName();
void localTime(std::time_t when, std::tm& local);

// Standard output carries the messages' bytes unchanged (no newline translation), and a write to
// a pipe whose reader has gone fails with EPIPE like any failed write, where POSIX would end the
// process with SIGPIPE unannounced (so SIGPIPE is ignored from here on).
void prepareStandardOutput();
// Writes a line for the operator, Shift-JIS bytes, to stream (standard error) in the encoding
// its reader sees: on POSIX converted to UTF-8 when the locale's character type (LC_ALL,
// LC_CTYPE, LANG) is UTF-8, on Windows as wide text to a console; otherwise, and always when
// the stream is redirected on Windows, the bytes as they are. A byte that cannot be converted
// is shown as \xNN. False when the write failed.
bool writeOperatorText(std::FILE* stream, std::string_view text);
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
