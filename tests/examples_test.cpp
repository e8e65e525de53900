// The shipped examples convert as the README shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "capture_cases.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

// Each example runs in a fresh copy of its directory, because the run changes it: it makes
// TRCMD.TXT and removes MAIL.LOG, while the source tree must stay as it is.
TEST(Examples, EachProgramConvertsItsExample) {
    struct {
        const char* host;
        const char* program;
        const char* hostLine;
    } examples[] = {
        {"ktbbs", "trcmdkt", "Type KTBBS Version 0.03"},
        {"niftyserve", "trcmdnif", "Type NIFTY-Serve Version 0.02"},
        {"vs", "trcmdvs", "Type VS Version 0.02"},
        {"bigmodel", "trcmdbm", "Type BIG-Model Version 0.02"},
    };
    for (const auto& e : examples) {
        SCOPED_TRACE(e.host);
        tr::test::TempDir dir;
        // Copying a directory onto an existing one puts its files straight into it, so the
        // relative .cfg name below is found there.
        std::filesystem::copy(std::string(TR_SOURCE_DIR) + "/examples/" + e.host, dir.path());
        auto result = tr::test::runProgram(e.program, {std::string(e.program) + ".cfg"}, dir.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, tr::test::banner(e.hostLine) + tr::test::summary(2, 1));
        // Shift-JIS captures raise no UTF-8 warning; a first run names the command file it makes.
        const std::string here = std::filesystem::canonical(dir.path()).string();
        // The whole error text is compared, so any further note fails the test.
        EXPECT_EQ(tr::test::posixPaths(result.errors, here),
                  tr::test::joined(e.program, ": made a new command file, ", here,
                                   "/TRCMD.TXT (TRCMDFILE=TRCMD.TXT); if the game reads another, set TRCMDFILE to its "
                                   "path\n"));
        std::string commands = tr::test::readFile(dir.file("TRCMD.TXT"));
        // Searching from position 0, rfind can match only at the front: 0 when the file begins
        // with this line, npos otherwise.
        EXPECT_EQ(commands.rfind("Start.FL.Command\r\n", 0), 0u);
        EXPECT_FALSE(tr::test::fileExists(dir.file("MAIL.LOG")));  // the example deletes its capture
    }
}

}  // namespace
