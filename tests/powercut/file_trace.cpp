/*
 * Turns the text strace prints for a run into a numbered list of file operations under one root
 * folder, and copies folder trees into memory and back. The reader takes the lines in order and
 * follows, per process, which descriptor stands for which file, along with each file's present
 * names and size. From these it works out what each successful call did and where. Files that
 * existed before the run are numbered by their place in the first tree, and new ones get the next
 * numbers, so whoever replays the operations must start from that same tree. What the model cannot
 * express is reported in the trace's error text.
 */
#include "file_trace.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "test_support.h"

namespace tr::test {

namespace fs = std::filesystem;

FileTree snapshot(const std::string& root) {
    FileTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string path = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory())
            tree.folders.push_back(path);
        else if (entry.is_regular_file())
            tree.files.emplace_back(path, readFile(entry.path().string()));
    }
    // The iterator gives entries in no fixed order. Sorting makes equal trees compare equal and
    // gives files the same numbers each time.
    std::sort(tree.files.begin(), tree.files.end());
    std::sort(tree.folders.begin(), tree.folders.end());
    return tree;
}

// Folders come first because the files are written into them. What the root already holds under
// other names stays there.
void layDown(const FileTree& tree, const std::string& root) {
    for (const std::string& folder : tree.folders) fs::create_directories(root + "/" + folder);
    for (const auto& [path, bytes] : tree.files) writeFile(root + "/" + path, bytes);
}

// Gives "a" for "a/b.txt" and "." for "b.txt"; the reader uses the same "." for the root, so a
// sync of the root folder matches changes at the top level.
std::string folderOf(const std::string& path) {
    std::string parent = fs::path(path).parent_path().generic_string();
    return parent.empty() ? "." : parent;
}

namespace {

// The arguments of one call, split at the commas that stand outside strings and brackets.
std::vector<std::string> splitArguments(std::string_view text) {
    // Quotes and brackets stay in the words for the later steps to read: 5<\x2fa>, "x, y", 4 gives
    // three words, and the comma in the string splits nothing.
    std::vector<std::string> words;
    int depth = 0;
    bool quoted = false;
    std::string word;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // An escaped character is copied together with its backslash, so that an escaped quote
            // does not end the string.
            if (c == '\\' && i + 1 < text.size()) {
                word += c;
                c = text[++i];
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(' || c == '[' || c == '{' || c == '<') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}' || c == '>') {
            --depth;
        } else if (c == ',' && depth == 0) {
            words.push_back(word);
            word.clear();
            if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            continue;
        }
        word += c;
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// The -1 lets unescape() tell a real \x pair from other text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of strace's escaped text (the part between quotes or angle brackets).
std::string unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must be there: \x41 gives 4 * 16 + 1 = 65, the letter A.
        if (text[i] == '\\' && i + 3 < text.size() + 0 && text[i + 1] == 'x' && hexValue(text[i + 2]) >= 0 &&
            hexValue(text[i + 3]) >= 0) {
            bytes += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 3;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            char c = text[++i];
            // A character not named here stands for itself, which covers the escaped quote and the
            // escaped backslash.
            bytes += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// Every quoted string in a word, one after the other.
std::string quotedBytes(std::string_view word) {
    std::string bytes;
    // A writev argument holds one string for each buffer, and joined in order they are the bytes
    // as written. The search for the closing quote steps over a backslash and the character after
    // it together.
    for (std::size_t open = word.find('"'); open != std::string_view::npos; open = word.find('"', open)) {
        std::size_t close = open + 1;
        while (close < word.size() && word[close] != '"') close += word[close] == '\\' ? 2 : 1;
        bytes += unescape(word.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return bytes;
}

// "5<\x2f...>" or "AT_FDCWD<\x2f...>": the path in the angle brackets, or empty.
std::string annotatedPath(std::string_view word) {
    std::size_t open = word.find('<');
    std::size_t close = word.rfind('>');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
    return unescape(word.substr(open + 1, close - open - 1));
}

long long leadingNumber(std::string_view word) {
    // Reading stops at the first character that is no digit, so 5<\x2fa> gives 5 and "-1 ENOENT"
    // gives -1. Text without a leading number gives 0, and base 0 also takes hex and octal.
    return std::strtoll(std::string(word).c_str(), nullptr, 0);
}

struct Descriptor {
    int file = -1;          // -1: a folder, or a file outside the root
    std::string folder;     // when it is a folder under the root
    bool append = false;
    long long offset = 0;
};

class TraceReader {
public:
    // The numbers follow the order of before.files, which the replay relies on. The root is
    // normalised because underRoot() compares paths as text only.
    TraceReader(const std::string& root, const FileTree& before) : root_(fs::path(root).lexically_normal()) {
        for (const auto& [path, bytes] : before.files) {
            names_[path] = trace_.files;
            sizes_.push_back(static_cast<long long>(bytes.size()));
            ++trace_.files;
        }
        folders_.insert(folders_.end(), before.folders.begin(), before.folders.end());
        // snapshot() does not list the root itself, yet a run may open and sync it.
        folders_.push_back(".");
    }

    void line(const std::string& text) {
        line_ = text;
        // With -f a line begins with the process id, padded with blanks to a width.
        std::size_t digits = text.find_first_not_of("0123456789");
        // Without a process id the key is empty, and all calls share one descriptor table.
        std::string pid = text.substr(0, digits);
        std::size_t begin = text.find_first_not_of(' ', digits);
        std::size_t open = text.find('(', begin);
        // The last match is taken, as the same characters may stand inside a written string. From
        // 123 write(5<\x2fa>, "ab", 2) = 2 come the process 123, the name write, three arguments
        // and the result 2.
        std::size_t close = text.rfind(") = ");
        if (begin == std::string::npos || open == std::string::npos || close == std::string::npos || close < open)
            return;  // a signal, an exit, or no call
        std::string name = text.substr(begin, open - begin);
        std::vector<std::string> args = splitArguments(std::string_view(text).substr(open + 1, close - open - 1));
        std::string returned = text.substr(close + 4);
        long long result = leadingNumber(returned);
        if (result < 0) return;  // a failed call changes nothing
        // Descriptor numbers mean something only within one process: 5 in one may be another file
        // in the next.
        std::map<int, Descriptor>& fds = descriptors_[pid];
        // Gives null for a number whose opening was not recorded or that was closed since, so
        // callers must test it.
        auto fd = [&](std::size_t i) -> Descriptor* {
            if (i >= args.size()) return nullptr;
            auto found = fds.find(static_cast<int>(leadingNumber(args[i])));
            return found == fds.end() ? nullptr : &found->second;
        };
        // A folder index beyond the arguments, the 99 used below, means that the call takes no
        // folder. A relative path then counts from the root, so the traced program has to run with
        // the root as its working folder.
        auto path = [&](std::size_t dirIndex, std::size_t pathIndex) -> std::string {
            if (pathIndex >= args.size()) return "";
            std::string given = quotedBytes(args[pathIndex]);
            fs::path base = dirIndex < args.size() ? fs::path(annotatedPath(args[dirIndex])) : root_;
            if (base.empty()) base = root_;
            return underRoot(fs::path(given).is_absolute() ? fs::path(given) : base / given);
        };
        if (name == "open" || name == "openat" || name == "creat") {
            std::size_t flagsAt = name == "openat" ? 2 : 1;
            std::string flags = name == "creat" ? "O_CREAT|O_TRUNC" : flagsAt < args.size() ? args[flagsAt] : "";
            // The path comes from strace's note on the returned descriptor, not from the argument,
            // so it needs no working folder to resolve.
            std::string at = underRoot(annotatedPath(returned));
            Descriptor d;
            if (!at.empty()) opened(at, flags, d);
            // A file outside the root is entered too, with file -1. That replaces an older entry
            // under the same number, and writes to it are then passed over.
            fds[static_cast<int>(result)] = d;
        } else if (name == "write" || name == "pwrite64" || name == "writev") {
            Descriptor* d = fd(0);
            if (d == nullptr || d->file < 0 || result == 0) return;
            std::string bytes = name == "writev" ? quotedBytes(args.size() > 1 ? args[1] : "")
                                                 : quotedBytes(args.size() > 1 ? args[1] : "");
            // The call may have written less than it was given: "abcd" with a result of 2 keeps
            // "ab".
            bytes.resize(std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(result)));
            // An appending write goes to the end as it is now, whatever the descriptor's offset.
            // pwrite64 names its own place and leaves the offset alone, hence the test two lines
            // further on.
            long long at = name == "pwrite64" ? leadingNumber(args.size() > 3 ? args[3] : "0")
                                              : d->append ? sizes_[d->file] : d->offset;
            push(FileOp::Write, d->file, at, bytes);
            sizes_[d->file] = std::max(sizes_[d->file], at + static_cast<long long>(bytes.size()));
            if (name != "pwrite64") d->offset = at + static_cast<long long>(bytes.size());
        } else if (name == "lseek") {
            // The result is the new offset from the start of the file, so the arguments need not
            // be read.
            if (Descriptor* d = fd(0)) d->offset = result;
        } else if (name == "ftruncate") {
            Descriptor* d = fd(0);
            if (d == nullptr || d->file < 0) return;
            long long length = leadingNumber(args.size() > 1 ? args[1] : "0");
            push(FileOp::Truncate, d->file, length);
            // The size has to follow at once, since the next appending write starts from it. The
            // descriptor's offset does not move.
            sizes_[d->file] = length;
        } else if (name == "fsync" || name == "fdatasync") {
            Descriptor* d = fd(0);
            if (d == nullptr) return;
            // A sync of a file covers its data, and one of a folder covers the name changes; a
            // descriptor outside the root gives no operation.
            if (d->file >= 0)
                push(FileOp::SyncFile, d->file);
            else if (!d->folder.empty())
                push(FileOp::SyncFolder, -1, 0, "", d->folder);
        } else if (name == "close") {
            fds.erase(static_cast<int>(leadingNumber(args.empty() ? "-1" : args[0])));
        } else if (name == "dup" || name == "dup2" || name == "dup3" ||
                   (name == "fcntl" && args.size() > 1 && args[1].starts_with("F_DUPFD"))) {
            // The new number gets its own entry, so closing either one leaves the other usable.
            if (Descriptor* d = fd(0)) fds[static_cast<int>(result)] = *d;
        } else if (name == "unlink" || name == "unlinkat") {
            std::string gone = name == "unlink" ? path(99, 0) : path(0, 1);
            if (gone.empty() || (name == "unlinkat" && args.size() > 2 && args[2].find("AT_REMOVEDIR") != std::string::npos))
                return;
            push(FileOp::Unlink, -1, 0, "", gone);
            // Only the name goes. A descriptor still open keeps the file's number, and later
            // writes through it are recorded as before.
            names_.erase(gone);
        } else if (name == "rename" || name == "renameat" || name == "renameat2") {
            std::string from = name == "rename" ? path(99, 0) : path(0, 1);
            std::string to = name == "rename" ? path(99, 1) : path(2, 3);
            if (from.empty() && to.empty()) return;
            if (from.empty() || to.empty()) {
                // With one end outside the root the file would appear or vanish in a way the
                // operations cannot tell.
                trace_.error = "a rename across the root's edge: " + text;
                return;
            }
            push(FileOp::Rename, -1, 0, "", from, to);
            if (auto found = names_.find(from); found != names_.end()) {
                // A file that stood at the target loses this name but keeps its number and size,
                // as an open descriptor may still use it.
                names_[to] = found->second;
                names_.erase(from);
            }
        } else if (name == "link" || name == "linkat") {
            std::string from = name == "link" ? path(99, 0) : path(0, 1);
            std::string to = name == "link" ? path(99, 1) : path(2, 3);
            auto found = names_.find(from);
            if (to.empty() || found == names_.end()) return;
            // A hard link is recorded as the creation of a name with an existing file's number, so
            // the replay gives both names the same content.
            push(FileOp::Create, found->second, 0, "", to);
            names_[to] = found->second;
        } else if (name == "mkdir" || name == "mkdirat" || name == "symlink" || name == "symlinkat") {
            // mkdir(path), symlink(target, path), mkdirat(dir, path), symlinkat(target, dir, path)
            std::string made = name == "mkdir"     ? path(99, 0)
                               : name == "symlink" ? path(99, 1)
                               : name == "mkdirat" ? path(0, 1)
                                                   : path(1, 2);
            if (!made.empty()) trace_.error = "the run made a folder or a link, which the model does not know: " + text;
        }
    }

    // Moves the trace out, so the reader is finished after this.
    FileTrace done() { return std::move(trace_); }

private:
    // The path relative to the root, or empty when it lies outside.
    std::string underRoot(const fs::path& path) const {
        if (path.empty()) return {};
        fs::path normal = path.lexically_normal();
        // Works on the text alone, without looking at the disk. With root /t/r, the path
        // /t/r/a/../b gives "b", /t/x gives "../x" and so empty, and the root itself gives ".".
        fs::path relative = normal.lexically_relative(root_);
        std::string text = relative.generic_string();
        if (text.empty() || text.starts_with("..")) return {};
        return text;
    }

    void opened(const std::string& at, const std::string& flags, Descriptor& d) {
        if (std::find(folders_.begin(), folders_.end(), at) != folders_.end() ||
            flags.find("O_DIRECTORY") != std::string::npos) {
            // Keeping the folder's path is what lets a later fsync of this descriptor be recorded
            // as a folder sync.
            d.folder = at;
            return;
        }
        d.append = flags.find("O_APPEND") != std::string::npos;
        auto found = names_.find(at);
        if (found == names_.end()) {
            if (flags.find("O_CREAT") == std::string::npos) {
                trace_.error = "a file opened that the model does not know: " + line_;
                return;
            }
            // The number and the entry in sizes_ must be added together, as the one indexes the
            // other. The name is set before push(), which looks it up for the note.
            d.file = trace_.files++;
            sizes_.push_back(0);
            names_[at] = d.file;
            push(FileOp::Create, d.file, 0, "", at);
            return;
        }
        d.file = found->second;
        // A truncation on opening is an operation of its own, because a power cut can come between
        // it and the first write.
        if (flags.find("O_TRUNC") != std::string::npos && flags.find("O_RDONLY") == std::string::npos) {
            push(FileOp::Truncate, d.file, 0);
            sizes_[d.file] = 0;
        }
    }

    void push(FileOp::Kind kind, int file = -1, long long offset = 0, std::string bytes = {}, std::string path = {},
              std::string target = {}) {
        // Indexed by the kind, so the words must stand in the order of FileOp::Kind.
        static const char* const kinds[] = {"write", "truncate", "create", "rename", "unlink", "fsync", "fsync folder"};
        // The number in front is the operation's index in the trace, the same one a crash state's
        // note gives for its cut. A line reads like "3: write file 0 (a.txt), 24 bytes at 100". It
        // is put together before the strings are moved away below.
        std::string note = std::to_string(trace_.ops.size()) + ": " + kinds[kind];
        if (file >= 0) note += " file " + std::to_string(file) + " (" + nameOf(file) + ")";
        if (kind == FileOp::Write) note += ", " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset);
        if (kind == FileOp::Truncate) note += " to " + std::to_string(offset);
        if (kind != FileOp::Create && !path.empty()) note += " " + path;
        if (!target.empty()) note += " to " + target;
        trace_.ops.push_back({kind, file, offset, std::move(bytes), std::move(path), std::move(target), note});
    }

    // A file can have several names after a link, and none once it was unlinked while still open.
    std::string nameOf(int file) const {
        std::string names;
        for (const auto& [path, which] : names_)
            if (which == file) names += (names.empty() ? "" : ", ") + path;
        return names.empty() ? "no name" : names;
    }

    fs::path root_;
    FileTrace trace_;
    // The names as they stand after the calls read so far; several may share one number.
    std::map<std::string, int> names_;
    // Indexed by file number; gives appending writes their place.
    std::vector<long long> sizes_;
    std::vector<std::string> folders_;
    std::map<std::string, std::map<int, Descriptor>> descriptors_;
    std::string line_;
};

}  // namespace

FileTrace readTrace(const std::string& straceOutput, const std::string& root, const FileTree& before) {
    TraceReader reader(root, before);
    std::istringstream in(straceOutput);
    for (std::string text; std::getline(in, text);) {
        // A split call has its arguments on one line and its result on another, so neither can be
        // read alone. The operations read so far are dropped and only the error is returned, since
        // a trace with a gap would give wrong states.
        if (text.find("<unfinished ...>") != std::string::npos || text.find("resumed>") != std::string::npos) {
            FileTrace failed;
            failed.error = "a call split by another thread's, which the reader does not join: " + text.substr(0, 120);
            return failed;
        }
        reader.line(text);
    }
    return reader.done();
}

}  // namespace tr::test
