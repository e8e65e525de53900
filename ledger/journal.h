// The command file's journal: a small file beside the command file (its path with ".journal"
// appended) that makes a run one transaction. It is written, and on stable storage, before the
// run's first byte reaches the command file, and it says how long the command file was then;
// once the run's blocks and its new record of taken mail are on stable storage it also says
// the run's counts and, by its digest, which record file the run wrote. A finished run removes
// it, so one that is found was left by a run that died. A journal of the first format (which
// named the capture instead of a record) is still read, to be repaired once.
// It is the run's own file: made exclusively without following a link, written only through
// the descriptor that made it, and believed (read, repaired, removed) only when it is still a
// file of ours by the platform's rule (see sys::openOwnFile). Failures are false with errno set,
// and trouble() says in words what was wrong with the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "text/digest.h"

namespace tr {

struct JournalRecord {
    int format = 2;
    long long length = 0;  // the command file's length before the run appended
    bool committed = false;
    // Only when committed:
    long long commands = 0;
    long long cancelled = 0;
    bool wroteRecord = false;  // format 2: the run replaced the record with the file of this digest
    Digest128 record;
    // The new record's own name, made fresh by the run: TakenRecord::newPathFor and "." and this;
    // empty in a journal of a version that wrote it under newPathFor alone.
    std::string recordName;
    // Without a record (TAKEN=off): the capture the blocks came from, so that a run of the same
    // capture completes that run instead of converting it again. Format 1: the size and the
    // former 64-bit digest of the whole file; format 2: the length the run read of it, from its
    // first byte, and the XXH3-128 digest of those bytes (captureBeginsWith() tells the same
    // capture, grown or not).
    bool namesCapture = false;
    std::uint64_t captureSize = 0;
    std::uint64_t captureDigest = 0;  // format 1
    Digest128 capture;                // format 2
};

// Whether the file at path still begins with the length bytes whose digest is digest: then it
// is the capture a run read that much of, as it was or grown since (grown says which). False
// for another file, with errno 0, or for one that cannot be read, with errno set; only a
// regular file is read (a FIFO, a device or a folder is never the capture a run read whole).
bool captureBeginsWith(const char* path, std::uint64_t length, const Digest128& digest, bool& grown);

enum class JournalState {
    Absent,
    Torn,    // cut off while it was first written: the run had not appended anything yet
    Found,
    Unreadable,  // it exists but cannot be read (errno says why), or is not ours (errno EPERM)
};

// What the text of a journal says (Absent stands for no journal at all, Unreadable is never
// the answer): the reader behind Journal::read, on its own for tests.
JournalState parseJournal(std::string_view text, JournalRecord& record);

class Journal {
public:
    // The journal of the command file whose one resolved name is realPath. A journal under
    // formerName + ".journal", where runs before this one kept it for a command file reached by
    // another name, is still found when there is none under the resolved name.
    Journal(const std::string& realPath, const char* formerName);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    ~Journal();

    // The journal this run reads or writes: the one found, else the one it would make.
    const std::string& path() const { return found_.empty() ? path_ : found_; }
    // Why the file at path() was not read or kept, in words, after a failure.
    const std::string& trouble() const { return trouble_; }

    // Reads the journal, trusting it only when it is ours beside commandFile.
    JournalState read(JournalRecord& record, const sys::FileInfo& commandFile);
    // Whether the journal read can be removed by this run; false with trouble() set.
    bool removable();
    // Starts the journal of a run that is about to append to a file of this length.
    bool begin(long long length, const sys::FileInfo& commandFile);
    // Adds what the run's blocks are to the journal; record.length must be begin's.
    bool commit(const JournalRecord& record);
    // Removes the journal this run made or read, durably, and only while it is still that file;
    // a journal that is not there is no failure.
    bool remove();

    // For a stop that cannot return: the journal this run made, and its identity.
    const char* madePath() const { return fd_ >= 0 ? path_.c_str() : nullptr; }
    const sys::FileInfo& identity() const { return identity_; }

private:
    JournalState readAt(const std::string& path, JournalRecord& record, const sys::FileInfo& commandFile);
    bool append(const std::string& text);
    void closeMade();

    std::string path_;       // under the command file's resolved name
    std::string formerPath_;  // under the name it was given, where that differs
    std::string found_;       // the journal read, when it stands under the former name
    std::string trouble_;
    sys::FileInfo identity_;  // the journal read or made, for its removal
    bool known_ = false;      // identity_ is set
    int fd_ = -1;             // the journal this run made, open for its commit
};

}  // namespace tr
