// Why the command file is handled so:
// - The game reads this file; a run that stops half-way must leave it as it was, and a run
//   that dies must leave the next run able to make it so. So a run takes the lock once, notes
//   the file's length in the journal (on stable storage) before its first byte, and on any stop
//   cuts the file back to that length while it still holds the lock: only its own bytes go.
// - The lock is kept until the journal is gone, so a journal that a run finds once it holds
//   the lock was left by a run that died, never by one still going.
// - Nothing is deleted before the commit is on stable storage; a run that dies after it is
//   completed by whichever run finds its journal first: the record of taken mail it wrote is
//   renamed into place if it was not yet, so no run takes those mails again.
// - A block is gathered whole before it goes in: a mail proves taken before only once its end
//   line is read, and then its block is dropped unwritten.
// - Only a regular file can be cut and journalled; a device (/dev/null, a console) is written
//   and never cut. A pipe, a socket or a directory cannot hold a transaction and is refused.
#include "driver/command_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <thread>

#include "driver/taken_record.h"
#include "platform/platform.h"

namespace tr {

std::chrono::milliseconds CommandFile::lockWait{30000};

namespace {

constexpr auto kQuietWait = std::chrono::seconds(1);  // a wait this short is not worth a word

// The run in progress, for rollbackNow: what a signal handler may use without allocating.
struct ActiveRun {
    volatile std::sig_atomic_t live = 0;  // blocks may be in the file, not yet committed
    int fd = -1;
    long long start = 0;
    const char* journalPath = nullptr;
};
ActiveRun activeRun;

}  // namespace

void CommandFile::rollbackNow() {
    if (!activeRun.live) return;
    activeRun.live = 0;
    const sys::Calls& calls = sys::calls();
    // The journal stays unless the cut is on stable storage: then the next run cuts again.
    if (calls.truncate(activeRun.fd, activeRun.start) == 0 && calls.sync(activeRun.fd) == 0)
        calls.remove(activeRun.journalPath);
}

CommandFile::CommandFile(const char* path, bool dryRun, const Notes& notes)
    : path_(path),
      dryRun_(dryRun),
      notes_(notes),
      journal_(path != nullptr ? path : ""),
      recordPath_(TakenRecord::pathFor(path != nullptr ? path : "")),
      newRecordPath_(TakenRecord::newPathFor(path != nullptr ? path : "")) {}

CommandFile::~CommandFile() {
    if (state_ == State::Running) rollback();
    if (stream_.isOpen()) stream_.close();
    activeRun.live = 0;
}

bool CommandFile::lock() {
    const auto begun = std::chrono::steady_clock::now();
    bool told = false;
    for (;;) {
        if (sys::calls().tryLock(stream_.fd()) == 0) return true;
        if (errno == EINTR) continue;
        // A file system without locks still takes the blocks.
        if (errno != EWOULDBLOCK && errno != EAGAIN) return true;
        const auto waited = std::chrono::steady_clock::now() - begun;
        if (waited >= lockWait) return false;
        if (!told && waited >= kQuietWait) {
            notes_.say("waiting up to %lld s for the lock on %s",
                       static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(lockWait).count()), path_);
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

const char* CommandFile::reason() const {
    if (refusal_ != nullptr) return refusal_;
    return error_ != 0 ? std::strerror(error_) : nullptr;
}

CommandFileStatus CommandFile::failed(CommandFileStatus status) {
    error_ = errno;
    if (stream_.isOpen()) stream_.close();
    state_ = State::Closed;
    return status;
}

// Opens and locks the file, and learns its length; the file is then Held.
CommandFileStatus CommandFile::acquire() {
    if (state_ != State::Closed) return CommandFileStatus::Ok;
    if (path_ == nullptr) {
        errno = 0;
        return failed(CommandFileStatus::CannotOpen);
    }
    sys::FileInfo info;
    created_ = !sys::pathInfo(path_, info);
    if (created_ && errno != ENOENT) return failed(CommandFileStatus::CannotOpen);
    // Checked before opening: opening a pipe for writing waits for a reader.
    if (!created_ && info.kind != sys::FileKind::Regular && info.kind != sys::FileKind::CharacterDevice)
        return refuse(info);
    if (!stream_.open(path_, "ab")) return failed(CommandFileStatus::CannotOpen);
    if (!lock()) {
        errno = EWOULDBLOCK;
        return failed(CommandFileStatus::Locked);
    }
    // Under the lock nobody else appends: the length now is where the run begins.
    if (!sys::fileInfo(stream_.fd(), info)) return failed(CommandFileStatus::CannotOpen);
    if (info.kind != sys::FileKind::Regular && info.kind != sys::FileKind::CharacterDevice) return refuse(info);
    cuttable_ = info.kind == sys::FileKind::Regular;
    start_ = cuttable_ ? info.size : 0;
    state_ = State::Held;
    return CommandFileStatus::Ok;
}

CommandFileStatus CommandFile::refuse(const sys::FileInfo& info) {
    refusal_ = info.kind == sys::FileKind::Directory ? "is a directory"
                                                     : "is not a regular file or a device (a pipe or a socket)";
    errno = 0;
    return failed(CommandFileStatus::CannotOpen);
}

// What a real run would meet when it opens the file, found without changing anything.
CommandFileStatus CommandFile::probe() {
    errno = 0;
    if (path_ == nullptr) return failed(CommandFileStatus::CannotOpen);
    sys::FileInfo info;
    if (!sys::pathInfo(path_, info)) {
        if (errno != ENOENT) return failed(CommandFileStatus::CannotOpen);
        if (!sys::canCreate(path_)) {
            refusal_ = "cannot be created: its directory is missing or may not be written";
            return failed(CommandFileStatus::CannotOpen);
        }
        notes_.say("%s does not exist yet; a run would create it", path_);
        return CommandFileStatus::Ok;
    }
    if (info.kind != sys::FileKind::Regular && info.kind != sys::FileKind::CharacterDevice) return refuse(info);
    int fd = sys::calls().open(path_, O_WRONLY | O_APPEND, 0);
    if (fd < 0) return failed(CommandFileStatus::CannotOpen);
    if (sys::calls().tryLock(fd) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN))
        notes_.say("the lock on %s is held right now; a run would wait up to %lld s for it", path_,
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(lockWait).count()));
    sys::calls().close(fd);  // lets go of the lock, if it was had
    return CommandFileStatus::Ok;
}

CommandFileStatus CommandFile::recover(Leftover& leftover, JournalRecord& record) {
    leftover = Leftover::None;
    if (dryRun_ || path_ == nullptr || journal_.read(record) == JournalState::Absent) return CommandFileStatus::Ok;
    // A journal whose command file is gone has nothing left to repair, and nothing is made anew.
    sys::FileInfo info;
    if (!sys::pathInfo(path_, info) && errno == ENOENT) {
        journal_.remove();
        return CommandFileStatus::Ok;
    }
    // A journal is there: only the lock says whether its run is over.
    if (CommandFileStatus status = acquire(); status != CommandFileStatus::Ok) return status;
    journalled_ = true;
    switch (journal_.read(record)) {
    case JournalState::Absent: return finish();  // that run ended while this one waited
    case JournalState::Unreadable: return failed(CommandFileStatus::WriteFailed);
    case JournalState::Torn: return finish();     // it died before its first byte
    case JournalState::Found: break;
    }
    if (record.committed && record.format == 1) {
        leftover = Leftover::Committed;
        return CommandFileStatus::Ok;
    }
    if (record.committed) {
        if (CommandFileStatus status = completeRecord(record); status != CommandFileStatus::Ok) return status;
        leftover = Leftover::Completed;
        return finish();
    }
    // A file shorter than the journal says has been taken in by the game since.
    if (cuttable_ && start_ > record.length && !cutTo(record.length)) {
        repaired_ = false;
        return failed(CommandFileStatus::WriteFailed);
    }
    leftover = Leftover::RolledBack;
    if (cuttable_ && start_ > record.length) start_ = record.length;
    return finish();
}

// The record that a committed run wrote is put in place, unless it is there already.
CommandFileStatus CommandFile::completeRecord(const JournalRecord& record) {
    recordTrouble_ = nullptr;
    if (!record.wroteRecord) return CommandFileStatus::Ok;
    Digest128 found;
    if (digestRecordFile(recordPath_, found) && found == record.record) return CommandFileStatus::Ok;
    if (!digestRecordFile(newRecordPath_, found) || found != record.record) {
        // Nothing is lost by going on: the blocks are in; only those mails may come again.
        recordTrouble_ = "the record of taken mail that run wrote is gone; its mails may be taken again";
        return CommandFileStatus::Ok;
    }
    if (sys::calls().rename(newRecordPath_.c_str(), recordPath_.c_str()) != 0 ||
        !sys::syncDirectoryOf(recordPath_.c_str()))
        return failed(CommandFileStatus::WriteFailed);
    return CommandFileStatus::Ok;
}

CommandFileStatus CommandFile::beginBlock() {
    linesInBlock_ = 0;
    if (dryRun_) {
        if (!probed_) probeResult_ = probe();
        probed_ = true;
        return probeResult_;
    }
    block_.clear();
    return acquire();
}

CommandFileStatus CommandFile::keepBlock() {
    if (dryRun_) return CommandFileStatus::Ok;
    if (state_ == State::Held) {
        if (cuttable_) {
            if (!journal_.begin(start_)) {
                int error = errno;
                journal_.remove();  // nothing was appended: what it says is true either way
                errno = error;
                return failed(CommandFileStatus::WriteFailed);
            }
            journalled_ = true;
            activeRun.fd = stream_.fd();
            activeRun.start = start_;
            activeRun.journalPath = journal_.path().c_str();
            activeRun.live = 1;
        }
        state_ = State::Running;
        writeFailed_ = false;
    }
    if (!writeFailed_ && !stream_.write(block_.data(), block_.size())) {
        writeFailed_ = true;
        error_ = errno;
    }
    block_.clear();
    return writeFailed_ ? CommandFileStatus::WriteFailed : CommandFileStatus::Ok;
}

void CommandFile::writeLine(const char* text) {
    ++linesInBlock_;
    if (dryRun_) return;
    block_ += text;
    block_ += "\r\n";
}

void CommandFile::writeLine(std::string_view first, std::string_view second, std::string_view third) {
    ++linesInBlock_;
    if (dryRun_) return;
    block_ += first;
    block_ += second;
    block_ += third;
    block_ += "\r\n";
}

CommandFileStatus CommandFile::endBlock() { return CommandFileStatus::Ok; }

bool CommandFile::cutTo(long long length) {
    for (;;) {
        if (sys::calls().truncate(stream_.fd(), length) == 0) break;
        if (errno != EINTR) return false;
    }
    return sys::calls().sync(stream_.fd()) == 0 || errno == EINVAL;
}

void CommandFile::rollback() {
    if (state_ != State::Running) return;
    int error = error_;
    activeRun.live = 0;
    stream_.discardPending();  // nothing still buffered may land behind the cut
    // The journal goes only once the cut is on stable storage; else the next run cuts again.
    repaired_ = !cuttable_ || (cutTo(start_) && journal_.remove());
    stream_.close();
    state_ = State::Closed;
    error_ = error;
}

CommandFileStatus CommandFile::commit(long long commands, long long cancelled, const std::string* newRecord) {
    if (dryRun_ || state_ == State::Closed) return CommandFileStatus::Ok;
    if (!cuttable_) newRecord = nullptr;  // a device keeps no record
    if (state_ == State::Held) {
        // Nothing appended: a record that changed (renewed or expired entries) is replaced alone.
        if (newRecord == nullptr) return CommandFileStatus::Ok;
        if (!writeRecordFile(newRecordPath_, *newRecord)) {
            error_ = errno;
            return CommandFileStatus::WriteFailed;
        }
        recordWritten_ = true;
        return CommandFileStatus::Ok;
    }
    if (state_ != State::Running) return CommandFileStatus::Ok;
    if (writeFailed_ || !stream_.flush() || !stream_.sync()) {
        error_ = errno;
        return CommandFileStatus::WriteFailed;
    }
    if (created_ && !sys::syncDirectoryOf(path_)) {
        error_ = errno;
        return CommandFileStatus::WriteFailed;
    }
    if (cuttable_) {
        JournalRecord record;
        record.length = start_;
        record.committed = true;
        record.commands = commands;
        record.cancelled = cancelled;
        if (newRecord != nullptr) {
            if (!writeRecordFile(newRecordPath_, *newRecord)) {
                error_ = errno;
                return CommandFileStatus::WriteFailed;
            }
            record.wroteRecord = recordWritten_ = true;
            record.record = digestOf(*newRecord);
        }
        if (!journal_.commit(record)) {
            error_ = errno;
            return CommandFileStatus::WriteFailed;
        }
    }
    activeRun.live = 0;  // from here on a stop leaves the blocks for the next run to complete
    state_ = State::Committed;
    return CommandFileStatus::Ok;
}

bool CommandFile::installRecord() {
    if (!recordWritten_) return true;
    if (sys::calls().rename(newRecordPath_.c_str(), recordPath_.c_str()) != 0 ||
        !sys::syncDirectoryOf(recordPath_.c_str())) {
        error_ = errno;
        keepJournal_ = state_ == State::Committed;
        return false;
    }
    recordWritten_ = false;
    return true;
}

CommandFileStatus CommandFile::finish() {
    if (dryRun_ || state_ == State::Closed) return CommandFileStatus::Ok;
    activeRun.live = 0;
    if (journalled_ && !keepJournal_ && !journal_.remove()) {
        // The run is complete; a journal left behind makes the next run check the capture again.
        error_ = errno;
        notes_.say("%s: %s (the next run finds the run complete)", journal_.path().c_str(), std::strerror(error_));
    }
    // The blocks are on stable storage by now: a failing close loses nothing.
    stream_.close();
    state_ = State::Closed;
    journalled_ = false;
    return CommandFileStatus::Ok;
}

}  // namespace tr
