// Files another user can plant in a shared game folder: a link or a second name at the command
// file's name, a journal that would cut the command file, a link, FIFO or unreadable file at the
// journal's name. Each row runs the real program as an operator's account, on files planted as
// the other account's, in a sticky world-writable folder or a group folder, and then checks
// that no file outside the run's own was touched, that the committed blocks survived, and that
// the dry run reached the same verdict. The accounts are made with useradd where the suite runs
// as root; elsewhere, and under wine (one user, no access checks), the table is skipped.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture_cases.h"
#include "ktbbs_fixture.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::crlf;
using tr::test::TempDir;

constexpr char kGroup[] = "trtgame", kOperator[] = "trtop", kOther[] = "trtother";
const std::string kJournalHeading = "Thornreach command file journal 1\n";

struct Accounts {
    uid_t op = 0, other = 0;
    gid_t group = 0;
};

// The two accounts, made once under a lock (tests run in parallel); why not, when they cannot be.
bool accounts(Accounts& made, std::string& why) {
    if (tr::test::throughLauncher()) {
        why = "wine runs every program as one user without access checks";
        return false;
    }
    if (geteuid() != 0) {
        why = "the suite does not run as root, so it cannot make a second account";
        return false;
    }
    int lock = open("/tmp/trcmd-test-accounts.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        why = "the lock for making the accounts cannot be had";
        return false;
    }
    // What either command said matters less than whether the accounts are there afterwards.
    if (getgrnam(kGroup) == nullptr && std::system((std::string("groupadd ") + kGroup + " 2>/dev/null").c_str()) != 0)
        std::fprintf(stderr, "groupadd %s failed\n", kGroup);
    for (const char* name : {kOperator, kOther})
        if (getpwnam(name) == nullptr &&
            std::system((std::string("useradd -M -N -g ") + kGroup + " -s /usr/sbin/nologin " + name + " 2>/dev/null").c_str()) != 0)
            std::fprintf(stderr, "useradd %s failed\n", name);
    close(lock);
    // Each look-up's answer is taken before the next one overwrites it.
    const struct group* group = getgrnam(kGroup);
    if (group != nullptr) made.group = group->gr_gid;
    const struct passwd* op = getpwnam(kOperator);
    if (op != nullptr) made.op = op->pw_uid;
    const struct passwd* other = getpwnam(kOther);
    if (other != nullptr) made.other = other->pw_uid;
    if (group == nullptr || op == nullptr || other == nullptr || made.op == made.other) {
        why = "useradd could not make the test accounts";
        return false;
    }
    return true;
}

// The kernel's own guards against planted links and files would hide what the programs do; they
// are off for the run where they can be set, and put back.
class KernelGuardsOff {
public:
    KernelGuardsOff() {
        for (int i = 0; i < 2; ++i) {
            saved_[i] = read(kPaths[i]);
            if (saved_[i] == "1") write(kPaths[i], "0");
        }
    }
    ~KernelGuardsOff() {
        for (int i = 0; i < 2; ++i)
            if (saved_[i] == "1") write(kPaths[i], "1");
    }
    KernelGuardsOff(const KernelGuardsOff&) = delete;
    KernelGuardsOff& operator=(const KernelGuardsOff&) = delete;

private:
    static constexpr const char* kPaths[2] = {"/proc/sys/fs/protected_symlinks", "/proc/sys/fs/protected_regular"};
    static std::string read(const char* path) {
        std::ifstream in(path);
        std::string value;
        in >> value;
        return value;
    }
    static void write(const char* path, const char* value) { std::ofstream(path) << value; }
    std::string saved_[2];
};

// One scene: home/ is the operator's own folder (the configuration, and the files of the
// operator's that a planted link may point at), game/ the shared folder.
struct Scene {
    const Accounts& users;
    TempDir root;
    std::string home = root.file("home"), game = root.file("game");
    std::string commandFile = game + "/TRCMD.TXT", journal = commandFile + ".journal";
    std::string capture = game + "/mail.log", bashrc = home + "/.bashrc", notes = home + "/notes";
    std::string committed = crlf(tr::test::block("OLD00001", "MOVE 9 9\n") + tr::test::block("OLD00002", "MOVE 8 8\n"));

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
        settings.more = "DELETE=" + capture + "\n";
        return tr::test::ktbbsConfig(settings);
    }
    void makeFolder(const std::string& path, unsigned mode, uid_t owner) const {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(chown(path.c_str(), owner, users.group), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    void plant(const std::string& path, const std::string& bytes, uid_t owner, unsigned mode) const {
        tr::test::writeFile(path, bytes);
        ASSERT_EQ(chown(path.c_str(), owner, users.group), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }
    void plantLink(const std::string& target, const std::string& path, uid_t owner) const {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
        ASSERT_EQ(lchown(path.c_str(), owner, users.group), 0) << path;
    }
    void plantCommandFile(unsigned mode = 0644, const std::string& tail = "") const {
        plant(commandFile, committed + tail, users.op, mode);
    }
    tr::test::RunResult run(bool dry) const {
        tr::test::RunLimits limits;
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
    unsigned gameMode;
    std::function<void(const Scene&)> plant;
    int status;
    std::string message;   // the last line of standard output
    std::string told;      // a part of standard error
    std::function<void(const Scene&)> check;  // what else must hold after the real run
};

const std::string kCannotMake = "Can't Make TR Command File!\n", kCannotWrite = "Can't Write TR Command File!\n";

std::string uidText(uid_t uid) { return std::to_string(uid); }

TEST(PlantedFiles, NoAttackTouchesAFileOutsideTheRunsOwnOrLosesACommittedBlock) {
    Accounts users;
    std::string why;
    if (!accounts(users, why)) GTEST_SKIP() << why;
    KernelGuardsOff guardsOff;
    const std::string newBlock = crlf(tr::test::block("NEW00001", "MOVE 1 2\n"));
    const std::string torn = "Start.FL.Command\r\nSender";
    const Attack attacks[] = {
        {"a link to the operator's .bashrc as the missing command file, in a sticky folder", 01777,
         [](const Scene& s) { s.plantLink(s.bashrc, s.commandFile, s.users.other); }, 1, kCannotMake,
         "TRCMD.TXT: is a symbolic link of uid " + uidText(users.other) + " in a folder others may write", nullptr},
        {"the same link in a group folder", 02775,
         [](const Scene& s) { s.plantLink(s.bashrc, s.commandFile, s.users.other); }, 1, kCannotMake,
         "is a symbolic link of uid " + uidText(users.other), nullptr},
        {"a link of the operator's own is followed", 01777,
         [](const Scene& s) {
             s.plant(s.home + "/real.txt", s.committed, s.users.op, 0644);
             s.plantLink(s.home + "/real.txt", s.commandFile, s.users.op);
         },
         0, "", "",
         [newBlock](const Scene& s) { EXPECT_EQ(tr::test::readFile(s.home + "/real.txt"), s.committed + newBlock); }},
        {"a second name of the operator's notes as the command file", 01777,
         [](const Scene& s) { ASSERT_EQ(link(s.notes.c_str(), s.commandFile.c_str()), 0); }, 1, kCannotMake,
         "TRCMD.TXT: has 2 links", nullptr},
        {"another account's journal that says the command file was empty", 01777,
         [](const Scene& s) {
             s.plantCommandFile();
             s.plant(s.journal, kJournalHeading + "length 0 end\n", s.users.other, 0644);
         },
         1, kCannotMake, "TRCMD.TXT.journal: owned by uid " + uidText(users.other), nullptr},
        {"the same journal in a setgid folder others may write", 02777,
         [](const Scene& s) {
             s.plantCommandFile();
             s.plant(s.journal, kJournalHeading + "length 0 end\n", s.users.other, 0644);
         },
         1, kCannotMake, "TRCMD.TXT.journal: owned by uid " + uidText(users.other), nullptr},
        {"a link to the operator's notes at the journal's name", 01777,
         [](const Scene& s) {
             s.plantCommandFile();
             s.plantLink(s.notes, s.journal, s.users.other);
         },
         1, kCannotMake, "TRCMD.TXT.journal: is a symbolic link", nullptr},
        {"a FIFO at the journal's name", 01777,
         [](const Scene& s) {
             s.plantCommandFile();
             ASSERT_EQ(mkfifo(s.journal.c_str(), 0666), 0);
             ASSERT_EQ(lchown(s.journal.c_str(), s.users.other, s.users.group), 0);
         },
         1, kCannotMake, "TRCMD.TXT.journal: not a regular file", nullptr},
        {"another account's record of taken mail, which could say every mail was taken", 01777,
         [](const Scene& s) {
             s.plantCommandFile();
             s.plant(s.commandFile + ".taken", "Thornreach taken mail 1\nend 0\n", s.users.other, 0644);
         },
         1, kCannotMake, "TRCMD.TXT.taken: owned by uid " + uidText(users.other), nullptr},
        {"a link to the operator's notes at the record's name", 01777,
         [](const Scene& s) {
             s.plantCommandFile();
             s.plantLink(s.notes, s.commandFile + ".taken", s.users.other);
         },
         1, kCannotMake, "TRCMD.TXT.taken: is a symbolic link", nullptr},
        {"a journal of the operator's that anyone may write", 01777,
         [](const Scene& s) {
             s.plantCommandFile();
             s.plant(s.journal, kJournalHeading + "length 0 end\n", s.users.op, 0666);
         },
         1, kCannotMake, "TRCMD.TXT.journal: writable by others", nullptr},
        {"a fellow operator's journal in a group folder is repaired", 02775,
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
        {"a fellow operator's journal in a sticky folder, where anyone could have planted it", 01777,
         [torn](const Scene& s) {
             s.plantCommandFile(0664, torn);
             s.plant(s.journal, kJournalHeading + "length " + std::to_string(s.committed.size()) + " end\n",
                     s.users.other, 0660);
         },
         1, kCannotMake, "TRCMD.TXT.journal: owned by uid " + uidText(users.other) + " in a sticky folder others may write",
         [torn](const Scene& s) { EXPECT_EQ(tr::test::readFile(s.commandFile), s.committed + torn) << "not half of each"; }},
        {"a journal of the operator's that the operator may not read", 01777,
         [](const Scene& s) {
             s.plantCommandFile();
             s.plant(s.journal, kJournalHeading + "length 0 end\n", s.users.op, 0000);
         },
         1, kCannotWrite, "TRCMD.TXT.journal: Permission denied", nullptr},
        {"a journal left in a folder the operator may not write", 0755,
         [torn](const Scene& s) {
             s.plantCommandFile(0644, torn);
             s.plant(s.journal, kJournalHeading + "length 0 end\n", s.users.op, 0600);
         },
         1, kCannotWrite, "TRCMD.TXT.journal: its folder may not be written",
         [torn](const Scene& s) { EXPECT_EQ(tr::test::readFile(s.commandFile), s.committed + torn); }},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.note);
        tr::test::RunResult results[2];
        for (int dry = 1; dry >= 0; --dry) {
            Scene scene(users, attack.gameMode);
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
            if (!dry || attack.status != 0) {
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
                EXPECT_TRUE(tr::test::readFile(scene.commandFile).starts_with(scene.committed)) << "committed blocks survive";
            }
            if (!dry && attack.check) attack.check(scene);
        }
    }
}

}  // namespace
