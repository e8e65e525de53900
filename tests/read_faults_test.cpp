// A capture or configuration that cannot be read to its end stops the run: nothing unread is
// deleted, and none of the run's blocks stays in the command file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "capture_cases.h"
#include "fault_injection.h"
#include "platform/platform.h"
#include "ktbbs_fixture.h"
#include "test_support.h"
#include "text/text_stream.h"

namespace {

using tr::test::Call;
using tr::test::crlf;
using tr::test::ktbbsMail;

// A scratch folder with a KTBBS configuration that deletes its capture, and the capture's bytes.
struct DeletingScene {
    explicit DeletingScene(const std::string& bytes) {
        tr::test::writeFile(config, crlf(tr::test::ktbbsConfig(
                                        {.capture = capture, .commands = commands, .more = "DELETE=" + capture + "\n"})));
        tr::test::writeFile(capture, bytes);
    }
    tr::test::TempDir dir;
    std::string capture = dir.file("mail.log"), commands = dir.file("cmd.txt"), config = dir.file("t.cfg");
};

// The stream reads kReadSize bytes at a time, so a second read happens only past this much text.
const std::string kPastFirstRead(tr::TextStream::kReadSize + 4464, '\n');

std::string longBody() {
    std::string body;
    while (body.size() < tr::TextStream::kReadSize + 14464) body += "MOVE 1 2\n";
    return body;
}

TEST(ReadFaults, AnUnreadableCaptureStopsTheRunWithNothingDeleted) {
    struct {
        const char* note;
        std::string capture;
    } cases[] = {
        {"inside a block", ktbbsMail("ABC12345", "MOVE 1 2\n") + ktbbsMail("DEF67890", longBody())},
        {"between mails", ktbbsMail("ABC12345", "MOVE 1 2\n") + kPastFirstRead + ktbbsMail("DEF67890", "MOVE 3 4\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const DeletingScene scene(crlf(c.capture));
        const std::string &capture = scene.capture, &commands = scene.commands, &config = scene.config;
        std::string output;
        int status;
        {
            // The first read is the encoding look's own, the second the scan's first.
            tr::test::FaultInjector injector(capture, {Call::Read, 3, true, EIO});
            status = tr::test::runInProcess("trcmdkt", config, output);
            EXPECT_GT(injector.failures(), 0);
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Can't Read CommandMail!\n");
        EXPECT_EQ(tr::test::readFile(commands), "") << "the whole run is taken back";
        EXPECT_FALSE(tr::test::fileExists(commands + ".journal"));
        EXPECT_TRUE(tr::test::fileExists(capture));
    }
}

// A capture that is there but cannot be opened is no missing capture: nothing is deleted.
TEST(ReadFaults, ACaptureThatCannotBeOpenedStopsTheRun) {
    for (int error : {EACCES, EIO, EISDIR}) {
        SCOPED_TRACE(error);
        tr::test::TempDir dir;
        const std::string capture = dir.file("mail.log"), config = dir.file("t.cfg");
        tr::test::writeFile(capture, crlf(ktbbsMail("ABC12345", "MOVE 1 2\n")));
        tr::test::writeFile(config, crlf("CMDMAIL=" + capture + "\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nIDLEN=8\nDELETE=" +
                                         capture + "\n"));
        std::string output, notes;
        tr::test::FaultInjector injector(capture, {Call::Open, 1, true, error});
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", config, output, &notes), 1);
        EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Can't Read CommandMail!\n");
        EXPECT_EQ(notes, "trcmdkt: " + capture + ": " + std::strerror(error) + "\n");
        EXPECT_TRUE(tr::test::fileExists(capture));
    }
}

// A writer at work on the capture during the run: after each read of it (the encoding look's
// first, then the scan's, kReadSize bytes each), act(n) is called with the number of that read.
struct LiveCapture {
    static inline std::string path;
    static inline int reads = 0;
    static inline std::function<void(int)> act;

    explicit LiveCapture(const std::string& capture, std::function<void(int)> onRead) {
        path = capture;
        reads = 0;
        act = std::move(onRead);
        tr::sys::calls().read = [](int fd, void* buffer, std::size_t size) {
            long long n = tr::sys::realCalls().read(fd, buffer, size);
            struct stat opened, named;
            if (fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino)
                act(++reads);
            return n;
        };
    }
    ~LiveCapture() { tr::sys::calls() = tr::sys::realCalls(); }
    LiveCapture(const LiveCapture&) = delete;
    LiveCapture& operator=(const LiveCapture&) = delete;
};

void append(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    EXPECT_EQ(std::fclose(file), 0);
}

// The capture grows while the run reads it, as when the terminal program is still saving it: it
// is read as long as it was when the run opened it. The whole mails in that part are taken, a
// mail cut by that length is left unfinished, and the capture is kept; the next run takes the
// rest, once, and lets the capture go. A dry run reads it the same way.
TEST(ReadFaults, ACaptureThatGrowsWhileItIsReadIsReadAsLongAsItWasAtTheOpen) {
    const std::string first = ktbbsMail("ABC12345", "MOVE 1 2\n"), late = ktbbsMail("LATE0001", "MOVE 9 9\n"),
                      next = ktbbsMail("NEXT0002", "MOVE 7 7\n");
    const std::string lateBlock = tr::test::block("LATE0001", "MOVE 9 9\n");
    const std::size_t inHead = late.find('\n') + 5, inBody = late.find("MOVE 9") + 4,
                      inEndLine = late.find("[END]") + 3;
    // A mail the open's length cuts is the last mail of a log still being written: that is what
    // such a log holds, and the real run says nothing of it.
    struct {
        const char* note;
        std::string atOpen, added;  // LF line ends; written with CR LF
        bool dryRunFirst;
        long firstTakes;
        std::string unfinished;  // what standard error says of a mail left, or ""
        std::string secondBlocks;
        long secondTakes;
    } cases[] = {
        {"a whole mail added", first, late, false, 1, "", lateBlock, 1},
        {"the open's length ends inside a mail's head", first + late.substr(0, inHead), late.substr(inHead), false, 1,
         "", lateBlock, 1},
        {"the open's length ends inside a body line", first + late.substr(0, inBody), late.substr(inBody) + next, false,
         1, "", lateBlock + tr::test::block("NEXT0002", "MOVE 7 7\n"), 2},
        {"the open's length ends inside the end line", first + late.substr(0, inEndLine), late.substr(inEndLine),
         false, 1, "", lateBlock, 1},
        {"a dry run", first, late, true, 0, "", tr::test::block("ABC12345", "MOVE 1 2\n") + lateBlock, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const DeletingScene scene(crlf(c.atOpen));
        const std::string &capture = scene.capture, &commands = scene.commands, &config = scene.config;
        std::string output, notes;
        int status;
        {
            const std::string added = crlf(c.added);
            LiveCapture writer(capture, [&](int read) {
                if (read == 1) append(capture, added);
            });
            status = tr::test::runInProcess("trcmdkt", config, output, &notes, c.dryRunFirst ? "--dry-run" : nullptr);
            EXPECT_GT(LiveCapture::reads, 0);
        }
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(tr::test::fileExists(capture));
        const std::string firstBlocks = c.dryRunFirst ? "" : crlf(tr::test::block("ABC12345", "MOVE 1 2\n"));
        EXPECT_EQ(tr::test::readFile(commands), firstBlocks);
        if (c.dryRunFirst) {
            EXPECT_NE(output.find("[ABC12345] command"), std::string::npos) << output;
            EXPECT_EQ(output.find("LATE0001"), std::string::npos) << output;
            EXPECT_NE(output.find("would keep: " + capture + " (it grew while it was read"), std::string::npos)
                << output;
        } else {
            EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + tr::test::summary(c.firstTakes, 0));
            EXPECT_NE(notes.find("grew while it was read"), std::string::npos) << notes;
            EXPECT_NE(notes.find("kept: it grew while it was read"), std::string::npos) << notes;
            // What the writer added after the open is not looked at either: the mails it holds are
            // no sign of a wrong end pattern.
            EXPECT_EQ(notes.find("warning:"), std::string::npos) << notes;
            if (c.unfinished.empty())
                EXPECT_EQ(notes.find("no end line"), std::string::npos) << notes;
            else
                EXPECT_NE(notes.find(c.unfinished), std::string::npos) << notes;
        }
        // The next run takes what came after the open, once, and lets the capture go.
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", config, output, &notes), 0);
        EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + tr::test::summary(c.secondTakes, 0));
        EXPECT_EQ(tr::test::readFile(commands), firstBlocks + crlf(c.secondBlocks));
        EXPECT_FALSE(tr::test::fileExists(capture)) << notes;
    }
}

// A capture whose time changes while the run reads it, but not its size, is read once more: with
// the bytes the run read still there, a writer is at work (its append has changed the time, not
// yet the size), so the whole mails are taken and the capture is kept; with other bytes it was
// rewritten in place, and the run stops with nothing appended.
TEST(ReadFaults, ACaptureWhoseTimeChangesButNotItsSizeIsReadAgain) {
    const std::string mail = ktbbsMail("ABC12345", "MOVE 1 2\n");
    struct {
        const char* note;
        bool rewrite;  // a byte changed in place, else only the time
        const char* option;
        int status;
        std::string commands;  // LF line ends
    } cases[] = {
        {"only its time changes", false, nullptr, 0, tr::test::block("ABC12345", "MOVE 1 2\n")},
        {"only its time changes, in a dry run", false, "--dry-run", 0, ""},
        {"a byte is rewritten in place", true, nullptr, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const DeletingScene scene(crlf(mail));
        const std::string &capture = scene.capture, &commands = scene.commands, &config = scene.config;
        std::string output, notes;
        int status;
        {
            LiveCapture writer(capture, [&](int read) {
                if (read != 2) return;  // behind the scan's first read, which holds the whole capture
                if (c.rewrite) {
                    std::FILE* file = std::fopen(capture.c_str(), "r+b");
                    ASSERT_NE(file, nullptr);
                    ASSERT_EQ(std::fseek(file, static_cast<long>(crlf(mail).find("MOVE 1 2")), SEEK_SET), 0);
                    ASSERT_EQ(std::fputc('X', file), 'X');
                    ASSERT_EQ(std::fclose(file), 0);
                }
                struct stat now;
                ASSERT_EQ(stat(capture.c_str(), &now), 0);
                const struct timespec times[2] = {now.st_atim, {now.st_mtim.tv_sec - 10, now.st_mtim.tv_nsec}};
                ASSERT_EQ(utimensat(AT_FDCWD, capture.c_str(), times, 0), 0);
            });
            status = tr::test::runInProcess("trcmdkt", config, output, &notes, c.option);
            EXPECT_GE(LiveCapture::reads, 2);
        }
        EXPECT_EQ(status, c.status) << output << notes;
        EXPECT_EQ(tr::test::readFile(commands), crlf(c.commands));
        EXPECT_TRUE(tr::test::fileExists(capture)) << "kept either way";
        if (c.rewrite) {
            EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Can't Read CommandMail!\n");
            EXPECT_NE(notes.find("changed while it was read"), std::string::npos) << notes;
        } else if (c.option != nullptr) {
            EXPECT_NE(output.find("capture " + capture + ": being written"), std::string::npos) << output;
            EXPECT_NE(output.find("would keep: " + capture), std::string::npos) << output;
        } else {
            EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + tr::test::summary(1, 0));
            EXPECT_NE(notes.find(capture + ": kept: it grew while it was read"), std::string::npos) << notes;
        }
    }
}

// Another DELETE file is read as the capture is, as long as it was when the probe opened it: one
// that grows meanwhile may hold mail the probe did not see, and is kept.
TEST(ReadFaults, ADeleteFileThatGrowsWhileItIsProbedIsKept) {
    tr::test::TempDir dir;
    const std::string capture = dir.file("mail.log"), other = dir.file("old.log"), commands = dir.file("cmd.txt"),
                      config = dir.file("t.cfg");
    tr::test::writeFile(config, crlf(tr::test::ktbbsConfig({.capture = capture, .commands = commands,
                                                            .more = "DELETE=" + capture + "\nDELETE=" + other + "\n"})));
    const std::string taken = crlf(ktbbsMail("ABC12345", "MOVE 1 2\n"));
    tr::test::writeFile(capture, taken);
    tr::test::writeFile(other, taken);  // all of it taken by the run, so far
    std::string output, notes;
    {
        LiveCapture writer(other, [&](int read) {
            if (read == 1) append(other, crlf(ktbbsMail("LATE0001", "MOVE 9 9\n")));
        });
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", config, output, &notes), 0);
        EXPECT_GT(LiveCapture::reads, 0);
    }
    EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + tr::test::summary(1, 0));
    EXPECT_FALSE(tr::test::fileExists(capture));
    EXPECT_TRUE(tr::test::fileExists(other));
    EXPECT_NE(notes.find(other + ": kept: it grew while it was read"), std::string::npos) << notes;
}

// A capture that shrinks while the run reads it is not the capture it opened: the run stops,
// takes nothing and deletes nothing, also when it grows again past its length at the open.
TEST(ReadFaults, ACaptureThatShrinksWhileItIsReadStopsTheRun) {
    const std::string mails = ktbbsMail("ABC12345", "MOVE 1 2\n") + kPastFirstRead + ktbbsMail("DEF67890", "MOVE 3 4\n");
    struct {
        const char* note;
        bool growsAgain;
    } cases[] = {
        {"cut short after the scan's first read", false},
        {"cut short, then grown past its length once the reader met the cut", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const DeletingScene scene(crlf(mails));
        const std::string &capture = scene.capture, &commands = scene.commands, &config = scene.config;
        std::string output, notes;
        int status;
        {
            LiveCapture writer(capture, [&](int read) {
                if (read == 2) {  // behind the scan's first read
                    EXPECT_EQ(truncate(capture.c_str(), 1000), 0);
                }
                if (read == 3 && c.growsAgain) append(capture, std::string(mails.size() * 3, '\n'));
            });
            status = tr::test::runInProcess("trcmdkt", config, output, &notes);
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Can't Read CommandMail!\n");
        EXPECT_NE(notes.find("changed while it was read"), std::string::npos) << notes;
        EXPECT_EQ(tr::test::readFile(commands), "") << "the whole run is taken back";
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
