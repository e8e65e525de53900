// A run that dies at any instant is repaired by the next run: for every system call of a run,
// a child process runs it and ends itself right before that call; then a clean run follows,
// and the command file and the DELETE files must be exactly as after one uninterrupted run.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "capture_cases.h"
#include "fault_injection.h"
#include "platform/platform.h"
#include "ledger/former_digest.h"
#include "text/digest.h"
#include "test_support.h"

namespace {

using tr::test::crlf;

// Counts every call through the platform's table and ends the process before call number crashAt.
struct CallCounter {
    static inline long calls = 0;
    static inline long crashAt = 0;
    static void tick() {
        if (++calls == crashAt) _exit(77);
    }
    CallCounter() {
        calls = 0;
        tr::sys::Calls& c = tr::sys::calls();
        c.open = [](const char* p, int f, int m) { return tick(), tr::sys::realCalls().open(p, f, m); };
        c.read = [](int fd, void* b, std::size_t n) { return tick(), tr::sys::realCalls().read(fd, b, n); };
        c.write = [](int fd, const void* b, std::size_t n) { return tick(), tr::sys::realCalls().write(fd, b, n); };
        c.seek = [](int fd, long long o, int w) { return tick(), tr::sys::realCalls().seek(fd, o, w); };
        c.sync = [](int fd) { return tick(), tr::sys::realCalls().sync(fd); };
        c.tryLock = [](int fd) { return tick(), tr::sys::realCalls().tryLock(fd); };
        c.truncate = [](int fd, long long n) { return tick(), tr::sys::realCalls().truncate(fd, n); };
        c.close = [](int fd) { return tick(), tr::sys::realCalls().close(fd); };
        c.remove = [](const char* p) { return tick(), tr::sys::realCalls().remove(p); };
        c.rename = [](const char* f, const char* t) { return tick(), tr::sys::realCalls().rename(f, t); };
        c.renameNoReplace = [](const char* f, const char* t) { return tick(), tr::sys::realCalls().renameNoReplace(f, t); };
    }
    ~CallCounter() { tr::sys::calls() = tr::sys::realCalls(); }
};

// Three kept mails (one larger than the stream's buffer, so it takes several writes), one
// cancelled, a command file that holds an earlier run's block, and two files to delete.
struct Scene {
    tr::test::TempDir dir;
    std::string commandFile = dir.file("cmd.txt");
    std::string config = dir.file("t.cfg");

    Scene() {
        tr::test::writeFile(config, crlf("CMDMAIL=" + dir.file("mail.log") + "\nTRCMDFILE=" + commandFile +
                                         "\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nFHEAD=#*\nMAILHEAD=[CMD]*\n"
                                         "MAILEND=[END]*\nIDLEN=8\nCID=BAD*\nDELETE=" + dir.file("mail.log") +
                                         "\nDELETE=" + dir.file("sent.log") + "\n"));
        std::string longBody;
        while (longBody.size() < 150000) longBody += "MOVE 1 2\n";
        tr::test::writeFile(dir.file("mail.log"), crlf(mail("ABC12345", "MOVE 1 2\n") + mail("BAD00001", "X\n") +
                                                       mail("DEF67890", longBody) + mail("GHI00000", "END 9\n")));
        tr::test::writeFile(dir.file("sent.log"), "sent\r\n");
        tr::test::writeFile(commandFile, crlf(tr::test::block("OLD00000", "EARLIER\n")));
    }
    static std::string mail(const char* id, const std::string& body) {
        return std::string("#0001 96/05/12 21:34 ID: ") + id + "\ns\ns\ns\n[CMD]\n-\n" + body + "[END]\n";
    }
    struct Outcome {
        std::string commandFile;
        bool captureLeft, sentLeft, journalLeft, newRecordLeft;
        int hiddenLeft;  // files under a deletion's private name
        std::vector<std::string> taken;  // the record's digests, in order (the times differ by run)
        bool operator==(const Outcome&) const = default;
    };
    Outcome outcome() const {
        std::vector<std::string> taken;
        const std::string record = tr::test::fileExists(commandFile + ".taken") ? tr::test::readFile(commandFile + ".taken") : "";
        for (std::size_t at = record.find('\n'); at != std::string::npos && at + 1 < record.size();
             at = record.find('\n', at + 1))
            if (record.compare(at + 1, 4, "end ") != 0) taken.push_back(record.substr(at + 1, 32));
        std::vector<tr::sys::HiddenFile> hidden;
        tr::sys::findHidden(dir.path() + "/", hidden);
        return {tr::test::readFile(commandFile), tr::test::fileExists(dir.file("mail.log")),
                tr::test::fileExists(dir.file("sent.log")), tr::test::fileExists(commandFile + ".journal"),
                tr::test::fileExists(commandFile + ".taken.new"), static_cast<int>(hidden.size()), taken};
    }
};

// Runs the program in a child that dies before its crashAt-th call; the child's exit status.
int runDying(const Scene& scene, long crashAt) {
    pid_t child = fork();
    if (child == 0) {
        CallCounter counter;
        CallCounter::crashAt = crashAt;
        std::string output;
        _exit(tr::test::runInProcess("trcmdkt", scene.config, output));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CrashTable, ACrashBeforeAnyCallOfARunIsRepairedByTheNextRun) {
    Scene reference;
    long callsInRun;
    {
        CallCounter counter;
        std::string output;
        ASSERT_EQ(tr::test::runInProcess("trcmdkt", reference.config, output), 0);
        callsInRun = CallCounter::calls;
    }
    const Scene::Outcome expected = reference.outcome();
    ASSERT_FALSE(expected.captureLeft);
    ASSERT_FALSE(expected.journalLeft);
    ASSERT_EQ(expected.taken.size(), 3u);
    ASSERT_GT(callsInRun, 20);
    for (long n = 1; n <= callsInRun + 1; ++n) {
        SCOPED_TRACE("crash before call " + std::to_string(n) + " of " + std::to_string(callsInRun));
        Scene scene;
        int status = runDying(scene, n);
        ASSERT_EQ(status, n <= callsInRun ? 77 : 0);
        std::string output;
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output), 0) << output;
        EXPECT_EQ(scene.outcome(), expected) << output;
    }
}

// Journals as a run that died leaves them, and what the next run makes of each.
TEST(CrashTable, TheNextRunRepairsOrCompletesWhatTheJournalSays) {
    const std::string earlier = crlf(tr::test::block("OLD00000", "EARLIER\n"));
    const std::string torn = crlf(tr::test::block("TORN0000", "HALF\n")).substr(0, 40);
    const std::string heading = "Thornreach command file journal 1\n";
    auto length = [](std::size_t n) { return "length " + std::to_string(n) + " end\n"; };
    struct Row {
        const char* note;
        std::string commandFile;
        std::string journal;  // "{digest}" stands for the capture's own
        bool appends;         // this run's blocks follow what is left
        std::string left;     // what is left of the command file before them
        std::string summary;
    };
    const Row rows[] = {
        {"unfinished run: cut back", earlier + torn, heading + length(earlier.size()), true, earlier, tr::test::summary(3, 1)},
        {"unfinished run, file taken in by the game since", "", heading + length(earlier.size()), true, "",
         tr::test::summary(3, 1)},
        {"journal torn before the first byte", earlier, heading + "leng", true, earlier, tr::test::summary(3, 1)},
        {"journal torn in its heading", earlier, "Thornreach comm", true, earlier, tr::test::summary(3, 1)},
        {"committed run of another capture: its blocks stay", earlier + torn,
         heading + length(earlier.size()) + "committed 10 00000000000000ff 1 0 end\n", true, earlier + torn,
         tr::test::summary(3, 1)},
        {"committed run of this capture: completed, nothing appended", earlier + "DONE\r\n",
         heading + length(earlier.size()) + "committed {size} {digest} 7 5 end\n", false, earlier + "DONE\r\n",
         tr::test::summary(7, 5)},
        {"command file gone since: nothing made anew before the run", "\x01gone", heading + length(0), true, "",
         tr::test::summary(3, 1)},
        {"torn commit counts as unfinished", earlier + torn,
         heading + length(earlier.size()) + "committed {size} {digest} 7 5 e", true, earlier, tr::test::summary(3, 1)},
    };
    Scene clean;
    std::string output;
    const std::string capture = tr::test::readFile(clean.dir.file("mail.log"));
    std::uint64_t size = 0, digest = 0;
    ASSERT_TRUE(tr::formerDigestOfFile(clean.dir.file("mail.log").c_str(), size, digest));
    ASSERT_EQ(tr::test::runInProcess("trcmdkt", clean.config, output), 0);
    const std::string blocks = tr::test::readFile(clean.commandFile).substr(earlier.size());
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        Scene scene;
        std::string journal = row.journal;
        if (auto at = journal.find("{size}"); at != std::string::npos) journal.replace(at, 6, std::to_string(capture.size()));
        if (auto at = journal.find("{digest}"); at != std::string::npos) journal.replace(at, 8, hex);
        if (row.commandFile == "\x01gone")
            std::remove(scene.commandFile.c_str());
        else
            tr::test::writeFile(scene.commandFile, row.commandFile);
        tr::test::writeFile(scene.commandFile + ".journal", journal);
        std::string notes;
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output, &notes), 0) << notes;
        EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + row.summary);
        EXPECT_TRUE(tr::test::readFile(scene.commandFile) == row.left + (row.appends ? blocks : ""));
        EXPECT_FALSE(tr::test::fileExists(scene.commandFile + ".journal"));
        EXPECT_FALSE(tr::test::fileExists(scene.dir.file("mail.log")));
        EXPECT_FALSE(tr::test::fileExists(scene.dir.file("sent.log")));
    }
}

// A run that died after its commit, its new record written: whichever run comes next puts the
// record in place if it is not, and then takes none of those mails again.
TEST(CrashTable, ACommittedRunIsCompletedByTheNextRunWhereverItsRecordStands) {
    Scene clean;
    std::string output;
    const std::string earlier = crlf(tr::test::block("OLD00000", "EARLIER\n"));
    ASSERT_EQ(tr::test::runInProcess("trcmdkt", clean.config, output), 0);
    const std::string afterRun = tr::test::readFile(clean.commandFile);
    const std::string record = tr::test::readFile(clean.commandFile + ".taken");
    const std::string journal = "Thornreach command file journal 2\nlength " + std::to_string(earlier.size()) +
                                " end\ncommitted 3 1 " + tr::toHex(tr::digestOf(record)) + " end\n";
    struct {
        const char* note;
        const char* recordAt;  // where the dead run's record stands
        const char* summary;
    } rows[] = {
        {"record renamed into place before the run died", ".taken", "Command:0\nCancel:1\n\n"},
        {"record written, not yet renamed", ".taken.new", "Command:0\nCancel:1\n\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        Scene scene;
        tr::test::writeFile(scene.commandFile, afterRun);
        tr::test::writeFile(scene.commandFile + ".journal", journal);
        tr::test::writeFile(scene.commandFile + row.recordAt, record);
        std::string notes;
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output, &notes), 0) << notes;
        EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + row.summary);
        EXPECT_TRUE(scene.outcome() == clean.outcome()) << notes;
    }
    // A dry run on the same leftover counts the dead run's mails as taken, and changes nothing.
    Scene scene;
    tr::test::writeFile(scene.commandFile, afterRun);
    tr::test::writeFile(scene.commandFile + ".journal", journal);
    tr::test::writeFile(scene.commandFile + ".taken.new", record);
    std::string notes;
    EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output, &notes, "--dry-run"), 0) << notes;
    EXPECT_NE(output.find("Command:0\nCancel:1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("already taken"), std::string::npos) << output;
    EXPECT_TRUE(tr::test::fileExists(scene.commandFile + ".journal"));
    EXPECT_FALSE(tr::test::fileExists(scene.commandFile + ".taken"));
}

// A journal that is not ours (anyone may write it, it is larger than a journal can be, it is no
// file at all) is bad input: whether the run meets it whole or dies at any of its calls, the
// command file, the capture and that journal stay as they were, and no later run changes them.
TEST(CrashTable, AJournalThatIsNotOursIsLeftAsItIsWhereverTheRunDies) {
    const std::string cutToNothing = "Thornreach command file journal 1\nlength 0 end\n";
    struct Row {
        const char* note;
        void (*make)(const std::string& journal, const std::string& text);
    } rows[] = {
        {"anyone may write it", [](const std::string& j, const std::string& text) {
             tr::test::writeFile(j, text);
             ASSERT_EQ(chmod(j.c_str(), 0666), 0);
         }},
        {"larger than a journal", [](const std::string& j, const std::string& text) {
             tr::test::writeFile(j, text + std::string(5000, '\n'));
         }},
        {"a FIFO", [](const std::string& j, const std::string&) { ASSERT_EQ(mkfifo(j.c_str(), 0600), 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        auto plant = [&](const Scene& scene) { row.make(scene.commandFile + ".journal", cutToNothing); };
        Scene reference;
        plant(reference);
        const Scene::Outcome untouched = reference.outcome();
        long callsInRun;
        {
            CallCounter counter;
            std::string output;
            EXPECT_EQ(tr::test::runInProcess("trcmdkt", reference.config, output), 1);
            EXPECT_TRUE(output.ends_with("Can't Make TR Command File!\n")) << output;
            callsInRun = CallCounter::calls;
        }
        EXPECT_EQ(reference.outcome(), untouched);
        for (long n = 1; n <= callsInRun; ++n) {
            SCOPED_TRACE("crash before call " + std::to_string(n) + " of " + std::to_string(callsInRun));
            Scene scene;
            plant(scene);
            EXPECT_EQ(runDying(scene, n), 77);
            std::string output;
            EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output), 1) << output;
            EXPECT_EQ(scene.outcome(), untouched);
        }
    }
}

}  // namespace
