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
#include "driver/journal.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/platform.h"
#include "text/text_stream.h"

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
    record.wroteRecord = fromHex(fields, record.record);
    return record.wroteRecord;
}

bool parseFormerCommit(std::string_view& text, JournalRecord& record) {
    std::string_view fields;
    return takeRecord(text, "committed", fields) && takeNumber(fields, record.captureSize) &&
           takeNumber(fields, record.captureDigest, 16) && takeNumber(fields, record.commands) &&
           takeNumber(fields, record.cancelled) && fields.empty();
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

JournalState Journal::read(JournalRecord& record) const {
    record = {};
    TextStream file;
    if (!file.open(path_.c_str(), "rb"))
        return errno == ENOENT || errno == ENOTDIR ? JournalState::Absent : JournalState::Unreadable;
    std::string text, line;
    while (text.size() < kMostBytes && file.getLine(line)) text += line;
    if (file.failed()) return JournalState::Unreadable;
    return parseJournal(text, record);
}

// Writes text through a stream opened with mode and makes it durable.
bool Journal::append(const std::string& text, const char* mode) {
    TextStream file;
    if (!file.open(path_.c_str(), mode)) return false;
    bool ok = file.write(text.data(), text.size()) && file.sync();
    int error = errno;
    if (!file.close() && ok) return false;
    errno = error;
    return ok;
}

bool Journal::begin(long long length) {
    std::string text(kHeading);
    text += "length " + std::to_string(length) + " end\n";
    return append(text, "wb") && sys::syncDirectoryOf(path_.c_str());
}

bool Journal::commit(const JournalRecord& record) {
    return append("committed " + std::to_string(record.commands) + " " + std::to_string(record.cancelled) + " " +
                      (record.wroteRecord ? toHex(record.record) : std::string("none")) + " end\n",
                  "ab");
}

bool Journal::remove() {
    if (sys::calls().remove(path_.c_str()) != 0 && errno != ENOENT) return false;
    return sys::syncDirectoryOf(path_.c_str());
}

}  // namespace tr
