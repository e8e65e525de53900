// The command file itself: opened safely, locked, appended to and cut back. It knows nothing of
// journals, records or mail; the run's transaction (transaction.h) drives it.
// The file is one file whatever name reaches it. A final link that another user could have
// planted is not followed, a file with a second name (a hard link) is refused, and the file
// opened must be the one judged. Failures come back as statuses, with the system's reason, or
// why the file was refused, in reason().
#pragma once

#include <chrono>
#include <string>

#include "platform/platform.h"
#include "text/notes.h"
#include "text/text_stream.h"

namespace tr {

enum class CommandFileStatus {
    Ok,
    CannotOpen,   // no path, no such directory, or not a regular file or a device
    Locked,       // another process held the lock for longer than lockWait
    WriteFailed,  // a write or a sync failed, or the journal could not be kept
};

class CommandFile {
public:
    // How long a run waits for another holder of the lock to let go.
    static std::chrono::milliseconds lockWait;

    // A null path is a command file that cannot be opened.
    CommandFile(const char* path, const Notes& notes)
        : path_(path), notes_(notes), realPath_(path != nullptr ? sys::realPath(path) : "") {}
    CommandFile(const CommandFile&) = delete;
    CommandFile& operator=(const CommandFile&) = delete;

    // Opens and locks the file, and learns its length; then it is held until close().
    CommandFileStatus open();
    // What open() would meet, found without creating, locking or changing anything; says on
    // standard error when the file would be created or its lock is held right now.
    CommandFileStatus check();
    // Whether a running run holds the lock right now (the file is opened as open() would, then
    // let go at once).
    CommandFileStatus lockHeldNow(bool& held);

    bool held() const { return stream_.isOpen(); }
    // A regular file, which can be cut and journalled; a device is written and never cut.
    bool cuttable() const { return cuttable_; }
    bool created() const { return created_; }
    long long lengthAtOpen() const { return lengthAtOpen_; }
    // The file as opened; valid while held().
    const sys::FileInfo& info() const { return info_; }
    int fd() const { return stream_.fd(); }

    bool write(const char* bytes, std::size_t size);
    // The bytes written so far on stable storage (and the folder, when the run made the file).
    bool makeDurable();
    // Cuts the file back to length, durably; what is still buffered never lands behind the cut.
    bool cutTo(long long length);
    void close();
    // Marks a failure: errno is kept as the reason and the file let go.
    CommandFileStatus failed(CommandFileStatus status);

    const char* path() const { return path_; }
    // The command file's one name: every link and "." or ".." resolved.
    const std::string& realPath() const { return realPath_; }
    // The command file by which the run's own files beside it are judged: as opened, once it
    // is held; else as it stands (or none: then only the user's own files are believed).
    const sys::FileInfo* ownerRule() const;
    // Why the last failure happened, in words: the system's reason, or why the file was refused.
    const char* reason() const;
    int error() const { return error_; }
    void setError(int error) { error_ = error; }

private:
    CommandFileStatus judge(sys::AppendOpen& how, sys::FileInfo& checked);
    CommandFileStatus openJudged(int& fd);
    CommandFileStatus refuse(const sys::FileInfo& info);
    CommandFileStatus refuse(std::string why);
    bool lock();

    const char* path_;
    Notes notes_;
    std::string realPath_;
    TextStream stream_;
    sys::FileInfo info_;           // the file as opened
    mutable sys::FileInfo asked_;  // the file as ownerRule() last found it
    bool cuttable_ = false;
    bool created_ = false;  // the run made the file: its folder needs a sync
    long long lengthAtOpen_ = 0;
    long long written_ = 0, writtenBack_ = 0;  // bytes written since the open; sent to storage (write())
    int error_ = 0;
    const char* refusal_ = nullptr;
    std::string refusalText_;
};

}  // namespace tr
