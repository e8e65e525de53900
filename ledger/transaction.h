// One run's transaction on the command file, with five verbs: recover what a run that died
// left, begin (open and lock the file), append a block, commit (prepare: the blocks and the new
// record of taken mail on stable storage; then the journal's commit line and the record renamed
// into place), roll back (cut the file back to the length it had when the run took the lock). After the commit the run does
// its deletions, then finish() lets the journal and the lock go. The command file, its journal
// and its record are reached only through here.
// A transaction that only checks (a dry run) writes nothing and takes no lock: begin() finds out
// once what a real begin would meet. Failures come back as statuses, with the system's reason in
// reason() and the file it is about in troublePath().
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ledger/command_file.h"
#include "ledger/journal.h"
#include "ledger/taken_record.h"
#include "text/digest.h"
#include "text/notes.h"

namespace tr {

// What a run that died left behind, as recover() found it.
enum class Leftover {
    None,
    RolledBack,  // it had not committed: the file is as it was before that run
    Committed,   // it kept no record: its blocks are in the file, its deletions may not be done
    Completed,   // it had committed: its record is in place now, its journal gone
};

// What the commit writes beside the blocks.
struct CommitFacts {
    long long commands = 0, cancelled = 0;
    const TakenRecord* record = nullptr;  // the new record, when it changed
    RecordClock clock;  // what stamps the new record's entries
    const Digest* capture = nullptr;      // without a record: the capture the blocks came from
};

class Transaction {
public:
    enum class Mode { Write, CheckOnly };

    Transaction(const char* path, Mode mode, const Notes& notes);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();  // rolls back a run that did not commit

    // Before the run: cuts back a run that did not commit and completes one that did (its
    // record renamed into place). Leftover::Committed is left only by a journal that names its
    // capture: record is that run's, and the file stays locked until finish().
    CommandFileStatus recover(Leftover& leftover, JournalRecord& record);
    // What recover() would find, changing nothing: the journal's state and record, whether a
    // running run holds the lock now (live), and the stop recover() would meet first.
    CommandFileStatus peek(JournalState& state, JournalRecord& record, bool& live);

    // Opens and locks the file, once; a checking transaction only checks that it could.
    CommandFileStatus begin();
    // A block, gathered whole with its line ends, goes into the file.
    CommandFileStatus append(std::string_view block);
    // The commit in two steps. prepare: the run's blocks and the new record (what facts says) on
    // stable storage, nothing committed yet, so a stop still rolls back; commit: the journal's
    // commit line, then the record renamed into place. Nothing to do when nothing changed. A
    // record that cannot be renamed into place leaves the journal for the next run:
    // recordPending() then says why (errno value).
    CommandFileStatus prepare(const CommitFacts& facts);
    CommandFileStatus commit();
    // Takes every block of the run back off the file; repaired() says whether that worked.
    void rollback();
    // rollback() for a stop that cannot return (a signal, running out of memory): system calls
    // only, and nothing once the run has committed.
    static void rollbackNow();
    // After the deletions: the journal goes (unless keepJournal()) and the file is let go.
    CommandFileStatus finish();
    // The journal stays at finish(): the next run checks the deletions again.
    void keepJournal() { keepJournal_ = true; }

    bool repaired() const { return repaired_; }
    // Whether this run made the command file.
    bool madeTheFile() const { return file_.created(); }
    int recordPending() const { return recordPending_; }
    // Why the last repair left the record as it was, when it did (else null).
    const char* recordTrouble() const { return recordTrouble_; }
    const char* reason() const;
    const char* path() const { return file_.path(); }
    const std::string& realPath() const { return file_.realPath(); }
    // The file the last failure is about: the command file, its journal or its new record.
    const char* troublePath() const;
    const std::string& journalPath() const { return journal_.path(); }
    const std::string& recordPath() const { return recordPath_; }
    const std::string& newRecordPath() const { return newRecordPath_; }
    const sys::FileInfo* ownerRule() const { return file_.ownerRule(); }
    // Whether the record of taken mail is kept: not for a device.
    bool keepsRecord() const;

private:
    enum class State { Closed, Held, Running, Committed };
    enum class Trouble { CommandFile, Journal, NewRecord };

    CommandFileStatus readLeftover(JournalState& state, JournalRecord& record, bool& exists);
    CommandFileStatus journalStop();
    CommandFileStatus startJournal();
    CommandFileStatus checkFolder(CommandFileStatus status);
    CommandFileStatus fail(CommandFileStatus status);
    bool writeNewRecord(const TakenRecord& record, const RecordClock& clock, Digest128& digest);
    void dropNewRecord();
    CommandFileStatus writeFailed(Trouble where);

    CommandFile file_;
    Mode mode_;
    Notes notes_;
    Journal journal_;
    std::string recordPath_, newRecordPath_;  // the new record's names begin with newRecordPath_
    std::string freshRecordName_, freshRecordPath_;  // this run's new record
    State state_ = State::Closed;
    Trouble trouble_ = Trouble::CommandFile;
    std::string troubleText_;
    bool checked_ = false;
    CommandFileStatus checkResult_ = CommandFileStatus::Ok;
    bool writeFailed_ = false;
    bool prepared_ = false;
    bool recordWritten_ = false;  // the new record is written, not yet renamed into place
    JournalRecord commitLine_;    // what commit() writes
    bool keepJournal_ = false;
    bool repaired_ = true;
    int recordPending_ = 0;
    const char* recordTrouble_ = nullptr;
    long long start_ = 0;  // the length before the run
};

}  // namespace tr
