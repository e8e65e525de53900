// The command file's journal: a small file beside the command file (its path with ".journal"
// appended) that makes a run one transaction. It is written, and on stable storage, before the
// run's first byte reaches the command file, and it says how long the command file was then;
// once the run's blocks are on stable storage it also says which capture they came from and the
// run's counts. A finished run removes it, so one that is found was left by a run that died.
// It is read and written through the text stream in binary; failures are false with errno set.
#pragma once

#include <cstdint>
#include <string>

namespace tr {

struct JournalRecord {
    long long length = 0;  // the command file's length before the run appended
    bool committed = false;
    // Only when committed:
    std::uint64_t captureSize = 0;
    std::uint64_t captureDigest = 0;
    long long commands = 0;
    long long cancelled = 0;
};

enum class JournalState {
    Absent,
    Torn,    // cut off while it was first written: the run had not appended anything yet
    Found,
    Unreadable,  // it exists but cannot be read; errno says why
};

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
