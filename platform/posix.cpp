#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

namespace tr::sys {

namespace {

// The wrappers fit the system's own types and the variadic open to the table's signatures.
// O_CLOEXEC keeps the descriptor out of a program started with exec; the permissions matter only
// when the flags create a file.
int openFile(const char* path, int flags, int permissions) { return ::open(path, flags | O_CLOEXEC, permissions); }
long long readFile(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
long long writeFile(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
long long seekFile(int fd, long long offset, int whence) { return ::lseek(fd, static_cast<off_t>(offset), whence); }
// The lock belongs to this open of the file, so a second open in the same process conflicts with
// it too. LOCK_NB makes that an error at once instead of a wait.
int tryLockFile(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }
int truncateFile(int fd, long long length) { return ::ftruncate(fd, static_cast<off_t>(length)); }

// renameat2's RENAME_NOREPLACE where the file system has it; else a second name made
// exclusively (link) and the first removed; else, where there are no hard links either, a look
// just before a plain rename, whose window only a name nobody else uses can afford.
int renameNoReplaceFile(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    if (::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0) {
        if (::unlink(from) == 0) return 0;
        const int error = errno;
        ::unlink(to);  // the file keeps its first name
        errno = error;
        return -1;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return -1;
    struct stat there;
    if (::lstat(to, &there) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return ::rename(from, to);
}

const Calls kReal = {openFile,     readFile, writeFile, seekFile,    ::fsync,
                     tryLockFile,  truncateFile, ::close, ::unlink, std::rename,
                     renameNoReplaceFile};

}  // namespace

const char kPathSeparator = '/';

const Calls& realCalls() { return kReal; }

bool syncDirectoryOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    // The folder is the text before the last slash: "a" gives ".", "/a" gives "/" and "d/a" gives
    // "d".
    std::string directory = slash == nullptr ? std::string(".")
                            : slash == path  ? std::string("/")
                                             : std::string(path, slash);
    int fd = calls().open(directory.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return errno == EACCES;  // a folder one may write but not read cannot be synced
    bool ok = calls().sync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP || errno == EOPNOTSUPP;
    // Kept across the close, which may set errno itself; the caller reads it when the result is
    // false.
    int error = errno;
    calls().close(fd);  // nothing was written through it
    errno = error;
    return ok;
}

void startWriteBack(int fd, long long offset, long long size) {
#ifdef SYNC_FILE_RANGE_WRITE
    const int error = errno;
    if (::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE) != 0)
        errno = error;  // the sync that follows writes what this did not start
#else
    (void)fd, (void)offset, (void)size;
#endif
}

namespace {

// stat describes a link's target, so SymbolicLink comes out only for a status that lstat filled,
// as in linkInfo.
FileKind kindOf(mode_t mode) {
    return S_ISREG(mode) ? FileKind::Regular : S_ISCHR(mode) ? FileKind::CharacterDevice
         : S_ISDIR(mode) ? FileKind::Directory : S_ISLNK(mode) ? FileKind::SymbolicLink : FileKind::Other;
}

// Closes fd after a failure, keeping the failure's errno.
int dropDescriptor(int fd, int error) {
    calls().close(fd);
    errno = error;
    return -1;
}

// The same for a failure of the system's: reason is its words.
int failWith(int fd, std::string& reason) {
    // Read before anything else, since making the text may change errno.
    int error = errno;
    reason = std::strerror(error);
    return dropDescriptor(fd, error);
}

void describe(const struct stat& status, FileInfo& info) {
    info.kind = kindOf(status.st_mode);
    info.size = static_cast<long long>(status.st_size);
    // One number in nanoseconds, so changes within a second still differ: 2 s and 5 ns give
    // 2000000005.
    info.modified = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    info.device = static_cast<unsigned long long>(status.st_dev);
    info.inode = static_cast<unsigned long long>(status.st_ino);
    info.owner = static_cast<unsigned>(status.st_uid);
    info.group = static_cast<unsigned>(status.st_gid);
    // The mask drops the file type bits, so 0100644 becomes 0644.
    info.mode = static_cast<unsigned>(status.st_mode & 07777);
    info.links = static_cast<unsigned>(status.st_nlink);
}

void (*stopHandler)() = nullptr;

// Leaves with _exit because exit would flush streams and run destructors, which is not allowed in
// a signal handler. A handler that returns ends the run with status 1; one that calls endNow
// chooses its own status.
extern "C" void onSignal(int) {
    if (stopHandler != nullptr) stopHandler();
    _exit(1);
}

}  // namespace

long long secondsSinceModified(const FileInfo& info) {
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) - info.modified / 1000000000LL;
}

// A failed query leaves info as it was, here and in the next two functions, since describe runs
// only after success.
bool fileInfo(int fd, FileInfo& info) {
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    describe(status, info);
    return true;
}

bool pathInfo(const char* path, FileInfo& info) {
    struct stat status;
    if (::stat(path, &status) != 0) return false;
    describe(status, info);
    return true;
}

bool linkInfo(const char* path, FileInfo& info) {
    struct stat status;
    if (::lstat(path, &status) != 0) return false;
    describe(status, info);
    return true;
}

unsigned runningUser() { return static_cast<unsigned>(geteuid()); }

int createOwnFile(const char* path, const FileInfo& commandFile, std::string& reason) {
    // O_EXCL makes the open fail when the name is taken, so the changes of group and mode below
    // can touch only a file made here.
    int fd = calls().open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        reason = errno == EEXIST ? "is there already" : std::strerror(errno);
        return -1;
    }
    // The command file's group, so that a fellow operator's run may repair; where the user is
    // no member of it the file stays the user's alone.
    mode_t mode = 0600;
    // Group rights are given only once the file's group is the command file's; otherwise 0660
    // would open it to whatever group a new file gets. The uid of -1 leaves the owner alone, and a
    // refused fchown is no error: the mode stays 0600.
    if (commandFile.groupWritable()) {
        struct stat status;
        if (fstat(fd, &status) != 0) return failWith(fd, reason);
        if (status.st_gid == static_cast<gid_t>(commandFile.group) ||
            fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(commandFile.group)) == 0)
            mode = 0660;
    }
    // The umask cuts the mode passed to open but not this one, so the result is exactly 0600 or
    // 0660.
    if (fchmod(fd, mode) != 0) return failWith(fd, reason);
    return fd;
}

int openOwnFile(const char* path, const FileInfo&, long long maxSize, std::string& reason) {
    int fd = calls().open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) {
        if (errno == ELOOP || errno == EMLINK) {  // O_NOFOLLOW met a link
            reason = "is a symbolic link";
            errno = EPERM;
        } else {
            reason = std::strerror(errno);
        }
        return -1;
    }
    FileInfo info, folder;
    if (!fileInfo(fd, info) || !folderInfo(path, folder)) return failWith(fd, reason);
    reason = whyNotOwn(info, folder, maxSize);
    if (!reason.empty()) return dropDescriptor(fd, EPERM);
    return fd;
}

int openForAppend(const char* path, AppendOpen how) {
    // ThroughLink alone goes without O_NOFOLLOW, and CreateNew alone adds O_CREAT and O_EXCL. The
    // 0666 below, cut by the umask, therefore matters only for CreateNew.
    int flags = O_WRONLY | O_APPEND | O_NONBLOCK | (how == AppendOpen::ThroughLink ? 0 : O_NOFOLLOW) |
                (how == AppendOpen::CreateNew ? O_CREAT | O_EXCL : 0);
    int fd = calls().open(path, flags, 0666);
    if (fd < 0) return -1;
    // Not waiting was for the open alone: a terminal as the command file is written as usual.
    int status = fcntl(fd, F_GETFL);
    // Only the one bit is cleared from the flags just read; setting a fresh value would lose
    // O_APPEND.
    if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) return dropDescriptor(fd, errno);
    return fd;
}

namespace {

// Cuts the text only and asks the file system nothing, so links and ".." stay in the result.
std::string directoryOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? std::string(".") : slash == path ? std::string("/") : std::string(path, slash);
}

}  // namespace

// Follows links, so a folder reached through one is judged by its target.
bool folderInfo(const char* path, FileInfo& info) { return pathInfo(directoryOf(path).c_str(), info); }

bool mayRemove(const char* path, const FileInfo& info, std::string& reason) {
    const std::string directory = directoryOf(path);
    struct stat folder;
    // Removing a name takes write and search permission on the folder, not on the file. AT_EACCESS
    // asks for the effective user, the one the removal is done as; without it the real user would
    // be asked about.
    if (::stat(directory.c_str(), &folder) != 0 || faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        reason = std::string("its folder may not be written (") + std::strerror(errno) + ")";
        return false;
    }
    const uid_t user = geteuid();
    // In a folder of root's with mode 01777, user 1000 may not remove a file of user 1001, but may
    // remove one of their own. Without the sticky bit, write access to the folder is enough, and
    // root is exempt.
    if ((folder.st_mode & S_ISVTX) != 0 && user != 0 && static_cast<uid_t>(info.owner) != user && folder.st_uid != user) {
        reason = "owned by uid " + std::to_string(info.owner) + " in a sticky folder, where only its owner may remove it";
        return false;
    }
    return true;
}

namespace {

// Whether what stands at a path now is still the file judged: the same file, as large and last
// changed as then.
bool unchanged(const FileInfo& now, const FileInfo& judged) {
    return now.kind == FileKind::Regular && now.sameFileAs(judged) && now.size == judged.size &&
           now.modified == judged.modified;
}

// Moves path to a fresh private name beside it; false with errno set (ENOENT: nothing there).
bool moveAside(const char* path, std::string& hidden) {
    const char* slash = std::strrchr(path, '/');
    const std::string_view folder(path, slash == nullptr ? 0 : static_cast<std::size_t>(slash + 1 - path));
    const std::string_view name = slash == nullptr ? std::string_view(path) : std::string_view(slash + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        hidden = hiddenNameFor(folder, name);
        if (calls().renameNoReplace(path, hidden.c_str()) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// A file moved aside that is not to be deleted goes back, or beside its name when that is taken.
Removal moveBack(const std::string& hidden, const char* path, const char* why, std::string& detail) {
    std::string where;
    switch (putBack(hidden.c_str(), path, where)) {
    case PutBack::AtName:
        detail = why;
        return Removal::Changed;
    case PutBack::Gone:
        detail = "another run put it back meanwhile";
        return Removal::Changed;
    case PutBack::Aside:
        detail = where;
        return Removal::Displaced;
    case PutBack::Failed: break;
    }
    detail = std::string(why) + "; it could not be put back (" + std::strerror(errno) + "), and stays as " + hidden +
             " until the next run puts it back";
    return Removal::Failed;
}

}  // namespace

Removal removeJudged(const char* path, const FileInfo& name, const FileInfo& judged, std::string& detail,
                     int leasedFd) {
    if (refusedForRemoval(name, judged, detail)) return Removal::Failed;
    // The move takes whatever stands at the name at that instant, in one step; what is then
    // compared and deleted is what was moved, under a name no other run uses.
    std::string hidden;
    if (!moveAside(path, hidden)) {
        if (errno == ENOENT) return Removal::Absent;
        detail = std::strerror(errno);
        return Removal::Failed;
    }
    FileInfo moved, target;
    if (!linkInfo(hidden.c_str(), moved)) {
        if (errno == ENOENT) {
            detail = "another run put it back meanwhile";
            return Removal::Changed;
        }
        return moveBack(hidden, path, "it could not be looked at again", detail);
    }
    const bool isLink = moved.kind == FileKind::SymbolicLink;
    const bool same = moved.sameFileAs(name) && (isLink ? name.kind == FileKind::SymbolicLink &&
                                                              pathInfo(hidden.c_str(), target) && unchanged(target, judged)
                                                        : unchanged(moved, judged));
    if (!same)
        return moveBack(hidden, path,
                        moved.sameFileAs(name) ? "it changed after it was judged: it may hold mail not taken yet"
                                               : "another file stands at its name now than the one judged",
                        detail);
    // An opener that found the file by its name before the move now waits on the lease for it; a
    // deletion now would leave it writing into a file no name leads to.
    if (leasedFd >= 0 && !leaseUnbroken(leasedFd))
        return moveBack(hidden, path, "another process opened it meanwhile: it may still be written", detail);
    if (calls().remove(hidden.c_str()) == 0) return Removal::Removed;
    if (errno == ENOENT) {
        detail = "another run put it back meanwhile";
        return Removal::Changed;
    }
    // The deletion failed: the file goes back, and the failure is what is said.
    const int error = errno;
    const std::string failure = std::strerror(error);
    const Removal back = moveBack(hidden, path, failure.c_str(), detail);
    if (back == Removal::Displaced) detail = failure + "; it is kept as " + detail;
    else if (back != Removal::Failed) detail = failure;
    errno = error;
    return Removal::Failed;
}

int findHidden(const std::string& folder, std::vector<HiddenFile>& found) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return errno;
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        std::string original;
        if (isHiddenName(entry->d_name, original)) found.push_back({folder + entry->d_name, folder + original});
        errno = 0;
    }
    const int error = errno;
    closedir(dir);
    return error;
}

std::string realPath(const char* path) {
    // Given a null buffer, realpath allocates the result, which is why it is freed after copying.
    if (char* resolved = ::realpath(path, nullptr)) {
        std::string real = resolved;
        std::free(resolved);
        return real;
    }
    // A file not made yet: its directory resolved, its name as it is.
    std::string absolute = absolutePath(path);
    std::size_t slash = absolute.rfind('/');
    // Only a missing file is tried again by its directory, and a path that ends in a slash has no
    // last name to keep.
    if (errno != ENOENT || slash == std::string::npos || slash + 1 == absolute.size()) return absolute;
    std::string directory = slash == 0 ? std::string("/") : absolute.substr(0, slash);
    char* resolved = ::realpath(directory.c_str(), nullptr);
    if (resolved == nullptr) return absolute;
    std::string real = resolved;
    std::free(resolved);
    // The root already ends in its slash. With /link pointing to /data, "/link/new" becomes
    // "/data/new", while "/new" stays "/new" and does not turn into "//new".
    if (real.back() != '/') real += '/';
    return real + absolute.substr(slash + 1);
}

// Joins text only: "." and ".." stay. A current directory too long for the buffer makes getcwd
// fail, and path comes back relative.
std::string absolutePath(const char* path) {
    if (path[0] == '/') return path;
    char here[4096];
    if (getcwd(here, sizeof here) == nullptr) return path;
    std::string joined = here;
    if (joined.back() != '/') joined += '/';
    return joined + path;
}

bool isAbsolutePath(const char* path) { return path[0] == '/'; }

std::string currentFolder() {
    char here[4096];
    return getcwd(here, sizeof here) != nullptr ? here : "";
}

std::string folderOf(const char* path) {
    const std::string absolute = absolutePath(path);
    const std::size_t slash = absolute.rfind('/');
    if (slash == std::string::npos) return currentFolder();
    return slash == 0 ? std::string("/") : absolute.substr(0, slash);
}

bool canCreate(const char* path) {
    const char* slash = std::strrchr(path, '/');
    std::string directory = slash == nullptr ? std::string(".") : slash == path ? std::string("/") : std::string(path, slash);
    // Adding a name needs write permission, reaching it needs search permission. Only the folder
    // is asked about, so a file already at path makes no difference.
    return ::access(directory.c_str(), W_OK | X_OK) == 0;
}

void onStopSignal(void (*handler)()) {
    // Stored before the handlers are installed, since a signal may arrive right after the first
    // sigaction.
    stopHandler = handler;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigfillset(&action.sa_mask);  // one handler at a time, whatever arrives next
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

void writeNow(const char* text) {
    // Carries on after a partial or interrupted write and gives up silently on an error. It
    // bypasses the stream buffers, which a signal handler may not touch.
    for (std::size_t left = std::strlen(text); left > 0;) {
        ssize_t n = ::write(STDOUT_FILENO, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void endNow(int status) { _exit(status); }

#ifdef F_SETLEASE
OpenElsewhere holdWriteLease(int fd) {
    // A lease that another opener breaks sends SIGIO, which would end the run: it is ignored, and
    // the opener waits for releaseLease instead.
    std::signal(SIGIO, SIG_IGN);
    // The system grants a write lease only when no other descriptor has the file open, and this
    // process's own count too, so the file must not be open twice here.
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return OpenElsewhere::Alone;
    // EAGAIN and EBUSY tell of another open. Other errors, such as EACCES on someone else's file,
    // say nothing about one.
    return errno == EAGAIN || errno == EBUSY ? OpenElsewhere::Open : OpenElsewhere::CannotTell;
}
// A lease being broken reports the type it is to become.
bool leaseUnbroken(int fd) { return ::fcntl(fd, F_GETLEASE) == F_WRLCK; }
void releaseLease(int fd) { ::fcntl(fd, F_SETLEASE, F_UNLCK); }  // a lease not held is no failure
#else
OpenElsewhere holdWriteLease(int) { return OpenElsewhere::CannotTell; }
// No lease can be held on such a system, so there is none to break.
bool leaseUnbroken(int) { return true; }
void releaseLease(int) {}
#endif

// Goes straight to rename, so a replaced table entry has no effect here. Both names must lie on
// the same file system, or it fails with EXDEV.
bool replaceFile(const char* from, const char* to) { return std::rename(from, to) == 0; }

// Done as far as possible: when either call fails, the file keeps the mode it has and nothing is
// reported.
void copyPermissions(const char* path, int fd) {
    struct stat old;
    if (::stat(path, &old) == 0) fchmod(fd, old.st_mode & 07777);
}

// An empty regular file gives 0, so -1 is free to mean that there is no such length.
long long regularFileLength(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : -1;
}

std::vector<std::string> programArguments(int argumentCount, char** arguments) {
    return std::vector<std::string>(arguments, arguments + argumentCount);
}

long processId() { return static_cast<long>(getpid()); }

std::string hostName() {
    char name[256];
    if (gethostname(name, sizeof name) != 0) return "";
    return std::string(name, strnlen(name, sizeof name));  // a name cut to fit may lack its NUL
}

// localtime_r fills the caller's object, where localtime would use one shared by the whole
// process.
void localTime(std::time_t when, std::tm& local) { localtime_r(&when, &local); }

// A reader gone from the pipe (trcmdkt CONFIG | head -1) is then a failed write, which the run
// reports and stops on before it appends anything, or after its commit with status 3.
void prepareStandardOutput() { std::signal(SIGPIPE, SIG_IGN); }

namespace {

// Whether the locale's character type, as the environment names it, is UTF-8.
bool localeIsUtf8() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        // The first variable with a value decides, in the order the C library uses: LC_ALL=C gives
        // false even when LANG is ja_JP.UTF-8. An empty one counts as not set.
        if (value == nullptr || *value == '\0') continue;
        std::string name;
        for (const char* c = value; *c != '\0'; ++c)
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
    }
    return false;
}

// Whether text is UTF-8 already, as a name typed on a UTF-8 command line is: Shift-JIS with a
// kanji in it almost never is.
bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length of the sequence. 0 stands for bytes that cannot start
        // one: 80 to BF continue a character, C0 and C1 would be overlong, and F5 upward lies
        // beyond Unicode. The Shift-JIS pair 8E F3 fails at its first byte, while plain ASCII
        // passes.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                 : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                                  : 0;
        // The length is checked before the loop reads ahead, so a sequence cut off at the end is
        // refused and nothing past the text is read.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

// text from code page 932 into UTF-8; a byte that does not convert becomes \xNN.
std::string shiftJisToUtf8(std::string_view text) {
    iconv_t convert = iconv_open("UTF-8", "CP932");
    // Without a converter for these names the bytes go out as they are, since a message in the
    // wrong encoding is better than none.
    if (convert == reinterpret_cast<iconv_t>(-1)) return std::string(text);
    std::string converted;
    char* from = const_cast<char*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        char buffer[256];
        char* to = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t done = iconv(convert, &from, &left, &to, &room);
        // Kept even when the call failed, because iconv may have converted a part before it
        // stopped. A full buffer (E2BIG) only means another turn of the loop.
        converted.append(buffer, static_cast<std::size_t>(to - buffer));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            char escaped[5];
            // iconv leaves from at the byte it could not take. A lone 8E at the end of the text
            // becomes the four characters \x8E, which with the closing zero fill the array.
            // Stepping over one byte each time makes sure the loop ends.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(*from));
            converted += escaped;
            ++from;
            --left;
            // Puts the converter back to its initial state, so the bad byte does not affect what
            // follows.
            iconv(convert, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(convert);
    return converted;
}

}  // namespace

bool writeOperatorText(std::FILE* stream, std::string_view text) {
    // Text that is UTF-8 already must not be converted again, or it would be garbled. True means
    // that the stream took all bytes; a buffered stream may still fail when flushed.
    if (localeIsUtf8() && !isUtf8(text)) {
        const std::string converted = shiftJisToUtf8(text);
        return std::fwrite(converted.data(), 1, converted.size(), stream) == converted.size();
    }
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

void keepFreedMemory() {
#ifdef __GLIBC__
    // Large blocks come from the heap, up to the largest size the library takes, and the heap's
    // free top is kept, so that a block freed is reused and not mapped afresh.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    // Up to 64 MiB of free heap top stays with the process. Setting either threshold also stops
    // glibc from adjusting them itself, so both are given.
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

// Appends to names without clearing or sorting them. ENOENT is the normal end even when names were
// found, and a missing folder gives it too.
int findFiles(const char* directory, const char* pattern, std::vector<std::string>& names) {
    const char* searched = *directory != '\0' ? directory : ".";
    DIR* dir = opendir(searched);
    if (dir == nullptr) return errno != 0 ? errno : ENOENT;
    const std::string base = directoryPrefix(searched);
    while (struct dirent* entry = readdir(dir)) {
        // The leading dot rules out "." and ".." along with the hidden files.
        if (entry->d_name[0] == '.' || !dosNameMatches(entry->d_name, pattern)) continue;
        struct stat info;
        // stat follows links, so a link to a regular file is listed, while a dangling link or a
        // file deleted since readdir is passed over.
        if (::stat((base + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return ENOENT;
}

bool fileExists(const char* path) {
    struct stat info;
    // lstat makes a dangling link count as existing, because its name is taken.
    return lstat(path, &info) == 0;
}

bool isDirectory(const char* path) {
    struct stat info;
    // stat here, so a link to a directory counts as one.
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tr::sys
