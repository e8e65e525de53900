// The command file as the block writer sees it: opened for appending for one block at a time,
// held under an exclusive advisory lock (flock) while the block is written, and cut back to its
// earlier length when the block cannot be written whole, so the file only ever holds whole
// blocks. A dry run uses the same object with nothing opened: lines are only counted.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "text/text_file.h"

namespace tr {

enum class CommandFileStatus {
    Ok,
    CannotOpen,   // the file could not be opened (or no path is set)
    Locked,       // another process held the lock for longer than lockWait
    WriteFailed,  // a write, the close or the sync failed; the block was cut off again
};

class CommandFile {
public:
    // How long a block waits for another holder of the lock to let go.
    static std::chrono::milliseconds lockWait;

    // A null path is a command file that cannot be opened; dryRun opens nothing at all.
    explicit CommandFile(const char* path, bool dryRun = false) : path_(path), dryRun_(dryRun) {}
    CommandFile(const CommandFile&) = delete;
    CommandFile& operator=(const CommandFile&) = delete;

    CommandFileStatus beginBlock();
    void writeLine(const char* text);
    CommandFileStatus endBlock();
    // Takes the block being written back off the file and closes it; repaired() says whether
    // the cut worked.
    void dropBlock();
    // Flushes what the run wrote to stable storage, with the directory that holds the file.
    CommandFileStatus syncRun();

    // Cuts the block being written, if any, off the file again: for a stop that cannot return,
    // such as running out of memory. Makes only system calls.
    static void abandonActiveBlock();

    // After WriteFailed: false when the broken block could not be cut off again.
    bool repaired() const { return repaired_; }
    const char* path() const { return path_; }
    std::size_t linesInBlock() const { return linesInBlock_; }
    bool wroteAny() const { return blocksWritten_ > 0; }

private:
    bool lock(int fd);
    CommandFileStatus fail();
    void cutBack(int fd);

    const char* path_;
    bool dryRun_;
    std::unique_ptr<TextFile> file_;
    bool writeFailed_ = false;
    bool repaired_ = true;
    long long blockStart_ = 0;
    std::size_t linesInBlock_ = 0;
    std::size_t blocksWritten_ = 0;
};

}  // namespace tr
