// A dry run meets what the real run would meet: it stops where the real run would stop, with
// the same message and status, and changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture_cases.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::crlf;

// Runs trcmdkt in throwaway folders and checks what --dry-run reports against what a real run
// does. Each test writes a configuration, a capture and, where the case needs it, a command file
// or journal, then looks at the exit status, the output and the files left behind. Where both
// kinds of run are made, they either get a fresh folder each or the dry run goes first, so that a
// real run's changes cannot colour the dry run's result. The lock and journal cases make dry runs
// only.
const std::string kBanner = tr::test::banner("Type KTBBS Version 0.03");

// Builds one mail: a header line starting with # and carrying the ID, three filler lines, the
// [CMD] mark, a dash line, the body and the [END] line. The body must bring its own final newline,
// or [END] would not start a line and the pattern [END]* would have nothing to match. Line ends
// are bare \n here; callers pass the text through crlf.
std::string mail(const std::string& id, const std::string& body) {
    return "#0001 96/05/12 21:34 ID: " + id + "\ns\ns\ns\n[CMD]\n-\n" + body + "[END]\n";
}

TEST(DryRun, StopsWhereTheRealRunWouldStop) {
    struct {
        const char* note;
        std::string target;  // TRCMDFILE
        // Called once the configuration and the capture are written, so it can add to the folder
        // or replace what is there.
        void (*make)(const tr::test::TempDir& dir);
        int status;
        std::string message;  // the last line of standard output
    } cases[] = {
        {"a command file to create", "cmd.txt", [](const tr::test::TempDir&) {}, 0, "would delete: mail.log\n"},
        {"an existing command file", "cmd.txt", [](const tr::test::TempDir& d) { tr::test::writeFile(d.file("cmd.txt"), "x\r\n"); },
         0, "would delete: mail.log\n"},
        {"no such directory", "/nonexist/T.TXT", [](const tr::test::TempDir&) {}, 1, "Can't Make TR Command File!\n"},
        {"a FIFO", "cmd.txt", [](const tr::test::TempDir& d) { mkfifo(d.file("cmd.txt").c_str(), 0600); }, 1,
         "Can't Make TR Command File!\n"},
        {"a directory", "cmd.txt", [](const tr::test::TempDir& d) { std::filesystem::create_directory(d.file("cmd.txt")); },
         1, "Can't Make TR Command File!\n"},
        {"the capture itself", "mail.log", [](const tr::test::TempDir&) {}, 1, "Can't Make TR Command File!\n"},
        {"a capture that cannot be read", "cmd.txt",
         [](const tr::test::TempDir& d) {
             // The file has to go first, since a directory cannot be created over it. A directory
             // in the capture's place fails to read even for root, whom permission bits would not
             // stop.
             std::filesystem::remove(d.file("mail.log"));
             std::filesystem::create_directory(d.file("mail.log"));
         },
         1, "Can't Read CommandMail!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // Index 0 holds the real run and index 1 the dry run, following the loop variable.
        std::string outputs[2];
        int statuses[2];
        for (int dry = 0; dry < 2; ++dry) {
            // A new folder for each pass: the real run may write the command file and delete the
            // capture, and the dry run must start from the same state as it did.
            tr::test::TempDir dir;
            // DELETE=mail.log gives a successful run something to delete, which is why the rows
            // with status 0 expect the dry run to end with "would delete: mail.log".
            tr::test::writeFile(dir.file("t.cfg"), crlf("CMDMAIL=mail.log\nTRCMDFILE=" + c.target +
                                                        "\nFHEAD=#*\nMAILHEAD=[CMD]*\nMAILEND=[END]*\nIDLEN=8\n"
                                                        "DELETE=mail.log\n"));
            tr::test::writeFile(dir.file("mail.log"), crlf(mail("ABC12345", "MOVE 1 2\n")));
            c.make(dir);
            // Taken after make, because some rows create cmd.txt themselves. The dry run must
            // leave this answer unchanged: still absent in the first row, still present in the
            // second.
            const bool hadCommandFile = tr::test::fileExists(dir.file("cmd.txt"));
            std::vector<std::string> arguments = {"t.cfg"};
            if (dry) arguments.push_back("--dry-run");
            auto result = tr::test::runProgram("trcmdkt", arguments, dir.path());
            statuses[dry] = result.status;
            outputs[dry] = result.output;
            if (dry) {
                EXPECT_EQ(tr::test::fileExists(dir.file("cmd.txt")), hadCommandFile) << "a dry run creates nothing";
                EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log"))) << "a dry run deletes nothing";
            }
        }
        EXPECT_EQ(statuses[0], c.status) << outputs[0];
        EXPECT_EQ(statuses[1], c.status) << outputs[1];
        // The real run's last line is compared only on failure, since "would delete" is the dry
        // run's wording. A failing row demands the same last line from both.
        if (c.status != 0) {
            EXPECT_TRUE(outputs[0].ends_with(c.message)) << outputs[0];
        }
        EXPECT_TRUE(outputs[1].ends_with(c.message)) << outputs[1];
    }
}

// The real run warns as the dry run does.
// A command file the user may write in a folder the user may not: the real run cannot make its
// journal there and stops before its first block; the dry run says the same.
TEST(DryRun, MeetsAFolderWhereTheRunCannotMakeItsJournal) {
    if (tr::test::throughLauncher()) GTEST_SKIP() << "wine runs every program without access checks";
    std::string outputs[2];
    int statuses[2];
    for (int dry = 0; dry < 2; ++dry) {
        tr::test::TempDir dir;
        tr::test::RunLimits limits;
        std::filesystem::create_directory(dir.file("game"));
        tr::test::writeFile(dir.file("t.cfg"), crlf("CMDMAIL=mail.log\nTRCMDFILE=game/cmd.txt\nFHEAD=#*\n"
                                                    "MAILHEAD=[CMD]*\nMAILEND=[END]*\nIDLEN=8\n"));
        tr::test::writeFile(dir.file("mail.log"), crlf(mail("ABC12345", "MOVE 1 2\n")));
        tr::test::writeFile(dir.file("game/cmd.txt"), "");
        // The file is writable by anyone while its folder, at 0555, takes no new entries. Opening
        // the command file is therefore allowed and creating the journal beside it is what fails.
        ASSERT_EQ(chmod(dir.file("game/cmd.txt").c_str(), 0666), 0);
        ASSERT_EQ(chmod(dir.file("game").c_str(), 0555), 0);
        if (geteuid() == 0) {  // root may write any folder: the runs are another account's
            limits.user = 65534;
            // The other account needs search permission on the temporary folder to reach the files
            // inside it.
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        }
        std::vector<std::string> arguments = {"t.cfg"};
        if (dry) arguments.push_back("--dry-run");
        auto result = tr::test::runProgram("trcmdkt", arguments, dir.path(), limits);
        statuses[dry] = result.status;
        outputs[dry] = result.output;
        // Standard error must name the journal in both runs, so the stop is known to come from it
        // and not from the command file, which stays empty.
        EXPECT_NE(result.errors.find("cmd.txt.journal"), std::string::npos) << result.errors;
        EXPECT_EQ(tr::test::readFile(dir.file("game/cmd.txt")), "");
        // Write permission comes back so that the folder's contents can be removed again by an
        // account other than root.
        ASSERT_EQ(chmod(dir.file("game").c_str(), 0755), 0);
    }
    for (int dry = 0; dry < 2; ++dry) {
        EXPECT_EQ(statuses[dry], 1) << outputs[dry];
        EXPECT_TRUE(outputs[dry].ends_with("Can't Write TR Command File!\n")) << outputs[dry];
    }
}

TEST(DryRun, WarnsOfWhatTheOperatorDidNotMean) {
    struct {
        const char* note;
        std::string config, capture;
        // The count in the first row follows from mail(): one [CMD] line and one [END] line make
        // 2, while FHEAD=@* does not match a header that starts with #.
        std::string warning;  // a line of standard error, after "trcmdkt: "
    } cases[] = {
        {"no header line matches", "FHEAD=@*\nIDLEN=8\n", mail("ABC12345", "X\n"),
         "warning: no line of the capture is a mail's header line, though 2 of its lines are mark or end lines; check "
         "FHEAD\n"},
        {"IDLEN=0 leaves every ID empty", "FHEAD=#*\nIDLEN=0\n", mail("ABC12345", "X\n") + mail("DEF67890", "Y\n"),
         "warning: every sender ID is empty, so no CID pattern can tell senders apart; check IDLEN\n"},
        {"DELETE names the command file", "FHEAD=#*\nIDLEN=8\nDELETE=./cmd.txt\n", mail("ABC12345", "X\n"),
         "warning: DELETE=./cmd.txt names the command file, which no run deletes\n"},
        {"DELETE names the configuration", "FHEAD=#*\nIDLEN=8\nDELETE=t.cfg\n", mail("ABC12345", "X\n"),
         "warning: DELETE=t.cfg names the configuration file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        tr::test::TempDir dir;
        // Each row's own settings are appended to the shared ones, so a row shows just what
        // provokes its warning.
        tr::test::writeFile(dir.file("t.cfg"),
                            crlf("CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nMAILHEAD=[CMD]*\nMAILEND=[END]*\n" + c.config));
        tr::test::writeFile(dir.file("mail.log"), crlf(c.capture));
        tr::test::writeFile(dir.file("cmd.txt"), "");
        auto result = tr::test::runProgram("trcmdkt", {"t.cfg", "--dry-run"}, dir.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.errors.find("trcmdkt: " + c.warning), std::string::npos) << result.errors;
        // These checks must stand before the real run below, because one row's DELETE names t.cfg
        // itself. They show that the dry run left both files in place, and the real run then
        // reuses the folder.
        EXPECT_TRUE(tr::test::fileExists(dir.file("t.cfg")));
        EXPECT_TRUE(tr::test::fileExists(dir.file("cmd.txt")));
        auto real = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
        EXPECT_EQ(real.status, 0);
        EXPECT_NE(real.errors.find("trcmdkt: " + c.warning), std::string::npos) << real.errors;
    }
    // The example draws none.
    tr::test::TempDir dir;
    // The example is copied out of the source tree, so the run works on the copies in its own
    // folder.
    for (const char* name : {"MAIL.LOG", "trcmdkt.cfg"})
        tr::test::writeFile(dir.file(name), tr::test::readFile(std::string(TR_SOURCE_DIR) + "/examples/ktbbs/" + name));
    auto result = tr::test::runProgram("trcmdkt", {"trcmdkt.cfg", "--dry-run"}, dir.path());
    EXPECT_EQ(result.errors.find("warning"), std::string::npos) << result.errors;
}

// Another process holds the command file's lock: the dry run says so, and a journal beside the
// file is one of a run still going, not of one that died.
TEST(DryRun, SaysWhenTheLockIsHeldRightNow) {
    if (tr::test::throughLauncher()) GTEST_SKIP() << "the Windows lock is not the one taken here";
    struct {
        const char* note;
        bool journal;
        const char* told;  // on standard error, or on standard output with a journal
    } rows[] = {
        {"no journal", false, "trcmdkt: the lock on cmd.txt is held right now; a run would wait up to 30 s for it\n"},
        {"a journal", true, "cmd.txt.journal: held by a running run; a run would wait up to 30 s for it to end\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        tr::test::TempDir dir;
        tr::test::writeFile(dir.file("t.cfg"), crlf("CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nFHEAD=#*\nMAILHEAD=[CMD]*\n"
                                                    "MAILEND=[END]*\nIDLEN=8\n"));
        tr::test::writeFile(dir.file("mail.log"), crlf(mail("ABC12345", "X\n")));
        tr::test::writeFile(dir.file("cmd.txt"), "");
        if (row.journal)
            tr::test::writeFile(dir.file("cmd.txt.journal"), "Thornreach command file journal 1\nlength 0 end\n");
        // If the open fails, fd is -1 and flock fails on it, so the assertion below covers both
        // calls. The lock belongs to this open file and lasts until the close after the run, so
        // the dry run has to finish while it is held.
        int fd = open(dir.file("cmd.txt").c_str(), O_RDWR);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        auto result = tr::test::runProgram("trcmdkt", {"t.cfg", "--dry-run"}, dir.path());
        close(fd);
        EXPECT_EQ(result.status, 0);
        // With a journal the message is part of the report on standard output; without one it is a
        // note on standard error.
        const std::string& told = row.journal ? result.output : result.errors;
        EXPECT_NE(told.find(row.told), std::string::npos) << told;
        // The same journal text without a lock is reported as a run that died, as the next test
        // shows; the held lock is what makes the difference.
        EXPECT_EQ(result.output.find("died"), std::string::npos) << result.output;
    }
}

// Nobody holds the lock here, so the journal counts as left over. Its "length 0" is the size the
// command file would be cut back to, hence "0 bytes" in the expected line. The empty capture keeps
// mails out of the picture.
TEST(DryRun, TellsOfAJournalLeftByARunThatDied) {
    tr::test::TempDir dir;
    tr::test::writeFile(dir.file("t.cfg"), crlf("CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nFHEAD=#*\nMAILHEAD=[CMD]*\n"
                                                "MAILEND=[END]*\nIDLEN=8\n"));
    tr::test::writeFile(dir.file("mail.log"), "");
    // The text breaks off in the middle of its second line, as an interrupted write would leave
    // it.
    const std::string torn = "Start.FL.Command\r\nSender";
    tr::test::writeFile(dir.file("cmd.txt"), torn);
    const std::string journal = "Thornreach command file journal 1\nlength 0 end\n";
    tr::test::writeFile(dir.file("cmd.txt.journal"), journal);
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg", "--dry-run"}, dir.path());
    EXPECT_EQ(result.status, 0);
    // The journal is named by the command file's resolved path, which the system spells.
    EXPECT_NE(result.output.find("cmd.txt.journal: a run that died unfinished; cmd.txt would be cut back to 0 bytes\n"),
              std::string::npos)
        << result.output;
    // The cut is announced and not made: both the torn text and the journal must still be there
    // byte for byte, ready for a real run.
    EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")), torn);
    EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt.journal")), journal);
}

}  // namespace
