// The deletions at the end of a run: which of the files the configuration names (DELETE) go,
// and which are kept because they may hold mail not taken yet or are the run's own. It never
// deletes the command file, its journal or record, or the configuration file; a capture only
// when the run read it to its end, it did not grow, nobody else has it open, and it held a
// command mail (or no text at all); another file only when it holds no command mail that a run
// would still take; a device, a FIFO or a socket never. Only the file judged goes, unchanged
// since the verdict (sys::removeJudged): one swapped in or grown since stays. Each file kept and
// each deletion that fails gets one line on standard error; a run that only says what it would
// do hands in a teller, which hears each verdict instead, and nothing is leased or deleted. Nothing here stops a run. A path with nothing at it when the run looked is never
// deleted, whatever stands there later: the run has not read it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "text/notes.h"
#include "platform/platform.h"

namespace tr {

// What the run learnt about its capture, for the capture's verdict.
struct CaptureFacts {
    bool present = false;     // it was opened
    bool readWhole = false;   // read to its end, and no larger at the end than at the open
    bool grew = false;
    bool unfinished = false;  // it ends inside a command mail, which a later run takes whole
    bool sawHeader = false;   // a line of it was a mail's header line
    bool sawCommand = false;  // a mail of it was a command mail
    // The mark line's pattern is the operator's: a capture of chat alone may be one whose
    // command mails it misses, and is kept. A host's own pattern is right: chat alone goes.
    bool markPatternMayBeWrong = true;
    // Why the run is doubtful (a configuration that may not say what the operator meant), or
    // null: a doubtful run keeps its capture whatever it holds.
    const char* doubt = nullptr;
    bool holdsText = false;
    int fd = -1;              // the run's descriptor of it, for the lease
    sys::FileInfo info;
};

// A DELETE path as the run found it when it looked: once, before its commit, for the capture's
// verdict, the warnings and the deletions alike.
struct DeleteFile {
    const char* path = nullptr;
    sys::FileInfo info;
    bool present = false;   // something stood there
    int error = 0;          // why not, when not (ENOENT, ENOTDIR, EACCES, ...)
    bool appeared = false;  // nothing then, one of the run's own files since: named, never deleted
};

// Before a run reads anything: each file that a run which stopped while deleting it (killed, a
// power cut) left under the deletion's private name (sys::removeJudged) goes back under its own
// name, in every folder of paths (the DELETE paths); where another file has that name now, under
// a visible name of its own beside it. Each is told on standard error; with dryRunOut a dry
// run only says on it what would be put back. Nothing here stops a run.
void restoreHiddenDeletes(const std::vector<const char*>& paths, const Notes& notes, std::FILE* dryRunOut = nullptr);

class Deletions {
public:
    // Asks whether a file other than the capture holds a command mail not yet taken; the reason
    // to keep it, or null to let it go.
    using Probe = std::function<const char*(const char* path, const sys::FileInfo& info)>;
    // Hears a verdict in place of the deletion: why the file is kept, or null when it would go.
    using Teller = std::function<void(const char* path, const char* keptBecause)>;

    explicit Deletions(const Notes& notes, Teller teller = {}) : notes_(notes), teller_(std::move(teller)) {}
    Deletions(const Deletions&) = delete;
    Deletions& operator=(const Deletions&) = delete;
    ~Deletions();  // lets go of a lease still held

    // A file no run deletes, named for the line that says why it was kept; path is kept and
    // looked at again by lookAgainAtOwnFiles.
    void protect(const char* path, const char* what);
    // Looks at each path once (one stat each) and keeps what it found for run(). The paths are
    // kept, not copied.
    void look(const std::vector<const char*>& paths);
    const std::vector<DeleteFile>& files() const { return files_; }
    // After the commit: the protected files as they are now (a record replaced, a command file
    // made since the look), and, only when one of them came to be since, the paths that were
    // empty then, to tell which of them is now one of the run's own.
    void lookAgainAtOwnFiles();
    // Decides, once, whether the capture goes if DELETE names it; a lease taken for that is
    // held until run() has deleted it.
    bool captureGoes(const CaptureFacts& capture);
    // Deletes (or tells the teller of) each path looked at in turn, and syncs the folders of
    // those deleted; false when a folder could not be synced, so the caller keeps its journal.
    bool run(const Probe& probe);
    bool run(const std::vector<const char*>& paths, const Probe& probe) {
        look(paths);
        return run(probe);
    }

private:
    const char* ownFile(const sys::FileInfo& info) const;  // why it is kept when it is a protected file
    const char* verdict(const char* path, const sys::FileInfo& info, const Probe& probe);
    void keep(const char* path, const char* reason);

    Notes notes_;
    Teller teller_;
    struct Protected {
        const char* path;
        const char* what;
        bool present;
        sys::FileInfo info;
    };
    std::vector<Protected> protected_;
    std::vector<DeleteFile> files_;
    CaptureFacts capture_;
    bool decided_ = false;
    const char* captureReason_ = nullptr;  // why the capture stays, null when it goes
    bool leased_ = false;
};

}  // namespace tr
