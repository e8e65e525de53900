// Runs one of the built programs as a separate process in a given directory and collects its
// exit status, standard output and standard error. TR_PROGRAM_DIR names another build's program folder,
// TR_LAUNCHER is put before the program (to run it through a loader such as wine), and
// TR_PROGRAM_SUFFIX after its name (".exe"). A run that the launcher failed to start is made
// again, up to twice, with what the launcher said on the test's standard error.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tr::test {

struct RunResult {
    int status = -1;  // the exit status, or 128 + signal number when a signal ended it
    std::string output;
    std::string errors;  // what it wrote on standard error, CR LF line ends (Windows) read as LF
};

struct RunLimits {
    long long fileSize = -1;      // RLIMIT_FSIZE in bytes; writes past it fail with EFBIG
    long long addressSpace = -1;  // RLIMIT_AS in bytes
    bool outputDeviceFull = false;  // standard output is /dev/full: every write to it fails (ENOSPC)
    // Standard output is a pipe whose read end is closed before the program starts, and SIGPIPE
    // is in its default state, as a shell leaves it: every write to it fails or kills.
    bool outputPipeClosed = false;
    int user = -1;                // runs as this user id (needs root)
    int group = -1;               // with this group id; -1: the one of the user's number
    unsigned alarmSeconds = 0;    // ended by SIGALRM after this long: a run that hangs fails, not the suite
};

// True when the programs run through a launcher, where process limits do not reach them.
bool throughLauncher();

// text as a POSIX run shows it: through a launcher (wine) the programs name the folder dir as a
// Windows path on drive Z:, with backslashes, which become dir and slashes again.
std::string posixPaths(std::string text, const std::string& dir);

RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory, const RunLimits& limits = {});

// Two accounts and a group of their own, for the tests that run a program as one user on files
// planted as another's: the operator trtop and the other trtother, both of the group trtgame.
// They are made only when TR_TEST_ACCOUNTS=1 asks for them and the suite runs as root, and are
// removed again when the object goes, also after a failed row. One test process holds them at a
// time (the others wait for it). A process killed while it held them leaves them behind: the
// next one that makes them removes them first. Without the variable nothing is made or removed,
// and why() says how to run the tests that need them.
class TestAccounts {
public:
    TestAccounts();
    ~TestAccounts();
    TestAccounts(const TestAccounts&) = delete;
    TestAccounts& operator=(const TestAccounts&) = delete;

    bool made() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    uid_t op = 0, other = 0;
    gid_t group = 0;

private:
    int lock_ = -1;
    bool ours_ = false;  // whether the accounts standing now are this object's to remove
    std::string why_;
};

}  // namespace tr::test
