// The deletions at the end of a run: which of the files the configuration names (DELETE) go,
// and which are kept because they may hold mail not taken yet or are the run's own. It never
// deletes the command file, its journal or record, or the configuration file; a capture only
// when the run read it to its end, it did not grow, nobody else has it open, and it held a
// command mail (or no text at all); another file only when it holds no command mail that a run
// would still take. Each file kept and each deletion that fails gets one line on standard
// error; a dry run prints what it would do instead. Nothing here stops a run.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "driver/notes.h"
#include "platform/platform.h"

namespace tr {

// What the run learnt about its capture, for the capture's verdict.
struct CaptureFacts {
    bool present = false;     // it was opened
    bool readWhole = false;   // read to its end, and no larger at the end than at the open
    bool grew = false;
    bool sawHeader = false;   // a line of it was a mail's header line
    bool sawCommand = false;  // a mail of it was a command mail
    bool holdsText = false;
    int fd = -1;              // the run's descriptor of it, for the lease
    sys::FileInfo info;
};

class Deletions {
public:
    // Asks whether a file other than the capture holds a command mail not yet taken; the reason
    // to keep it, or null to let it go.
    using Probe = std::function<const char*(const char* path, const sys::FileInfo& info)>;

    Deletions(const Notes& notes, std::FILE* out, bool dryRun) : notes_(notes), out_(out), dryRun_(dryRun) {}
    Deletions(const Deletions&) = delete;
    Deletions& operator=(const Deletions&) = delete;
    ~Deletions();  // lets go of a lease still held

    // A file no run deletes, named for the line that says why it was kept.
    void protect(const char* path, const char* what);
    // Decides, once, whether the capture goes if DELETE names it; a lease taken for that is
    // held until run() has deleted it.
    bool captureGoes(const CaptureFacts& capture);
    // Deletes (or, in a dry run, names) each path in turn, and syncs the folders of those
    // deleted; false when a folder could not be synced, so the caller keeps its journal.
    bool run(const std::vector<const char*>& paths, const Probe& probe);

private:
    const char* verdict(const char* path, const sys::FileInfo& info, const Probe& probe);

    Notes notes_;
    std::FILE* out_;
    bool dryRun_;
    struct Protected {
        sys::FileInfo info;
        const char* what;
    };
    std::vector<Protected> protected_;
    CaptureFacts capture_;
    bool decided_ = false;
    const char* captureReason_ = nullptr;  // why the capture stays, null when it goes
    bool leased_ = false;
};

}  // namespace tr
