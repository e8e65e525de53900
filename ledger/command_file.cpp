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
// - Game folders are shared, so another user may have put something at the command file's name
//   before the run: a link to one of the operator's files, a second name of another file. An
//   existing file is opened without creating, a missing one is created exclusively; a final
//   link is followed only when it cannot have been planted (the folder is the user's alone, or
//   the link is the user's or the folder owner's, as the kernel's protected-symlinks rule has
//   it); a file with two links is refused, as delivery agents refuse a hard-linked mailbox;
//   and the file opened must be the one judged, so nothing can be swapped in between.
// - Every name of the file shares one journal (named after the resolved path) and one lock.
#include "ledger/command_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <thread>

#include "ledger/taken_record.h"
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

void CommandFile::rollbackNow() {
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

CommandFile::CommandFile(const char* path, bool dryRun, const Notes& notes)
    : path_(path), dryRun_(dryRun), notes_(notes), realPath_(path != nullptr ? sys::realPath(path) : ""),
      journal_(realPath_, path),
      recordPath_(TakenRecord::pathFor(realPath_)),
      newRecordPath_(TakenRecord::newPathFor(realPath_)) {}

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
    if (!refusalText_.empty()) return refusalText_.c_str();
    if (refusal_ != nullptr) return refusal_;
    return error_ != 0 ? std::strerror(error_) : nullptr;
}

CommandFileStatus CommandFile::failed(CommandFileStatus status) {
    error_ = errno;
    if (stream_.isOpen()) stream_.close();
    state_ = State::Closed;
    return status;
}

const sys::FileInfo* CommandFile::ownerRule() const {
    if (state_ != State::Closed) return &info_;
    return path_ != nullptr && sys::pathInfo(path_, asked_) ? &asked_ : nullptr;
}

// Decides how the file at path_ may be opened, from what stands at its name now; checked is
// what the open must then meet.
CommandFileStatus CommandFile::judge(sys::AppendOpen& how, sys::FileInfo& checked) {
    if (!sys::linkInfo(path_, checked)) {
        if (errno != ENOENT) return failed(CommandFileStatus::CannotOpen);
        how = sys::AppendOpen::CreateNew;
        return CommandFileStatus::Ok;
    }
    how = sys::AppendOpen::Existing;
    if (checked.kind == sys::FileKind::SymbolicLink) {
        sys::FileInfo folder;
        if (!sys::folderInfo(path_, folder)) return failed(CommandFileStatus::CannotOpen);
        const bool othersMayWrite = (folder.mode & 022) != 0;
        if (othersMayWrite && checked.owner != sys::runningUser() && checked.owner != folder.owner)
            return refuse("is a symbolic link of uid " + std::to_string(checked.owner) +
                          " in a folder others may write; such a link is followed only when it is the user's "
                          "or the folder owner's");
        if (!sys::pathInfo(path_, checked)) {
            if (errno == ENOENT) return refuse("is a symbolic link to a missing file; no file is created through a link");
            return failed(CommandFileStatus::CannotOpen);
        }
        how = sys::AppendOpen::ThroughLink;
    }
    // Checked before opening: opening a pipe for writing waits for a reader.
    if (checked.kind != sys::FileKind::Regular && checked.kind != sys::FileKind::CharacterDevice)
        return refuse(checked);
    if (checked.kind == sys::FileKind::Regular && checked.links != 1)
        return refuse("has " + std::to_string(checked.links) + " links; a command file that is also another file is refused");
    // Another account's command file is used only where no one but the game's accounts can plant one.
    if (std::string why = sys::whyNotBelieved(realPath_.c_str(), checked); !why.empty()) return refuse(why);
    return CommandFileStatus::Ok;
}

// Opens the file as judge() allows, and makes sure the file opened is the one judged.
CommandFileStatus CommandFile::openJudged(int& fd) {
    for (int attempt = 0;; ++attempt) {
        sys::AppendOpen how;
        sys::FileInfo checked, opened;
        if (CommandFileStatus status = judge(how, checked); status != CommandFileStatus::Ok) return status;
        fd = sys::openForAppend(path_, how);
        if (fd < 0) {
            // Something came or went at the name since it was judged: judged again, once or twice.
            if ((errno == EEXIST || errno == ELOOP || errno == ENOENT) && attempt < 2) continue;
            return failed(CommandFileStatus::CannotOpen);
        }
        if (!sys::fileInfo(fd, opened)) {
            int error = errno;
            sys::calls().close(fd);
            errno = error;
            return failed(CommandFileStatus::CannotOpen);
        }
        if (how != sys::AppendOpen::CreateNew && !opened.sameFileAs(checked)) {
            sys::calls().close(fd);
            return refuse(std::string("was replaced by another file while it was opened"));
        }
        created_ = how == sys::AppendOpen::CreateNew;
        return CommandFileStatus::Ok;
    }
}

// Opens and locks the file, and learns its length; the file is then Held.
CommandFileStatus CommandFile::acquire() {
    if (state_ != State::Closed) return CommandFileStatus::Ok;
    troubleInJournal_ = false;
    refusalText_.clear();
    if (path_ == nullptr) {
        errno = 0;
        return failed(CommandFileStatus::CannotOpen);
    }
    int fd = -1;
    if (CommandFileStatus status = openJudged(fd); status != CommandFileStatus::Ok) return status;
    stream_.adopt(fd, "ab");
    if (!lock()) {
        errno = EWOULDBLOCK;
        return failed(CommandFileStatus::Locked);
    }
    // Under the lock nobody else appends: the length now is where the run begins.
    sys::FileInfo& info = info_;
    if (!sys::fileInfo(stream_.fd(), info)) return failed(CommandFileStatus::CannotOpen);
    if (info.kind != sys::FileKind::Regular && info.kind != sys::FileKind::CharacterDevice) return refuse(info);
    if (info.kind == sys::FileKind::Regular && info.links != 1)
        return refuse("has " + std::to_string(info.links) + " links; a command file that is also another file is refused");
    cuttable_ = info.kind == sys::FileKind::Regular;
    start_ = cuttable_ ? info.size : 0;
    state_ = State::Held;
    return CommandFileStatus::Ok;
}

CommandFileStatus CommandFile::refuse(const sys::FileInfo& info) {
    refusal_ = info.kind == sys::FileKind::Directory ? std::strerror(EISDIR)
                                                     : "is not a regular file or a device (a pipe or a socket)";
    errno = 0;
    return failed(CommandFileStatus::CannotOpen);
}

CommandFileStatus CommandFile::refuse(std::string why) {
    refusalText_ = std::move(why);
    errno = 0;
    return failed(CommandFileStatus::CannotOpen);
}

// The journal is not ours, cannot be read, or cannot be removed: the run stops before it
// changes anything, naming the journal.
CommandFileStatus CommandFile::journalStop() {
    const bool notOurs = errno == EPERM;
    const int error = errno;
    refusalText_ = journal_.trouble().empty() ? std::strerror(error) : journal_.trouble();
    if (notOurs) refusalText_ += "; not a journal of this program's, so nothing was changed";
    CommandFileStatus status = failed(notOurs ? CommandFileStatus::CannotOpen : CommandFileStatus::WriteFailed);
    troubleInJournal_ = true;
    return status;
}

// Reads the journal and finds out whether the run may act on it: Ok, or the stop.
CommandFileStatus CommandFile::readLeftover(JournalState& state, JournalRecord& record, bool& exists) {
    sys::FileInfo info;
    const bool asked = sys::pathInfo(path_, info);
    exists = asked || errno != ENOENT;
    state = journal_.read(record, state_ != State::Closed ? info_ : asked ? info : noCommandFile());
    if (state == JournalState::Unreadable) return journalStop();
    // Decided before the repair, so that no repair is left half-done for want of the removal.
    if (state != JournalState::Absent && !journal_.removable()) {
        errno = EACCES;
        CommandFileStatus status = journalStop();
        refusalText_ += "; nothing was changed";
        return status;
    }
    return CommandFileStatus::Ok;
}

CommandFileStatus CommandFile::peekLeftover(JournalState& state, JournalRecord& record, bool& live) {
    live = false;
    state = JournalState::Absent;
    if (path_ == nullptr) return CommandFileStatus::Ok;
    bool exists = false;
    if (CommandFileStatus status = readLeftover(state, record, exists); status != CommandFileStatus::Ok) return status;
    if (state == JournalState::Absent || !exists) return CommandFileStatus::Ok;
    int fd = -1;
    if (CommandFileStatus status = openJudged(fd); status != CommandFileStatus::Ok) return status;
    live = sys::calls().tryLock(fd) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN);
    sys::calls().close(fd);  // lets go of the lock, if it was had
    return CommandFileStatus::Ok;
}

// What a real run would meet when it opens the file, found without changing anything.
CommandFileStatus CommandFile::probe() {
    errno = 0;
    if (path_ == nullptr) return failed(CommandFileStatus::CannotOpen);
    sys::AppendOpen how;
    sys::FileInfo checked;
    if (CommandFileStatus status = judge(how, checked); status != CommandFileStatus::Ok) return status;
    if (how == sys::AppendOpen::CreateNew) {
        if (!sys::canCreate(path_)) {
            refusal_ = "cannot be created: its directory is missing or may not be written";
            return failed(CommandFileStatus::CannotOpen);
        }
        notes_.say("%s does not exist yet; a run would create it", path_);
        return CommandFileStatus::Ok;
    }
    int fd = -1;
    if (CommandFileStatus status = openJudged(fd); status != CommandFileStatus::Ok) return status;
    if (sys::calls().tryLock(fd) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN))
        notes_.say("the lock on %s is held right now; a run would wait up to %lld s for it", path_,
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(lockWait).count()));
    sys::calls().close(fd);  // lets go of the lock, if it was had
    return CommandFileStatus::Ok;
}

CommandFileStatus CommandFile::recover(Leftover& leftover, JournalRecord& record) {
    leftover = Leftover::None;
    if (dryRun_ || path_ == nullptr) return CommandFileStatus::Ok;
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
    if (CommandFileStatus status = acquire(); status != CommandFileStatus::Ok) return status;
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
    blockSize_ = 0;
    return acquire();
}

CommandFileStatus CommandFile::keepBlock() {
    if (dryRun_) return CommandFileStatus::Ok;
    if (state_ == State::Held) {
        if (cuttable_) {
            if (!journal_.begin(start_, info_)) {
                int error = errno;
                const std::string trouble = journal_.trouble();
                journal_.remove();  // nothing was appended: what it says is true either way
                refusalText_ = trouble;
                // A file that stands at the journal's name now was not there when the run looked.
                CommandFileStatus status =
                    failed(error == EEXIST ? CommandFileStatus::CannotOpen : CommandFileStatus::WriteFailed);
                error_ = error;
                troubleInJournal_ = true;
                return status;
            }
            activeRun.fd = stream_.fd();
            activeRun.start = start_;
            activeRun.journalPath = journal_.madePath();
            activeRun.journal = journal_.identity();
            activeRun.live = 1;
        }
        state_ = State::Running;
        writeFailed_ = false;
    }
    if (!writeFailed_ && !stream_.write(block_.get(), blockSize_)) {
        writeFailed_ = true;
        error_ = errno;
    }
    blockSize_ = 0;
    return writeFailed_ ? CommandFileStatus::WriteFailed : CommandFileStatus::Ok;
}

void CommandFile::writeLine(std::string_view first, std::string_view second, std::string_view third) {
    ++linesInBlock_;
    if (dryRun_) return;
    char* at = blockRoom(first.size() + second.size() + third.size() + 2);
    for (std::string_view text : {first, second, third}) {
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    std::memcpy(at, "\r\n", 2);
}

void CommandFile::growBlock(std::size_t size) {
    const std::size_t capacity = std::max({blockCapacity_ * 2, blockSize_ + size, std::size_t{4096}});
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (blockSize_ > 0) std::memcpy(grown.get(), block_.get(), blockSize_);
    block_ = std::move(grown);
    blockCapacity_ = capacity;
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

CommandFileStatus CommandFile::commit(long long commands, long long cancelled, const TakenRecord* newRecord,
                                      long long today, const Digest* capture) {
    if (dryRun_ || state_ == State::Closed) return CommandFileStatus::Ok;
    if (!cuttable_) newRecord = nullptr;  // a device keeps no record
    if (state_ == State::Held) {
        // Nothing appended: a record that changed (renewed or expired entries) is replaced alone.
        if (newRecord == nullptr) return CommandFileStatus::Ok;
        Digest128 written;
        if (!writeRecordFile(newRecordPath_, *newRecord, today, written, &info_)) {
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
            // Its name too must be on stable storage before the commit names it.
            if (!writeRecordFile(newRecordPath_, *newRecord, today, record.record, &info_) ||
                !sys::syncDirectoryOf(newRecordPath_.c_str())) {
                error_ = errno;
                return CommandFileStatus::WriteFailed;
            }
            record.wroteRecord = recordWritten_ = true;
        } else if (capture != nullptr) {
            record.namesCapture = true;
            record.captureSize = capture->size();
            record.capture = capture->value();
        }
        if (!journal_.commit(record)) {
            error_ = errno;
            troubleInJournal_ = true;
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
    bool journalled = (state_ == State::Held || cuttable_) && !keepJournal_;
    if (journalled && !journal_.remove()) {
        // The run is complete; a journal left behind makes the next run check the capture again.
        error_ = errno;
        notes_.say("%s: %s (the next run finds the run complete)", journal_.path().c_str(), journal_.trouble().c_str());
    }
    // The blocks are on stable storage by now: a failing close loses nothing.
    stream_.close();
    state_ = State::Closed;
    return CommandFileStatus::Ok;
}

}  // namespace tr
