// --help, --version and --dry-run on all four programs.
#include <gtest/gtest.h>

#include <string>

#include "capture_cases.h"
#include "ktbbs_fixture.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

// What differs between the programs' answers: hostLine goes into the banner that opens the help,
// version follows the command in the --version line.
struct Program {
    const char* command;
    const char* name;
    const char* hostLine;
    const char* version;
};

const Program kPrograms[] = {
    {"trcmdkt", "TRCMDKT", "Type KTBBS Version 0.03", "0.03"},
    {"trcmdnif", "TRCMDNIF", "Type NIFTY-Serve Version 0.02", "0.02"},
    {"trcmdvs", "TRCMDVS", "Type VS Version 0.02", "0.02"},
    {"trcmdbm", "TRCMDBM", "Type BIG-Model Version 0.02", "0.02"},
};

// The directory stays empty through the loop, so both options must be answered without a
// configuration file.
TEST(OperatorOptions, HelpAndVersion) {
    tr::test::TempDir dir;
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.command);
        auto version = tr::test::runProgram(p.command, {"--version"}, dir.path());
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.output, std::string(p.command) + " " + p.version + "\n");
        auto help = tr::test::runProgram(p.command, {"--help"}, dir.path());
        EXPECT_EQ(help.status, 0);
        // Searching backwards from position 0 can match only there, so this tests that the help
        // begins with the banner and usage line.
        EXPECT_EQ(help.output.rfind(tr::test::banner(p.hostLine) + "\nHELP:" + p.name + " <.cfg> [--dry-run]\n", 0), 0u);
        EXPECT_NE(help.output.find("  CMDMAIL "), std::string::npos);
        // Comparing two truths checks presence and absence at once: IDLEN is listed for trcmdkt
        // alone, and FHEAD for all but trcmdnif.
        EXPECT_EQ(help.output.find("  IDLEN ") != std::string::npos, std::string(p.command) == "trcmdkt");
        EXPECT_EQ(help.output.find("  FHEAD ") != std::string::npos, std::string(p.command) != "trcmdnif");
    }
    // Anything else is a configuration file's name, as before.
    tr::test::writeFile(dir.file("--help"), "CMDMAIL=none\r\n");
    auto asFile = tr::test::runProgram("trcmdkt", {"./--help"}, dir.path());
    EXPECT_EQ(asFile.output, tr::test::banner("Type KTBBS Version 0.03") + "No CommandMail.\n\n");
    // A second argument is enough to make --help a file name again, so the output equals that of
    // the run above.
    auto twoArguments = tr::test::runProgram("trcmdkt", {"--help", "x"}, dir.path());
    EXPECT_EQ(twoArguments.output, tr::test::banner("Type KTBBS Version 0.03") + "No CommandMail.\n\n");
}

TEST(OperatorOptions, DryRunSaysWhatWouldHappenAndChangesNothing) {
    tr::test::TempDir dir;
    // BAD00001 matches both CID patterns, and the report names BAD*, the one given first.
    tr::test::writeFile(dir.file("t.cfg"), tr::test::crlf(tr::test::ktbbsConfig(
                                               {.more = "CID=BAD*\nCID=B*\nDELETE=mail.log\nDELETE=other.tmp\n"})));
    tr::test::writeFile(dir.file("mail.log"),
                        tr::test::crlf("intro\n" + tr::test::ktbbsMail("ABC12345", "A\nB\n") +
                                       tr::test::ktbbsMail("AB/12345", "A\n") + tr::test::ktbbsMail("BAD00001", "A\n") +
                                       tr::test::ktbbsMail("OTHER001", "A\n", "[NOTE]") + tr::test::ktbbsMailHead("LAST0001")));
    tr::test::writeFile(dir.file("other.tmp"), "x");
    auto result = tr::test::runProgram("trcmdkt", {"t.cfg", "--dry-run"}, dir.path());
    EXPECT_EQ(result.status, 0);
    // The summary counts ABC12345 and LAST0001 as commands, AB/12345 and BAD00001 as cancelled,
    // and OTHER001 as neither.
    EXPECT_EQ(result.output, tr::test::banner("Type KTBBS Version 0.03") +
                                 "2 [ABC12345] command, 2 body lines\n"
                                 "11 [AB/12345] cancelled by /\n"
                                 "19 [BAD00001] cancelled by CID BAD*\n"
                                 "27 [OTHER001] not a command mail\n"
                                 "35 [LAST0001] command, no block: the capture ends\n" +
                                 tr::test::summary(2, 2) + "would delete: mail.log\nwould delete: other.tmp\n");
    // No command file was there before the run, so its absence shows that none was made.
    EXPECT_FALSE(tr::test::fileExists(dir.file("cmd.txt")));
    EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
    EXPECT_TRUE(tr::test::fileExists(dir.file("other.tmp")));
}

}  // namespace
