// Why the deletions are so careful:
// - A DELETE line is the operator's wish to clear a capture once its mail is taken; a file that
//   still holds mail not taken (a typo in CMDMAIL, a log still being written, a wrong header
//   pattern) loses that mail for good when it goes, while keeping it costs nothing: its taken
//   mail is passed over by every later run.
// - A deletion is durable only once its folder is synced, and the journal, whose removal says
//   the run is over, goes only after that, so no power cut brings back a capture without it.
#include "ledger/deletions.h"

#include <cerrno>
#include <cstring>
#include <set>

namespace tr {

namespace {

// The folder of path as the start of a path in it: "" for the current one.
std::string folderOf(const char* path) {
    const char* slash = std::strrchr(path, sys::kPathSeparator);
    return slash == nullptr ? std::string() : std::string(path, slash + 1);
}

}  // namespace

void restoreHiddenDeletes(const std::vector<const char*>& paths, const Notes& notes, std::FILE* dryRunOut) {
    std::set<std::string> folders;
    for (const char* path : paths) folders.insert(folderOf(path));
    bool moved = false;
    for (const std::string& folder : folders) {
        std::vector<sys::HiddenFile> found;
        if (const int error = sys::findHidden(folder, found); error != 0 && error != ENOENT && error != ENOTDIR)
            notes.say("%s: could not be searched for files a run left while deleting them: %s",
                      folder.empty() ? "." : folder.c_str(), std::strerror(error));
        for (const sys::HiddenFile& file : found) {
            // Anyone may plant such a name in a folder others may write: there only the user's own go back.
            sys::FileInfo info;
            if (!sys::linkInfo(file.hidden.c_str(), info)) continue;  // put back by another run since
            if (std::string why = sys::whyNotBelieved(file.hidden.c_str(), info); !why.empty()) {
                notes.say("%s: not put back as %s: %s", file.hidden.c_str(), file.original.c_str(), why.c_str());
                continue;
            }
            if (dryRunOut != nullptr) {
                std::fprintf(dryRunOut, "would put back: %s as %s\n", file.hidden.c_str(), file.original.c_str());
                continue;
            }
            std::string where;
            switch (sys::putBack(file.hidden.c_str(), file.original.c_str(), where)) {
            case sys::PutBack::AtName:
                notes.say("%s: put back from %s, where a run that stopped while deleting it left it",
                          file.original.c_str(), file.hidden.c_str());
                moved = true;
                break;
            case sys::PutBack::Aside:
                notes.say("%s: a run that stopped while deleting it left it as %s; another file has its name now, "
                          "so it is kept as %s",
                          file.original.c_str(), file.hidden.c_str(), where.c_str());
                moved = true;
                break;
            case sys::PutBack::Gone: break;  // another run put it back first
            case sys::PutBack::Failed:
                notes.say("%s: a run that stopped while deleting it left it as %s, which could not be put back: %s",
                          file.original.c_str(), file.hidden.c_str(), std::strerror(errno));
                break;
            }
        }
        // A name put back is made durable before the run reads the file under it.
        if (moved && !sys::syncDirectoryOf((folder + "x").c_str()))
            notes.say("%s: the names put back in it could not be made durable: %s", folder.empty() ? "." : folder.c_str(),
                      std::strerror(errno));
        moved = false;
    }
}

Deletions::~Deletions() {
    if (leased_) sys::releaseLease(capture_.fd);
}

void Deletions::protect(const char* path, const char* what) {
    if (path == nullptr) return;
    Protected file{path, what, false, {}};
    file.present = sys::pathInfo(path, file.info);
    protected_.push_back(file);
}

void Deletions::look(const std::vector<const char*>& paths) {
    files_.clear();
    files_.reserve(paths.size());
    for (const char* path : paths) {
        DeleteFile file;
        file.path = path;
        file.present = sys::pathInfo(path, file.info);
        if (!file.present) file.error = errno;
        files_.push_back(file);
    }
}

void Deletions::lookAgainAtOwnFiles() {
    bool came = false;
    for (Protected& file : protected_) {
        const bool was = file.present;
        file.present = sys::pathInfo(file.path, file.info);
        came = came || (file.present && !was);
    }
    if (!came) return;
    for (DeleteFile& file : files_) {
        sys::FileInfo now;
        if (file.present || (file.error != ENOENT && file.error != ENOTDIR) || !sys::pathInfo(file.path, now)) continue;
        if (ownFile(now) == nullptr) continue;
        file.appeared = true;
        file.info = now;
    }
}

bool Deletions::captureGoes(const CaptureFacts& capture) {
    if (decided_) return captureReason_ == nullptr;
    decided_ = true;
    capture_ = capture;
    if (!capture.present) return true;
    if (capture.doubt != nullptr)
        captureReason_ = capture.doubt;
    else if (capture.grew)
        captureReason_ = "it grew while it was read: it holds mail not taken yet";
    else if (!capture.readWhole)
        captureReason_ = "it was not read to its end";
    else if (capture.unfinished)
        captureReason_ = "it ends inside a command mail, which a later run takes once it is whole";
    else if (!capture.sawHeader && capture.holdsText)
        captureReason_ = "no line of it is a mail's header line";
    else if (capture.sawHeader && !capture.sawCommand && capture.markPatternMayBeWrong)
        captureReason_ = "no mail of it is a command mail";
    else if (!teller_ && capture.fd >= 0) {
        switch (sys::holdWriteLease(capture.fd)) {
        case sys::OpenElsewhere::Alone: {
            leased_ = true;
            // Under the lease nobody may open it to write; one who wrote since it was read and
            // has closed it again shows in its size.
            sys::FileInfo now;
            if (!sys::fileInfo(capture.fd, now) || now.size != capture.info.size || now.modified != capture.info.modified)
                captureReason_ = "it changed after it was read: it holds mail not taken yet";
            break;
        }
        case sys::OpenElsewhere::Open: captureReason_ = "another process has it open: it may still be written"; break;
        case sys::OpenElsewhere::CannotTell: break;  // the size check alone decides
        }
    }
    if (captureReason_ != nullptr && leased_) {
        sys::releaseLease(capture.fd);
        leased_ = false;
    }
    return captureReason_ == nullptr;
}

const char* Deletions::ownFile(const sys::FileInfo& info) const {
    for (const Protected& file : protected_)
        if (file.present && file.info.sameFileAs(info)) return file.what;
    return nullptr;
}

const char* Deletions::verdict(const char* path, const sys::FileInfo& info, const Probe& probe) {
    if (const char* what = ownFile(info)) return what;
    // A directory is left to the deletion, which fails and says so.
    if (info.kind != sys::FileKind::Regular && info.kind != sys::FileKind::Directory)
        return "it is a device, a FIFO or a socket, not a file of mail: such a file is never opened or deleted";
    if (capture_.present && capture_.info.sameFileAs(info)) return captureGoes(capture_) ? nullptr : captureReason_;
    if (info.kind != sys::FileKind::Regular) return nullptr;
    return probe(path, info);
}

void Deletions::keep(const char* path, const char* reason) {
    if (teller_)
        teller_(path, reason);
    else
        notes_.say("%s: kept: %s", path, reason);
}

bool Deletions::run(const Probe& probe) {
    std::vector<std::string> folders;
    for (const DeleteFile& file : files_) {
        const char* path = file.path;
        if (file.appeared) {
            keep(path, ownFile(file.info));
            continue;
        }
        // A present file is looked at again just before it is judged: what stands at its name
        // now is what the verdict is about. An empty name is not: whatever came there since was
        // not read by this run.
        sys::FileInfo info, entry;  // the file named, and the name itself where it is a link
        if (!file.present || !sys::pathInfo(path, info) || !sys::linkInfo(path, entry)) {
            const int error = file.present ? errno : file.error;
            if (error == ENOENT || error == ENOTDIR) {
                if (teller_) teller_(path, nullptr);  // as before: nothing there
                continue;
            }
            keep(path, std::strerror(error));
            continue;
        }
        const char* reason = verdict(path, info, probe);
        // A writer that tried to open the capture since the lease was taken waits for it, and
        // would write into the deleted file once it is let go.
        if (reason == nullptr && leased_ && capture_.info.sameFileAs(info) && !sys::leaseUnbroken(capture_.fd))
            reason = "another process opened it meanwhile: it may still be written";
        if (reason != nullptr) {
            keep(path, reason);
            continue;
        }
        if (teller_) {
            teller_(path, nullptr);
            continue;
        }
        // The verdict took time (a probe reads the file): only the file judged goes, as it was
        // judged (the capture as it was read), not a file put in its place or grown since.
        const bool isCapture = capture_.present && capture_.info.sameFileAs(info);
        const sys::FileInfo& judged = isCapture ? capture_.info : info;
        std::string detail;
        switch (sys::removeJudged(path, entry, judged, detail, isCapture && leased_ ? capture_.fd : -1)) {
        case sys::Removal::Removed: break;
        case sys::Removal::Absent: continue;  // as before: gone by itself
        case sys::Removal::Changed: keep(path, detail.c_str()); continue;
        case sys::Removal::Displaced:
            notes_.say("%s: kept as %s: it changed after it was judged, and another file took its name meanwhile", path,
                       detail.c_str());
            break;  // its folder's names changed too
        case sys::Removal::Failed: notes_.say("%s: could not be deleted: %s", path, detail.c_str()); continue;
        }
        const std::string folder = folderOf(path);
        bool known = false;
        for (const std::string& seen : folders) known = known || seen == folder;
        if (!known) folders.push_back(folder);
    }
    if (leased_) {
        sys::releaseLease(capture_.fd);
        leased_ = false;
    }
    bool synced = true;
    for (const std::string& folder : folders) {
        // syncDirectoryOf takes a file's path: any name in the folder will do.
        if (!sys::syncDirectoryOf((folder + "x").c_str())) {
            notes_.say("%s: the deletions in it could not be made durable: %s", folder.empty() ? "." : folder.c_str(),
                       std::strerror(errno));
            synced = false;
        }
    }
    return synced;
}

}  // namespace tr
