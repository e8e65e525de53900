/*
 * Turns what the run's flow has found into lines of text on one stream, each method formatting the
 * values it is handed. The stream pointer is the only state, and it is tested first, so without a
 * stream the methods write nothing and the flow needs no test of its own. No call depends on an
 * earlier one; the lines stand in the order of the calls. Write results are not looked at here, so
 * a failure stays on the stream for the caller to find.
 */
#include "operator/dry_run.h"

#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace tr {

void Reporter::paths(const char* configPath, const char* capturePath, const char* commandFilePath) const {
    if (out_ == nullptr) return;
    // Unlike the two paths below, configPath has no "(not set)" form. The string absolutePath
    // returns lives until the fprintf ends, so its c_str() holds that long.
    std::fprintf(out_, "configuration: %s\n", sys::absolutePath(configPath).c_str());
    std::fprintf(out_, "capture: %s\n", capturePath != nullptr ? sys::absolutePath(capturePath).c_str() : "(not set)");
    std::fprintf(out_, "command file: %s\n",
                 commandFilePath != nullptr ? sys::absolutePath(commandFilePath).c_str() : "(not set)");
}

void Reporter::journal(const std::string& journalPath, const char* commandFilePath, JournalState state,
                       const JournalRecord& record, bool live, long long lockWaitSeconds) const {
    if (out_ == nullptr || state == JournalState::Absent) return;
    const char* journal = journalPath.c_str();
    // Tested before the state: a held journal is still its run's business, so neither state nor
    // record is used to foretell a repair.
    if (live) {
        std::fprintf(out_, "journal %s: held by a running run; a run would wait up to %lld s for it to end\n", journal,
                     lockWaitSeconds);
        return;
    }
    switch (state) {
    case JournalState::Absent:
    case JournalState::Unreadable: return;  // the stop has said it
    case JournalState::Torn:
        std::fprintf(out_, "journal %s: left by a run that died before appending; would be removed\n", journal);
        return;
    case JournalState::Found: break;
    }
    // Order matters: the second branch relies on the first having taken the committed records that
    // name the capture. Only an uncommitted record leads to cutting back, and there
    // commandFilePath is printed as it is, so it must not be null.
    if (record.committed && record.namesCapture)
        std::fprintf(out_,
                     "journal %s: a run that died after its commit (Command:%lld Cancel:%lld); would be completed "
                     "if the capture is the same, else removed\n",
                     journal, record.commands, record.cancelled);
    else if (record.committed)
        std::fprintf(out_,
                     "journal %s: a run that died after its commit (Command:%lld Cancel:%lld); its record of taken "
                     "mail would be completed, and its mails are counted as taken\n",
                     journal, record.commands, record.cancelled);
    else
        std::fprintf(out_, "journal %s: a run that died unfinished; %s would be cut back to %lld bytes\n", journal,
                     commandFilePath, record.length);
}

void Reporter::fate(long long line, const char* senderId, const char* what) const {
    if (out_ != nullptr) std::fprintf(out_, "%lld [%s] %s\n", line, senderId, what);
}

void Reporter::command(long long line, const char* senderId, std::size_t bodyLines) const {
    if (out_ != nullptr) std::fprintf(out_, "%lld [%s] command, %zu body lines\n", line, senderId, bodyLines);
}

void Reporter::cancelled(long long line, const char* senderId, const char* pattern) const {
    if (out_ == nullptr) return;
    // Only the exact pattern "/" gets the short form; "/x" is reported as "cancelled by CID /x".
    if (std::strcmp(pattern, "/") == 0)
        std::fprintf(out_, "%lld [%s] cancelled by /\n", line, senderId);
    else
        std::fprintf(out_, "%lld [%s] cancelled by CID %s\n", line, senderId, pattern);
}

void Reporter::takenBefore(long long line, const char* senderId, long long takenAt) const {
    if (out_ == nullptr) return;
    std::tm local{};
    sys::localTime(static_cast<std::time_t>(takenAt), local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01. Seconds are
    // dropped.
    std::fprintf(out_, "%lld [%s] already taken %04d-%02d-%02d %02d:%02d\n", line, senderId, local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
}

void Reporter::passedOver(long long count) const {
    // A count of 0 gives no line; 1 gives "1 mail", 2 gives "2 mails".
    if (out_ != nullptr && count > 0)
        std::fprintf(out_, "%lld mail%s taken before would be passed over\n", count, count == 1 ? "" : "s");
}

void Reporter::beingWritten(const char* capturePath) const {
    if (out_ != nullptr)
        std::fprintf(out_, "capture %s: being written; its whole mails would be taken, and it would be kept\n",
                     capturePath);
}

Deletions::Teller Reporter::deletionTeller() const {
    if (out_ == nullptr) return {};
    // The lambda takes a copy of the pointer, not this, so the teller may outlive the Reporter,
    // though not the open stream.
    std::FILE* out = out_;
    return [out](const char* path, const char* keptBecause) {
        // A null keptBecause means that the file would be deleted.
        if (keptBecause != nullptr)
            std::fprintf(out, "would keep: %s (%s)\n", path, keptBecause);
        else
            std::fprintf(out, "would delete: %s\n", path);
    };
}

}  // namespace tr
