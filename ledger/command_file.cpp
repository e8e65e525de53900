// Why the command file is opened so:
// - Game folders are shared, so another user may have put something at the command file's name
//   before the run: a link to one of the operator's files, a second name of another file. An
//   existing file is opened without creating, a missing one is created exclusively; a final
//   link is followed only when it cannot have been planted (the folder is the user's alone, or
//   the link is the user's or the folder owner's, as the kernel's protected-symlinks rule has
//   it); a file with two links is refused, as delivery agents refuse a hard-linked mailbox;
//   and the file opened must be the one judged, so nothing can be swapped in between.
// - Only a regular file can be cut and journalled; a device (/dev/null, a console) is written
//   and never cut. A pipe, a socket or a directory cannot hold a transaction and is refused.
// - The lock is taken on the file itself, so every name of it shares one lock.
#include "ledger/command_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>

#include "platform/platform.h"

namespace tr {

std::chrono::milliseconds CommandFile::lockWait{30000};

namespace {

constexpr auto kQuietWait = std::chrono::seconds(1);  // a wait this short is not worth a word

long long lockWaitSeconds() {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(CommandFile::lockWait).count());
}

}  // namespace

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
                       lockWaitSeconds(), path_);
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
    close();
    return status;
}

const sys::FileInfo* CommandFile::ownerRule() const {
    if (held()) return &info_;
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

CommandFileStatus CommandFile::open() {
    if (held()) return CommandFileStatus::Ok;
    refusal_ = nullptr;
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
    lengthAtOpen_ = cuttable_ ? info.size : 0;
    written_ = writtenBack_ = 0;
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

CommandFileStatus CommandFile::check() {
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
                   lockWaitSeconds());
    sys::calls().close(fd);  // lets go of the lock, if it was had
    return CommandFileStatus::Ok;
}

CommandFileStatus CommandFile::lockHeldNow(bool& heldNow) {
    heldNow = false;
    int fd = -1;
    if (CommandFileStatus status = openJudged(fd); status != CommandFileStatus::Ok) return status;
    heldNow = sys::calls().tryLock(fd) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN);
    sys::calls().close(fd);  // lets go of the lock, if it was had
    return CommandFileStatus::Ok;
}

// Each mebibyte written is sent on its way to storage at once, behind the writer, so that the
// commit's sync waits for little more than the last of them. (The run that keeps every mail of a
// 20 MB capture writes 11.5 MB of blocks: their sync at the commit took 5 ms, so 0.9; with the
// record's likewise, the run took 47.3 ms, so 43.5, medians of 61 runs.)
bool CommandFile::write(const char* bytes, std::size_t size) {
    constexpr long long kWriteBackStep = 1 << 20;
    if (!stream_.write(bytes, size)) return false;
    written_ += static_cast<long long>(size);
    if (!cuttable_ || written_ - writtenBack_ < kWriteBackStep) return true;
    if (!stream_.flush()) return false;
    sys::startWriteBack(stream_.fd(), lengthAtOpen_ + writtenBack_, written_ - writtenBack_);
    writtenBack_ = written_;
    return true;
}

bool CommandFile::makeDurable() {
    if (!stream_.flush() || !stream_.sync()) return false;
    return !created_ || sys::syncDirectoryOf(path_);
}

void CommandFile::close() {
    if (stream_.isOpen()) stream_.close();
}

bool CommandFile::cutTo(long long length) {
    stream_.discardPending();
    for (;;) {
        if (sys::calls().truncate(stream_.fd(), length) == 0) break;
        if (errno != EINTR) return false;
    }
    return sys::calls().sync(stream_.fd()) == 0 || errno == EINVAL;
}

}  // namespace tr
