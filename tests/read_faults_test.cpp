// A capture or configuration that cannot be read to its end stops the run: nothing unread is
// deleted, and no block carries half a mail.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "capture_cases.h"
#include "fault_injection.h"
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
    const std::string firstBlock = crlf(tr::test::block("ABC12345", "MOVE 1 2\n"));
    struct {
        const char* note;
        std::string capture;
    } cases[] = {
        {"inside a block: the block is cut off again", ktbbsMail("ABC12345", "MOVE 1 2\n") + ktbbsMail("DEF67890", longBody())},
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
            tr::test::FaultInjector injector(capture, {Call::Read, 2, true, EIO});
            status = tr::test::runInProcess("trcmdkt", config, output);
            EXPECT_GT(injector.failures(), 0);
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Can't Read CommandMail!\n");
        EXPECT_EQ(tr::test::readFile(commands), firstBlock);
        EXPECT_TRUE(tr::test::fileExists(capture));
    }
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
