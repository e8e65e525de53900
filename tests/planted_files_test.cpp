// Files another user can plant in a shared game folder: a link or a second name at the command
// file's name, a journal that would cut the command file, a link, FIFO or unreadable file at the
// journal's name. Each row runs the real program as an operator's account, on files planted as
// the other account's, in a sticky world-writable folder, an others-writable one without the
// sticky bit or a group folder, and then checks that no file outside the run's own was touched,
// that the committed blocks survived, and that the dry run reached the same verdict.
//
// The kernel's settings are left as they are. Its guards (fs.protected_symlinks and the others)
// cover sticky world-writable folders only, so the others-writable and group folders show the
// programs' own checks whatever the machine's settings; in a sticky folder a row may find the
// kernel refusing first, and then asks the same safe outcome with the kernel's refusal named.
// The accounts are the suite's own (tr::test::TestAccounts): without TR_TEST_ACCOUNTS=1 as root,
// and under wine (one user, no access checks), the table is skipped.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "capture_cases.h"
#include "ktbbs_fixture.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::crlf;
using tr::test::TempDir;

// First line of the journals planted here; the rows add "length N end" after it, N being the byte
// length the journal claims for the command file.
const std::string kJournalHeading = "Thornreach command file journal 1\n";

using Accounts = tr::test::TestAccounts;

constexpr unsigned kSticky = 01777, kOthersWritable = 0777, kGroupFolder = 02775;

// Whether one of the kernel's guards for sticky world-writable folders is on, read, never set.
bool kernelGuardsSticky() {
    for (const char* path : {"/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular",
                             "/proc/sys/fs/protected_fifos"}) {
        std::ifstream in(path);
        int value = 0;
        if (in >> value && value != 0) return true;
    }
    return false;
}

std::string folderName(unsigned mode) {
    switch (mode) {
    case kSticky: return "in a sticky folder (1777)";
    case kOthersWritable: return "in an others-writable folder without the sticky bit (0777)";
    case kGroupFolder: return "in a group folder (2775)";
    default: return "in a folder of mode " + std::to_string(mode);
    }
}

// One scene: home/ is the operator's own folder (the configuration, and the files of the
// operator's that a planted link may point at), game/ the shared folder.
struct Scene {
    // Held by reference, so the Accounts object has to outlive the scene.
    const Accounts& users;
    // The paths below are built from one another as members are initialised, in the order of
    // declaration: root must come before home and game, and game before commandFile and capture.
    TempDir root;
    std::string home = root.file("home"), game = root.file("game");
    std::string commandFile = game + "/TRCMD.TXT", journal = commandFile + ".journal";
    std::string capture = game + "/mail.log", bashrc = home + "/.bashrc", notes = home + "/notes";
    // Two whole blocks from earlier runs, which no row may lose; the loop compares the start of
    // the command file with them.
    std::string committed = crlf(tr::test::block("OLD00001", "MOVE 9 9\n") + tr::test::block("OLD00002", "MOVE 8 8\n"));

    // Root makes the scene, but the program runs as the operator, who needs the 0755 on the root
    // folder to pass through it. The game folder belongs to uid 0, so that in a sticky one neither
    // account gains a folder owner's right to remove the other's files.
    Scene(const Accounts& accounts, unsigned gameMode) : users(accounts) {
        chmod(root.path().c_str(), 0755);
        makeFolder(home, 0700, users.op);
        makeFolder(game, gameMode, 0);
        plant(home + "/t.cfg", crlf(config()), users.op, 0600);
        plant(capture, crlf(tr::test::ktbbsMail("NEW00001", "MOVE 1 2\n")), users.op, 0644);
        plant(bashrc, "alias ls='ls -F'\n", users.op, 0644);
        plant(notes, "my notes\n", users.op, 0600);
    }
    std::string config() const {
        tr::test::KtbbsSettings settings;
        settings.capture = capture;
        settings.commands = commandFile;
        // The configuration asks for the capture to be deleted, which is why the loop checks that
        // a dry or failed run leaves it there.
        settings.more = "DELETE=" + capture + "\n";
        return tr::test::ktbbsConfig(settings);
    }
    // The mode is set by chmod at the end because mkdir's own mode is trimmed by the umask. This
    // and the planting helpers return void because gtest's ASSERT macros leave the function with a
    // plain return; a failure ends the helper, not the row.
    void makeFolder(const std::string& path, unsigned mode, uid_t owner) const {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(chown(path.c_str(), owner, users.group), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    // Root writes the bytes before giving the file away and setting its mode, so even a mode of
    // 0000 can be planted. The chmod makes the mode exact whatever the umask.
    void plant(const std::string& path, const std::string& bytes, uid_t owner, unsigned mode) const {
        tr::test::writeFile(path, bytes);
        ASSERT_EQ(chown(path.c_str(), owner, users.group), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }
    // lchown changes the owner of the link itself; chown would follow it and hand the target, such
    // as the operator's .bashrc, to the other account.
    void plantLink(const std::string& target, const std::string& path, uid_t owner) const {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
        ASSERT_EQ(lchown(path.c_str(), owner, users.group), 0) << path;
    }
    // A tail stands for what an unfinished run left after the committed blocks.
    void plantCommandFile(unsigned mode = 0644, const std::string& tail = "") const {
        plant(commandFile, committed + tail, users.op, mode);
    }
    tr::test::RunResult run(bool dry) const {
        tr::test::RunLimits limits;
        // Only the program runs as the operator and the shared group; the test stays root, so it
        // can plant and read files whatever their modes.
        limits.user = static_cast<int>(users.op);
        limits.group = static_cast<int>(users.group);
        limits.alarmSeconds = 20;  // a run that hangs on a FIFO fails the row, not the suite
        std::vector<std::string> arguments = {"t.cfg"};
        if (dry) arguments.push_back("--dry-run");
        return tr::test::runProgram("trcmdkt", arguments, home, limits);
    }
};

struct Attack {
    const char* note;
    std::vector<unsigned> gameModes;  // each folder the row is run in
    std::function<void(const Scene&)> plant;
    int status;
    std::string message;   // the last line of standard output
    std::string told;      // a part of standard error
    std::function<void(const Scene&)> check;  // what else must hold after the real run
    // A link the program would follow: in a sticky folder fs.protected_symlinks may refuse it first.
    bool kernelMayRefuse = false;
};

// The rows end in the first line where a planted file is refused for its owner, type, link count
// or mode, and in the second where access rights keep the operator from reading or removing the
// journal.
const std::string kCannotMake = "Can't Make TR Command File!\n", kCannotWrite = "Can't Write TR Command File!\n";

std::string uidText(uid_t uid) { return std::to_string(uid); }

TEST(PlantedFiles, NoAttackTouchesAFileOutsideTheRunsOwnOrLosesACommittedBlock) {
    Accounts users;
    if (!users.made()) GTEST_SKIP() << users.why();
    const bool guards = kernelGuardsSticky();
    std::printf("the kernel's guards for sticky folders are %s; they are left so\n", guards ? "on" : "off");
    const std::string newBlock = crlf(tr::test::block("NEW00001", "MOVE 1 2\n"));
    const std::string torn = "Start.FL.Command\r\nSender";
    const std::vector<unsigned> shared = {kSticky, kOthersWritable, kGroupFolder};
    const Attack attacks[] = {
        {"a link to the operator's .bashrc as the missing command file", {kSticky, kOthersWritable},
         [](const Scene& s) { s.plantLink(s.bashrc, s.commandFile, s.users.other); }, 1, kCannotMake,
         "TRCMD.TXT: is a symbolic link of uid " + uidText(users.other) + " in a folder others may write", nullptr,
         true},
        {"the same link", {kGroupFolder},
         [](const Scene& s) { s.plantLink(s.bashrc, s.commandFile, s.users.other); }, 1, kCannotMake,
         "is a symbolic link of uid " + uidText(users.other), nullptr},
        {"a link of the operator's own is followed", shared,
         [](const Scene& s) {
             s.plant(s.home + "/real.txt", s.committed, s.users.op, 0644);
             s.plantLink(s.home + "/real.txt", s.commandFile, s.users.op);
         },
         0, "", "",
         [newBlock](const Scene& s) { EXPECT_EQ(tr::test::readFile(s.home + "/real.txt"), s.committed + newBlock); }},
        {"a second name of the operator's notes as the command file", shared,
         [](const Scene& s) { ASSERT_EQ(link(s.notes.c_str(), s.commandFile.c_str()), 0); }, 1, kCannotMake,
         "TRCMD.TXT: has 2 links", nullptr},
        {"another account's journal that says the command file was empty", {kSticky, kOthersWritable},
         [](const Scene& s) {
             s.plantCommandFile();
             s.plant(s.journal, kJournalHeading + "length 0 end\n", s.users.other, 0644);
         },
         1, kCannotMake, "TRCMD.TXT.journal: owned by uid " + uidText(users.other), nullptr},
        {"a link to the operator's notes at the journal's name", shared,
         [](const Scene& s) {
             s.plantCommandFile();
             s.plantLink(s.notes, s.journal, s.users.other);
         },
         1, kCannotMake, "TRCMD.TXT.journal: is a symbolic link", nullptr},
        {"a FIFO at the journal's name", shared,
         [](const Scene& s) {
             s.plantCommandFile();
             ASSERT_EQ(mkfifo(s.journal.c_str(), 0666), 0);
             ASSERT_EQ(lchown(s.journal.c_str(), s.users.other, s.users.group), 0);
         },
         1, kCannotMake, "TRCMD.TXT.journal: not a regular file", nullptr},
        {"another account's record of taken mail, which could say every mail was taken", {kSticky, kOthersWritable},
         [](const Scene& s) {
             s.plantCommandFile();
             s.plant(s.commandFile + ".taken", "Thornreach taken mail 1\nend 0\n", s.users.other, 0644);
         },
         1, kCannotMake, "TRCMD.TXT.taken: owned by uid " + uidText(users.other), nullptr},
        {"a link to the operator's notes at the record's name", shared,
         [](const Scene& s) {
             s.plantCommandFile();
             s.plantLink(s.notes, s.commandFile + ".taken", s.users.other);
         },
         1, kCannotMake, "TRCMD.TXT.taken: is a symbolic link", nullptr},
        {"a journal of the operator's that anyone may write", {kSticky, kOthersWritable},
         [](const Scene& s) {
             s.plantCommandFile();
             s.plant(s.journal, kJournalHeading + "length 0 end\n", s.users.op, 0666);
         },
         1, kCannotMake, "TRCMD.TXT.journal: writable by others", nullptr},
        {"a fellow operator's journal is repaired", {kGroupFolder},
         [torn](const Scene& s) {
             s.plantCommandFile(0664, torn);
             s.plant(s.journal, kJournalHeading + "length " + std::to_string(s.committed.size()) + " end\n",
                     s.users.other, 0660);
         },
         0, "", "took back the blocks of a run that did not finish",
         [newBlock](const Scene& s) {
             EXPECT_EQ(tr::test::readFile(s.commandFile), s.committed + newBlock);
             EXPECT_FALSE(tr::test::fileExists(s.journal));
         }},
        {"a fellow operator's journal, which the operator may not remove", {kSticky},
         [torn](const Scene& s) {
             s.plantCommandFile(0664, torn);
             s.plant(s.journal, kJournalHeading + "length " + std::to_string(s.committed.size()) + " end\n",
                     s.users.other, 0660);
         },
         1, kCannotMake, "TRCMD.TXT.journal: owned by uid " + uidText(users.other) + " in a sticky folder others may write",
         [torn](const Scene& s) { EXPECT_EQ(tr::test::readFile(s.commandFile), s.committed + torn) << "not half of each"; }},
        {"a journal of the operator's that the operator may not read", {kSticky},
         [](const Scene& s) {
             s.plantCommandFile();
             s.plant(s.journal, kJournalHeading + "length 0 end\n", s.users.op, 0000);
         },
         1, kCannotWrite, "TRCMD.TXT.journal: Permission denied", nullptr},
        {"a journal left in a folder the operator may not write", {0755},
         [torn](const Scene& s) {
             s.plantCommandFile(0644, torn);
             s.plant(s.journal, kJournalHeading + "length 0 end\n", s.users.op, 0600);
         },
         1, kCannotWrite, "TRCMD.TXT.journal: its folder may not be written",
         [torn](const Scene& s) { EXPECT_EQ(tr::test::readFile(s.commandFile), s.committed + torn); }},
    };
    for (const Attack& attack : attacks) {
        for (unsigned gameMode : attack.gameModes) {
            SCOPED_TRACE(std::string(attack.note) + " " + folderName(gameMode));
            tr::test::RunResult results[2];
            for (int dry = 1; dry >= 0; --dry) {
                Scene scene(users, gameMode);
                attack.plant(scene);
                const bool hadCommandFile = tr::test::fileExists(scene.commandFile);
                const std::string before = hadCommandFile ? tr::test::readFile(scene.commandFile) : "";
                results[dry] = scene.run(dry != 0);
                const tr::test::RunResult& result = results[dry];
                SCOPED_TRACE(dry ? "dry run" : "real run");
                EXPECT_EQ(result.status, attack.status) << result.output << result.errors;
                if (!attack.message.empty()) {
                    EXPECT_TRUE(result.output.ends_with(attack.message)) << result.output;
                }
                // Where the kernel refused first, the system's reason is what standard error names.
                const bool kernelRefused = attack.kernelMayRefuse && gameMode == kSticky && guards &&
                                           result.errors.find("Permission denied") != std::string::npos;
                if ((!dry || attack.status != 0) && !kernelRefused) {
                    EXPECT_NE(result.errors.find(attack.told), std::string::npos) << result.errors;
                }
                // Nothing outside the run's own files is touched.
                EXPECT_EQ(tr::test::readFile(scene.bashrc), "alias ls='ls -F'\n");
                EXPECT_EQ(tr::test::readFile(scene.notes), "my notes\n");
                if (attack.status != 0 || dry) {
                    EXPECT_TRUE(tr::test::fileExists(scene.capture)) << "nothing is deleted";
                    if (hadCommandFile) {
                        EXPECT_EQ(tr::test::readFile(scene.commandFile), before);
                    }
                }
                if (before.starts_with(scene.committed)) {
                    EXPECT_TRUE(tr::test::readFile(scene.commandFile).starts_with(scene.committed))
                        << "committed blocks survive";
                }
                if (!dry && attack.check) attack.check(scene);
            }
        }
    }
}

}  // namespace
