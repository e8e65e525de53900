// The command file's journal: a small file beside the command file (its path with ".journal"
// appended) that makes a run one transaction. It is written, and on stable storage, before the
// run's first byte reaches the command file, and it says how long the command file was then;
// once the run's blocks and its new record of taken mail are on stable storage it also says
// the run's counts and, by its digest, which record file the run wrote. A finished run removes
// it, so one that is found was left by a run that died. A journal of the first format (which
// named the capture instead of a record) is still read, to be repaired once.
// It is read and written through the text stream in binary; failures are false with errno set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
    std::uint64_t captureSize = 0;    // format 1: the capture's size and former digest
    std::uint64_t captureDigest = 0;
};

enum class JournalState {
    Absent,
    Torn,    // cut off while it was first written: the run had not appended anything yet
    Found,
    Unreadable,  // it exists but cannot be read; errno says why
};

// What the text of a journal says (Absent stands for no journal at all, Unreadable is never
// the answer): the reader behind Journal::read, on its own for tests.
JournalState parseJournal(std::string_view text, JournalRecord& record);

class Journal {
public:
    explicit Journal(const char* commandFilePath) : path_(std::string(commandFilePath) + ".journal") {}

    const std::string& path() const { return path_; }
    JournalState read(JournalRecord& record) const;
    // Starts the journal of a run that is about to append to a file of this length.
    bool begin(long long length);
    // Adds what the run's blocks are to the journal; record.length must be begin's.
    bool commit(const JournalRecord& record);
    // Removes the journal, durably; a journal that is not there is no failure.
    bool remove();

private:
    bool append(const std::string& text, const char* mode);

    std::string path_;
};

}  // namespace tr
