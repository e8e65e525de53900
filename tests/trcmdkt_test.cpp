// End to end: the real trcmdkt on files in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

#include "capture_cases.h"
#include "ktbbs_fixture.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::block;
using tr::test::CaptureCase;
using tr::test::crlf;
using tr::test::ktbbsMail;
using tr::test::ktbbsMailBeforeBody;
using tr::test::ktbbsMailHead;
using tr::test::summary;

// Goes both into the expected banner and to expectCapture, so the table cases and the hand-written
// tests compare against the same host line.
const std::string kHostLine = "Type KTBBS Version 0.03";
const std::string kBanner = tr::test::banner(kHostLine);

// Leaves IDLEN out, so a case can append its own value. Used as it stands, the id comes out empty:
// empty_id_is_kept_without_cid expects a block for the empty id even though the mail carries
// ABC12345.
const std::string kBaseConfig = tr::test::ktbbsConfig({.idLength = std::nullopt});
// The usual configuration of these tests. Its id length lets ABC12345 through whole, and it holds
// no DELETE line, so the capture stays unless a test appends one.
const std::string kConfig = tr::test::ktbbsConfig();
// A last mail without its end line is taken only by a run that deletes the capture.
const std::string kDeleting = kConfig + "DELETE=mail.log\n";

// A row gives the test name, configuration, capture, expected summary and expected command file,
// with std::nullopt where no block may be written. The summary takes the kept mails first, then
// the cancelled ones: slash_cancels_without_cid has one of each and expects summary(1, 1). A mail
// still waiting for its end line counts in neither, so mark_line_last_in_the_file_waits expects
// summary(1, 0) from two heads.
std::vector<CaptureCase> cases() {
    // These two lengths sit on either side of the limit. A line of 258 characters passes whole,
    // while one of 259 is cut to 250 and the rest is dropped. In the same case a two-byte pair
    // begins at byte 250, and the expected line stops at 249 so that the pair is not split. The
    // line of 600 gives one piece of 250 and no second line.
    const std::string l258(258, 'a'), l259(259, 'b');
    // Three lines after a head line are taken without a test, then the next one is held against
    // MAILHEAD. In head_ending_early_skips_the_next_mail the third of them is [END], so the head
    // line of DEF67890 is held against MAILHEAD and fails. Skipping then runs to the [END] of
    // DEF67890, and GHI00000 is the first mail kept. In long_discarded_line_leaves_its_rest the
    // line after the mark line is dropped only for its first 254 characters, so "rest" becomes
    // body text.
    return {
        {"kept_mail", kConfig, "text before\n" + ktbbsMail("ABC12345", "MOVE 1 2\n") + "text after\n",
         summary(1, 0), block("ABC12345", "MOVE 1 2\n")},
        {"blanks_leave_the_id", kConfig, ktbbsMail("AB 12345", "X\n"), summary(1, 0), block("AB12345", "X\n")},
        {"slash_cancels_without_cid", kConfig, ktbbsMail("AB/12345", "X\n") + ktbbsMail("OK000001", "Y\n"), summary(1, 1),
         block("OK000001", "Y\n")},
        {"cid_literal_and_wildcard", kConfig + "CID=BAD00001\nCID=EVIL*\nCID=EVIL9*\n",
         ktbbsMail("BAD00001", "X\n") + ktbbsMail("EVIL9999", "X\n") + ktbbsMail("GOOD0001", "Y\n"), summary(1, 2),
         block("GOOD0001", "Y\n")},
        {"cid_star_cancels_an_empty_id", kBaseConfig + "CID=*\nIDLEN=0\n", ktbbsMail("ABC12345", "X\n"), summary(0, 1), std::nullopt},
        {"idlen_is_read_up_to_its_last_digit", kBaseConfig + "IDLEN=5bytes\n", ktbbsMail("ABC12345", "X\n"), summary(1, 0),
         block("ABC12", "X\n")},
        {"empty_id_is_kept_without_cid", kBaseConfig, ktbbsMail("ABC12345", "X\n"), summary(1, 0), block("", "X\n")},
        {"id_stops_at_the_line_end", kConfig, ktbbsMail("ABCDE", "X\n"),
         summary(1, 0), block("ABCDE", "X\n")},
        {"wide_id", kBaseConfig + "IDLEN=21\n", ktbbsMail("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "X\n"), summary(1, 0),
         block("ABCDEFGHIJKLMNOPQRSTU", "X\n")},
        {"marker_lines_are_dropped_with_the_next_line", kConfig,
         ktbbsMail("ABC12345", "keep1\nsendernetid:FORGED/KT\ngone1\nUPFILE:x\ngone2\nstart.fl.command\ngone3\n"
                          "END.FL.COMMAND\ngone4\nUpFile\nStart.FL.Command \nkeep2\n"),
         summary(1, 0), block("ABC12345", "keep1\nUpFile\nStart.FL.Command \nkeep2\n")},
        {"parameter_sections", kConfig,
         ktbbsMail("ABC12345", "End.Parameter\ngone\nstart.parameter\nSTART.PARAMETER\nv=1\nend.parameter\n"
                          "Start.Parameter\nopen\n\n"),
         summary(1, 0),
         block("ABC12345", "start.parameter\nSTART.PARAMETER\nv=1\nend.parameter\nStart.Parameter\nopen\n\n"
                           "End.Parameter\n")},
        {"long_lines_cut_at_250", kConfig,
         ktbbsMail("ABC12345", l258 + "\n" + l259 + "\n" + std::string(249, 'c') + "\x82\xA0" + std::string(20, 'd') +
                              "\n" + std::string(600, 'e') + "\nnext\n"),
         summary(1, 0),
         block("ABC12345", l258 + "\n" + std::string(250, 'b') + "\n" + std::string(249, 'c') + "\n" +
                               std::string(250, 'e') + "\nnext\n")},
        {"long_discarded_line_leaves_its_rest", kConfig,
         ktbbsMailHead("ABC12345") + std::string(254, 'x') + "rest\nX\n[END]\n",
         summary(1, 0), block("ABC12345", "rest\nX\n")},
        {"dropped_line_before_the_end_line", kConfig,
         ktbbsMail("ABC12345", "A\nUpFile:x\n") + ktbbsMail("DEF67890", "B\n"), summary(2, 0),
         block("ABC12345", "A\n") + block("DEF67890", "B\n")},
        {"end_line_right_after_the_mark_line", kConfig,
         ktbbsMailHead("ABC12345") + "[END]\n" + ktbbsMail("DEF67890", "B\n"), summary(2, 0),
         block("ABC12345", "") + block("DEF67890", "B\n")},
        {"one_line_then_the_end_line", kConfig, ktbbsMail("ABC12345", ""),
         summary(1, 0), block("ABC12345", "")},
        // A mail is taken only once it is whole, whatever DELETE says: nothing counted, no block.
        {"mark_line_last_in_the_file_waits", kDeleting, ktbbsMail("ABC12345", "A\n") + ktbbsMailHead("DEF67890"),
         summary(1, 0), block("ABC12345", "A\n")},
        {"end_line_with_its_line_end_last_in_the_file_is_whole", kDeleting, ktbbsMail("ABC12345", "A\n"),
         summary(1, 0), block("ABC12345", "A\n")},
        {"mark_line_last_in_a_kept_capture_waits", kConfig, ktbbsMail("ABC12345", "A\n") + ktbbsMailHead("DEF67890"),
         summary(1, 0), block("ABC12345", "A\n")},
        {"capture_ends_inside_the_head", kConfig, ktbbsMail("ABC12345", "A\n") + "#0002 96/05/12 21:34 ID: X\ns\ns\ns\n",
         summary(1, 0), block("ABC12345", "A\n")},
        {"capture_ends_inside_the_body_waits", kDeleting, ktbbsMailBeforeBody("ABC12345") + "Start.Parameter\nA\n",
         summary(0, 0), std::nullopt},
        {"capture_ends_inside_the_body_of_a_kept_capture_waits", kConfig,
         ktbbsMail("ABC12345", "A\n") + ktbbsMailBeforeBody("DEF67890") + "B\n", summary(1, 0), block("ABC12345", "A\n")},
        {"end_line_without_its_line_end_waits", kConfig,
         ktbbsMail("ABC12345", "A\n") + ktbbsMailBeforeBody("DEF67890") + "B\n[END] of mail", summary(1, 0),
         block("ABC12345", "A\n")},
        {"unterminated_last_line_waits", kDeleting, ktbbsMailBeforeBody("ABC12345") + "last", summary(0, 0),
         std::nullopt},
        {"other_mail_is_skipped_with_header_lines_inside", kConfig,
         ktbbsMail("ABC12345", "#0009 96/05/12 21:34 ID: INSIDE00\n", "[NOTE]") + ktbbsMail("DEF67890", "B\n"),
         summary(1, 0), block("DEF67890", "B\n")},
        {"head_lines_are_never_tested", kConfig,
         "#0001 96/05/12 21:34 ID: ABC12345\n[END]\n#2\n[CMD]\n[CMD]\n-\nA\n[END]\n", summary(1, 0),
         block("ABC12345", "A\n")},
        {"skipped_mail_without_end_line_runs_to_the_end", kConfig + "CID=ABC*\n",
         ktbbsMailBeforeBody("ABC12345") + "A\n" + ktbbsMail("DEF67890", "B\n"), summary(0, 1),
         std::nullopt},
        {"head_ending_early_skips_the_next_mail", kConfig,
         "#0001 96/05/12 21:34 ID: ABC12345\ns\ns\n[END]\n" + ktbbsMail("DEF67890", "B\n") + ktbbsMail("GHI00000", "C\n"),
         summary(1, 0), block("GHI00000", "C\n")},
        {"unset_values_are_null", "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nFHEAD=#*\nMAILHEAD=[CMD]*\nMAILEND=[END]*\nIDLEN=8\n",
         ktbbsMail("ABC12345", "X\n"), summary(1, 0),
         "Start.FL.Command\nSenderNetID:ABC12345/(null)\nUpFile:(null)/(null)\nX\nEnd.FL.Command\n"},
        {"empty_capture", kConfig, "", summary(0, 0), std::nullopt},
    };
}

// Carries only the parameter. No state passes from one case to the next, so rows can be added or
// reordered freely.
class TrcmdktCase : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(TrcmdktCase, WritesTheExpectedBlocks) { tr::test::expectCapture("trcmdkt", kHostLine, GetParam()); }

// The row's name becomes the end of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores, or GoogleTest refuses the suite.
INSTANTIATE_TEST_SUITE_P(Captures, TrcmdktCase, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Runs that stop, and what they leave behind.

void prepare(tr::test::TempDir& dir, const std::string& config, const std::string& capture) {
    // Tests write their texts with plain \n, and crlf turns them into the line ends the program is
    // given. Text that has already been through crlf should be written with writeFile directly.
    tr::test::writeFile(dir.file("t.cfg"), crlf(config));
    tr::test::writeFile(dir.file("mail.log"), crlf(capture));
    // No configuration here names this file, so it shows whether a run deletes more than its
    // DELETE lines ask for.
    tr::test::writeFile(dir.file("keep.me"), "x");
}

TEST(TrcmdktStops, WithoutAnArgumentPrintsTheUsage) {
    tr::test::TempDir dir;
    // The usage text follows the banner, and the status is 1 although no file has been touched.
    auto result = tr::test::runProgram("trcmdkt", {}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, kBanner + "\nHELP:TRCMDKT <.cfg>\n\n");
}

TEST(TrcmdktStops, ConfigurationFileMissingOrADirectory) {
    tr::test::TempDir dir;
    // Opening a directory for reading can succeed on POSIX systems and fail only at the first
    // read, so "." takes another path than a missing name. Both must end in the same message.
    for (const char* path : {"none.cfg", "."}) {
        SCOPED_TRACE(path);
        auto result = tr::test::runProgram("trcmdkt", {path}, dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, kBanner + "Not found .CFG File!\n");
    }
}

TEST(TrcmdktStops, NoCommandMailStillDeletes) {
    // There are two ways to have no capture: the key is absent, or it names a file that does not
    // exist. Both count as a normal run with status 0, and the DELETE files still go.
    for (const std::string& cmdmail : {std::string(""), std::string("CMDMAIL=missing.log\n")}) {
        SCOPED_TRACE(cmdmail);
        tr::test::TempDir dir;
        // The format is complete here, so the DELETE files can be read for mail. a.tmp and b.tmp
        // hold one letter each and no head line, which is why they may go. The empty mail.log
        // written by prepare is named by no key.
        prepare(dir, cmdmail + "DELETE=a.tmp\nDELETE=b.tmp\nTRCMDFILE=cmd.txt\nFHEAD=#*\nMAILHEAD=[CMD]*\nMAILEND=[END]*\n", "");
        tr::test::writeFile(dir.file("a.tmp"), "a");
        tr::test::writeFile(dir.file("b.tmp"), "b");
        // The second argument must change nothing: the output and status are those of a run given
        // the configuration alone.
        auto result = tr::test::runProgram("trcmdkt", {"t.cfg", "ignored"}, dir.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, kBanner + "No CommandMail.\n\n");
        EXPECT_FALSE(tr::test::fileExists(dir.file("a.tmp")));
        EXPECT_FALSE(tr::test::fileExists(dir.file("b.tmp")));
    }
}

// Without a whole format (here no MAILHEAD) a DELETE file cannot be read mail by mail, but one in
// which no line matches FHEAD holds no mail and goes, as it would with a format; one that may hold
// mail stays.
TEST(TrcmdktStops, NoCommandMailWithoutAWholeFormatDeletesWhatHoldsNoMail) {
    tr::test::TempDir dir;
    prepare(dir, "CMDMAIL=missing.log\nTRCMDFILE=cmd.txt\nFHEAD=#*\nMAILEND=[END]*\nIDLEN=8\nDELETE=a.tmp\n"
                 "DELETE=b.log\n",
            "");
    tr::test::writeFile(dir.file("a.tmp"), "no mail here\r\n");
    // The first line of this mail matches FHEAD, which is enough to keep the file, since without
    // MAILHEAD the program cannot tell a command mail from another one.
    tr::test::writeFile(dir.file("b.log"), crlf(ktbbsMail("ABC12345", "MOVE 1 2\n")));
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
    // Keeping a file is told on standard error only. The status and the standard output are the
    // same as when everything was deleted.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kBanner + "No CommandMail.\n\n");
    EXPECT_FALSE(tr::test::fileExists(dir.file("a.tmp"))) << result.errors;
    EXPECT_TRUE(tr::test::fileExists(dir.file("b.log")));
    EXPECT_NE(result.errors.find("b.log: kept: it cannot be read with the configured format"), std::string::npos)
        << result.errors;
}

// A typo in CMDMAIL: the real capture, named by DELETE, holds command mail no run took, and stays
// until a run with the right name takes it; then it goes.
TEST(TrcmdktStops, ADeleteFileWithUntakenCommandMailIsKept) {
    tr::test::TempDir dir;
    std::string config = kConfig + "DELETE=mail.log\n";
    // 16 is the length of CMDMAIL=mail.log, so only that value changes and the DELETE line still
    // names the real capture.
    config.replace(config.find("CMDMAIL=mail.log"), 16, "CMDMAIL=mail.lgo");
    prepare(dir, config, ktbbsMail("ABC12345", "MOVE 1 2\n"));
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kBanner + "No CommandMail.\n\n");
    EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
    EXPECT_NE(result.errors.find("mail.log: kept: it holds a command mail not taken yet"), std::string::npos)
        << result.errors;
    // Only the configuration is rewritten. The capture is the one the first run left, so
    // summary(1, 0) also proves that its mail was still there whole.
    tr::test::writeFile(dir.file("t.cfg"), crlf(kConfig + "DELETE=mail.log\n"));
    result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.output, kBanner + summary(1, 0));
    EXPECT_FALSE(tr::test::fileExists(dir.file("mail.log")));
}

TEST(TrcmdktStops, MissingPatternsAndBadIdlenStopBeforeTheScan) {
    // IDLEN may be 0 to 21: the table above accepts both ends, and 22 and -1 are refused here.
    // 65545 is 65536 + 9, so a value cut to 16 bits would pass as 9; the check has to see the full
    // number. The text must start with a digit: 5bytes is read as 5 above, while x8, a lone minus
    // sign and an empty value are refused.
    struct {
        std::string config, message;
    } cases[] = {
        {"MAILHEAD=m\nMAILEND=e\n", "Not found FHEAD in .CFG File!\n"},
        {"FHEAD=h\nMAILEND=e\n", "Not found MAILHEAD in .CFG File!\n"},
        {"FHEAD=h\nMAILHEAD=m\n", "Not found MAILEND in .CFG File!\n"},
        {"FHEAD=h\nMAILHEAD=m\nMAILEND=e\nIDLEN=22\n", "Bad IDLEN in .CFG File!\n"},
        {"FHEAD=h\nMAILHEAD=m\nMAILEND=e\nIDLEN=-1\n", "Bad IDLEN in .CFG File!\n"},
        {"FHEAD=h\nMAILHEAD=m\nMAILEND=e\nIDLEN=65545\n", "Bad IDLEN in .CFG File!\n"},
        {"FHEAD=h\nMAILHEAD=m\nMAILEND=e\nIDLEN=eight\n", "Bad IDLEN in .CFG File!\n"},
        {"FHEAD=h\nMAILHEAD=m\nMAILEND=e\nIDLEN=\n", "Bad IDLEN in .CFG File!\n"},
        {"FHEAD=h\nMAILHEAD=m\nMAILEND=e\nIDLEN=-\n", "Bad IDLEN in .CFG File!\n"},
        {"FHEAD=h\nMAILHEAD=m\nMAILEND=e\nIDLEN=x8\n", "Bad IDLEN in .CFG File!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        tr::test::TempDir dir;
        // The capture holds a mail that would be kept and is also named by DELETE. A run that went
        // past the configuration check would therefore leave a command file or remove the capture,
        // and the two file checks below would show it.
        prepare(dir, "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nDELETE=mail.log\n" + c.config, ktbbsMail("ABC12345", "X\n"));
        auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, kBanner + c.message);
        EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
        EXPECT_FALSE(tr::test::fileExists(dir.file("cmd.txt")));
    }
    // A pattern key present with an empty value is set.
    tr::test::TempDir dir;
    // TRCMDFILE is left out as well. With no mail to take there is nothing to write, so the run
    // still ends with status 0; the same gap stops a run that does have a mail to write.
    prepare(dir, "CMDMAIL=mail.log\nFHEAD=\nMAILHEAD=\nMAILEND=\n", "a\n");
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kBanner + summary(0, 0));
}

TEST(TrcmdktStops, CommandFileThatCannotBeMadeStopsWithNothingDeleted) {
    // The empty string removes the TRCMDFILE line altogether; the other value points into a
    // directory that does not exist. Both give the same message.
    for (const std::string& target : {std::string(""), std::string("TRCMDFILE=nodir/cmd.txt\n")}) {
        SCOPED_TRACE(target);
        tr::test::TempDir dir;
        prepare(dir, kConfig + "DELETE=mail.log\n", ktbbsMail("ABC12345", "X\n"));
        // The text is converted before the replacement, so the line is looked up with its \r\n: 17
        // characters and 2 for the line end make 19. Writing it below replaces the t.cfg that
        // prepare made.
        std::string config = crlf(kConfig + "DELETE=mail.log\n");
        config.replace(config.find("TRCMDFILE=cmd.txt\r\n"), 19, crlf(target));
        tr::test::writeFile(dir.file("t.cfg"), config);
        auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, kBanner + "Can't Make TR Command File!\n");
        EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
    }
}

TEST(TrcmdktStops, FullDiskIsReportedAndNothingIsDeleted) {
    tr::test::TempDir dir;
    std::string config = kConfig + "DELETE=mail.log\n";
    // On Linux /dev/full opens normally and fails writes with "no space left". The run therefore
    // gets past making the command file and must report the failed write, with a different message
    // from the one for a file that cannot be made.
    config.replace(config.find("cmd.txt"), 7, "/dev/full");
    prepare(dir, config, ktbbsMail("ABC12345", "X\n"));
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, kBanner + "Can't Write TR Command File!\n");
    EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
}

TEST(TrcmdktStops, FileSizeLimitMidRunKeepsTheCapture) {
    tr::test::TempDir dir;
    std::string capture;
    std::size_t blocks = 0;
    for (int i = 0; i < 50; ++i) {  // fifty different mails: a mail shown twice is taken once
        const std::string body = std::string(200, 'x') + std::to_string(i) + "\n";
        capture += ktbbsMail("ABC12345", body);
        // Counts the bytes after crlf, as the blocks will stand in the command file, for the size
        // check after the retry.
        blocks += crlf(block("ABC12345", body)).size();
    }
    prepare(dir, kConfig + "DELETE=mail.log\n", capture);
    tr::test::writeFile(dir.file("cmd.txt"), "earlier\r\n");
    // Each body has over 200 characters, so fifty blocks need more than 10,000 bytes and the limit
    // of 4000 is met part of the way through. By default the system ends a process that passes its
    // file-size limit with SIGXFSZ; status 1 and the message show that the program handled a
    // failed write instead.
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path(), {.fileSize = 4000});
    EXPECT_EQ(result.status, 1) << "a file-size limit is a failing write, not a killing signal";
    EXPECT_EQ(result.output, kBanner + "Can't Write TR Command File!\n");
    EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
    // Blocks that did fit under the limit are taken back too. If they stayed, the retry would
    // append their mails a second time, because the capture is still there.
    EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")), "earlier\r\n");
    EXPECT_FALSE(tr::test::fileExists(dir.file("cmd.txt.journal")));
    // Without the limit the retry takes every mail once.
    result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.output, kBanner + summary(50, 0));
    // The 9 is the size of "earlier\r\n". An exact total rules out both a lost block and one
    // written twice.
    EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")).size(), 9 + blocks);
}

TEST(TrcmdktRun, DeletesEveryDeleteFileIncludingTheOpenCaptureAndAppends) {
    tr::test::TempDir dir;
    // missing.tmp stands between two files that exist: a DELETE name without a file must neither
    // fail the run nor keep the later ones from being deleted.
    prepare(dir, kConfig + "DELETE=mail.log\nDELETE=a.tmp\nDELETE=missing.tmp\nDELETE=b.tmp\n",
            ktbbsMail("ABC12345", "X\n") + ktbbsMail("DEF67890", "Y\n"));
    tr::test::writeFile(dir.file("a.tmp"), "a");
    tr::test::writeFile(dir.file("b.tmp"), "b");
    tr::test::writeFile(dir.file("cmd.txt"), "earlier\r\n");
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kBanner + summary(2, 0));
    // New blocks go after the text already in the command file, in the order of the mails in the
    // capture.
    EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")),
              "earlier\r\n" + crlf(block("ABC12345", "X\n") + block("DEF67890", "Y\n")));
    EXPECT_FALSE(tr::test::fileExists(dir.file("mail.log")));
    EXPECT_FALSE(tr::test::fileExists(dir.file("a.tmp")));
    EXPECT_FALSE(tr::test::fileExists(dir.file("b.tmp")));
    EXPECT_TRUE(tr::test::fileExists(dir.file("keep.me")));
}

TEST(TrcmdktRun, CountsNeverWrap) {
    tr::test::TempDir dir;
    std::string capture;
    const std::string one = ktbbsMail("ABC12345", "");
    capture.reserve(one.size() * 40000);
    // 40000 is above 32767, the largest signed 16-bit number; a counter of that size would show
    // -25536. The mails are all alike, and each cancelled one still counts.
    for (int i = 0; i < 40000; ++i) capture += one;
    prepare(dir, kConfig + "CID=ABC*\n", capture);
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kBanner + summary(0, 40000));
}

}  // namespace

namespace {

// Splits a command file into blocks; false when any line stands outside a whole block.
bool wholeBlocks(const std::string& file, std::vector<std::string>& senders) {
    // Walks the file block by block. A block must start exactly at this position, so stray text
    // before, between or after blocks makes the result false. An empty file gives true with no
    // senders, so callers must check the count as well.
    std::size_t at = 0;
    while (at < file.size()) {
        std::size_t end = file.find("End.FL.Command\r\n", at);
        // 18 is the length of the start line with its \r\n. Having no end line ahead also fails,
        // which catches a last block cut short.
        if (end == std::string::npos || file.compare(at, 18, "Start.FL.Command\r\n") != 0) return false;
        std::string blockText = file.substr(at, end - at);
        // The search starts at 1 to pass over the block's own start line. A second one before the
        // end line means another run wrote into this block.
        if (blockText.find("Start.FL.Command", 1) != std::string::npos) return false;
        std::size_t idAt = blockText.find("SenderNetID:");
        // 12 is the length of "SenderNetID:", and 8 the length of the ids this test uses.
        senders.push_back(blockText.substr(idAt + 12, 8));
        // Starts at the line end of the SenderNetID line, so the first line looked at is the
        // UpFile one. The loop has no step of its own: it moves on through the assignment at its
        // end, and stops when no further \r\n follows.
        for (std::size_t line = blockText.find("\r\n", idAt); line != std::string::npos;) {
            std::size_t next = blockText.find("\r\n", line + 2);
            if (next == std::string::npos) break;
            std::string body = blockText.substr(line + 2, next - line - 2);
            // A body line must be exactly 250 copies of its first letter, so a line mixed from two
            // runs or cut short fails. The 'x' avoids reading the first letter of an empty line,
            // which then fails the comparison as well.
            if (body.rfind("UpFile:", 0) != 0 && body != std::string(250, body.empty() ? 'x' : body[0]))
                return false;  // every body line of this test is one letter repeated
            line = next;
        }
        // 16 is the length of the end line with its \r\n, so the next block must follow at once.
        at = end + 16;
    }
    return true;
}

TEST(TrcmdktRun, ConcurrentRunsNeverInterleaveBlocks) {
    tr::test::TempDir dir;
    const std::string commandFile = dir.file("cmd.txt");
    // Each run has its own directory, capture and configuration; the command file is the only
    // thing they share.
    std::vector<std::string> subdirs = {dir.file("a"), dir.file("b")};
    for (std::size_t n = 0; n < subdirs.size(); ++n) {
        std::filesystem::create_directory(subdirs[n]);
        std::string capture;
        // One run writes lines of a and the other lines of b, so a mixed line cannot look like a
        // line of either.
        const std::string line(250, static_cast<char>('a' + n));
        std::string body;
        for (int i = 0; i < 400; ++i) body += line + "\n";  // a block of about 100 KB
        // Twenty different mails (a mail shown twice is taken once): each ends in its own line.
        for (int m = 0; m < 20; ++m)
            capture += ktbbsMail(n == 0 ? "AAAAAAAA" : "BBBBBBBB", body + std::string(250, static_cast<char>('c' + m)) + "\n");
        tr::test::writeFile(subdirs[n] + "/mail.log", crlf(capture));
        std::string config = kConfig;
        // The bare name would give each run a file in its own directory, and the two would never
        // meet.
        config.replace(config.find("cmd.txt"), 7, commandFile);
        tr::test::writeFile(subdirs[n] + "/t.cfg", crlf(config));
    }
    std::vector<pid_t> children;
    for (const std::string& sub : subdirs) {
        pid_t child = fork();
        // The child only runs the program and passes its status on. _exit leaves out the exit
        // handlers and buffered output copied from the test process, and keeps the child from
        // going on with the rest of the test.
        if (child == 0) _exit(tr::test::runProgram("trcmdkt", {"t.cfg"}, sub).status);
        children.push_back(child);
    }
    for (pid_t child : children) {
        // If waitpid failed, the -1 would stay, and it does not read as a normal exit, so the
        // check below would fail rather than pass by accident.
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> senders;
    EXPECT_TRUE(wholeBlocks(tr::test::readFile(commandFile), senders));
    // Two runs of twenty mails make 40. The order of the senders is left open, since either run
    // may write first.
    EXPECT_EQ(senders.size(), 40u);
}

}  // namespace
