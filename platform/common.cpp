// The parts of the platform layer that are the same everywhere.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/ascii.h"
#include "platform/platform.h"

namespace tr::sys {

namespace {

// Matches DOS-style names, writes whole buffers, judges whether a file may be believed, and
// handles the private names under which a file waits to be deleted. Writing, deleting and renaming
// go through the table that calls() returns, so an entry replaced there takes effect in all of
// them. The whyNot functions answer with a reason, "" meaning accepted, and build on one another:
// whyNotOwn adds its own tests to whyNotBelieved. hiddenNameFor makes the names that isHiddenName
// recognises, and putBack moves such a file back.
bool partMatches(const char* name, std::size_t nameLength, const char* pattern, std::size_t patternLength) {
    std::size_t n = 0;
    for (std::size_t p = 0; p < patternLength; ++p) {
        // Whatever follows the star in this part is not looked at: "A*B" matches "AC".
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
    // A copy, so that an entry changed through the returned reference leaves realCalls() intact to
    // restore from.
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
            // A write that takes nothing sets no errno of its own; without this the caller would
            // report a stale one.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Splits both at their last dot, so "A.B.TXT" has the base "A.B". A missing dot means an empty
// extension: "*.*" matches "README", while "*" alone does not match "A.TXT".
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
    // A second hard link would let the same file be reached and changed under another name.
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
    // linkInfo looks at the name itself, so a link put there since is compared as a link, not as
    // its target.
    if (!now.sameFileAs(expected)) {
        reason = "is another file now than the one this run checked";
        errno = EPERM;
        return false;
    }
    if (calls().remove(path) == 0) return true;
    reason = std::strerror(errno);
    return false;
}

namespace {

constexpr std::string_view kHiddenMark = ".trdel.";
constexpr std::size_t kHiddenLetters = 6;

bool isLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool isHiddenName(std::string_view name, std::string& original) {
    const std::size_t tail = kHiddenMark.size() + kHiddenLetters;
    // At least 15 bytes: the leading dot, one byte of name, the 7 of the mark and the 6 letters.
    // ".MAIL.trdel.a1B2c3" has 18, which leaves 18 - 1 - 13 = 4 for "MAIL".
    if (name.size() < 2 + tail || name.front() != '.' || name.substr(name.size() - tail, kHiddenMark.size()) != kHiddenMark)
        return false;
    for (char c : name.substr(name.size() - kHiddenLetters))
        if (!isLetterOrDigit(c)) return false;
    original = name.substr(1, name.size() - 1 - tail);
    return true;
}

// folder is joined as it stands, so it must be empty or end in the separator. Clock and process id
// seed the state once; each later call steps it on and mixes a copy.
std::string hiddenNameFor(std::string_view folder, std::string_view name) {
    // Not to keep anything secret: only to make a name nobody else uses. The letters need not be
    // hard to guess, since a name taken is never replaced (the next letters are tried).
    static std::uint64_t state = 0;
    if (state == 0)
        state = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                (static_cast<std::uint64_t>(processId()) << 40) ^ 0x9E3779B97F4A7C15ULL;
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
    mixed ^= mixed >> 31;
    static constexpr char kLetters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string hidden(folder);
    hidden += '.';
    hidden += name;
    hidden += kHiddenMark;
    // Takes six base-62 digits, lowest first. kLetters must stay within what isLetterOrDigit
    // accepts, or isHiddenName would miss the file and it would not be found again.
    for (std::size_t i = 0; i < kHiddenLetters; ++i, mixed /= 62) hidden += kLetters[mixed % 62];
    return hidden;
}

PutBack putBack(const char* hidden, const char* path, std::string& where) {
    where = path;
    // No step here may replace a file: whatever came to path meanwhile keeps its name.
    if (calls().renameNoReplace(hidden, path) == 0) return PutBack::AtName;
    if (errno == ENOENT) return PutBack::Gone;
    if (errno != EEXIST) return PutBack::Failed;
    for (int n = 1; n <= 99; ++n) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) of "." + a std::string.
        where = path;
        where += ".kept";
        if (n > 1) {
            where += '.';
            where += std::to_string(n);
        }
        // Tries path.kept, then path.kept.2 up to path.kept.99; only a taken name moves on to the
        // next.
        if (calls().renameNoReplace(hidden, where.c_str()) == 0) return PutBack::Aside;
        if (errno == ENOENT) return PutBack::Gone;
        if (errno != EEXIST) return PutBack::Failed;
    }
    where = hidden;
    errno = EEXIST;
    return PutBack::Failed;
}

bool refusedForRemoval(const FileInfo& name, const FileInfo& judged, std::string& detail) {
    // Both are tested because name may be a link and judged its target: a link to a directory gets
    // EISDIR, a link to a FIFO EPERM below.
    if (name.kind == FileKind::Directory || judged.kind == FileKind::Directory) {
        errno = EISDIR;
        detail = std::strerror(errno);
        return true;
    }
    if (judged.kind != FileKind::Regular || (name.kind != FileKind::Regular && name.kind != FileKind::SymbolicLink)) {
        errno = EPERM;
        detail = "not a regular file";
        return true;
    }
    return false;
}

bool endsInSeparator(const char* path) {
    std::size_t length = std::strlen(path);
    return length > 0 && path[length - 1] == kPathSeparator;
}

std::string directoryPrefix(const char* directory, const char* alsoEnding) {
    std::string prefix = directory;
    // The empty test must come first, since back() needs a character. With alsoEnding ":" a
    // directory "C:" stays as it is.
    if (!prefix.empty() && !endsInSeparator(directory) && std::strchr(alsoEnding, prefix.back()) == nullptr)
        prefix += kPathSeparator;
    return prefix;
}

}  // namespace tr::sys
