// Every way a run can stop, in one table: the message on standard output, the exit status, and
// whether the run's deletions still happen. Every stop after the configuration is read takes all
// of the run's blocks back off the command file first, but the failed write to standard output
// after the commit, whose blocks are in and whose deletions are done.
#pragma once

namespace tr {

enum class Stop {
    NoArgument,     // the usage text
    RefusedOption,  // an option the programs do not know
    NoConfiguration,
    FormatRefused,  // the host's format refused the configuration: its own message
    CannotMake,
    CannotWrite,
    CannotRead,
    Locked,
    OutputFailed,             // standard output failed before the commit
    OutputFailedAfterCommit,  // ... or after it
    OutOfMemory,
    Interrupted,  // a stop signal; the signal's own status
};

struct StopRow {
    Stop stop;
    const char* message;  // on standard output; null: the row's caller gives it
    int status;
    bool deletes;  // the run's deletions happen all the same
};

const StopRow& stopRow(Stop stop);

}  // namespace tr
