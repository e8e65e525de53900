// The command file as one run's transaction. It is opened and locked when the run's first block
// begins, and journalled when the first block is kept: a block is gathered whole and then kept
// (appended) or dropped, once the caller knows whether its mail was taken before. The run
// either commits (blocks, the new record of taken mail and the journal on stable storage; the
// record is renamed into place; the deletions follow; then the journal goes and the lock with
// it) or rolls back to the length the file had when the run took the lock.
// What a run that died left behind is repaired by the next run before it reads its capture.
// A dry run writes nothing and takes no lock: it only checks, once, that the file could be
// opened or created, and counts lines. Failures come back as statuses, with the
// system's reason in reason() and the file it is about in troublePath().
// The file is one file whatever name reaches it: its journal is named after its resolved path.
// A final link that another user could have planted is not followed, a file with a second name
// (a hard link) is refused, and the file opened must be the one judged; a journal that is not
// ours stops the run before anything changes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ledger/journal.h"
#include "text/notes.h"
#include "ledger/taken_record.h"
#include "platform/platform.h"
#include "text/text_stream.h"

namespace tr {

enum class CommandFileStatus {
    Ok,
    CannotOpen,   // no path, no such directory, or not a regular file or a device
    Locked,       // another process held the lock for longer than lockWait
    WriteFailed,  // a write or a sync failed, or the journal could not be kept
};

// What a run that died left behind, as recover() found it.
enum class Leftover {
    None,
    RolledBack,  // it had not committed: the file is as it was before that run
    Committed,   // it kept no record: its blocks are in the file, its deletions may not be done
    Completed,   // it had committed: its record is in place now, its journal gone
};

class CommandFile {
public:
    // How long a run waits for another holder of the lock to let go.
    static std::chrono::milliseconds lockWait;

    // A null path is a command file that cannot be opened; dryRun opens nothing at all.
    CommandFile(const char* path, bool dryRun, const Notes& notes);
    CommandFile(const CommandFile&) = delete;
    CommandFile& operator=(const CommandFile&) = delete;
    ~CommandFile();  // rolls back a run that did not commit

    // Before the run: repairs what a run that died left: cuts back a run that did not commit,
    // and completes one that did (its record renamed into place). Leftover::Committed is left
    // only by a journal of the first format: record is that run's, and the file stays locked
    // until completeLeftover() or dropLeftover().
    CommandFileStatus recover(Leftover& leftover, JournalRecord& record);
    // The leftover run's capture is this run's: the caller has done its deletions.
    CommandFileStatus completeLeftover() { return finish(); }
    // The leftover run's capture is not this run's: its journal is dropped, its blocks stay.
    CommandFileStatus dropLeftover() { return finish(); }
    // What recover() would find, without taking the lock or changing anything: the journal's
    // state and record, whether a running run holds the lock now (live), and the status with
    // which recover() would stop before it repairs anything.
    CommandFileStatus peekLeftover(JournalState& state, JournalRecord& record, bool& live);

    CommandFileStatus beginBlock();
    void writeLine(std::string_view text);
    // One line made of three texts, as if they were one.
    void writeLine(std::string_view first, std::string_view second, std::string_view third);
    CommandFileStatus endBlock();
    // The block gathered since beginBlock() goes into the file, or is forgotten.
    CommandFileStatus keepBlock();
    void dropBlock() { blockSize_ = 0; }
    // Whether the run holds the lock (a block was begun, in a real run).
    bool held() const { return state_ != State::Closed; }
    bool hasRecord() const { return cuttable_ || dryRun_; }
    const std::string& recordPath() const { return recordPath_; }
    const std::string& newRecordPath() const { return newRecordPath_; }
    // Why the last repair left the record as it was, when it did (else null).
    const char* recordTrouble() const { return recordTrouble_; }

    // Makes the run's blocks durable, and the new record (newRecord's text for today, when it is
    // not null) in its own file, then commits; nothing to do when nothing changed.
    // Without a record, the capture (its size and digest, when known) goes into the journal instead.
    CommandFileStatus commit(long long commands, long long cancelled, const TakenRecord* newRecord, long long today,
                             const Digest* capture = nullptr);
    // After the commit: renames the new record into place and syncs its folder. False, with
    // errno set, when it could not be; the journal then stays for the next run to finish.
    bool installRecord();
    // The journal stays at finish(): the next run checks the deletions again.
    void keepJournal() { keepJournal_ = true; }
    // After the deletions: the journal goes and the file is let go.
    CommandFileStatus finish();
    // Takes every block of the run back off the file; repaired() says whether that worked.
    void rollback();

    // rollback() for a stop that cannot return (a signal, running out of memory): system calls
    // only, and nothing once the run has committed.
    static void rollbackNow();

    bool repaired() const { return repaired_; }
    // Why the last failure happened, in words: the system's reason, or why the file was refused.
    const char* reason() const;
    const char* path() const { return path_; }
    // The file the last failure is about: the command file, or its journal.
    const char* troublePath() const { return troubleInJournal_ ? journal_.path().c_str() : path_; }
    // The command file by which the run's own files beside it are judged: as opened, once it
    // is held; else as it stands (or none: then only the user's own files are believed).
    const sys::FileInfo* ownerRule() const;
    // The command file's one name: every link and "." or ".." resolved.
    const std::string& realPath() const { return realPath_; }
    const std::string& journalPath() const { return journal_.path(); }
    std::size_t linesInBlock() const { return linesInBlock_; }

private:
    enum class State { Closed, Held, Running, Committed };

    CommandFileStatus acquire();
    CommandFileStatus judge(sys::AppendOpen& how, sys::FileInfo& checked);
    CommandFileStatus openJudged(int& fd);
    CommandFileStatus probe();
    CommandFileStatus refuse(const sys::FileInfo& info);
    CommandFileStatus refuse(std::string why);
    CommandFileStatus journalStop();
    CommandFileStatus readLeftover(JournalState& state, JournalRecord& record, bool& exists);
    bool lock();
    bool cutTo(long long length);
    CommandFileStatus failed(CommandFileStatus status);
    // Room for size more bytes at the block's end, which then counts them as its own.
    char* blockRoom(std::size_t size) {
        if (blockCapacity_ - blockSize_ < size) growBlock(size);
        char* at = block_.get() + blockSize_;
        blockSize_ += size;
        return at;
    }
    void growBlock(std::size_t size);
    CommandFileStatus completeRecord(const JournalRecord& record);

    const char* path_;
    bool dryRun_;
    Notes notes_;
    std::string realPath_;
    Journal journal_;
    std::string recordPath_, newRecordPath_;
    // The block being gathered, with its line ends; the buffer is kept from block to block.
    std::unique_ptr<char[]> block_;
    std::size_t blockSize_ = 0, blockCapacity_ = 0;
    bool recordWritten_ = false;  // the commit wrote a new record, not yet renamed into place
    bool keepJournal_ = false;    // the record or a deletion could not be made durable: the journal stays
    const char* recordTrouble_ = nullptr;
    sys::FileInfo info_;  // the command file as opened
    mutable sys::FileInfo asked_;  // the command file as ownerRule() last found it
    bool troubleInJournal_ = false;
    std::string refusalText_;
    TextStream stream_;
    State state_ = State::Closed;
    bool cuttable_ = false;   // a regular file, not a device
    bool created_ = false;    // the run made the file: its directory needs a sync
    bool writeFailed_ = false;
    bool repaired_ = true;
    int error_ = 0;
    const char* refusal_ = nullptr;
    bool probed_ = false;
    CommandFileStatus probeResult_ = CommandFileStatus::Ok;
    long long start_ = 0;     // the length before the run
    std::size_t linesInBlock_ = 0;
};

// Inline, with the buffer's one size check: every line of every kept mail comes this way. Against
// std::string appends, a run that keeps every mail executes 8% fewer instructions (97 M for 105 M
// on a 5 MB capture) and takes 2 to 4% less wall time (20 MB, medians of 21 and 41 pairs on a
// shared machine; 7% fewer user cycles).
inline void CommandFile::writeLine(std::string_view text) {
    ++linesInBlock_;
    if (dryRun_) return;
    char* at = blockRoom(text.size() + 2);
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    std::memcpy(at + text.size(), "\r\n", 2);
}

}  // namespace tr
