// The dry run's reporter: every line of a dry run that says what a real run would do ("would
// delete: PATH", each mail's fate, the files as the run finds them, what it would repair). The
// flow is the same for both runs and tells its reporter at each step; the real run's reporter
// has no stream and says nothing. It never changes a file; a failed write shows on the stream,
// which the flow checks as it checks every write to standard output.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "ledger/deletions.h"
#include "ledger/journal.h"

namespace tr {

class Reporter {
public:
    // Null out is the real run's reporter.
    explicit Reporter(std::FILE* out = nullptr) : out_(out) {}

    bool says() const { return out_ != nullptr; }

    // The files as the real run would find them, from the current directory.
    void paths(const char* configPath, const char* capturePath, const char* commandFilePath) const;
    // What a run would do with a journal a run left: held by a running run (live), torn, or
    // left by one that died before or after its commit.
    void journal(const std::string& journalPath, const char* commandFilePath, JournalState state,
                 const JournalRecord& record, bool live, long long lockWaitSeconds) const;

    // One mail's fate, led by its header's line number and its sender ID.
    void fate(long long line, const char* senderId, const char* what) const;
    void command(long long line, const char* senderId, std::size_t bodyLines) const;
    void cancelled(long long line, const char* senderId, const char* pattern) const;
    void takenBefore(long long line, const char* senderId, long long takenAt) const;

    // How many mails of the capture were taken before, after the summary: normal in a log that
    // is read again and again, so only the dry run says it.
    void passedOver(long long count) const;
    // The capture's time changed while it was read, its bytes did not: a writer is at work.
    void beingWritten(const char* capturePath) const;

    // What the deletions hear in place of deleting: "would keep" or "would delete".
    Deletions::Teller deletionTeller() const;

private:
    std::FILE* out_;
};

}  // namespace tr
