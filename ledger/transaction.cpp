// Why a run is one transaction so:
// - The game reads the command file; a run that stops half-way must leave it as it was, and a
//   run that dies must leave the next run able to make it so. So a run takes the lock once,
//   notes the file's length in the journal (on stable storage) before its first byte, and on
//   any stop cuts the file back to that length while it still holds the lock: only its own
//   bytes go.
// - The lock is kept until the journal is gone, so a journal that a run finds once it holds
//   the lock was left by a run that died, never by one still going.
// - The commit order: the blocks on stable storage (and the file's folder, when the run made
//   the file); the new record written, synced, and its name synced; the journal's commit line,
//   which names the new record by its digest; the record renamed into place. Nothing is deleted
//   before that. A run that dies after the commit is completed by whichever run finds its
//   journal first: the record it wrote is renamed into place if it was not yet, so no run takes
//   those mails again.
// - Every name of the file shares one journal (named after the resolved path) and one lock; a
//   journal that is not ours stops the run before anything changes.
#include "ledger/transaction.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/platform.h"

namespace tr {

namespace {

// The run in progress, for rollbackNow: what a signal handler may use without allocating.
struct ActiveRun {
    volatile std::sig_atomic_t live = 0;  // blocks may be in the file, not yet committed
    int fd = -1;
    long long start = 0;
    const char* journalPath = nullptr;
    sys::FileInfo journal;  // the journal this run made
};
ActiveRun activeRun;

// With no command file, only the user's own journal is believed.
sys::FileInfo noCommandFile() {
    sys::FileInfo info;
    info.owner = sys::runningUser();
    return info;
}

}  // namespace

void Transaction::rollbackNow() {
    if (!activeRun.live) return;
    activeRun.live = 0;
    const sys::Calls& calls = sys::calls();
    // The journal stays unless the cut is on stable storage: then the next run cuts again. It
    // goes only while it is still the one this run made.
    sys::FileInfo now;
    if (calls.truncate(activeRun.fd, activeRun.start) == 0 && calls.sync(activeRun.fd) == 0 &&
        sys::linkInfo(activeRun.journalPath, now) && now.sameFileAs(activeRun.journal))
        calls.remove(activeRun.journalPath);
}

Transaction::Transaction(const char* path, Mode mode, const Notes& notes)
    : file_(path, notes), mode_(mode), notes_(notes), journal_(file_.realPath(), path),
      recordPath_(TakenRecord::pathFor(file_.realPath())), newRecordPath_(TakenRecord::newPathFor(file_.realPath())) {}

Transaction::~Transaction() {
    if (state_ == State::Running) rollback();
    file_.close();
    activeRun.live = 0;
}

const char* Transaction::reason() const {
    if (!troubleText_.empty()) return troubleText_.c_str();
    return file_.reason();
}

const char* Transaction::troublePath() const {
    switch (trouble_) {
    case Trouble::CommandFile: break;
    case Trouble::Journal: return journal_.path().c_str();
    case Trouble::NewRecord: return freshRecordPath_.empty() ? newRecordPath_.c_str() : freshRecordPath_.c_str();
    }
    return file_.path();
}

bool Transaction::keepsRecord() const {
    sys::FileInfo info;
    if (file_.path() == nullptr) return false;
    return !(sys::pathInfo(file_.path(), info) && info.kind != sys::FileKind::Regular);
}

CommandFileStatus Transaction::fail(CommandFileStatus status) {
    state_ = State::Closed;
    return file_.failed(status);
}

CommandFileStatus Transaction::writeFailed(Trouble where) {
    file_.setError(errno);
    trouble_ = where;
    return CommandFileStatus::WriteFailed;
}

// The journal is not ours, cannot be read, or cannot be removed: the run stops before it
// changes anything, naming the journal.
CommandFileStatus Transaction::journalStop() {
    const bool notOurs = errno == EPERM;
    const int error = errno;
    troubleText_ = journal_.trouble().empty() ? std::strerror(error) : journal_.trouble();
    if (notOurs) troubleText_ += "; not a journal of this program's, so nothing was changed";
    errno = error;
    CommandFileStatus status = file_.failed(notOurs ? CommandFileStatus::CannotOpen : CommandFileStatus::WriteFailed);
    state_ = State::Closed;
    trouble_ = Trouble::Journal;
    return status;
}

// Reads the journal and finds out whether the run may act on it: Ok, or the stop.
CommandFileStatus Transaction::readLeftover(JournalState& state, JournalRecord& record, bool& exists) {
    sys::FileInfo info;
    const bool asked = sys::pathInfo(file_.path(), info);
    exists = asked || errno != ENOENT;
    state = journal_.read(record, file_.held() ? file_.info() : asked ? info : noCommandFile());
    if (state == JournalState::Unreadable) return journalStop();
    // Decided before the repair, so that no repair is left half-done for want of the removal.
    if (state != JournalState::Absent && !journal_.removable()) {
        errno = EACCES;
        CommandFileStatus status = journalStop();
        troubleText_ += "; nothing was changed";
        return status;
    }
    return CommandFileStatus::Ok;
}

CommandFileStatus Transaction::peek(JournalState& state, JournalRecord& record, bool& live) {
    live = false;
    state = JournalState::Absent;
    if (file_.path() == nullptr) return CommandFileStatus::Ok;
    bool exists = false;
    if (CommandFileStatus status = readLeftover(state, record, exists); status != CommandFileStatus::Ok) return status;
    if (state == JournalState::Absent || !exists) return CommandFileStatus::Ok;
    return file_.lockHeldNow(live);
}

CommandFileStatus Transaction::recover(Leftover& leftover, JournalRecord& record) {
    leftover = Leftover::None;
    if (mode_ == Mode::CheckOnly || file_.path() == nullptr) return CommandFileStatus::Ok;
    JournalState state;
    bool exists = false;
    if (CommandFileStatus status = readLeftover(state, record, exists); status != CommandFileStatus::Ok) return status;
    if (state == JournalState::Absent) return CommandFileStatus::Ok;
    // A journal whose command file is gone has nothing left to repair, and nothing is made anew.
    if (!exists) {
        if (!journal_.remove()) notes_.say("%s: %s", journal_.path().c_str(), journal_.trouble().c_str());
        return CommandFileStatus::Ok;
    }
    // A journal is there: only the lock says whether its run is over. Once the lock is held, the
    // journal is judged again against the file opened.
    if (CommandFileStatus status = begin(); status != CommandFileStatus::Ok) return status;
    if (CommandFileStatus status = readLeftover(state, record, exists); status != CommandFileStatus::Ok) return status;
    switch (state) {
    case JournalState::Absent: return finish();  // that run ended while this one waited
    case JournalState::Unreadable: return journalStop();
    case JournalState::Torn: return finish();     // it died before its first byte
    case JournalState::Found: break;
    }
    if (record.committed && record.namesCapture) {
        leftover = Leftover::Committed;
        return CommandFileStatus::Ok;
    }
    if (record.committed) {
        recordTrouble_ = nullptr;
        if (record.wroteRecord) {
            switch (completeRecordFile(recordPath_, TakenRecord::namedNewPath(newRecordPath_, record.recordName),
                                       record.record)) {
            case RecordCompletion::InPlace: break;
            // Nothing is lost by going on: the blocks are in; only those mails may come again.
            case RecordCompletion::Gone:
                recordTrouble_ = "the record of taken mail that run wrote is gone; its mails may be taken again";
                break;
            case RecordCompletion::Failed: return fail(CommandFileStatus::WriteFailed);
            }
        }
        leftover = Leftover::Completed;
        return finish();
    }
    // A file shorter than the journal says has been taken in by the game since.
    if (file_.cuttable() && start_ > record.length && !file_.cutTo(record.length)) {
        repaired_ = false;
        return fail(CommandFileStatus::WriteFailed);
    }
    leftover = Leftover::RolledBack;
    if (file_.cuttable() && start_ > record.length) start_ = record.length;
    return finish();
}

// A real run makes its journal beside the command file before its first block (and its new
// record there too): a folder that does not let it stops the real run, so it stops the check.
CommandFileStatus Transaction::checkFolder(CommandFileStatus status) {
    if (status != CommandFileStatus::Ok) return status;
    sys::FileInfo info;
    if (sys::pathInfo(file_.path(), info) && info.kind != sys::FileKind::Regular) return status;  // no journal
    if (sys::canCreate(journal_.path().c_str())) return status;
    troubleText_ = "its folder does not let the run make the command file's journal there";
    trouble_ = Trouble::Journal;
    errno = EACCES;
    file_.setError(EACCES);
    return CommandFileStatus::WriteFailed;
}

CommandFileStatus Transaction::begin() {
    if (mode_ == Mode::CheckOnly) {
        if (!checked_) checkResult_ = checkFolder(file_.check());
        checked_ = true;
        return checkResult_;
    }
    if (state_ != State::Closed) return CommandFileStatus::Ok;
    trouble_ = Trouble::CommandFile;
    troubleText_.clear();
    if (file_.path() == nullptr) {
        errno = 0;
        return fail(CommandFileStatus::CannotOpen);
    }
    if (CommandFileStatus status = file_.open(); status != CommandFileStatus::Ok) return status;
    // Under the lock nobody else appends: the length now is where the run begins.
    start_ = file_.lengthAtOpen();
    state_ = State::Held;
    return CommandFileStatus::Ok;
}

// The journal goes to stable storage before the run's first byte.
CommandFileStatus Transaction::startJournal() {
    if (file_.cuttable()) {
        if (!journal_.begin(start_, file_.info())) {
            const int error = errno;
            troubleText_ = journal_.trouble();
            journal_.remove();  // nothing was appended: what it says is true either way
            // A file that stands at the journal's name now was not there when the run looked.
            errno = error;
            CommandFileStatus status =
                file_.failed(error == EEXIST ? CommandFileStatus::CannotOpen : CommandFileStatus::WriteFailed);
            state_ = State::Closed;
            trouble_ = Trouble::Journal;
            return status;
        }
        activeRun.fd = file_.fd();
        activeRun.start = start_;
        activeRun.journalPath = journal_.madePath();
        activeRun.journal = journal_.identity();
        activeRun.live = 1;
    }
    state_ = State::Running;
    writeFailed_ = false;
    return CommandFileStatus::Ok;
}

CommandFileStatus Transaction::append(std::string_view block) {
    if (mode_ == Mode::CheckOnly) return CommandFileStatus::Ok;
    if (state_ == State::Held)
        if (CommandFileStatus status = startJournal(); status != CommandFileStatus::Ok) return status;
    if (!writeFailed_ && !file_.write(block.data(), block.size())) {
        writeFailed_ = true;
        file_.setError(errno);
    }
    return writeFailed_ ? CommandFileStatus::WriteFailed : CommandFileStatus::Ok;
}

void Transaction::rollback() {
    if (state_ != State::Committed) dropNewRecord();
    if (state_ != State::Running) return;
    const int error = file_.error();
    activeRun.live = 0;
    // The journal goes only once the cut is on stable storage; else the next run cuts again.
    repaired_ = !file_.cuttable() || (file_.cutTo(start_) && journal_.remove());
    file_.close();
    state_ = State::Closed;
    file_.setError(error);
}

CommandFileStatus Transaction::prepare(const CommitFacts& facts) {
    prepared_ = false;
    if (mode_ == Mode::CheckOnly || state_ == State::Closed) return CommandFileStatus::Ok;
    const TakenRecord* newRecord = file_.cuttable() ? facts.record : nullptr;  // a device keeps no record
    commitLine_ = JournalRecord{};
    recordWritten_ = false;
    if (state_ == State::Held) {
        // Nothing appended: a record that changed (renewed or expired entries) is replaced alone.
        if (newRecord == nullptr) return CommandFileStatus::Ok;
        Digest128 written;
        if (!writeNewRecord(*newRecord, facts.clock, written)) return writeFailed(Trouble::NewRecord);
        recordWritten_ = prepared_ = true;
        return CommandFileStatus::Ok;
    }
    if (state_ != State::Running) return CommandFileStatus::Ok;
    if (writeFailed_ || !file_.makeDurable()) return writeFailed(Trouble::CommandFile);
    JournalRecord& record = commitLine_;
    record.length = start_;
    record.committed = true;
    record.commands = facts.commands;
    record.cancelled = facts.cancelled;
    if (file_.cuttable() && newRecord != nullptr) {
        // Its name too must be on stable storage before the commit names it.
        if (!writeNewRecord(*newRecord, facts.clock, record.record) || !sys::syncDirectoryOf(freshRecordPath_.c_str()))
            return writeFailed(Trouble::NewRecord);
        record.recordName = freshRecordName_;
        record.wroteRecord = recordWritten_ = true;
    } else if (facts.capture != nullptr) {
        record.namesCapture = true;
        record.captureSize = facts.capture->size();
        record.capture = facts.capture->value();
    }
    prepared_ = true;
    return CommandFileStatus::Ok;
}

// The new record goes to a file made fresh for it: nothing another account put at any name
// beside the command file is written through, replaced or blamed. One that fails is removed.
bool Transaction::writeNewRecord(const TakenRecord& record, const RecordClock& clock, Digest128& digest) {
    dropNewRecord();
    if (writeFreshRecordFile(newRecordPath_, freshRecordName_, freshRecordPath_, record, clock, digest, &file_.info()))
        return true;
    const int error = errno;
    if (!freshRecordPath_.empty()) sys::calls().remove(freshRecordPath_.c_str());
    errno = error;
    return false;
}

// A new record that is not to be put in place (the run was taken back) is removed.
void Transaction::dropNewRecord() {
    if (recordWritten_ && !freshRecordPath_.empty()) sys::calls().remove(freshRecordPath_.c_str());
    recordWritten_ = false;
}

CommandFileStatus Transaction::commit() {
    if (!prepared_) return CommandFileStatus::Ok;
    prepared_ = false;
    if (state_ == State::Running) {
        if (file_.cuttable() && !journal_.commit(commitLine_)) return writeFailed(Trouble::Journal);
        activeRun.live = 0;  // from here on a stop leaves the blocks for the next run to complete
        state_ = State::Committed;
    }
    if (recordWritten_ && !installRecordFile(freshRecordPath_, recordPath_)) {
        recordPending_ = errno != 0 ? errno : EIO;
        keepJournal_ = state_ == State::Committed;
    }
    return CommandFileStatus::Ok;
}

CommandFileStatus Transaction::finish() {
    if (mode_ == Mode::CheckOnly || state_ == State::Closed) return CommandFileStatus::Ok;
    activeRun.live = 0;
    const bool journalled = (state_ == State::Held || file_.cuttable()) && !keepJournal_;
    if (journalled && !journal_.remove()) {
        // The run is complete; a journal left behind makes the next run check the capture again.
        file_.setError(errno);
        notes_.say("%s: %s (the next run finds the run complete)", journal_.path().c_str(), journal_.trouble().c_str());
    }
    // The blocks are on stable storage by now: a failing close loses nothing.
    file_.close();
    state_ = State::Closed;
    return CommandFileStatus::Ok;
}

}  // namespace tr
