// The run driver: the whole flow of one program run, from the command line to the summary and
// the deletions, shared by the four programs. It prints every message on standard output, and
// anything more for the operator on standard error, and returns the exit status to main (0 for a
// completed run, 1 for a stop, 2 for a command line it refuses); the one exception is running
// out of memory, which prints its message and ends the program at once.
#pragma once

#include <cstdio>

#include "mail/host_profile.h"

namespace tr {

struct RecordClock;

// Messages go to out, standard output unless a test or fuzzer drives the run in-process; what
// the operator is told beyond them goes to err, each line led by the program's name. A command
// line with an unknown option is refused (status 2) before anything is read; otherwise --help,
// then --version, prints its text instead of a run (status 0, 1 when the text cannot be written).
// The run goes by clock (its time and host, for the record of taken mail) when one is given,
// else by the system's.
int runDriver(int argumentCount, char** arguments, const HostProfile& profile, std::FILE* out = stdout,
              std::FILE* err = stderr, const RecordClock* clock = nullptr);

// The entry of the four programs: the command line as the system hands it over, in Shift-JIS,
// run on standard output and standard error.
int runMain(int argumentCount, char** arguments, const HostProfile& profile);

// Prints "\nOut of memory!\n" and ends the program with status 1; installed by runDriver.
[[noreturn]] void outOfMemory();

}  // namespace tr
