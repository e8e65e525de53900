// Odd captures and configurations, run through the real programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "capture_cases.h"
#include "ktbbs_fixture.h"
#include "program_runner.h"
#include "test_support.h"
#include "text/text_stream.h"

namespace {

using tr::test::crlf;

const std::string kMail = crlf(tr::test::ktbbsMailBeforeBody("ABC12345"));
// Padding that reaches past the capture's first read.
const std::size_t kPastARead = tr::TextStream::kReadSize + 4464;

TEST(BadInput, WhatTheProgramMakesOfOddBytes) {
    const std::string config = tr::test::ktbbsConfig();
    const std::string cannotRead = "Can't Read CommandMail!\n";
    struct {
        const char* name;
        std::string capture, output, commands;
        int status = 0;
    } cases[] = {
        {"nul_ends_the_line_as_text", kMail + tr::test::bytes("a\0b\r\nc\r\n[END]\r\n"), tr::test::summary(1, 0),
         tr::test::block("ABC12345", "a\nc\n")},
        {"ctrl_z_ends_the_capture", kMail + "a\r\n[END]\r\n\x1A", tr::test::summary(1, 0), tr::test::block("ABC12345", "a\n")},
        {"ctrl_z_padding_ends_the_capture", kMail + "a\r\n[END]\r\n" + std::string(kPastARead, '\x1A'), tr::test::summary(1, 0),
         tr::test::block("ABC12345", "a\n")},
        {"text_after_ctrl_z_is_a_capture_not_read", kMail + "a\r\n[END]\r\n\x1A" + kMail + "b\r\n[END]\r\n", cannotRead, "", 1},
        {"text_far_after_ctrl_z", kMail + "a\r\n[END]\r\n\x1A" + std::string(kPastARead, '\x1A') + "b", cannotRead, "", 1},
        {"lone_cr_bytes_vanish", kMail + "on\re\r\n[END]\r\n", tr::test::summary(1, 0), tr::test::block("ABC12345", "one\n")},
        {"a_megabyte_line_keeps_250_bytes", kMail + std::string(1 << 20, 'x') + "\r\nnext\r\n[END]\r\n",
         tr::test::summary(1, 0), tr::test::block("ABC12345", std::string(250, 'x') + "\nnext\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tr::test::TempDir dir;
        tr::test::writeFile(dir.file("t.cfg"), crlf(config));
        tr::test::writeFile(dir.file("mail.log"), c.capture);
        tr::test::writeFile(dir.file("t.cfg"), crlf(config + "DELETE=mail.log\n"));
        auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, tr::test::banner("Type KTBBS Version 0.03") + c.output);
        EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")), crlf(c.commands));
        EXPECT_EQ(tr::test::fileExists(dir.file("mail.log")), c.status != 0) << "deleted only after a whole run";
    }
}

TEST(BadInput, ACaptureThatIsThereButCannotBeReadStopsWithNothingDeleted) {
    tr::test::TempDir dir;
    // A folder under the capture's name exists but cannot be read as a file, which must stay
    // distinct from a capture that is missing.
    std::filesystem::create_directory(dir.file("mail.log"));
    tr::test::writeFile(dir.file("t.cfg"), crlf("CMDMAIL=mail.log\nDELETE=other\n"));
    tr::test::writeFile(dir.file("other"), "x");
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, tr::test::banner("Type KTBBS Version 0.03") + "Can't Read CommandMail!\n");
    EXPECT_TRUE(tr::test::fileExists(dir.file("other")));
}

// The three paths fail differently: no such file, no such folder, and a regular file used as a
// folder. All must count as an empty run with status 0, not as a read error.
TEST(BadInput, AMissingCaptureIsNoCommandMail) {
    for (const char* capture : {"missing.log", "nodir/mail.log", "other/mail.log"}) {
        SCOPED_TRACE(capture);
        tr::test::TempDir dir;
        tr::test::writeFile(dir.file("t.cfg"), crlf(std::string("CMDMAIL=") + capture +
                                                    "\nDELETE=other\nFHEAD=#*\nMAILHEAD=[CMD]*\nMAILEND=[END]*\n"));
        tr::test::writeFile(dir.file("other"), "x");  // a file where a directory should be: ENOTDIR
        auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, tr::test::banner("Type KTBBS Version 0.03") + "No CommandMail.\n\n");
        // Unlike the unreadable capture, a missing one still lets the DELETE line take effect.
        EXPECT_FALSE(tr::test::fileExists(dir.file("other")));
    }
}

TEST(BadInput, TenThousandConfigurationLines) {
    tr::test::TempDir dir;
    std::string config = tr::test::ktbbsConfig();
    // Even i gives an id ending in "*", odd i a plain one: i = 4 gives T1000004*, i = 5 gives
    // T1000005.
    for (int i = 0; i < 10000; ++i) config += "CID=T" + std::to_string(1000000 + i) + (i % 2 ? "\n" : "*\n");
    // Placed last, so it counts only if all the lines before it were taken in.
    config += "CID=ABC12345\n";
    tr::test::writeFile(dir.file("t.cfg"), crlf(config));
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::ktbbsMail("ABC12345", "x\n") + tr::test::ktbbsMail("T1000005", "y\n") +
                                                   tr::test::ktbbsMail("KEEP0001", "z\n")));
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 0);
    // KEEP0001 matches none of the added CID lines, while ABC12345 and T1000005 each have one,
    // hence one against two.
    EXPECT_EQ(result.output, tr::test::banner("Type KTBBS Version 0.03") + tr::test::summary(1, 2));
}

#if defined(__SANITIZE_ADDRESS__)
#define TR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The check is nested because a preprocessor
// without that macro could not parse the call in the same condition.
#define TR_UNDER_ASAN 1
#endif
#endif

TEST(BadInput, RunningOutOfMemoryStopsWithNothingDeleted) {
#ifdef TR_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
    if (tr::test::throughLauncher()) GTEST_SKIP() << "a launcher needs more address space than the limit allows";
    tr::test::TempDir dir;
    // One configuration line far larger than the address-space limit.
    std::string config = "CMDMAIL=mail.log\nDELETE=mail.log\nBIG=" + std::string(200 << 20, 'v') + "\n";
    tr::test::writeFile(dir.file("t.cfg"), config);
    tr::test::writeFile(dir.file("mail.log"), kMail);
    // The limit is 128 MiB (134217728 bytes) and the BIG value alone takes 200 MiB (209715200), so
    // the line can never be held whole.
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path(), {.addressSpace = 128ll << 20});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, tr::test::banner("Type KTBBS Version 0.03") + "\nOut of memory!\n");
    // The DELETE line stands before the oversized one, so the capture must survive even though its
    // deletion was already asked for.
    EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
#endif
}

}  // namespace
