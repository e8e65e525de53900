// The run's own files: made exclusively and without following links, with the command file's
// group and a mode the umask cannot cut; believed only when still ours. And the folder sync,
// which excuses only a folder that cannot be synced. (Other users' files: see the attack table.)
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_injection.h"
#include "platform/platform.h"
#include "test_support.h"

namespace tr {
namespace {

using test::TempDir;

// A failed lookup is recorded with EXPECT, so the test goes on with a default FileInfo; later
// failures in the same case may only follow from that one.
sys::FileInfo infoOf(const std::string& path) {
    sys::FileInfo info;
    EXPECT_TRUE(sys::pathInfo(path.c_str(), info)) << path;
    return info;
}

// lstat looks at the name itself, so a link would show its own mode and not its target's. The mask
// keeps the setuid, setgid and sticky bits as well, so a stray one makes the comparison fail.
unsigned modeOf(const std::string& path) {
    struct stat status;
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(OwnFiles, CreatedWithTheCommandFilesGroupAndAModeTheUmaskCannotCut) {
    // The expected mode depends on one bit of the command file, the group's write bit: 0664 and
    // 0666 give 0660, while 0644 gives 0600 although its group may read. The umask must make no
    // difference in either case.
    struct Case {
        unsigned commandFileMode, umask, expected;
        const char* note;
    } cases[] = {
        {0644, 022, 0600, "a private command file: ours alone"},
        {0664, 022, 0660, "group-writable: the group may repair"},
        {0664, 077, 0660, "a strict umask does not take the group's bits"},
        {0600, 0, 0600, "an empty umask gives nobody else anything"},
        {0666, 0, 0660, "a world-writable command file still gives others nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        TempDir dir;
        const std::string commandFile = dir.file("TRCMD.TXT"), own = dir.file("TRCMD.TXT.journal");
        test::writeFile(commandFile, "");
        // As root the command file can have a group that is not the process's own, which the
        // new file must then get.
        if (geteuid() == 0) {
            // An owner of -1 leaves the owner as it is, so only the group changes.
            ASSERT_EQ(chown(commandFile.c_str(), static_cast<uid_t>(-1), 1), 0);
        }
        // chmod sets the mode exactly, whereas a mode given at creation would be cut by the umask.
        ASSERT_EQ(chmod(commandFile.c_str(), c.commandFileMode), 0);
        // The umask belongs to the whole process. It is put back before the ASSERT below, which
        // would otherwise leave the strict or empty one to later tests.
        mode_t old = umask(c.umask);
        std::string reason;
        int fd = sys::createOwnFile(own.c_str(), infoOf(commandFile), reason);
        umask(old);
        ASSERT_GE(fd, 0) << reason;
        EXPECT_EQ(modeOf(own), c.expected);
        // Only a file the group may open needs the right group; at 0600 the group has no access,
        // so it is not compared.
        if (c.expected == 0660) {
            EXPECT_EQ(infoOf(own).group, infoOf(commandFile).group);
        }
        EXPECT_EQ(sys::calls().close(fd), 0);
    }
}

// Each case puts something under the name first. Creation must then fail with EEXIST and leave it
// alone. The dangling link matters because a creating open that is not exclusive would follow it
// and make the file it points to.
TEST(OwnFiles, CreationNeverOpensWhatIsThere) {
    TempDir dir;
    const std::string commandFile = dir.file("TRCMD.TXT"), target = dir.file("notes");
    test::writeFile(commandFile, "");
    test::writeFile(target, "keep me\n");
    struct Case {
        std::string name;
        // An ASSERT inside one of these functions leaves that function only, not the test; the
        // checks after the call still run.
        void (*plant)(const std::string& path, const std::string& target);
    } cases[] = {
        {"file", [](const std::string& path, const std::string&) { test::writeFile(path, "old\n"); }},
        {"link", [](const std::string& path, const std::string& to) { ASSERT_EQ(symlink(to.c_str(), path.c_str()), 0); }},
        {"dangling", [](const std::string& path, const std::string&) { ASSERT_EQ(symlink("nowhere", path.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        c.plant(path, target);
        std::string reason;
        // Cleared first, so that the value compared below cannot be left over from an earlier
        // call.
        errno = 0;
        EXPECT_EQ(sys::createOwnFile(path.c_str(), infoOf(commandFile), reason), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(reason, "is there already");
    }
    // The link's target kept its contents and the dangling link's target was not made, so neither
    // link was followed.
    EXPECT_EQ(test::readFile(target), "keep me\n");
    EXPECT_FALSE(test::fileExists(dir.file("nowhere")));
}

TEST(OwnFiles, OpenedOnlyWhenOurs) {
    TempDir dir;
    const std::string commandFile = dir.file("TRCMD.TXT");
    test::writeFile(commandFile, "");
    // An error of 0 marks the one row that must open. In the others the call gives -1, the errno
    // and the exact reason. The rows share a directory, so each name must be used once only.
    struct Case {
        const char* name;
        void (*plant)(const std::string& path, const TempDir& dir);
        int error;
        const char* reason;
    } cases[] = {
        {"ours", [](const std::string& path, const TempDir&) { test::writeFile(path, "x"); }, 0, ""},
        {"missing", [](const std::string&, const TempDir&) {}, ENOENT, "No such file or directory"},
        {"link", [](const std::string& path, const TempDir& in) {
             test::writeFile(in.file("target"), "x");
             ASSERT_EQ(symlink(in.file("target").c_str(), path.c_str()), 0);
         }, EPERM, "is a symbolic link"},
        {"fifo", [](const std::string& path, const TempDir&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         EPERM, "not a regular file"},
        {"directory", [](const std::string& path, const TempDir&) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
         EPERM, "not a regular file"},
        {"hardlink", [](const std::string& path, const TempDir& in) {
             // A second name for the same file raises its link count to 2, which is the number the
             // reason states.
             test::writeFile(path, "x");
             ASSERT_EQ(link(path.c_str(), in.file("second").c_str()), 0);
         }, EPERM, "has 2 links"},
        {"large", [](const std::string& path, const TempDir&) { test::writeFile(path, std::string(4097, 'x')); },
         EPERM, "larger than 4096 bytes"},
        {"worldwritable", [](const std::string& path, const TempDir&) {
             test::writeFile(path, "x");
             // Done after the write, because the usual umask would have taken the write bit for
             // others away.
             ASSERT_EQ(chmod(path.c_str(), 0666), 0);
         }, EPERM, "writable by others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        c.plant(path, dir);
        std::string reason;
        errno = 0;
        // The limit is 4096 bytes, so the "large" row with 4097 is one byte over. The fifo row
        // also shows that the call does not wait: an ordinary blocking open for reading would hang
        // there until a writer came.
        int fd = sys::openOwnFile(path.c_str(), infoOf(commandFile), 4096, reason);
        EXPECT_EQ(reason, c.reason);
        if (c.error == 0) {
            ASSERT_GE(fd, 0);
            EXPECT_EQ(sys::calls().close(fd), 0);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
        }
    }
}

// A file of another account is believed only in a folder others may not write, whatever the
// command file says; the user's own file anywhere. The rule reads the folder as it is now.
TEST(OwnFiles, AnotherAccountsFileIsBelievedOnlyInAFolderOthersMayNotWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another account";
    constexpr uid_t kOther = 65534;
    // The write bit for others decides: 0775 is believed, since only its group is added, while
    // 01777 and 0777 are not. The sticky bit does not help another account's file, but it changes
    // the wording of the reason. The user's own file is believed even in 01777.
    struct Case {
        unsigned folderMode;
        bool othersFile;
        const char* reason;  // a part of it; "" when believed
    } cases[] = {
        {0755, true, ""},
        {02770, true, ""},
        {0775, true, ""},
        {01777, false, ""},
        {01777, true, "owned by uid 65534 in a sticky folder others may write"},
        {0777, true, "owned by uid 65534 in a folder others may write"},
        {03777, true, "owned by uid 65534 in a sticky folder others may write"},
        {02777, true, "use a folder only the game's accounts can write"},
    };
    for (const Case& c : cases) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", c.folderMode);
        SCOPED_TRACE(std::string("folder ") + mode + (c.othersFile ? ", another account's file" : ", the user's file"));
        TempDir dir;
        const std::string folder = dir.file("game"), path = folder + "/TRCMD.TXT.taken", commandFile = folder + "/TRCMD.TXT";
        // Made private and opened up only after the files are in place. The chmod further down
        // also gives the exact mode, which mkdir would cut by the umask.
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        test::writeFile(commandFile, "");
        test::writeFile(path, "x");
        // The command file is the other account's too: its owner is no longer a reason to believe.
        if (c.othersFile) {
            ASSERT_EQ(chown(path.c_str(), kOther, static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(chown(commandFile.c_str(), kOther, static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(chmod(commandFile.c_str(), 0664), 0);
        }
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        std::string reason;
        errno = 0;
        int fd = sys::openOwnFile(path.c_str(), infoOf(commandFile), 4096, reason);
        if (*c.reason == '\0') {
            EXPECT_GE(fd, 0) << reason;
            EXPECT_EQ(reason, "");
            if (fd >= 0) {
                EXPECT_EQ(sys::calls().close(fd), 0);
            }
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, EPERM);
            // Only a part is looked for, as the table does not hold the whole sentence.
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
        // whyNotBelieved must agree with openOwnFile: an empty answer exactly where the open
        // succeeded. It is asked about the command file, which has the same owner as the other
        // file in each row.
        EXPECT_EQ(sys::whyNotBelieved(commandFile.c_str(), infoOf(commandFile)).empty(), *c.reason == '\0');
    }
}

TEST(OwnFiles, RemovedOnlyWhenStillTheFileChecked) {
    TempDir dir;
    const std::string path = dir.file("MAIL.LOG"), other = dir.file("other");
    test::writeFile(path, "mail\n");
    test::writeFile(other, "other\n");
    // What the check saw. removeSameFile must compare the name with this before it removes
    // anything, so a name that now leads to another file is left alone.
    const sys::FileInfo checked = infoOf(path);
    std::string reason;

    // rename puts a different file under the same name in one step. The refusal is EPERM, to be
    // told from ENOENT below, where the name is gone altogether.
    ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);  // swapped in after the check
    errno = 0;
    EXPECT_FALSE(sys::removeSameFile(path.c_str(), checked, reason));
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(test::readFile(path), "other\n");

    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_FALSE(sys::removeSameFile(path.c_str(), checked, reason));
    EXPECT_EQ(errno, ENOENT);

    test::writeFile(path, "mail\n");
    // The file written anew is another one, so the earlier information no longer fits it and has
    // to be taken again.
    const sys::FileInfo again = infoOf(path);
    // The name "other" is free for the link because the rename above moved that file away.
    ASSERT_EQ(symlink(path.c_str(), other.c_str()), 0);  // a link to the checked file is not it
    EXPECT_FALSE(sys::removeSameFile(other.c_str(), again, reason));
    EXPECT_TRUE(test::fileExists(path));
    EXPECT_TRUE(sys::removeSameFile(path.c_str(), again, reason)) << reason;
    EXPECT_FALSE(test::fileExists(path));
}

TEST(OwnFiles, EveryNameOfAFileResolvesToOne) {
    TempDir dir;
    // The temporary directory may itself lie behind a link, so the expected paths are built on its
    // resolved name and not on the one the test was given.
    const std::string real = sys::realPath(dir.path().c_str());
    ASSERT_EQ(mkdir(dir.file("game").c_str(), 0700), 0);
    test::writeFile(dir.file("game/TRCMD.TXT"), "");
    // A relative target is read from the folder the link is in, so both links work wherever the
    // directory lies.
    ASSERT_EQ(symlink("game/TRCMD.TXT", dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink("game", dir.file("folder").c_str()), 0);
    const std::string expected = real + "/game/TRCMD.TXT";
    for (const std::string& name : {dir.file("game/TRCMD.TXT"), dir.file("link"), dir.file("folder/TRCMD.TXT"),
                                    dir.file("game/../game/./TRCMD.TXT")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sys::realPath(name.c_str()), expected);
    }
    // The last part does not exist yet. The link in the folder part is still resolved and the new
    // name is put after it.
    EXPECT_EQ(sys::realPath(dir.file("folder/NEW.TXT").c_str()), real + "/game/NEW.TXT") << "not made yet";
}

// For the sync itself an error counts as a failure unless it is one of the excused ones, as the
// EBADF row shows. Which call fails matters too: a folder that may not be opened is excused, one
// that is gone is not.
TEST(FolderSync, OnlyAFolderThatCannotBeSyncedIsExcused) {
    struct Case {
        test::Call call;
        int error;
        bool expected;
        const char* note;
    } cases[] = {
        {test::Call::Sync, EIO, false, "a lost write"},
        {test::Call::Sync, ENOSPC, false, "a full disk"},
        {test::Call::Sync, EBADF, false, "any other failure of the sync"},
        {test::Call::Sync, EINVAL, true, "a file system without folder sync"},
        {test::Call::Sync, EROFS, true, "a read-only file system"},
        {test::Call::Sync, ENOTSUP, true, "not supported"},
        {test::Call::Open, EACCES, true, "a folder one may write but not read"},
        {test::Call::Open, ENOENT, false, "the folder is gone"},
        {test::Call::Open, EIO, false, "the folder cannot be read"},
    };
    TempDir dir;
    const std::string file = dir.file("TRCMD.TXT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        // Lives for one case only, so its fault does not reach the next one or the real sync after
        // the loop.
        test::FaultInjector fault(dir.path(), {c.call, 1, false, c.error});
        errno = 0;
        EXPECT_EQ(sys::syncDirectoryOf(file.c_str()), c.expected);
        // Shows that the fault was really met. Without this an excused row would also pass if the
        // call had never been made, since an untroubled sync returns true as well.
        EXPECT_EQ(fault.failures(), 1);
        if (!c.expected) {
            // errno is promised only together with false, so that the caller can report the cause;
            // after true it is not looked at.
            EXPECT_EQ(errno, c.error);
        }
    }
    // The same folder without a fault: the results above came from the injected errors and not
    // from the folder.
    EXPECT_TRUE(sys::syncDirectoryOf(file.c_str()));
}

}  // namespace
}  // namespace tr
