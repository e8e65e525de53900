// A capture or configuration that cannot be read to its end stops the run: nothing unread is
// deleted, and none of the run's blocks stays in the command file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "capture_cases.h"
#include "fault_injection.h"
#include "platform/platform.h"
#include "ktbbs_fixture.h"
#include "test_support.h"

namespace {

using tr::test::Call;
using tr::test::crlf;
using tr::test::ktbbsMail;

// The stream reads 64 KiB at a time, so a second read happens only past this much text.
const std::string kPastFirstRead(70000, '\n');

std::string longBody() {
    std::string body;
    while (body.size() < 80000) body += "MOVE 1 2\n";
    return body;
}

TEST(ReadFaults, AnUnreadableCaptureStopsTheRunWithNothingDeleted) {
    struct {
        const char* note;
        std::string capture;
    } cases[] = {
        {"inside a block", ktbbsMail("ABC12345", "MOVE 1 2\n") + ktbbsMail("DEF67890", longBody())},
        {"between mails", ktbbsMail("ABC12345", "MOVE 1 2\n") + kPastFirstRead + ktbbsMail("DEF67890", "MOVE 3 4\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        tr::test::TempDir dir;
        const std::string capture = dir.file("mail.log"), commands = dir.file("cmd.txt"), config = dir.file("t.cfg");
        tr::test::writeFile(config, crlf(tr::test::ktbbsConfig(
                                        {.capture = capture, .commands = commands, .more = "DELETE=" + capture + "\n"})));
        tr::test::writeFile(capture, crlf(c.capture));
        std::string output;
        int status;
        {
            // The first read is the encoding look's own, the second the scan's first 64 KiB.
            tr::test::FaultInjector injector(capture, {Call::Read, 3, true, EIO});
            status = tr::test::runInProcess("trcmdkt", config, output);
            EXPECT_GT(injector.failures(), 0);
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Can't Read CommandMail!\n");
        EXPECT_EQ(tr::test::readFile(commands), "") << "the whole run is taken back";
        EXPECT_FALSE(tr::test::fileExists(commands + ".journal"));
        EXPECT_TRUE(tr::test::fileExists(capture));
    }
}

// A capture that is there but cannot be opened is no missing capture: nothing is deleted.
TEST(ReadFaults, ACaptureThatCannotBeOpenedStopsTheRun) {
    for (int error : {EACCES, EIO, EISDIR}) {
        SCOPED_TRACE(error);
        tr::test::TempDir dir;
        const std::string capture = dir.file("mail.log"), config = dir.file("t.cfg");
        tr::test::writeFile(capture, crlf(ktbbsMail("ABC12345", "MOVE 1 2\n")));
        tr::test::writeFile(config, crlf("CMDMAIL=" + capture + "\nIDLEN=8\nDELETE=" + capture + "\n"));
        std::string output, notes;
        tr::test::FaultInjector injector(capture, {Call::Open, 1, true, error});
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", config, output, &notes), 1);
        EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Can't Read CommandMail!\n");
        EXPECT_EQ(notes, "trcmdkt: " + capture + ": " + std::strerror(error) + "\n");
        EXPECT_TRUE(tr::test::fileExists(capture));
    }
}

// The capture grows while the run reads it, as when the terminal program is still saving it: its
// whole mails are taken, and it is kept, so the mail still being written is taken by a later run.
TEST(ReadFaults, ACaptureThatGrowsWhileItIsReadIsTakenAsFarAsItsMailsAreWholeAndKept) {
    tr::test::TempDir dir;
    static std::string capture;
    capture = dir.file("mail.log");
    const std::string commands = dir.file("cmd.txt"), config = dir.file("t.cfg");
    tr::test::writeFile(config, crlf("CMDMAIL=" + capture + "\nTRCMDFILE=" + commands +
                                     "\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nFHEAD=#*\nMAILHEAD=[CMD]*\n"
                                     "MAILEND=[END]*\nIDLEN=8\nDELETE=" + capture + "\n"));
    tr::test::writeFile(capture, crlf(ktbbsMail("ABC12345", "MOVE 1 2\n")));
    static bool grown;
    grown = false;
    tr::sys::calls().read = [](int fd, void* buffer, std::size_t size) {
        long long n = tr::sys::realCalls().read(fd, buffer, size);
        struct stat opened, named;
        if (!grown && fstat(fd, &opened) == 0 && stat(capture.c_str(), &named) == 0 && opened.st_ino == named.st_ino) {
            grown = true;
            std::FILE* late = std::fopen(capture.c_str(), "ab");
            std::fputs(crlf(ktbbsMail("LATE0001", "MOVE 9 9\n")).c_str(), late);
            std::fclose(late);
        }
        return n;
    };
    std::string output, notes;
    int status = tr::test::runInProcess("trcmdkt", config, output, &notes);
    tr::sys::calls() = tr::sys::realCalls();
    EXPECT_TRUE(grown);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + tr::test::summary(2, 0));
    EXPECT_NE(notes.find("grew while it was read"), std::string::npos) << notes;
    const std::string blocks = tr::test::readFile(commands);
    EXPECT_EQ(blocks, crlf(tr::test::block("ABC12345", "MOVE 1 2\n") + tr::test::block("LATE0001", "MOVE 9 9\n")));
    EXPECT_TRUE(tr::test::fileExists(capture));
    // The next run finds both taken, appends nothing, and lets the capture go.
    EXPECT_EQ(tr::test::runInProcess("trcmdkt", config, output, &notes), 0);
    EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + tr::test::summary(0, 0));
    EXPECT_EQ(tr::test::readFile(commands), blocks);
    EXPECT_FALSE(tr::test::fileExists(capture)) << notes;
}

TEST(ReadFaults, AnUnreadableConfigurationIsNotFound) {
    tr::test::TempDir dir;
    const std::string capture = dir.file("mail.log"), config = dir.file("t.cfg");
    tr::test::writeFile(capture, crlf(ktbbsMail("ABC12345", "MOVE 1 2\n")));
    tr::test::writeFile(config, crlf("CMDMAIL=" + capture + "\nDELETE=" + capture + "\n"));
    std::string output;
    tr::test::FaultInjector injector(config, {Call::Read, 1, true, EIO});
    EXPECT_EQ(tr::test::runInProcess("trcmdkt", config, output), 1);
    EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Not found .CFG File!\n");
    EXPECT_TRUE(tr::test::fileExists(capture));
}

}  // namespace
