// Why the command file is handled so:
// - The game reads this file; a half-written block at its end would reach it as a broken order.
//   So the length before each block is remembered, and a block that fails is cut off again.
// - The lock is held only while one block is written, so that the game, or another run, can
//   take its turn between blocks; it is released by closing the file.
// - Devices and pipes have no length to go back to; they are written and never cut.
#include "driver/command_file.h"

#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/platform.h"

namespace tr {

std::chrono::milliseconds CommandFile::lockWait{30000};

namespace {

// The block being written, for abandonActiveBlock: its file and where it began.
struct ActiveBlock {
    int fd = -1;
    long long start = 0;
};
ActiveBlock activeBlock;

}  // namespace

void CommandFile::abandonActiveBlock() {
    if (activeBlock.fd >= 0) sys::calls().truncate(activeBlock.fd, activeBlock.start);
    activeBlock.fd = -1;
}

bool CommandFile::lock(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    for (;;) {
        if (sys::calls().tryLock(fd) == 0) return true;
        if (errno == EINTR) continue;
        // A file system without locks still takes the blocks.
        if (errno != EWOULDBLOCK && errno != EAGAIN) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

CommandFileStatus CommandFile::beginBlock() {
    linesInBlock_ = 0;
    writeFailed_ = false;
    if (dryRun_) return path_ != nullptr ? CommandFileStatus::Ok : CommandFileStatus::CannotOpen;
    file_ = std::make_unique<TextFile>(path_, "a+t", -1);
    if (file_->error()) {
        file_.reset();
        return CommandFileStatus::CannotOpen;
    }
    int fd = file_->stream().fd();
    if (!lock(fd)) {
        file_.reset();
        return CommandFileStatus::Locked;
    }
    // Under the lock nobody else appends, so the end now is where this block begins. A seek
    // rather than a stat: it is the cheapest call that says so. A pipe has no end to return to.
    blockStart_ = sys::calls().seek(fd, 0, SEEK_END);
    if (blockStart_ >= 0) activeBlock = {fd, blockStart_};
    return CommandFileStatus::Ok;
}

void CommandFile::writeLine(const char* text) {
    ++linesInBlock_;
    if (dryRun_ || writeFailed_) return;
    // Each line is the text and then its newline, two writes.
    if (file_->writeText(text) != 0 || file_->error() || file_->writeText("\n") != 0 || file_->error())
        writeFailed_ = true;
}

// Only a regular file can be cut; a device takes what it takes.
void CommandFile::cutBack(int fd) {
    if (blockStart_ < 0 || sys::regularFileLength(fd) < 0) return;
    repaired_ = sys::calls().truncate(fd, blockStart_) == 0;
}

CommandFileStatus CommandFile::fail() {
    activeBlock.fd = -1;
    // Cut the block off while the lock is still held, then let go of the file.
    if (file_->stream().isOpen()) {
        cutBack(file_->stream().fd());
        file_->close();
    } else if (blockStart_ >= 0) {
        TextStream again;
        repaired_ = again.open(path_, "r+b") && lock(again.fd());
        if (repaired_) cutBack(again.fd());
    }
    file_.reset();
    return CommandFileStatus::WriteFailed;
}

void CommandFile::dropBlock() {
    if (dryRun_) return;
    file_->stream().flush();  // nothing still buffered may land behind the cut
    fail();
}

CommandFileStatus CommandFile::endBlock() {
    if (dryRun_) {
        ++blocksWritten_;
        return CommandFileStatus::Ok;
    }
    if (writeFailed_ || !file_->stream().flush()) return fail();
    activeBlock.fd = -1;  // the block is whole in the file
    if (!file_->close()) return fail();
    file_.reset();
    ++blocksWritten_;
    return CommandFileStatus::Ok;
}

CommandFileStatus CommandFile::syncRun() {
    if (dryRun_ || blocksWritten_ == 0) return CommandFileStatus::Ok;
    file_ = std::make_unique<TextFile>(path_, "a+b", -1);
    if (file_->error()) {
        file_.reset();
        return CommandFileStatus::WriteFailed;
    }
    int fd = file_->stream().fd();
    if (!file_->sync() || !sys::syncDirectoryOf(path_)) {
        // What the last block wrote may not have reached the disk: take it back out.
        lock(fd);
        return fail();
    }
    if (!file_->close()) return fail();
    file_.reset();
    return CommandFileStatus::Ok;
}

}  // namespace tr
