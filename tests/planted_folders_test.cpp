// The folder decides which files a run believes that it did not make (the command file, its
// journal, its record): the user's own anywhere, another account's only in a folder others may
// not write. In a folder others may write (sticky or not, setgid or not) another account's file
// stops the run before it appends or deletes, with the file, its owner and the folder named on
// standard error; in a group folder (mode 2770) the operators who share it use and repair each
// other's files, one after the other, at once, and after a run of either was killed.
//
// The first table needs only root, which can give a file to another account (nobody, 65534) and
// runs the programs itself. The shared folder needs two real accounts in one group: they are made
// (the planted-files table's two) only when TR_TEST_ACCOUNTS=1, and the scenes are
// skipped otherwise. Under wine (one user, no access checks) both are skipped.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <pwd.h>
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
#include "platform/platform.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::crlf;
using tr::test::TempDir;

constexpr uid_t kNobody = 65534;

// Why the table cannot run here, or "" when it can.
std::string whyNotAsRoot() {
    if (tr::test::throughLauncher()) return "wine runs every program as one user without access checks";
    if (geteuid() != 0) return "only root can give a file to another account";
    return "";
}

void setOwner(const std::string& path, uid_t owner, gid_t group, unsigned mode) {
    ASSERT_EQ(lchown(path.c_str(), owner, group), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// game/ is the folder under test, home/ root's own with the configuration. The capture's mails
// are 1 and 2; the record that says both were taken comes from a run on the same mails
// elsewhere, so it is a true record whatever its format.
struct Folder {
    TempDir root;
    std::string home = root.file("home"), game = root.file("game");
    std::string commandFile = game + "/TRCMD.TXT", journal = commandFile + ".journal", record = commandFile + ".taken";
    std::string capture = game + "/mail.log";
    std::string committed = tr::test::orderBlock(90);

    explicit Folder(unsigned gameMode, uid_t gameOwner = 0) {
        std::filesystem::create_directory(home);
        std::filesystem::create_directory(game);
        setOwner(game, gameOwner, 0, gameMode);
        tr::test::KtbbsSettings settings;
        settings.capture = capture;
        settings.commands = commandFile;
        settings.more = "DELETE=" + capture + "\n";
        tr::test::writeFile(home + "/t.cfg", crlf(tr::test::ktbbsConfig(settings)));
        tr::test::writeFile(capture, crlf(tr::test::orderMails(1, 2)));
    }
    // A record that says mails 1 and 2 were taken, as a run elsewhere wrote it.
    std::string takenRecord() const {
        TempDir elsewhere;
        tr::test::KtbbsSettings settings;
        tr::test::writeFile(elsewhere.file("t.cfg"), crlf(tr::test::ktbbsConfig(settings)));
        tr::test::writeFile(elsewhere.file("mail.log"), crlf(tr::test::orderMails(1, 2)));
        EXPECT_EQ(tr::test::runProgram("trcmdkt", {"t.cfg"}, elsewhere.path()).status, 0);
        return tr::test::readFile(elsewhere.file("cmd.txt.taken"));
    }
    void plant(const std::string& path, const std::string& bytes, uid_t owner, unsigned mode) const {
        tr::test::writeFile(path, bytes);
        setOwner(path, owner, 0, mode);
    }
    tr::test::RunResult run(bool dry) const {
        std::vector<std::string> arguments = {"t.cfg"};
        if (dry) arguments.push_back("--dry-run");
        tr::test::RunLimits limits;
        limits.alarmSeconds = 20;
        return tr::test::runProgram("trcmdkt", arguments, home, limits);
    }
};

struct Row {
    const char* note;
    unsigned gameMode;
    uid_t gameOwner;
    void (*plant)(const Folder& folder);
    int status;
    const char* told;  // a part of standard error: the file named, its owner and the folder
    std::function<void(const Folder&)> check;  // what else holds after the real run
};

const std::string kCannotMake = "Can't Make TR Command File!\n";

TEST(PlantedFolders, AnotherAccountsFileCountsOnlyInAFolderOthersMayNotWrite) {
    if (const std::string why = whyNotAsRoot(); !why.empty()) GTEST_SKIP() << why;
    const Row rows[] = {
        {"another account's command file and record in a sticky folder, before the operator's first run", 01777, 0,
         [](const Folder& f) {
             f.plant(f.commandFile, "", kNobody, 0666);
             f.plant(f.record, f.takenRecord(), kNobody, 0644);
         },
         1, "TRCMD.TXT: owned by uid 65534 in a sticky folder others may write, where anyone can plant a file", nullptr},
        {"another account's record beside the operator's command file in a sticky folder", 01777, 0,
         [](const Folder& f) {
             f.plant(f.commandFile, f.committed, 0, 0644);
             f.plant(f.record, f.takenRecord(), kNobody, 0644);
         },
         1, "TRCMD.TXT.taken: owned by uid 65534 in a sticky folder others may write", nullptr},
        {"a setgid folder others may write, the command file group-writable, another account's record in its group",
         03777, 0,
         [](const Folder& f) {
             f.plant(f.commandFile, f.committed, 0, 0664);
             f.plant(f.record, f.takenRecord(), kNobody, 0664);
         },
         1, "TRCMD.TXT.taken: owned by uid 65534 in a sticky folder others may write", nullptr},
        {"a setgid folder others may write, not sticky", 02777, 0,
         [](const Folder& f) {
             f.plant(f.commandFile, f.committed, 0, 0664);
             f.plant(f.record, f.takenRecord(), kNobody, 0664);
         },
         1, "TRCMD.TXT.taken: owned by uid 65534 in a folder others may write", nullptr},
        {"another account's journal that would cut the command file, in a folder anyone may write", 0777, 0,
         [](const Folder& f) {
             f.plant(f.commandFile, f.committed, 0, 0644);
             f.plant(f.journal, "Thornreach command file journal 2\nlength 0 end\n", kNobody, 0644);
         },
         1, "TRCMD.TXT.journal: owned by uid 65534 in a folder others may write", nullptr},
        {"a group folder's command file and record, a fellow operator's: believed", 02770, kNobody,
         [](const Folder& f) {
             f.plant(f.commandFile, f.committed, kNobody, 0660);
             f.plant(f.record, f.takenRecord(), kNobody, 0660);
         },
         0, "",
         [](const Folder& f) {
             EXPECT_EQ(tr::test::readFile(f.commandFile), f.committed) << "both mails were taken before";
             EXPECT_FALSE(tr::test::fileExists(f.capture)) << "it held only taken mail";
         }},
        {"a fellow operator's unfinished run in a group folder: repaired", 02770, kNobody,
         [](const Folder& f) {
             f.plant(f.commandFile, f.committed + "Start.FL.Command\r\nSender", kNobody, 0660);
             f.plant(f.journal,
                     "Thornreach command file journal 2\nlength " + std::to_string(f.committed.size()) + " end\n",
                     kNobody, 0660);
         },
         0, "took back the blocks of a run that did not finish",
         [](const Folder& f) {
             tr::test::expectEachOnce(f.commandFile, tr::test::numbers(1, 2), f.committed.size());
             EXPECT_FALSE(tr::test::fileExists(f.journal));
         }},
        {"another account's folder that others may not write: its files are believed", 0755, kNobody,
         [](const Folder& f) {
             f.plant(f.commandFile, f.committed, kNobody, 0644);
             f.plant(f.record, f.takenRecord(), kNobody, 0644);
         },
         0, "", [](const Folder& f) { EXPECT_EQ(tr::test::readFile(f.commandFile), f.committed); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        for (const bool dry : {true, false}) {
            SCOPED_TRACE(dry ? "dry run" : "real run");
            Folder folder(row.gameMode, row.gameOwner);
            row.plant(folder);
            const std::string before = tr::test::fileExists(folder.commandFile) ? tr::test::readFile(folder.commandFile) : "";
            const tr::test::RunResult result = folder.run(dry);
            EXPECT_EQ(result.status, row.status) << result.output << result.errors;
            if (!dry || row.status != 0) {
                EXPECT_NE(result.errors.find(row.told), std::string::npos) << result.errors;
            }
            if (row.status != 0) {
                EXPECT_TRUE(result.output.ends_with(kCannotMake)) << result.output;
                if (!dry) {
                    EXPECT_NE(result.errors.find("use a folder only the game's accounts can write"), std::string::npos)
                        << result.errors;
                }
            }
            if (dry || row.status != 0) {
                EXPECT_TRUE(tr::test::fileExists(folder.capture)) << "nothing is deleted";
                EXPECT_EQ(tr::test::fileExists(folder.commandFile) ? tr::test::readFile(folder.commandFile) : "", before);
            } else if (row.check) {
                row.check(folder);
            }
        }
    }
}

// The two operators of a shared game folder, of one group: the suite's two test accounts, made
// only when TR_TEST_ACCOUNTS=1 asks and removed again when the scene ends.
struct Accounts {
    explicit Accounts(const tr::test::TestAccounts& made) : op(made.op), fellow(made.other), group(made.group) {}
    uid_t op = 0, fellow = 0;
    gid_t group = 0;
};

// A game folder of mode 2770, the fellow operator's, in the game's group; each operator has a
// home of their own with the same configuration. The command file is the fellow's, made
// group-writable, as operators who share a game make it.
struct SharedFolder {
    const Accounts& users;
    TempDir root;
    std::string game = root.file("game"), commandFile = game + "/TRCMD.TXT", capture = game + "/mail.log";
    std::string programs = root.file("programs");

    explicit SharedFolder(const Accounts& accounts) : users(accounts) {
        chmod(root.path().c_str(), 0755);
        std::filesystem::create_directory(game);
        setOwner(game, users.fellow, users.group, 02770);
        for (const auto& [name, uid] : {std::pair{"op", users.op}, std::pair{"fellow", users.fellow}}) {
            const std::string home = root.file(name);
            std::filesystem::create_directory(home);
            setOwner(home, uid, users.group, 0700);
            tr::test::KtbbsSettings settings;
            settings.capture = capture;
            settings.commands = commandFile;
            settings.more = "DELETE=" + capture + "\n";
            tr::test::writeFile(home + "/t.cfg", crlf(tr::test::ktbbsConfig(settings)));
            setOwner(home + "/t.cfg", uid, users.group, 0600);
        }
        tr::test::writeFile(commandFile, "");
        setOwner(commandFile, users.fellow, users.group, 0660);
        // The programs where both accounts can reach them, for the runs stopped by strace.
        std::filesystem::create_directory(programs);
        const char* folder = std::getenv("TR_PROGRAM_DIR");
        std::filesystem::copy_file(std::string(folder != nullptr ? folder : TR_PROGRAM_DIR) + "/trcmdkt",
                                   programs + "/trcmdkt");
        chmod(programs.c_str(), 0755);
        chmod((programs + "/trcmdkt").c_str(), 0755);
    }
    uid_t uidOf(const char* who) const { return std::string(who) == "op" ? users.op : users.fellow; }
    // New mails written into the capture as the terminal program of either operator would.
    void capturing(int first, int last) const {
        std::string text = tr::test::fileExists(capture) ? tr::test::readFile(capture) : "";
        tr::test::writeFile(capture, text + crlf(tr::test::orderMails(first, last)));
        setOwner(capture, users.op, users.group, 0660);
    }
    tr::test::RunResult run(const char* who) const {
        tr::test::RunLimits limits;
        limits.user = static_cast<int>(uidOf(who));
        limits.group = static_cast<int>(users.group);
        limits.alarmSeconds = 60;
        return tr::test::runProgram("trcmdkt", {"t.cfg"}, root.file(who), limits);
    }
    // A run of who's that strace kills at its nth call of `call` on path (the call is not made);
    // false when strace cannot be run.
    bool runKilled(const char* who, const std::string& path, const std::string& call, int nth) const {
        const std::string inject = "inject=" + call + ":error=EIO:signal=SIGKILL:when=" + std::to_string(nth);
        const std::string user = std::string(who) == "op" ? "trtop" : "trtother";  // the test accounts' names
        const std::string home = root.file(who), program = programs + "/trcmdkt";
        pid_t child = fork();
        if (child == 0) {
            int nothing = open("/dev/null", O_RDWR);
            if (nothing < 0 || chdir(home.c_str()) != 0) _exit(126);
            dup2(nothing, STDIN_FILENO);
            dup2(nothing, STDOUT_FILENO);
            dup2(nothing, STDERR_FILENO);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-u", user.c_str(), "-P", path.c_str(), "-e",
                   ("trace=" + call).c_str(), "-e", inject.c_str(), program.c_str(), "t.cfg", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    }
};

// Either operator's run takes only what the other's did not, through the other's record, and
// leaves files the other can use in turn.
TEST(PlantedFolders, TwoOperatorsOfAGroupFolderUseEachOthersFiles) {
    tr::test::TestAccounts made;
    if (!made.made()) GTEST_SKIP() << made.why();
    const Accounts users(made);
    SharedFolder folder(users);
    const char* turns[] = {"fellow", "op", "fellow", "op"};
    for (int turn = 0; turn < 4; ++turn) {
        SCOPED_TRACE(std::string("run of ") + turns[turn]);
        // Each capture holds the last run's last mail again, and a new one.
        folder.capturing(turn == 0 ? 1 : 2 * turn, 2 * turn + 2);
        const tr::test::RunResult result = folder.run(turns[turn]);
        EXPECT_EQ(result.status, 0) << result.output << result.errors;
        tr::test::expectEachOnce(folder.commandFile, tr::test::numbers(1, 2 * turn + 2));
        EXPECT_FALSE(tr::test::fileExists(folder.capture)) << result.errors;
    }
}

// Runs of both operators at once on one capture, one of them killed at a chosen call each time:
// after every round no mail is in the command file twice or lost, and after a last clean run
// every mail is there once.
TEST(PlantedFolders, TwoOperatorsRunAtOnceAndOneIsKilled) {
    tr::test::TestAccounts made;
    if (!made.made()) GTEST_SKIP() << made.why();
    const Accounts users(made);
    SharedFolder folder(users);
    struct Kill {
        const char* who;
        const char* path;  // relative to the game folder
        const char* call;
        int nth;
    };
    const Kill kills[] = {
        {"fellow", "TRCMD.TXT", "write", 1},                            // after its journal, before its first block
        {"op", "TRCMD.TXT", "write", 1},                                // after its journal, before its first block
        {"fellow", "mail.log", "renameat2", 1},                         // after its commit, before its deletion
        {"op", "TRCMD.TXT.taken.new", "?rename,renameat,?renameat2", 1},  // before its record is in place
    };
    folder.run("op");  // the programs are copied for both accounts before two runs ask at once
    int last = 0;
    std::vector<std::string> files = {folder.capture};
    for (const Kill& kill : kills) {
        SCOPED_TRACE(std::string(kill.who) + " killed at " + kill.call + " " + std::to_string(kill.nth) + " on " +
                     kill.path);
        folder.capturing(last + 1, last + 40);
        last += 40;
        const char* other = std::string(kill.who) == "op" ? "fellow" : "op";
        bool traced = true;
        std::thread killed([&] { traced = folder.runKilled(kill.who, folder.game + "/" + kill.path, kill.call, kill.nth); });
        const tr::test::RunResult result = folder.run(other);
        killed.join();
        if (!traced) GTEST_SKIP() << "strace is not installed";
        EXPECT_EQ(result.status, 0) << result.output << result.errors;
        tr::test::expectNoneLost(folder.commandFile, tr::test::numbers(1, last), files);
    }
    for (const char* who : {"fellow", "op"}) {
        const tr::test::RunResult result = folder.run(who);
        EXPECT_EQ(result.status, 0) << result.output << result.errors;
    }
    tr::test::expectEachOnce(folder.commandFile, tr::test::numbers(1, last));
    EXPECT_FALSE(tr::test::fileExists(folder.capture));
    std::string original;
    for (const auto& entry : std::filesystem::directory_iterator(folder.game)) {
        EXPECT_FALSE(tr::sys::isHiddenName(entry.path().filename().string(), original)) << entry.path();
    }
}

}  // namespace
