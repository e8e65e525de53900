// End to end: the real trcmdvs on VS captures in a temporary directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_cases.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::block;
using tr::test::CaptureCase;
using tr::test::summary;

// Passed to expectCapture for the table, and turned into a banner by the one test below that
// compares the output itself.
const std::string kHostLine = "Type VS Version 0.02";
const std::string kConfig =
    "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\n"
    "FHEAD=\"No.*From *\"\nMAILHEAD=\"Subject: THORNREACH*\"\nMAILEND=\"-- end --*\"\n";

// The ID stands at bytes 52 to 59 of the header line.
std::string header(const std::string& id, const std::string& before = "Yamada Taro") {
    // The fixed text is 28 bytes and the default name 11, so resize adds 13 blanks to reach 52. A
    // name of more than 24 bytes would be cut there, which keeps the ID in its place whatever the
    // name.
    std::string line = "No.0001 96/05/12 21:34 From " + before;
    line.resize(52, ' ');
    return line + id;
}

// The text after the ID, the line of dashes and the "(1)" after the end mark are not expected in
// the block. The last one also shows that the end pattern's star takes what follows.
std::string mail(const std::string& id, const std::string& body, const std::string& mark = "Subject: THORNREACH 12") {
    return header(id) + " (Taro)\n" + mark + "\n------\n" + body + "-- end -- (1)\n";
}

std::vector<CaptureCase> cases() {
    std::string straddled = header("x");
    // Byte 51 is the last one before the ID. The row cuts off the "x" and adds A1234567, so the ID
    // must begin with A although that byte completes a double-byte character.
    straddled[51] = '\x82';  // a double-byte character over byte 52: the ID starts with its trail byte
    // An ID may be shorter than eight characters in two ways: trailing blanks are removed, or the
    // header line ends early, as with ABCD. A header with no subject line after it adds to neither
    // count.
    return {
        {"kept_mail", kConfig, "menu\n" + mail("VS012345", "MOVE 1 2\n"), summary(1, 0),
         block("VS012345", "MOVE 1 2\n")},
        {"five_letters_and_three_blanks", kConfig, mail("ABCDE   ", "X\n"), summary(1, 0), block("ABCDE", "X\n")},
        {"short_header_gives_a_short_id", kConfig, header("ABCD") + "\nSubject: THORNREACH\n-\nX\n-- end --\n",
         summary(1, 0), block("ABCD", "X\n")},
        {"id_cut_by_bytes_across_a_character", kConfig,
         straddled.substr(0, 52) + "A1234567\nSubject: THORNREACH\n-\nX\n-- end --\n", summary(1, 0),
         block("\x41" "1234567", "X\n")},
        {"other_mail_is_skipped_from_the_line_after", kConfig,
         header("VS000001") + "\nSubject: lunch\n-- end --\nstill skipped\n-- end --\n" + mail("VS000002", "Y\n"),
         summary(1, 0), block("VS000002", "Y\n")},
        {"dropped_line_before_the_end_line", kConfig, mail("VS000001", "A\nupfile:x\n") + mail("VS000002", "B\n"),
         summary(2, 0), block("VS000001", "A\n") + block("VS000002", "B\n")},
        {"header_as_the_last_line", kConfig, mail("VS000001", "X\n") + header("VS000002") + "\n", summary(1, 0),
         block("VS000001", "X\n")},
    };
}

// Carries no state of its own; rows share nothing with each other through it.
class TrcmdvsCase : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(TrcmdvsCase, WritesTheExpectedBlocks) { tr::test::expectCapture("trcmdvs", kHostLine, GetParam()); }

// Each row becomes a test named after its first field.
INSTANTIATE_TEST_SUITE_P(Captures, TrcmdvsCase, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// FHEAD and MAILEND are given, so the message must name the one key that is absent.
TEST(TrcmdvsStops, MissingPatternIsAConfigurationError) {
    tr::test::TempDir dir;
    tr::test::writeFile(dir.file("t.cfg"), tr::test::crlf("CMDMAIL=mail.log\nFHEAD=x\nMAILEND=y\nDELETE=mail.log\n"));
    tr::test::writeFile(dir.file("mail.log"), "x\r\n");
    auto result = tr::test::runProgram("trcmdvs", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, tr::test::banner(kHostLine) + "Not found MAILHEAD in .CFG File!\n");
    // The DELETE line names the capture, so its survival shows that the run stopped before
    // deleting.
    EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
}

}  // namespace
