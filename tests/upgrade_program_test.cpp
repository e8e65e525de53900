// Taking nothing twice after an upgrade: --record-taken records as taken each mail whose block
// the command file holds already and leaves the others for the next run; --record-all records
// every mail a run would take. Both list each mail, append nothing and delete nothing; the dry
// run lists the same and records nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_cases.h"
#include "ktbbs_fixture.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::block;
using tr::test::crlf;
using tr::test::ktbbsMail;

const std::string kBanner = tr::test::banner("Type KTBBS Version 0.03");

TEST(Upgrade, RecordingOptionsTakeNothingTwice) {
    const std::string mails = ktbbsMail("ABC12345", "MOVE 1 2\n") + ktbbsMail("DEF67890", "MOVE 3 4\n") +
                              ktbbsMail("BAD00001", "MOVE 6 6\n") + tr::test::ktbbsMailBeforeBody("LAST0001") + "MO";
    const std::string held = crlf(block("ABC12345", "MOVE 1 2\n"));  // put in by the version before
    struct {
        const char* note;
        std::vector<std::string> options;
        std::string listed;       // what follows the banner
        std::string nextBlocks;   // what the next real run appends
    } rows[] = {
        {"--record-taken", {"--record-taken"},
         "1 [ABC12345] recorded as taken\n9 [DEF67890] left: its block is not in the command file\n"
         "25 [LAST0001] left: not whole yet\nRecorded:1\nLeft:2\n\n",
         crlf(block("DEF67890", "MOVE 3 4\n"))},
        {"--record-all", {"--record-all"},
         "1 [ABC12345] recorded as taken\n9 [DEF67890] recorded as taken\n25 [LAST0001] left: not whole yet\n"
         "Recorded:2\nLeft:1\n\n",
         ""},
        {"--record-taken in a dry run records nothing", {"--record-taken", "--dry-run"}, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        tr::test::TempDir dir;
        tr::test::writeFile(dir.file("t.cfg"), crlf(tr::test::ktbbsConfig({.more = "CID=BAD*\nDELETE=mail.log\n"})));
        tr::test::writeFile(dir.file("mail.log"), crlf(mails));
        tr::test::writeFile(dir.file("cmd.txt"), held);
        std::vector<std::string> arguments = {"t.cfg"};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        const auto result = tr::test::runProgram("trcmdkt", arguments, dir.path());
        EXPECT_EQ(result.status, 0) << result.errors;
        if (!row.listed.empty()) {
            EXPECT_EQ(result.output, kBanner + row.listed);
        }
        EXPECT_NE(result.output.find("1 [ABC12345] recorded as taken\n"), std::string::npos) << result.output;
        EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")), held) << "nothing appended";
        EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log"))) << "nothing deleted";
        const bool dryRun = row.options.size() > 1;
        EXPECT_EQ(tr::test::fileExists(dir.file("cmd.txt.taken")), !dryRun);
        if (dryRun) continue;
        // The next run takes only what was not recorded, once; then nothing.
        const auto next = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
        EXPECT_EQ(next.status, 0) << next.errors;
        EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")), held + row.nextBlocks);
    }
}

TEST(Upgrade, RecordingNeedsTheRecord) {
    tr::test::TempDir dir;
    tr::test::writeFile(dir.file("t.cfg"), crlf(tr::test::ktbbsConfig({.more = "TAKEN=off\n"})));
    tr::test::writeFile(dir.file("mail.log"), crlf(ktbbsMail("ABC12345", "MOVE 1 2\n")));
    const auto result = tr::test::runProgram("trcmdkt", {"t.cfg", "--record-all"}, dir.path());
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.errors.find("need the record of taken mail"), std::string::npos) << result.errors;
    EXPECT_FALSE(tr::test::fileExists(dir.file("cmd.txt")));
    EXPECT_FALSE(tr::test::fileExists(dir.file("cmd.txt.taken")));
}

}  // namespace
