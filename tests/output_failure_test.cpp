// Standard output that stops taking bytes part way through a run, as a full disk or a closed pipe
// makes it: before the commit the run is taken back (status 1, the command file as it was,
// nothing deleted); after it the deletions are done all the same and the status is 3, so that a
// wrapper that runs again on 1 never appends a mail twice.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "capture_cases.h"
#include "driver/run_driver.h"
#include "hosts/profiles.h"
#include "ktbbs_fixture.h"
#include "test_support.h"

namespace {

// A stream that takes the first room bytes written to it and fails every write after that.
struct Room {
    std::size_t left;
};

ssize_t writeIntoRoom(void* cookie, const char*, std::size_t size) {
    Room& room = *static_cast<Room*>(cookie);
    if (size > room.left) {
        room.left = 0;
        errno = ENOSPC;
        return -1;
    }
    room.left -= size;
    return static_cast<ssize_t>(size);
}

struct Result {
    int status;
    std::string notes;
};

Result runWithRoom(const std::string& config, std::size_t room, bool dryRun) {
    Room cookie{room};
    std::FILE* out = fopencookie(&cookie, "w", {nullptr, writeIntoRoom, nullptr, nullptr});
    char* told = nullptr;
    std::size_t toldSize = 0;
    std::FILE* err = open_memstream(&told, &toldSize);
    std::vector<std::string> words{"trcmdkt", config};
    if (dryRun) words.push_back("--dry-run");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    Result result{tr::runDriver(static_cast<int>(words.size()), argv.data(), tr::kTrcmdktProfile, out, err), ""};
    std::fclose(out);  // fails, as the stream does
    std::fclose(err);
    result.notes.assign(told, toldSize);
    std::free(told);
    return result;
}

TEST(OutputFailure, BeforeTheCommitTheRunIsTakenBack) {
    const std::size_t banner = tr::test::banner("Type KTBBS Version 0.03").size();
    const std::string noSpace = "trcmdkt: cannot write the output: No space left on device";
    const struct {
        const char* note;
        std::size_t room;
        bool dryRun;
        bool capture;  // a capture to read, else "No CommandMail."
        int status;
        bool appended;  // the block is on the command file and the capture deleted
        std::string notes;
    } cases[] = {
        {"no byte is taken", 0, false, true, 1, false, noSpace + "\n"},
        // The summary goes out before the commit: a reader that took the banner and then went
        // (trcmdkt cfg | head -3) costs nothing.
        {"the banner is taken, the summary is not", banner, false, true, 1, false,
         noSpace + "; the run's blocks are taken back and nothing is deleted\n"},
        {"the banner and the summary are taken", banner + tr::test::summary(1, 0).size(), false, true, 0, true, ""},
        {"a dry run", banner, true, true, 1, false, noSpace + "\n"},
        {"No CommandMail. is not taken", banner, false, false, 1, false, noSpace + "; nothing deleted\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        tr::test::TempDir dir;
        const std::string capture = dir.file("mail.log"), commands = dir.file("cmd.txt"), other = dir.file("other");
        const std::string deletes = "DELETE=" + capture + "\nDELETE=" + other + "\n";
        tr::test::writeFile(dir.file("t.cfg"), tr::test::crlf(tr::test::ktbbsConfig(
                                                   {.capture = capture, .commands = commands, .more = deletes})));
        if (c.capture) tr::test::writeFile(capture, tr::test::crlf(tr::test::ktbbsMail("ABC12345", "MOVE 1 2\n")));
        tr::test::writeFile(other, "x");
        tr::test::writeFile(commands, "");
        const Result result = runWithRoom(dir.file("t.cfg"), c.room, c.dryRun);
        EXPECT_EQ(result.status, c.status);
        const std::string missing = c.capture ? "" : tr::test::joined("trcmdkt: ", dir.file("t.cfg"), ": CMDMAIL=", capture,
                                                                    ": No such file or directory (looked for ", capture,
                                                                    " in ", dir.path(), ")\n");
        EXPECT_EQ(result.notes, missing + c.notes);
        EXPECT_EQ(tr::test::readFile(commands),
                  c.appended ? tr::test::crlf(tr::test::block("ABC12345", "MOVE 1 2\n")) : "");
        EXPECT_FALSE(tr::test::fileExists(commands + ".journal"));
        if (c.capture) {
            EXPECT_EQ(tr::test::fileExists(capture), !c.appended);
        }
        EXPECT_EQ(tr::test::fileExists(other), !c.appended);
    }
}

}  // namespace
