// End to end: the real trcmdbm on BIG-Model captures in a temporary directory.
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

const std::string kHostLine = "Type BIG-Model Version 0.02";
// MAILHEAD is left out so that each case can add its own mark pattern; a run on this text alone
// would have none.
const std::string kCommonConfig =
    "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nFHEAD=\"=== MAIL *\"\nMAILEND=\"=== END\"\n";
const std::string kConfig = kCommonConfig + "MAILHEAD=*[THORNREACH]\n";

// The mark line holds the ID at bytes 25 to 32.
std::string markLine(const std::string& id) {
    std::string line = "From: Yamada Taro";
    // The sender text is 17 bytes, so this adds 8 blanks and the ID starts at offset 25. A sender
    // longer than 25 bytes would be cut here, not push the ID along.
    line.resize(25, ' ');
    return line + id + " [THORNREACH]";
}

// The body must end with its own newline, or the end line would be glued to its last line and no
// longer start with "=== END".
std::string mail(const std::string& id, const std::string& body, const std::string& header = "=== MAIL 0001") {
    return header + "\n" + markLine(id) + "\n------\n" + body + "=== END\n";
}

// Each entry gives a name, the configuration, the capture with plain newlines, the expected
// summary and the expected blocks. In the short mark line case the text stops after ABCDE, at
// offset 30, so it has no [THORNREACH] to match and needs the From:* pattern instead.
std::vector<CaptureCase> cases() {
    return {
        {"kept_mail", kConfig, "menu\n" + mail("BM012345", "MOVE 1 2\n"), summary(1, 0),
         block("BM012345", "MOVE 1 2\n")},
        {"seven_letters_and_a_blank", kConfig, mail("ABCDEFG ", "X\n"), summary(1, 0), block("ABCDEFG", "X\n")},
        {"header_line_has_no_say_in_the_id", kConfig,
         mail("BM000001", "X\n", "=== MAIL 0001 ID:OTHER999 " + std::string(40, 'z')) +
             mail("BM000001", "Y\n", "=== MAIL 9"),
         summary(2, 0), block("BM000001", "X\n") + block("BM000001", "Y\n")},
        {"short_mark_line_gives_a_short_id", kCommonConfig + "MAILHEAD=From:*\n",
         "=== MAIL 1\nFrom: Yamada Taro        ABCDE\n-\nX\n=== END\n", summary(1, 0), block("ABCDE", "X\n")},
        {"other_mail_is_skipped_from_the_line_after", kConfig,
         "=== MAIL 1\nFrom: someone else\n=== END\nstill skipped\n=== END\n" + mail("BM000002", "Y\n"),
         summary(1, 0), block("BM000002", "Y\n")},
        {"dropped_line_before_the_end_line", kConfig, mail("BM000001", "A\nSTART.FL.COMMAND\n") + mail("BM000002", "B\n"),
         summary(2, 0), block("BM000001", "A\n") + block("BM000002", "B\n")},
        {"header_as_the_last_line", kConfig, mail("BM000001", "X\n") + "=== MAIL 2\n", summary(1, 0),
         block("BM000001", "X\n")},
    };
}

class TrcmdbmCase : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(TrcmdbmCase, WritesTheExpectedBlocks) { tr::test::expectCapture("trcmdbm", kHostLine, GetParam()); }

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Captures, TrcmdbmCase, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// TRCMDFILE and NETID are absent too, yet the expected message names MAILEND alone.
TEST(TrcmdbmStops, MissingPatternIsAConfigurationError) {
    tr::test::TempDir dir;
    tr::test::writeFile(dir.file("t.cfg"), tr::test::crlf("CMDMAIL=mail.log\nFHEAD=x\nMAILHEAD=y\n"));
    tr::test::writeFile(dir.file("mail.log"), "x\r\n");
    auto result = tr::test::runProgram("trcmdbm", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, tr::test::banner(kHostLine) + "Not found MAILEND in .CFG File!\n");
}

}  // namespace
