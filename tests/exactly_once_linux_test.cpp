// The exactly-once scenes that need what only Linux gives the suite: a second account (the
// capture in a folder the user may not write), strace to end a run at a chosen call (killed
// after its commit, before its deletions; killed half-way through its blocks), and leases (a
// terminal program that writes the capture while runs take it). Each runs the real programs;
// after every run no mail's block is in the command file twice or cut and no mail is lost, and
// after the last run every mail's block is there once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "capture_cases.h"
#include "exactly_once.h"
#include "ktbbs_fixture.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::crlf;
using tr::test::TempDir;

constexpr int kNobody = 65534;

struct Scene {
    const char* name;
    void (*play)(const TempDir& dir);
    const char* knownFault = nullptr;  // a fault of the programs this row finds, not mended yet: skipped
};

void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.name; }

void writeConfig(const TempDir& dir, const std::string& name, const std::string& capture,
                 const std::string& commands = "cmd.txt", const std::string& more = "") {
    tr::test::KtbbsSettings settings;
    settings.capture = capture;
    settings.commands = commands;
    settings.more = "DELETE=" + capture + "\n" + more;
    tr::test::writeFile(dir.file(name), crlf(tr::test::ktbbsConfig(settings)));
}

tr::test::RunResult run(const TempDir& dir, const std::string& config = "t.cfg", const tr::test::RunLimits& limits = {}) {
    tr::test::RunResult result = tr::test::runProgram("trcmdkt", {config}, dir.path(), limits);
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    return result;
}

// Runs trcmdkt on config in dir under strace, which kills it with SIGKILL at its nth call of
// `call` on path (the call is not made). False when strace cannot be run.
bool runKilledAt(const TempDir& dir, const std::string& config, const std::string& path, const std::string& call,
                 int nth) {
    const char* folder = std::getenv("TR_PROGRAM_DIR");  // another build's programs, as the runner takes them
    const std::string program = std::string(folder != nullptr ? folder : TR_PROGRAM_DIR) + "/trcmdkt";
    // By the name given and by its absolute name too: the programs name their own files by the
    // latter, and strace matches a file that does not exist yet only by the name it is given.
    const std::string watched = dir.file(path);
    const std::string inject = "inject=" + call + ":error=EIO:signal=SIGKILL:when=" + std::to_string(nth);
    pid_t child = fork();
    if (child == 0) {
        int nothing = open("/dev/null", O_RDWR);
        if (nothing < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
        dup2(nothing, STDERR_FILENO);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check stops the world with ptrace
        if (path.empty())  // the call's nth time on any file
            execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", ("trace=" + call).c_str(), "-e",
                   inject.c_str(), program.c_str(), config.c_str(), static_cast<char*>(nullptr));
        else
            execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-P", path.c_str(), "-P", watched.c_str(), "-e",
                   ("trace=" + call).c_str(), "-e", inject.c_str(), program.c_str(), config.c_str(),
                   static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

// The capture in a folder the user may not write: as root the runs are made as another account,
// else the folder is made read-only. The capture cannot be deleted; each run says so, and its
// mails are taken once however often the runs come.
void unwritableCaptureFolder(const TempDir& dir) {
    tr::test::RunLimits limits;
    std::filesystem::create_directory(dir.file("share"));
    std::filesystem::create_directory(dir.file("game"));
    writeConfig(dir, "t.cfg", "share/mail.log", "game/cmd.txt");
    tr::test::writeFile(dir.file("share/mail.log"), crlf(tr::test::orderMails(1, 3)));
    if (geteuid() == 0) {
        limits.user = kNobody;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(chown(dir.file("game").c_str(), kNobody, kNobody), 0);
    } else {
        ASSERT_EQ(chmod(dir.file("share").c_str(), 0555), 0);
    }
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE("run " + std::to_string(n + 1));
        auto result = run(dir, "t.cfg", limits);
        tr::test::expectEachOnce(dir.file("game/cmd.txt"), tr::test::numbers(1, 3));
        EXPECT_TRUE(tr::test::fileExists(dir.file("share/mail.log")));
        EXPECT_NE(result.errors.find("share/mail.log"), std::string::npos) << "the failed deletion gets a line";
    }
    chmod(dir.file("share").c_str(), 0755);
}

// A run killed after its commit, before its deletions; then a run of another capture on the same
// command file; then the killed run's retry. Nothing is appended twice.
void killedAfterCommitThenAnotherCapture(const TempDir& dir) {
    writeConfig(dir, "t.cfg", "mail.log");
    writeConfig(dir, "other.cfg", "other.log");
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, 3)));
    tr::test::writeFile(dir.file("other.log"), crlf(tr::test::orderMails(4, 5)));
    if (!runKilledAt(dir, "t.cfg", "mail.log", "renameat2", 1)) GTEST_SKIP() << "strace is not installed";
    ASSERT_TRUE(tr::test::fileExists(dir.file("cmd.txt.journal"))) << "the run was to die after its commit";
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, 3));
    run(dir, "other.cfg");
    tr::test::expectNoneLost(dir.file("cmd.txt"), tr::test::numbers(1, 5), {dir.file("mail.log"), dir.file("other.log")});
    run(dir);
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, 5));
    EXPECT_FALSE(tr::test::fileExists(dir.file("mail.log")));
}

// A run killed after its commit, before the new record of taken mail is renamed into place;
// then a run of another capture, which finds the committed journal first and must complete the
// record, not drop it; then the killed run's retry.
void killedBeforeTheRecordThenAnotherCapture(const TempDir& dir) {
    writeConfig(dir, "t.cfg", "mail.log");
    writeConfig(dir, "other.cfg", "other.log");
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, 3)));
    tr::test::writeFile(dir.file("other.log"), crlf(tr::test::orderMails(4, 5)));
    // The record's rename into place is the run's first rename (its new name is made fresh, so no
    // path tells it; the deletions move files aside with renameat2).
    if (!runKilledAt(dir, "t.cfg", "", "?rename,?renameat", 1))
        GTEST_SKIP() << "strace is not installed";
    ASSERT_TRUE(tr::test::fileExists(dir.file("cmd.txt.journal"))) << "the run was to die before the record's rename";
    run(dir, "other.cfg");
    tr::test::expectNoneLost(dir.file("cmd.txt"), tr::test::numbers(1, 5), {dir.file("mail.log"), dir.file("other.log")});
    run(dir);
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, 5));
}

// With the record turned off, a run killed after its commit is still completed by its retry,
// not converted twice.
void killedAfterCommitWithoutARecord(const TempDir& dir) {
    writeConfig(dir, "t.cfg", "mail.log", "cmd.txt", "TAKEN=off\n");
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, 3)));
    if (!runKilledAt(dir, "t.cfg", "mail.log", "renameat2", 1)) GTEST_SKIP() << "strace is not installed";
    ASSERT_TRUE(tr::test::fileExists(dir.file("cmd.txt.journal"))) << "the run was to die after its commit";
    run(dir);
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, 3));
    EXPECT_FALSE(tr::test::fileExists(dir.file("mail.log")));
}

// The same, and the capture grows before the retry: it still begins with the bytes the killed
// run read, so it is that run's capture, grown; the retry completes that run, takes none of its
// mails again and keeps the capture, which holds a mail no run took.
void killedAfterCommitWithoutARecordThenTheCaptureGrew(const TempDir& dir) {
    writeConfig(dir, "t.cfg", "mail.log", "cmd.txt", "TAKEN=off\n");
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, 3)));
    if (!runKilledAt(dir, "t.cfg", "mail.log", "renameat2", 1)) GTEST_SKIP() << "strace is not installed";
    ASSERT_TRUE(tr::test::fileExists(dir.file("cmd.txt.journal"))) << "the run was to die after its commit";
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, 4)));
    run(dir);
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, 3));
    EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
    EXPECT_FALSE(tr::test::fileExists(dir.file("cmd.txt.journal")));
}

// A run killed after its commit, and the terminal program appends a mail to the capture before
// the retry: the retry takes the new mail alone.
void killedAfterCommitThenTheCaptureGrew(const TempDir& dir) {
    writeConfig(dir, "t.cfg", "mail.log");
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, 3)));
    if (!runKilledAt(dir, "t.cfg", "mail.log", "renameat2", 1)) GTEST_SKIP() << "strace is not installed";
    ASSERT_TRUE(tr::test::fileExists(dir.file("cmd.txt.journal"))) << "the run was to die after its commit";
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, 4)));
    run(dir);
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, 4));
}

// A run killed half-way through its blocks leaves its journal: a reader that takes the command
// file's lock then finds it there, and so knows the file holds a torn run.
constexpr int kManyMails = 3000;  // blocks enough for several writes

void killedHalfWay(const TempDir& dir, const std::string& earlier) {
    writeConfig(dir, "t.cfg", "mail.log");
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, kManyMails)));
    tr::test::writeFile(dir.file("cmd.txt"), earlier);
    if (!runKilledAt(dir, "t.cfg", "cmd.txt", "write", 2)) GTEST_SKIP() << "strace is not installed";
}

void readerUnderTheLockFindsTheJournal(const TempDir& dir) {
    const std::string earlier = crlf(tr::test::block("OLD00000", "EARLIER\n"));
    killedHalfWay(dir, earlier);
    int fd = open(dir.file("cmd.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "a dead run holds no lock";
    EXPECT_TRUE(tr::test::fileExists(dir.file("cmd.txt.journal"))) << "the reader is told the run is torn";
    const tr::test::Tally torn = tr::test::tally(tr::test::readFile(dir.file("cmd.txt")), earlier.size());
    EXPECT_TRUE(torn.blocks.size() < kManyMails || !torn.stray.empty())
        << "the file holds part of the run, which the journal must warn of";
    close(fd);
    run(dir);
    EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")).substr(0, earlier.size()), earlier);
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, kManyMails), earlier.size());
}

// The game's side runs the repair first: the torn run comes off, nothing is appended, and the
// next run takes every mail once.
void repairBeforeReading(const TempDir& dir) {
    const std::string earlier = crlf(tr::test::block("OLD00000", "EARLIER\n"));
    killedHalfWay(dir, earlier);
    auto repair = tr::test::runProgram("trcmdkt", {"--repair", "t.cfg"}, dir.path());
    EXPECT_EQ(repair.status, 0) << repair.output << repair.errors;
    EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")), earlier);
    EXPECT_FALSE(tr::test::fileExists(dir.file("cmd.txt.journal")));
    EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
    run(dir);
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, kManyMails), earlier.size());
}

// A terminal program writing the capture while runs take it every few milliseconds: each mail in
// two writes with a pause between, so that runs meet unfinished mails. The writer goes on until
// a fixed number of runs is over, however fast either side is, and says how many mails it wrote;
// then a last run. Every mail is taken once, none is lost in a deleted file.
constexpr int kRunsAgainstTheWriter = 40;

// How the live log's writer writes a mail: keeping the log open, opening it for each mail (half
// of it, a pause, the rest), or opening it again for each line, as some terminal programs do.
enum class Writes { KeepingItOpen, OpeningForEachMail, OpeningForEachLine };

void liveWriter(const TempDir& dir, Writes writes) {
    const bool keepsItOpen = writes == Writes::KeepingItOpen;
    writeConfig(dir, "t.cfg", "mail.log");
    const std::string path = dir.file("mail.log");
    int stop[2], count[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(count), 0);
    pid_t writer = fork();
    if (writer == 0) {
        close(stop[1]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        char byte;
        int fd = keepsItOpen ? open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644) : -1;
        int n = 0;
        while (read(stop[0], &byte, 1) != 0) {  // until the other end is closed
            const std::string mail = crlf(tr::test::orderMail(++n));
            if (writes == Writes::OpeningForEachLine) {
                for (std::size_t at = 0; at < mail.size();) {
                    const std::size_t end = mail.find('\n', at) + 1;
                    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
                    if (fd < 0 || write(fd, mail.data() + at, end - at) != static_cast<ssize_t>(end - at)) _exit(1);
                    close(fd);
                    at = end;
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                continue;
            }
            if (!keepsItOpen) fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
            if (fd < 0) _exit(1);
            const std::size_t half = mail.size() / 2;
            if (write(fd, mail.data(), half) != static_cast<ssize_t>(half)) _exit(1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            if (write(fd, mail.data() + half, mail.size() - half) != static_cast<ssize_t>(mail.size() - half)) _exit(1);
            if (!keepsItOpen) close(fd);
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
        if (keepsItOpen) close(fd);
        if (write(count[1], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(1);
        _exit(0);
    }
    close(stop[0]);
    close(count[1]);
    for (int runs = 0; runs < kRunsAgainstTheWriter; ++runs) {
        auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
        if (result.status != 0) {
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
            close(stop[1]);
            close(count[0]);
            FAIL() << "run " << runs + 1 << " while the writer wrote: " << result.output << result.errors;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    close(stop[1]);
    int written = 0, status = 0;
    bool told = read(count[0], &written, sizeof written) == static_cast<ssize_t>(sizeof written);
    close(count[0]);
    waitpid(writer, &status, 0);
    ASSERT_TRUE(told && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    run(dir);
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, written));
    EXPECT_GT(written, 0);
}

class ExactlyOnceOnLinux : public ::testing::TestWithParam<Scene> {};

TEST_P(ExactlyOnceOnLinux, EachCommandMailReachesTheGameOnce) {
    const Scene& scene = GetParam();
    if (scene.knownFault != nullptr) GTEST_SKIP() << "known fault, not mended yet: " << scene.knownFault;
    if (tr::test::throughLauncher()) GTEST_SKIP() << "these scenes run the Linux programs themselves";
    TempDir dir;
    scene.play(dir);
}


INSTANTIATE_TEST_SUITE_P(
    Scenes, ExactlyOnceOnLinux,
    ::testing::Values(
        Scene{"CaptureInAFolderTheUserCannotWrite", unwritableCaptureFolder},
        Scene{"KilledAfterCommitThenAnotherCapture", killedAfterCommitThenAnotherCapture},
        Scene{"KilledBeforeTheRecordIsInPlaceThenAnotherCapture", killedBeforeTheRecordThenAnotherCapture},
        Scene{"KilledAfterCommitWithTheRecordOff", killedAfterCommitWithoutARecord},
        Scene{"KilledAfterCommitThenTheCaptureGrew", killedAfterCommitThenTheCaptureGrew},
        Scene{"KilledAfterCommitWithTheRecordOffThenTheCaptureGrew", killedAfterCommitWithoutARecordThenTheCaptureGrew},
        Scene{"ReaderUnderTheLockAfterASigkillFindsTheJournal", readerUnderTheLockFindsTheJournal},
        Scene{"RepairBeforeReading", repairBeforeReading},
        Scene{"WriterKeepingTheCaptureOpen", [](const TempDir& d) { liveWriter(d, Writes::KeepingItOpen); }},
        Scene{"WriterOpeningAppendingClosing", [](const TempDir& d) { liveWriter(d, Writes::OpeningForEachMail); }},
        Scene{"WriterOpeningTheCaptureForEachLine", [](const TempDir& d) { liveWriter(d, Writes::OpeningForEachLine); }}),
    [](const ::testing::TestParamInfo<Scene>& param) { return std::string(param.param.name); });

}  // namespace
