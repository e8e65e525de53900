// Makes one kind of system call on one file fail: the Nth call, once or from then on, with a
// chosen errno, or a short write before the failure. Only calls on descriptors opened for the
// watched path are counted. The injector puts the real calls back when it goes.
#pragma once

#include <string>

namespace tr {
struct RecordClock;
}

namespace tr::test {

enum class Call { Open, Read, Write, Sync, Lock, Close, Truncate };

struct Fault {
    Call call;
    int occurrence;           // 1 for the first call on the file
    bool fromThenOn = false;  // also every later call
    int error = 0;
    bool shortWrite = false;  // the Nth write writes half, later writes fail
};

class FaultInjector {
public:
    FaultInjector(const std::string& path, const Fault& fault);
    ~FaultInjector();
    FaultInjector(const FaultInjector&) = delete;
    FaultInjector& operator=(const FaultInjector&) = delete;
    int failures() const;
};

// Runs a program's driver in this process and returns its status; output gets what it printed
// on standard output, notes (when given) what it told the operator on standard error; option,
// when not null, goes before the configuration's path ("--dry-run", "--repair").
// clock, when given, is the run's (its time and host for the record of taken mail).
int runInProcess(const char* program, const std::string& configPath, std::string& output,
                 std::string* notes = nullptr, const char* option = nullptr, const RecordClock* clock = nullptr);

}  // namespace tr::test
