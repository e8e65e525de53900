#include "program_runner.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace tr::test {

namespace {

std::vector<std::string> commandLine(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    if (const char* launcher = std::getenv("TR_LAUNCHER"); launcher != nullptr && *launcher != '\0') {
        std::istringstream in(launcher);
        for (std::string word; in >> word;) words.push_back(word);
    }
    const char* suffix = std::getenv("TR_PROGRAM_SUFFIX");
    const char* directory = std::getenv("TR_PROGRAM_DIR");
    words.push_back(std::string(directory != nullptr ? directory : TR_PROGRAM_DIR) + "/" + program +
                    (suffix != nullptr ? suffix : ""));
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

void setLimit(int resource, long long bytes) {
    if (bytes < 0) return;
    struct rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(resource, &limit);
}

// Standard error is a text stream, so the Windows programs end its lines in CR LF.
std::string withoutCarriageReturns(std::string text) {
    std::erase(text, '\r');
    return text;
}

// A program run as another user is started from a copy that user can reach: the build's own
// folder may lie in one only its owner may enter (a clone in a private temporary folder). The
// copies go to one folder of the test process's own, open to all, removed when it ends.
std::string reachableCopy(const std::string& program) {
    struct Copies {
        std::string folder;
        std::map<std::string, std::string> made;
        ~Copies() {
            std::error_code ignored;
            if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
        }
    };
    static Copies copies;
    if (auto known = copies.made.find(program); known != copies.made.end()) return known->second;
    namespace fs = std::filesystem;
    if (copies.folder.empty()) {
        char name[] = "/tmp/trcmd-programs-XXXXXX";
        if (mkdtemp(name) == nullptr || chmod(name, 0755) != 0) return program;
        copies.folder = name;
    }
    const std::string copy = copies.folder + "/" + fs::path(program).filename().string();
    std::error_code error;
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
    if (error || chmod(copy.c_str(), 0755) != 0) return program;
    return copies.made[program] = copy;
}

}  // namespace

bool throughLauncher() {
    const char* launcher = std::getenv("TR_LAUNCHER");
    return launcher != nullptr && *launcher != '\0';
}

std::string posixPaths(std::string text, const std::string& dir) {
    if (!throughLauncher()) return text;
    std::string windows = "Z:" + dir;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    for (std::size_t at; (at = text.find(windows)) != std::string::npos;) text.replace(at, windows.size(), dir);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

namespace {

RunResult runOnce(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory,
                  const RunLimits& limits) {
    std::vector<std::string> words = commandLine(program, arguments);
    if (limits.user >= 0 && !throughLauncher()) words.front() = reachableCopy(words.front());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string outputPath = directory + ".out", errorsPath = directory + ".err";  // beside it, not in it
    const char* outputTarget = limits.outputDeviceFull ? "/dev/full" : outputPath.c_str();

    int pipeEnds[2] = {-1, -1};
    if (limits.outputPipeClosed) {
        if (pipe(pipeEnds) != 0) return {};
        close(pipeEnds[0]);  // nobody reads it, from the start
    }
    pid_t child = fork();
    if (child == 0) {
        int out = limits.outputPipeClosed ? pipeEnds[1] : open(outputTarget, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (limits.outputPipeClosed) signal(SIGPIPE, SIG_DFL);
        int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int nothing = open("/dev/null", O_RDONLY);
        if (out < 0 || errors < 0 || nothing < 0 || chdir(directory.c_str()) != 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        dup2(nothing, STDIN_FILENO);
        // A launcher is no program of ours and cannot ignore the signal a size limit raises.
        if (throughLauncher()) signal(SIGXFSZ, SIG_IGN);
        setLimit(RLIMIT_FSIZE, limits.fileSize);
        setLimit(RLIMIT_AS, limits.addressSpace);
        if (limits.user >= 0) {
            const gid_t group = static_cast<gid_t>(limits.group >= 0 ? limits.group : limits.user);
            if (setgroups(1, &group) != 0 || setgid(group) != 0 || setuid(static_cast<uid_t>(limits.user)) != 0)
                _exit(126);
        }
        if (limits.alarmSeconds > 0) alarm(limits.alarmSeconds);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (limits.outputPipeClosed) close(pipeEnds[1]);
    RunResult result;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!limits.outputDeviceFull && !limits.outputPipeClosed) result.output = readFile(outputPath);
    result.errors = withoutCarriageReturns(readFile(errorsPath));
    unlink(outputPath.c_str());
    unlink(errorsPath.c_str());
    return result;
}

// Our programs write to standard output before they do anything else (the banner, or the version
// text), so a launched run that failed with nothing written there never reached our program: the
// launcher failed to start it, as wine has been seen to do once in CI. Such a run touched no
// file.
bool launcherFailed(const RunResult& result, const RunLimits& limits) {
    return throughLauncher() && !limits.outputDeviceFull && !limits.outputPipeClosed && result.status != 0 &&
           result.output.empty();
}

}  // namespace

// A run the launcher failed to start is made again, up to twice, and what the launcher said goes
// to the test's log, so that a flaw of the launcher fails no test of ours but is still seen.
RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& directory, const RunLimits& limits) {
    RunResult result = runOnce(program, arguments, directory, limits);
    for (int again = 0; again < 2 && launcherFailed(result, limits); ++again) {
        std::fprintf(stderr, "program_runner: the launcher did not start %s (status %d), starting it again; it said:\n%s\n",
                     program.c_str(), result.status, result.errors.c_str());
        result = runOnce(program, arguments, directory, limits);
    }
    return result;
}

namespace {

constexpr char kGroup[] = "trtgame", kOperator[] = "trtop", kOther[] = "trtother";
// Written into each account's comment field, so that an account of the same name that these
// tests did not make is never removed.
constexpr char kMark[] = "thornreach-cmd test account";

bool quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Whether the account name, if there is one, is a test account: one this code made, or one that
// the suite's earlier version made (no comment, no login, the test group).
bool testAccount(const char* name, bool& exists) {
    const struct passwd* account = getpwnam(name);
    exists = account != nullptr;
    if (!exists) return true;
    const std::string comment = account->pw_gecos != nullptr ? account->pw_gecos : "";
    const std::string shell = account->pw_shell != nullptr ? account->pw_shell : "";
    const gid_t group = account->pw_gid;
    if (comment == kMark) return true;
    const struct group* game = getgrnam(kGroup);
    return comment.empty() && shell == "/usr/sbin/nologin" && game != nullptr && game->gr_gid == group;
}

// Removes the test accounts and their group where they stand; false, with why, when a name is
// held by an account these tests did not make, or a removal failed.
bool removeAccounts(std::string& why) {
    for (const char* name : {kOperator, kOther}) {
        bool exists = false;
        if (!testAccount(name, exists)) {
            why = std::string("an account ") + name + " exists that these tests did not make; it is left alone";
            return false;
        }
        if (exists && !quietly(std::string("userdel ") + name)) {
            why = std::string("userdel ") + name + " failed";
            return false;
        }
    }
    if (getgrnam(kGroup) != nullptr && !quietly(std::string("groupdel ") + kGroup)) {
        why = std::string("groupdel ") + kGroup + " failed (a group of that name that these tests did not make?)";
        return false;
    }
    return true;
}

}  // namespace

TestAccounts::TestAccounts() {
    const char* asked = std::getenv("TR_TEST_ACCOUNTS");
    if (asked == nullptr || std::string(asked) != "1") {
        why_ = "needs two accounts of its own: run the suite as root with TR_TEST_ACCOUNTS=1, which makes "
               "trtop and trtother (group trtgame) for the test and removes them after";
        return;
    }
    if (throughLauncher()) {
        why_ = "wine runs every program as one user without access checks";
        return;
    }
    if (geteuid() != 0) {
        why_ = "TR_TEST_ACCOUNTS=1, but the suite does not run as root, so it cannot make the accounts";
        return;
    }
    // Tests run in parallel: one process at a time makes, uses and removes the accounts.
    lock_ = open("/tmp/trcmd-test-accounts.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) {
        why_ = "the lock for making the accounts cannot be had";
        return;
    }
    if (!removeAccounts(why_)) return;  // what a killed run left
    ours_ = true;
    // System accounts, without a home, a login or subordinate ids, so that nothing else is made.
    if (!quietly(std::string("groupadd --system ") + kGroup) ||
        !quietly(std::string("useradd --system -M -N -g ") + kGroup + " -s /usr/sbin/nologin -c '" + kMark + "' " +
                 kOperator) ||
        !quietly(std::string("useradd --system -M -N -g ") + kGroup + " -s /usr/sbin/nologin -c '" + kMark + "' " +
                 kOther)) {
        why_ = "groupadd or useradd could not make the test accounts";
        return;
    }
    // Each look-up's answer is taken before the next one overwrites it.
    const struct group* game = getgrnam(kGroup);
    if (game != nullptr) group = game->gr_gid;
    const struct passwd* account = getpwnam(kOperator);
    if (account != nullptr) op = account->pw_uid;
    account = getpwnam(kOther);
    if (account != nullptr) other = account->pw_uid;
    if (game == nullptr || op == 0 || other == 0 || op == other) why_ = "the test accounts cannot be looked up";
}

TestAccounts::~TestAccounts() {
    std::string failure;
    if (ours_ && !removeAccounts(failure)) std::fprintf(stderr, "TestAccounts: %s\n", failure.c_str());
    if (lock_ >= 0) close(lock_);
}

}  // namespace tr::test
