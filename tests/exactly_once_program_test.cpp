// Each command mail reaches the game once, whatever the operator's configuration does: the
// scenes in which a capture is kept, grows, is named wrongly or shown again, run as real
// processes. After every run no mail's block is in the command file twice or cut, and a mail not
// taken still stands in a file; after the last run every mail's block is there once. They run
// under wine too. The scenes that need a second account, strace or Linux's leases are in
// tests/exactly_once_linux_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture_cases.h"
#include "exactly_once.h"
#include "ktbbs_fixture.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::crlf;
using tr::test::TempDir;

const std::string kBanner = tr::test::banner("Type KTBBS Version 0.03");

struct Scene {
    const char* name;
    void (*play)(const TempDir& dir);
};

void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.name; }

void writeConfig(const TempDir& dir, const std::string& more, const std::string& name = "t.cfg") {
    tr::test::KtbbsSettings settings;
    settings.more = more;
    tr::test::writeFile(dir.file(name), crlf(tr::test::ktbbsConfig(settings)));
}

tr::test::RunResult run(const TempDir& dir, const std::string& config = "t.cfg") {
    tr::test::RunResult result = tr::test::runProgram("trcmdkt", {config}, dir.path());
    EXPECT_EQ(result.status, 0) << result.output << result.errors;
    return result;
}

// A kept capture is taken once: three runs over it append its blocks once, and a run after the
// first says it took nothing.
void keptCapture(const TempDir& dir) {
    writeConfig(dir, "");
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, 3)));
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE("run " + std::to_string(n + 1));
        auto result = run(dir);
        EXPECT_EQ(result.output, kBanner + tr::test::summary(n == 0 ? 3 : 0, 0));
        tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, 3));
    }
    EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
}

// A capture that grew since the last run gives only its new mails, and a mail shown twice in one
// capture, or again in a later capture, byte for byte, is one mail.
void grownAndShownAgain(const TempDir& dir) {
    writeConfig(dir, "");
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, 2) + tr::test::orderMail(1)));
    run(dir);
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, 2));
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, 2) + tr::test::orderMail(1) +
                                                   tr::test::orderMail(3)));
    run(dir);
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, 3));
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(2, 4)));
    run(dir);
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, 4));
}

// A configuration that does not find the capture, or finds no mail in it, deletes nothing that
// holds mail; once it is mended the mails are taken once.
void brokenThenMended(const TempDir& dir, const std::string& broken) {
    tr::test::writeFile(dir.file("broken.cfg"), crlf(broken));
    writeConfig(dir, "DELETE=mail.log\n");
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, 3)));
    auto first = run(dir, "broken.cfg");
    tr::test::expectNoneLost(dir.file("cmd.txt"), tr::test::numbers(1, 3), {dir.file("mail.log")});
    EXPECT_TRUE(!tr::test::fileExists(dir.file("mail.log")) || !first.errors.empty())
        << "a DELETE file that was kept gets a line on standard error";
    run(dir);
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, 3));
    EXPECT_FALSE(tr::test::fileExists(dir.file("mail.log")));
}

std::string brokenConfig(const std::string& from, const std::string& to) {
    std::string config = tr::test::ktbbsConfig() + "DELETE=mail.log\n";
    config.replace(config.find(from), from.size(), to);
    return config;
}

// DELETE lines naming the command file and the configuration, under the names they were given
// and others: the run appends and deletes neither.
void deleteOwnFiles(const TempDir& dir) {
    writeConfig(dir, "DELETE=cmd.txt\nDELETE=./t.cfg\nDELETE=mail.log\n");
    const std::string earlier = crlf(tr::test::block("OLD00000", "EARLIER\n"));
    tr::test::writeFile(dir.file("cmd.txt"), earlier);
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, 3)));
    auto result = run(dir);
    EXPECT_EQ(result.output, kBanner + tr::test::summary(3, 0));
    ASSERT_TRUE(tr::test::fileExists(dir.file("cmd.txt")));
    EXPECT_EQ(tr::test::readFile(dir.file("cmd.txt")).substr(0, earlier.size()), earlier);
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, 3), earlier.size());
    EXPECT_TRUE(tr::test::fileExists(dir.file("t.cfg")));
    EXPECT_FALSE(tr::test::fileExists(dir.file("mail.log")));
    EXPECT_NE(result.errors, "") << "each file kept gets a line on standard error";
}

// A DELETE of another capture that holds mail this run would take is kept; once the mails in
// it are taken, it goes.
void deleteAnotherCapture(const TempDir& dir) {
    writeConfig(dir, "DELETE=mail.log\nDELETE=old.log\n");
    tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::orderMails(1, 2)));
    tr::test::writeFile(dir.file("old.log"), crlf(tr::test::orderMails(3, 4)));
    run(dir);
    tr::test::expectNoneLost(dir.file("cmd.txt"), tr::test::numbers(1, 4), {dir.file("old.log")});
    EXPECT_TRUE(tr::test::fileExists(dir.file("old.log")));
    std::string config = tr::test::ktbbsConfig();
    config.replace(config.find("CMDMAIL=mail.log"), 16, "CMDMAIL=old.log");
    tr::test::writeFile(dir.file("old.cfg"), crlf(config + "DELETE=old.log\n"));
    run(dir, "old.cfg");
    tr::test::expectEachOnce(dir.file("cmd.txt"), tr::test::numbers(1, 4));
    EXPECT_FALSE(tr::test::fileExists(dir.file("old.log")));
}

class ExactlyOnce : public ::testing::TestWithParam<Scene> {};

TEST_P(ExactlyOnce, EachCommandMailReachesTheGameOnce) {
    const Scene& scene = GetParam();
    TempDir dir;
    scene.play(dir);
}


INSTANTIATE_TEST_SUITE_P(
    Scenes, ExactlyOnce,
    ::testing::Values(
        Scene{"NoDeleteOfTheCapture", keptCapture},
        Scene{"GrownAndShownAgain", grownAndShownAgain},
        Scene{"CmdmailTypo",
              [](const TempDir& d) { brokenThenMended(d, brokenConfig("CMDMAIL=mail.log", "CMDMAIL=mail.lgo")); }},
        Scene{"CmdmailKeyMisspelt",
              [](const TempDir& d) { brokenThenMended(d, brokenConfig("CMDMAIL=", "CMDMIAL=")); }},
        Scene{"ByteOrderMarkBeforeTheFirstKey",
              [](const TempDir& d) { brokenThenMended(d, "\xEF\xBB\xBF" + tr::test::ktbbsConfig() + "DELETE=mail.log\n"); }},
        Scene{"CmdmailRelativeToAnotherFolder",
              [](const TempDir& d) { brokenThenMended(d, brokenConfig("CMDMAIL=mail.log", "CMDMAIL=inbox/mail.log")); }},
        Scene{"WrongFhead",
              [](const TempDir& d) { brokenThenMended(d, brokenConfig("FHEAD=#*", "FHEAD=@*")); }},
        Scene{"WrongMailhead",
              [](const TempDir& d) { brokenThenMended(d, brokenConfig("MAILHEAD=[CMD]*", "MAILHEAD=[ORDER]*")); }},
        Scene{"DeleteNamesTheCommandFileAndTheConfiguration", deleteOwnFiles},
        Scene{"DeleteNamesAnotherCaptureWithUntakenMail", deleteAnotherCapture}),
    [](const ::testing::TestParamInfo<Scene>& param) { return std::string(param.param.name); });

}  // namespace
