// Why the journal is written so:
// - It is appended to, never rewritten: the first record (the length) is synced before the
//   command file is touched, and the second (the commit) is a line of its own. A write cut off
//   by a power loss leaves either record unfinished, and an unfinished record counts as
//   unwritten: a torn first record means nothing was appended yet, a torn commit means the run
//   is undone and the capture, never deleted before the commit was whole, is converted again.
// - Each record ends in a word of its own, so a record cut short never reads as a whole one.
// - Its creation and its removal are made durable with a sync of the directory.
// - The commit names the new record of taken mail by its digest, so the next run can tell
//   whether the record was renamed into place before the run died, and finish the rename.
// - Another user who may write the folder can put anything at its name: a link to one of the
//   operator's files, a FIFO, a huge file, a journal that tells the next run to cut the command
//   file to nothing. So it is created exclusively without following links and written only
//   through the descriptor that created it; one found is read only when it is ours (a regular
//   file of one link and a few KiB, owned by the user, the command file's owner or its group),
//   and removed only while it is still the file that was read.
#include "ledger/journal.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>

#include "platform/platform.h"

#ifndef O_NONBLOCK
#define O_NONBLOCK 0  // Windows opens no FIFO
#endif

namespace tr {

namespace {

constexpr std::string_view kHeading = "Thornreach command file journal 2\n";
constexpr std::string_view kFormerHeading = "Thornreach command file journal 1\n";
constexpr std::size_t kMostBytes = 4096;  // far more than both records take; the rest is not read

// Reads the next blank-separated number from text; false when there is none.
template <class Number>
bool takeNumber(std::string_view& text, Number& value, int base = 10) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// Takes the record line that begins with word and ends with " end"; false when it is not whole.
bool takeRecord(std::string_view& text, std::string_view word, std::string_view& fields) {
    std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos || text.substr(0, word.size()) != word) return false;
    std::string_view line = text.substr(word.size(), newline - word.size());
    if (line.size() < 4 || line.substr(line.size() - 4) != " end") return false;
    fields = line.substr(0, line.size() - 4);
    text.remove_prefix(newline + 1);
    return true;
}

bool parseLength(std::string_view& text, JournalRecord& record) {
    std::string_view fields;
    return takeRecord(text, "length", fields) && takeNumber(fields, record.length) && fields.empty() &&
           record.length >= 0;
}

bool parseCommit(std::string_view& text, JournalRecord& record) {
    std::string_view fields;
    if (!takeRecord(text, "committed", fields) || !takeNumber(fields, record.commands) ||
        !takeNumber(fields, record.cancelled) || fields.size() < 2 || fields.front() != ' ')
        return false;
    fields.remove_prefix(1);
    if (fields == "none") return true;
    if (fields.substr(0, 5) == "none ") {  // no record: the capture instead
        fields.remove_prefix(4);
        if (!takeNumber(fields, record.captureSize) || fields.size() != 33 || fields.front() != ' ') return false;
        record.namesCapture = fromHex(fields.substr(1), record.capture);
        return record.namesCapture;
    }
    // The record's digest, then the fresh name it was written under (a later version's field).
    if (fields.size() > 33 && fields[32] == ' ') {
        const std::string_view name = fields.substr(33);
        for (char c : name)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
        record.recordName = std::string(name);
        fields = fields.substr(0, 32);
    }
    record.wroteRecord = fromHex(fields, record.record);
    return record.wroteRecord;
}

bool parseFormerCommit(std::string_view& text, JournalRecord& record) {
    std::string_view fields;
    record.namesCapture = takeRecord(text, "committed", fields) && takeNumber(fields, record.captureSize) &&
                          takeNumber(fields, record.captureDigest, 16) && takeNumber(fields, record.commands) &&
                          takeNumber(fields, record.cancelled) && fields.empty();
    return record.namesCapture;
}

}  // namespace

JournalState parseJournal(std::string_view rest, JournalRecord& record) {
    record = {};
    const bool former = rest.substr(0, kFormerHeading.size()) == kFormerHeading;
    if (!former && rest.substr(0, kHeading.size()) != kHeading) return JournalState::Torn;
    rest.remove_prefix(kHeading.size());
    record.format = former ? 1 : 2;
    if (!parseLength(rest, record)) return JournalState::Torn;
    JournalRecord commit = record;
    commit.committed = former ? parseFormerCommit(rest, commit) : parseCommit(rest, commit);
    if (commit.committed) record = commit;  // a torn commit leaves none of its fields behind
    return JournalState::Found;
}

bool captureBeginsWith(const char* path, std::uint64_t length, const Digest128& digest, bool& grown) {
    grown = false;
    const int fd = sys::calls().open(path, O_RDONLY | O_NONBLOCK, 0);
    if (fd < 0) return false;
    sys::FileInfo before, after;
    Digest read;
    bool same = sys::fileInfo(fd, before);
    if (same && (before.kind != sys::FileKind::Regular || static_cast<std::uint64_t>(before.size) < length)) {
        errno = 0;
        same = false;
    }
    if (same && !digestReads(fd, static_cast<long long>(length), read)) same = false;
    if (same && read.value() != digest) {
        errno = 0;
        same = false;
    }
    // Asked after the read, so that what grew meanwhile counts too.
    if (same && !sys::fileInfo(fd, after)) same = false;
    const int error = errno;
    sys::calls().close(fd);  // only read
    errno = error;
    if (same) grown = static_cast<std::uint64_t>(after.size) > length;
    return same;
}

Journal::Journal(const std::string& realPath, const char* formerName) : path_(realPath + ".journal") {
    if (formerName != nullptr && formerName + std::string(".journal") != path_) formerPath_ = formerName + std::string(".journal");
}

Journal::~Journal() { closeMade(); }

void Journal::closeMade() {
    if (fd_ >= 0) sys::calls().close(fd_);  // written and synced already, or being given up
    fd_ = -1;
}

JournalState Journal::read(JournalRecord& record, const sys::FileInfo& commandFile) {
    found_.clear();
    JournalState state = readAt(path_, record, commandFile);
    if (state != JournalState::Absent || formerPath_.empty()) return state;
    state = readAt(formerPath_, record, commandFile);
    if (state != JournalState::Absent) found_ = formerPath_;
    return state;
}

JournalState Journal::readAt(const std::string& path, JournalRecord& record, const sys::FileInfo& commandFile) {
    record = {};
    known_ = false;
    trouble_.clear();
    int fd = sys::openOwnFile(path.c_str(), commandFile, kMostBytes, trouble_);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? JournalState::Absent : JournalState::Unreadable;
    std::string text(kMostBytes, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        long long n = sys::calls().read(fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) {
                int error = errno;
                trouble_ = std::strerror(error);
                sys::calls().close(fd);
                errno = error;
                return JournalState::Unreadable;
            }
            break;
        }
        size += static_cast<std::size_t>(n);
    }
    known_ = sys::fileInfo(fd, identity_);
    sys::calls().close(fd);  // read only
    text.resize(size);
    return parseJournal(text, record);
}

bool Journal::removable() {
    if (!known_) return true;  // nothing of ours is there
    return sys::mayRemove(path().c_str(), identity_, trouble_);
}

// Writes text through the descriptor that made the journal and makes it durable.
bool Journal::append(const std::string& text) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (!sys::writeAll(fd_, text.data(), text.size())) {
        trouble_ = std::strerror(errno);
        return false;
    }
    if (sys::calls().sync(fd_) == 0 || errno == EINVAL) return true;
    trouble_ = std::strerror(errno);
    return false;
}

bool Journal::begin(long long length, const sys::FileInfo& commandFile) {
    closeMade();
    found_.clear();
    trouble_.clear();
    known_ = false;  // until this run's own journal stands there
    fd_ = sys::createOwnFile(path_.c_str(), commandFile, trouble_);
    if (fd_ < 0) return false;
    known_ = sys::fileInfo(fd_, identity_);
    if (!known_) {
        int error = errno;
        trouble_ = std::strerror(error);
        closeMade();
        errno = error;
        return false;
    }
    std::string text(kHeading);
    text += "length " + std::to_string(length) + " end\n";
    if (!append(text)) return false;
    if (sys::syncDirectoryOf(path_.c_str())) return true;
    trouble_ = std::strerror(errno);
    return false;
}

bool Journal::commit(const JournalRecord& record) {
    return append("committed " + std::to_string(record.commands) + " " + std::to_string(record.cancelled) + " " +
                  (record.wroteRecord    ? toHex(record.record) + (record.recordName.empty() ? "" : " " + record.recordName)
                   : record.namesCapture ? "none " + std::to_string(record.captureSize) + " " + toHex(record.capture)
                                         : std::string("none")) +
                  " end\n");
}

bool Journal::remove() {
    closeMade();
    if (!known_) return true;  // nothing of ours is there
    const std::string removed = path();
    // Another file at the name now is no journal of ours: it stays, for the next run to refuse.
    if (!sys::removeSameFile(removed.c_str(), identity_, trouble_) && errno != ENOENT && errno != EPERM) return false;
    known_ = false;
    found_.clear();
    if (sys::syncDirectoryOf(removed.c_str())) return true;
    trouble_ = std::strerror(errno);
    return false;
}

}  // namespace tr
