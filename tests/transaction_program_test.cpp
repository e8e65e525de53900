// The run as one transaction, through the real programs: what cannot hold a transaction is
// refused before anything is read, and a run killed at any moment is repaired by the next run.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "capture_cases.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::crlf;

const std::string kBanner = tr::test::banner("Type KTBBS Version 0.03");
const std::string kConfig = "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nFHEAD=#*\n"
                            "MAILHEAD=[CMD]*\nMAILEND=[END]*\nIDLEN=8\nDELETE=mail.log\n";

std::string mail(const std::string& id, const std::string& body) {
    return "#0001 96/05/12 21:34 ID: " + id + "\ns\ns\ns\n[CMD]\n-\n" + body + "[END]\n";
}

void prepare(const tr::test::TempDir& dir, const std::string& config, const std::string& capture) {
    tr::test::writeFile(dir.file("t.cfg"), crlf(config));
    tr::test::writeFile(dir.file("mail.log"), crlf(capture));
}

TEST(TransactionStops, WhatCannotHoldTheRunIsRefusedWithNothingChanged) {
    struct {
        const char* note;
        void (*make)(const tr::test::TempDir& dir);
        std::string target;  // TRCMDFILE
    } cases[] = {
        {"a FIFO, with no reader", [](const tr::test::TempDir& d) { mkfifo(d.file("cmd.txt").c_str(), 0600); }, "cmd.txt"},
        {"a directory", [](const tr::test::TempDir& d) { std::filesystem::create_directory(d.file("cmd.txt")); },
         "cmd.txt"},
        {"the capture itself", [](const tr::test::TempDir&) {}, "mail.log"},
        {"the capture under another name", [](const tr::test::TempDir& d) {
             std::filesystem::create_hard_link(d.file("mail.log"), d.file("cmd.txt"));
         }, "cmd.txt"},
        {"the capture through a link", [](const tr::test::TempDir& d) {
             std::filesystem::create_symlink("mail.log", d.file("cmd.txt"));
         }, "cmd.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        tr::test::TempDir dir;
        std::string config = kConfig;
        config.replace(config.find("TRCMDFILE=cmd.txt"), 17, "TRCMDFILE=" + c.target);
        prepare(dir, config, mail("ABC12345", "MOVE 1 2\n"));
        const std::string capture = tr::test::readFile(dir.file("mail.log"));
        c.make(dir);
        auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, kBanner + "Can't Make TR Command File!\n");
        EXPECT_EQ(tr::test::readFile(dir.file("mail.log")), capture);
        EXPECT_FALSE(tr::test::fileExists(dir.file(c.target + ".journal")));
    }
}

TEST(TransactionStops, ADeviceTakesTheBlocksAndIsNeverCut) {
    tr::test::TempDir dir;
    std::string config = kConfig;
    config.replace(config.find("cmd.txt"), 7, "/dev/null");
    prepare(dir, config, mail("ABC12345", "MOVE 1 2\n"));
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kBanner + tr::test::summary(1, 0));
    EXPECT_FALSE(tr::test::fileExists(dir.file("mail.log")));
    EXPECT_FALSE(tr::test::fileExists("/dev/null.journal"));
}

// A capture of many kept mails, long enough for a run to be caught half-way.
struct KillScene {
    static const std::string& capture() {
        static const std::string text = [] {
            std::string body;
            for (int i = 0; i < 40; ++i) body += "MOVE " + std::to_string(i) + " " + std::string(200, 'x') + "\n";
            std::string all;
            for (int m = 0; m < 1200; ++m) all += mail("ID" + std::to_string(100000 + m), body);
            return crlf(all);
        }();
        return text;
    }
    tr::test::TempDir dir;
    KillScene() {
        tr::test::writeFile(dir.file("t.cfg"), crlf(kConfig));
        tr::test::writeFile(dir.file("mail.log"), capture());
        tr::test::writeFile(dir.file("cmd.txt"), crlf(tr::test::block("OLD00000", "EARLIER\n")));
    }
};

// Starts trcmdkt in dir, its output going to the files named; its process id.
pid_t start(const std::string& dir, const std::string& out = "/dev/null", const std::string& err = "/dev/null") {
    pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(126);
        const std::string program = std::string(TR_PROGRAM_DIR) + "/trcmdkt";
        execl(program.c_str(), "trcmdkt", "t.cfg", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

TEST(TransactionKills, ARunKilledAtAnyMomentIsRepairedByTheNextRun) {
    if (tr::test::throughLauncher()) GTEST_SKIP() << "a signal reaches the launcher, not the program";
    KillScene reference;
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(tr::test::runProgram("trcmdkt", {"t.cfg"}, reference.dir.path()).status, 0);
    const auto runTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
    const std::string expected = tr::test::readFile(reference.dir.file("cmd.txt"));

    std::mt19937 random(20261220);
    int caughtMidRun = 0;
    for (int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        const int kills = signal == SIGKILL ? 24 : 8;
        for (int n = 0; n < kills; ++n) {
            SCOPED_TRACE("signal " + std::to_string(signal) + ", kill " + std::to_string(n));
            KillScene scene;
            pid_t child = start(scene.dir.path());
            std::this_thread::sleep_for(std::chrono::microseconds(random() % (runTime.count() + 1)));
            kill(child, signal);
            int status = 0;
            waitpid(child, &status, 0);
            // A signal before the handlers are in place ends the program as the system does.
            if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 1))
                ++caughtMidRun;
            if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
                // A handled signal took the run back itself, unless the run had committed.
                const std::string journal = scene.dir.file("cmd.txt.journal");
                const std::string file = tr::test::readFile(scene.dir.file("cmd.txt"));
                const bool completed = file == expected && !tr::test::fileExists(scene.dir.file("mail.log"));
                const bool committed = tr::test::fileExists(journal) &&
                                       tr::test::readFile(journal).find("\ncommitted ") != std::string::npos;
                EXPECT_TRUE(committed || completed || file == crlf(tr::test::block("OLD00000", "EARLIER\n")))
                    << "neither taken back, committed nor complete";
            } else if (!WIFSIGNALED(status)) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "neither killed nor finished";
            }
            auto retry = tr::test::runProgram("trcmdkt", {"t.cfg"}, scene.dir.path());
            EXPECT_EQ(retry.status, 0) << retry.output;
            EXPECT_TRUE(tr::test::readFile(scene.dir.file("cmd.txt")) == expected);
            EXPECT_FALSE(tr::test::fileExists(scene.dir.file("mail.log")));
            EXPECT_FALSE(tr::test::fileExists(scene.dir.file("cmd.txt.journal")));
        }
    }
    EXPECT_GT(caughtMidRun, 8) << "too few kills landed while the run was going";
}

TEST(TransactionKills, ASignalEndsTheRunWithItsMessageAndTheOperatorHearsOfTheWait) {
    if (tr::test::throughLauncher()) GTEST_SKIP() << "a signal reaches the launcher, not the program";
    // Another process holds the lock, so the run is still going when the signal comes.
    tr::test::TempDir dir;
    prepare(dir, kConfig, mail("ABC12345", "MOVE 1 2\n"));
    tr::test::writeFile(dir.file("cmd.txt"), "earlier\r\n");
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open(dir.file("cmd.txt").c_str(), O_RDWR);
        flock(fd, LOCK_EX);
        (void)!write(held[1], "x", 1);
        pause();
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    pid_t child = start(dir.path(), dir.path() + ".out", dir.path() + ".err");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(tr::test::readFile(dir.path() + ".out"), kBanner + "\nInterrupted!\n");
    EXPECT_EQ(tr::test::readFile(dir.path() + ".err"), "trcmdkt: waiting up to 30 s for the lock on cmd.txt\n");
    EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")), "earlier\r\n");
    EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
    std::remove((dir.path() + ".out").c_str());
    std::remove((dir.path() + ".err").c_str());
}

}  // namespace

namespace {

const std::string kJournalHeading = "Thornreach command file journal 1\n";

// Runs trcmdkt in dir, the dry run too when dry; a run that hangs is ended by an alarm.
tr::test::RunResult runOnce(const tr::test::TempDir& dir, bool dry) {
    tr::test::RunLimits limits;
    limits.alarmSeconds = 20;
    std::vector<std::string> arguments = {"t.cfg"};
    if (dry) arguments.push_back("--dry-run");
    return tr::test::runProgram("trcmdkt", arguments, dir.path(), limits);
}

}  // namespace

// Whatever stands at the journal's name, a run reads no more of it than a journal can hold,
// never waits on it, and stops before it cuts, appends or deletes anything when it is not a
// journal of ours; the dry run stops the same way.
TEST(TransactionStops, AJournalThatIsNotOursStopsTheRealAndTheDryRunAlike) {
    struct {
        const char* note;
        void (*make)(const std::string& journal, const tr::test::TempDir& dir);
        std::string told;  // on standard error, after the journal's path
    } cases[] = {
        {"a FIFO", [](const std::string& j, const tr::test::TempDir&) { ASSERT_EQ(mkfifo(j.c_str(), 0600), 0); },
         "not a regular file"},
        {"a 1 GiB sparse file", [](const std::string& j, const tr::test::TempDir&) {
             int fd = open(j.c_str(), O_WRONLY | O_CREAT, 0600);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(ftruncate(fd, 1LL << 30), 0);
             ASSERT_EQ(close(fd), 0);
         }, "larger than 4096 bytes"},
        {"a directory", [](const std::string& j, const tr::test::TempDir&) { ASSERT_TRUE(std::filesystem::create_directory(j)); },
         "not a regular file"},
        {"a link to another file", [](const std::string& j, const tr::test::TempDir& d) {
             tr::test::writeFile(d.file("notes"), kJournalHeading + "length 0 end\n");
             std::filesystem::create_symlink(d.file("notes"), j);
         }, "is a symbolic link"},
        {"a second name of another file", [](const std::string& j, const tr::test::TempDir& d) {
             tr::test::writeFile(d.file("notes"), kJournalHeading + "length 0 end\n");
             std::filesystem::create_hard_link(d.file("notes"), j);
         }, "has 2 links"},
    };
    const std::string committed = crlf(tr::test::block("OLD00000", "EARLIER\n"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        for (bool dry : {false, true}) {
            SCOPED_TRACE(dry ? "dry run" : "real run");
            if (tr::test::throughLauncher() && std::string(c.note) != "a 1 GiB sparse file" &&
                std::string(c.note) != "a directory")
                continue;  // wine follows host links and hard links as files of their own, and opens a FIFO as one
            tr::test::TempDir dir;
            prepare(dir, kConfig, mail("ABC12345", "MOVE 1 2\n"));
            tr::test::writeFile(dir.file("cmd.txt"), committed);
            const std::string journal = dir.file("cmd.txt.journal");
            c.make(journal, dir);
            auto result = runOnce(dir, dry);
            EXPECT_EQ(result.status, 1) << result.output << result.errors;
            EXPECT_TRUE(result.output.ends_with("Can't Make TR Command File!\n")) << result.output;
            EXPECT_NE(result.errors.find("cmd.txt.journal: " + c.told), std::string::npos) << result.errors;
            EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")), committed);
            EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
            EXPECT_TRUE(tr::test::fileExists(journal) || std::filesystem::is_symlink(journal));
            if (tr::test::fileExists(dir.file("notes"))) {
                EXPECT_EQ(tr::test::readFile(dir.file("notes")), kJournalHeading + "length 0 end\n");
            }
        }
    }
}

// One command file reached by two names (a link in one configuration, the file's own name in
// another) has one journal: a run under either name repairs what a run under the other left,
// and a journal left under the name a run was given before is still found and repaired once.
TEST(TransactionNames, EveryNameOfTheCommandFileSharesOneJournal) {
    if (tr::test::throughLauncher()) GTEST_SKIP() << "wine does not resolve the host's symbolic links";
    const std::string committed = crlf(tr::test::block("OLD00000", "EARLIER\n"));
    const std::string torn = "Start.FL.Command\r\nSender";
    const std::string unfinished = kJournalHeading + "length " + std::to_string(committed.size()) + " end\n";
    const std::string block = crlf(tr::test::block("ABC12345", "MOVE 1 2\n"));
    struct {
        const char* note;
        std::string journalName;  // where the run that died left its journal
        std::string runName;      // the name the next run is given
    } cases[] = {
        {"left under the file's own name, repaired by a run given the link", "cmd.txt.journal", "alias.txt"},
        {"left under the link's name before, found by a run given the link", "alias.txt.journal", "alias.txt"},
        {"left under the file's own name, repaired by a run given that name", "cmd.txt.journal", "cmd.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        tr::test::TempDir dir;
        std::string config = kConfig;
        config.replace(config.find("TRCMDFILE=cmd.txt"), 17, "TRCMDFILE=" + c.runName);
        prepare(dir, config, mail("ABC12345", "MOVE 1 2\n"));
        tr::test::writeFile(dir.file("cmd.txt"), committed + torn);
        std::filesystem::create_symlink("cmd.txt", dir.file("alias.txt"));
        tr::test::writeFile(dir.file(c.journalName), unfinished);
        auto result = runOnce(dir, false);
        EXPECT_EQ(result.status, 0) << result.output << result.errors;
        EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")), committed + block);
        EXPECT_FALSE(tr::test::fileExists(dir.file("cmd.txt.journal")));
        EXPECT_FALSE(tr::test::fileExists(dir.file("alias.txt.journal")));
        // A run under the other name finds nothing left to repair.
        prepare(dir, kConfig, mail("DEF67890", "MOVE 3 4\n"));
        result = runOnce(dir, false);
        EXPECT_EQ(result.status, 0) << result.output << result.errors;
        EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")), committed + block + crlf(tr::test::block("DEF67890", "MOVE 3 4\n")));
    }
}
