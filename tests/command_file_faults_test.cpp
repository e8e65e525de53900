// A run that fails part-way leaves the command file as it was before the run, and deletes nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "capture_cases.h"
#include "ledger/transaction.h"
#include "text/text_stream.h"
#include "fault_injection.h"
#include "program_runner.h"
#include "ktbbs_fixture.h"
#include "test_support.h"
#include "platform/platform.h"

namespace {

using tr::test::Call;
using tr::test::crlf;

// Two kept mails, the second larger than the stream's buffer, so the run takes several writes.
struct Scene {
    // Members are initialised in the order they are declared, so dir has to come before the paths
    // built from it, and commandFile before journal.
    tr::test::TempDir dir;
    std::string commandFile = dir.file("cmd.txt");
    std::string journal = commandFile + ".journal";
    std::string config = dir.file("t.cfg");
    const std::string before = "earlier block\r\n";

    Scene() {
        // DELETE names the capture itself, so whether mail.log still exists tells a finished run
        // from a stopped one.
        tr::test::writeFile(config, crlf("CMDMAIL=" + dir.file("mail.log") + "\nTRCMDFILE=" + commandFile +
                                         "\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nFHEAD=#*\nMAILHEAD=[CMD]*\n"
                                         "MAILEND=[END]*\nIDLEN=8\nDELETE=" + dir.file("mail.log") + "\n"));
        // Nine bytes a line, so the loop ends at 16667 lines, 150003 bytes before crlf() adds a CR
        // to each line.
        std::string longBody;
        while (longBody.size() < 150000) longBody += "MOVE 1 2\n";
        tr::test::writeFile(dir.file("mail.log"),
                            crlf(mail("ABC12345", "MOVE 1 2\n") + mail("DEF67890", longBody)));
        tr::test::writeFile(commandFile, before);
    }
    // The lines fit the patterns in the configuration: "#" for FHEAD, "[CMD]" for MAILHEAD and
    // "[END]" for MAILEND. The IDs passed in have eight characters, as IDLEN=8 says, and body has
    // to end in LF so that "[END]" starts a line of its own.
    static std::string mail(const char* id, const std::string& body) {
        return std::string("#0001 96/05/12 21:34 ID: ") + id + "\ns\ns\ns\n[CMD]\n-\n" + body + "[END]\n";
    }
    // What the command file holds after one complete run over the constructor's capture. The long
    // body is built by the same loop as there; change one and the other has to follow.
    std::string afterOneRun() const {
        std::string longBody;
        while (longBody.size() < 150000) longBody += "MOVE 1 2\n";
        return before + crlf(tr::test::block("ABC12345", "MOVE 1 2\n") + tr::test::block("DEF67890", longBody));
    }
};

TEST(CommandFileFaults, AFailedRunLeavesTheFileAsItWasAndNothingIsDeleted) {
    const std::string written = "Can't Write TR Command File!\n", made = "Can't Make TR Command File!\n";
    struct {
        const char* note;
        bool onJournal;
        tr::test::Fault fault;
        const std::string& message;
        bool afterTheSummary = false;
    } cases[] = {
        {"first write ENOSPC", false, {Call::Write, 1, true, ENOSPC}, written},
        {"second write ENOSPC, blocks already in the file", false, {Call::Write, 2, true, ENOSPC}, written},
        {"short write then ENOSPC", false, {Call::Write, 1, false, ENOSPC, true}, written},
        {"write EFBIG, a file-size limit", false, {Call::Write, 2, true, EFBIG}, written},
        {"the commit's fsync EIO", false, {Call::Sync, 1, false, EIO}, written},
        {"open EACCES", false, {Call::Open, 1, true, EACCES}, made},
        {"journal cannot be looked for", true, {Call::Open, 1, true, EACCES}, written},
        {"journal cannot be made", true, {Call::Open, 2, true, EACCES}, written},
        {"journal write ENOSPC", true, {Call::Write, 1, true, ENOSPC}, written},
        {"journal fsync EIO before the first block", true, {Call::Sync, 1, true, EIO}, written},
        // The summary goes out between the two steps of the commit, so these come after it.
        {"journal's commit write ENOSPC", true, {Call::Write, 2, true, ENOSPC}, written, true},
        {"journal's commit fsync EIO", true, {Call::Sync, 2, true, EIO}, written, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        Scene scene;
        std::string output;
        int status;
        {
            tr::test::FaultInjector injector(c.onJournal ? scene.journal : scene.commandFile, c.fault);
            status = tr::test::runInProcess("trcmdkt", scene.config, output);
            EXPECT_GT(injector.failures(), 0);
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + (c.afterTheSummary ? tr::test::summary(2, 0) : "") +
                              c.message);
        EXPECT_EQ(tr::test::readFile(scene.commandFile), scene.before);
        EXPECT_FALSE(tr::test::fileExists(scene.journal));
        EXPECT_TRUE(tr::test::fileExists(scene.dir.file("mail.log")));
        // Once the fault is gone, the obvious retry ends as one clean run would.
        const std::string stoppedWith = output;
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output), 0) << stoppedWith;
        EXPECT_TRUE(tr::test::readFile(scene.commandFile) == scene.afterOneRun());
        EXPECT_FALSE(tr::test::fileExists(scene.dir.file("mail.log")));
    }
}

// Some 2 MB of blocks, each smaller than the stream's buffer: the run writes them a buffer at a
// time and sends each mebibyte on to storage as it goes. A write that fails after 1.5 MiB still
// takes the run back whole, and the retry writes every block as it was.
TEST(CommandFileFaults, AWriteThatFailsAfterAMebibyteWentOnToStorageTakesTheRunBack) {
    Scene scene;
    std::string capture, blocks;
    for (int n = 0; n < 300; ++n) {
        const std::string id = "ID" + std::to_string(100000 + n);
        std::string body = "MOVE " + std::to_string(n) + "\n";
        while (body.size() < 6000) body += "MOVE 1 2\n";
        capture += Scene::mail(id.c_str(), body);
        blocks += tr::test::block(id, body);
    }
    tr::test::writeFile(scene.dir.file("mail.log"), crlf(capture));
    std::string output;
    {
        const int failingWrite = static_cast<int>(3 * 512 * 1024 / tr::TextStream::kReadSize) + 1;
        tr::test::FaultInjector injector(scene.commandFile, {Call::Write, failingWrite, true, ENOSPC});
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output), 1);
        EXPECT_GT(injector.failures(), 0);
    }
    EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Can't Write TR Command File!\n");
    EXPECT_TRUE(tr::test::readFile(scene.commandFile) == scene.before);
    EXPECT_FALSE(tr::test::fileExists(scene.journal));
    EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output), 0);
    EXPECT_TRUE(tr::test::readFile(scene.commandFile) == scene.before + crlf(blocks));
}

// The sync of run A fails while run B waits for the lock: A takes back only its own blocks.
TEST(CommandFileFaults, ARollbackNeverTouchesAnotherRunsBlocks) {
    // Run A works in this process on the scene, and run B has its own directory, configuration and
    // capture but the same command file. B's block must survive A's rollback, and A's blocks must
    // be gone.
    Scene scene;
    tr::test::TempDir other;
    tr::test::writeFile(other.file("t.cfg"), crlf("CMDMAIL=mail.log\nTRCMDFILE=" + scene.commandFile +
                                                  "\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nFHEAD=#*\nMAILHEAD=[CMD]*\n"
                                                  "MAILEND=[END]*\nIDLEN=8\nDELETE=mail.log\n"));
    tr::test::writeFile(other.file("mail.log"), crlf(Scene::mail("BBBBBBBB", "FROM B\n")));
    // Static, because the replacement for sync below is a plain function pointer: its lambda can
    // capture nothing and reaches these only as statics.
    static std::thread runB;
    static const tr::test::TempDir* otherDir;
    static int secondResult;
    otherDir = &other;
    // Not a status the test accepts, so a run B that never stores its result fails the check for 0
    // below.
    secondResult = -1;
    std::string output;
    {
        tr::test::FaultInjector injector(scene.commandFile, {Call::Sync, 1, false, EIO});
        // Before A's first sync: B starts and waits for the lock A holds.
        tr::sys::Calls& calls = tr::sys::calls();
        // Taken after the injector is set up, so this is the injector's sync and the wrapper below
        // still passes on to the call that fails.
        static int (*injectedSync)(int) = calls.sync;
        calls.sync = [](int fd) {
            // runB is joinable from its start until the join below, so later syncs of run A do not
            // start a second B. The pause gives B time to reach the lock while A still holds it.
            if (!runB.joinable()) {
                runB = std::thread([] { secondResult = tr::test::runProgram("trcmdkt", {"t.cfg"}, otherDir->path()).status; });
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            return injectedSync(fd);
        };
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output), 1);
    }
    // B can finish only once A has let go of the lock, so the join stands after A's run. It also
    // has to come before secondResult and the files are read, since B writes them from the other
    // thread.
    runB.join();
    EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Can't Write TR Command File!\n");
    EXPECT_EQ(secondResult, 0);
    // B's block follows directly on the old text: A's blocks were cut off before B appended.
    EXPECT_EQ(tr::test::readFile(scene.commandFile), scene.before + crlf(tr::test::block("BBBBBBBB", "FROM B\n")));
    EXPECT_TRUE(tr::test::fileExists(scene.dir.file("mail.log")));
    EXPECT_FALSE(tr::test::fileExists(other.file("mail.log")));
}

// By the time the file is closed the blocks are committed, so an error from close must not turn
// the run into a failure: the status is 0, the totals are printed and the capture is deleted.
TEST(CommandFileFaults, AFailingCloseAfterTheCommitLosesNothing) {
    Scene scene;
    std::string output;
    {
        tr::test::FaultInjector injector(scene.commandFile, {Call::Close, 1, false, EIO});
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output), 0);
    }
    EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + tr::test::summary(2, 0));
    EXPECT_EQ(tr::test::readFile(scene.commandFile).substr(0, scene.before.size()), scene.before);
    EXPECT_FALSE(tr::test::fileExists(scene.journal));
    EXPECT_FALSE(tr::test::fileExists(scene.dir.file("mail.log")));
}

// Two faults together: the failed write forces a rollback, and the failed truncate then stops the
// rollback from shortening the file.
TEST(CommandFileFaults, AFailedCutIsReportedWithThePath) {
    Scene scene;
    std::string output;
    {
        tr::test::FaultInjector injector(scene.commandFile, {Call::Write, 1, true, ENOSPC});
        // Set after the injector is made, which puts the real calls back at the end of this block,
        // so the repairing run below can truncate again.
        tr::sys::calls().truncate = [](int, long long) { errno = EIO; return -1; };
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output), 1);
    }
    EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Can't Write TR Command File!\n" +
                          "Can't remove the broken block from " + scene.commandFile + "!\n");
    EXPECT_TRUE(tr::test::fileExists(scene.dir.file("mail.log")));
    // The journal stays, and the next run takes the blocks off.
    ASSERT_TRUE(tr::test::fileExists(scene.journal));
    std::string repairedOutput;
    // With an empty capture the next run has no block of its own to add, so the command file can
    // equal its old text only if the leftover journal was used to cut it.
    tr::test::writeFile(scene.dir.file("mail.log"), "");
    EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, repairedOutput), 0);
    EXPECT_EQ(tr::test::readFile(scene.commandFile), scene.before);
    EXPECT_FALSE(tr::test::fileExists(scene.journal));
}

// Holds the command file's lock from another open file, as another run or the game would.
class LockHolder {
public:
    // A flock lock belongs to the open file, not to the process, so this one also keeps out a run
    // inside the same process that opens the path itself. There is no O_CREAT: the file must exist
    // already, as Scene makes it.
    explicit LockHolder(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) { flock(fd_, LOCK_EX); }
    ~LockHolder() { release(); }
    // Closing the only descriptor drops the lock. fd_ becomes -1, so the destructor's call after
    // an early release does nothing.
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

TEST(CommandFileLock, ARunWaitsForTheLockAndThenWrites) {
    Scene scene;
    // lockWait is static and so shared by every run in this process; the last line of the test
    // sets it for the tests that follow. Five seconds leave ample room for the 300 ms the lock is
    // held.
    tr::CommandFile::lockWait = std::chrono::milliseconds(5000);
    LockHolder holder(scene.commandFile);
    std::thread releaser([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.release();
    });
    std::string output;
    int status = tr::test::runInProcess("trcmdkt", scene.config, output);
    // The thread uses holder and changes its fd_, so it has to end before holder is destroyed.
    releaser.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + tr::test::summary(2, 0));
    EXPECT_FALSE(tr::test::fileExists(scene.dir.file("mail.log")));
    EXPECT_FALSE(tr::test::fileExists(scene.journal));
    tr::CommandFile::lockWait = std::chrono::milliseconds(30000);
}

TEST(CommandFileLock, ALockHeldPastTheWaitStopsTheRunCleanly) {
    Scene scene;
    // Short, so that the test does not wait long: holder keeps the lock until the test ends, and
    // the run has to give up by itself.
    tr::CommandFile::lockWait = std::chrono::milliseconds(200);
    LockHolder holder(scene.commandFile);
    std::string output;
    EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output), 1);
    EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Command File is locked!\n");
    // The lock is still held here; flock is advisory, so a plain read is not stopped by it.
    EXPECT_EQ(tr::test::readFile(scene.commandFile), scene.before);
    EXPECT_TRUE(tr::test::fileExists(scene.dir.file("mail.log")));
    tr::CommandFile::lockWait = std::chrono::milliseconds(30000);
}

}  // namespace

namespace {

TEST(CommandFileFaults, AStopThatCannotReturnCutsTheBlockBeingWritten) {
    tr::test::TempDir dir;
    const std::string path = dir.file("cmd.txt");
    tr::test::writeFile(path, "earlier\r\n");
    tr::Transaction transaction(path.c_str(), tr::Transaction::Mode::Write, tr::Notes{});
    ASSERT_EQ(transaction.begin(), tr::CommandFileStatus::Ok);
    std::string block;
    const std::string line(200, 'x');
    for (int i = 0; i < 1000; ++i) block += line + "\r\n";  // well past one buffer
    EXPECT_EQ(tr::test::readFile(path), "earlier\r\n");
    ASSERT_EQ(transaction.append(block), tr::CommandFileStatus::Ok);
    EXPECT_GT(tr::test::readFile(path).size(), 100000u);
    EXPECT_TRUE(tr::test::fileExists(path + ".journal"));
    tr::Transaction::rollbackNow();  // as the out-of-memory and signal stops do
    EXPECT_EQ(tr::test::readFile(path), "earlier\r\n");
    EXPECT_FALSE(tr::test::fileExists(path + ".journal"));
}

// Another user who may write the folder puts a link to one of the operator's files at the
// journal's name while the run appends, whether the run then commits or fails: the journal is
// written only through the descriptor that made it, and nothing is written, cut or removed
// through the planted link.
TEST(CommandFileFaults, AJournalReplantedDuringTheRunIsNeverWrittenThrough) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the run fails after the swap" : "the run commits after the swap");
        Scene scene;
        // Static for the capture-free lambda below, and therefore shared by both passes: each pass
        // has to set them again, or current would point to the destroyed scene and the swap would
        // not happen a second time.
        static const Scene* current;
        static bool swapped;
        current = &scene;
        swapped = false;
        const std::string notes = scene.dir.file("notes");
        tr::test::writeFile(notes, "my notes\n");
        std::string output;
        {
            // The injector also puts the real calls back when it goes; for the run that commits,
            // its fault never comes.
            tr::test::FaultInjector injector(scene.commandFile, fails ? tr::test::Fault{Call::Sync, 1, false, EIO}
                                                                     : tr::test::Fault{Call::Close, 99, false, 0});
            tr::sys::Calls& calls = tr::sys::calls();
            static long long (*injectedWrite)(int, const void*, std::size_t);
            // Assigned apart from the declaration, since a static's initialiser runs only once and
            // the second pass needs the function its own injector installed.
            injectedWrite = calls.write;
            calls.write = [](int fd, const void* data, std::size_t size) {
                // The first write that begins with a block's 16-byte start marker is the moment
                // for the swap: the journal exists by then, as the rename below requires. The size
                // test keeps the view from reading past a shorter write.
                if (!swapped && size >= 16 && std::string_view(static_cast<const char*>(data), 16) == "Start.FL.Command") {
                    swapped = true;
                    const std::string journal = current->journal;
                    // A rename leaves the open file as it is, so the run's descriptor still leads
                    // to the real journal under its new name, while the old name now leads to
                    // notes.
                    EXPECT_EQ(std::rename(journal.c_str(), (journal + ".moved").c_str()), 0);
                    EXPECT_EQ(symlink(current->dir.file("notes").c_str(), journal.c_str()), 0);
                }
                return injectedWrite(fd, data, size);
            };
            EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output), fails ? 1 : 0) << output;
        }
        EXPECT_TRUE(swapped);
        EXPECT_EQ(tr::test::readFile(notes), "my notes\n");
        // Both outcomes have to be complete in spite of the swap: the rollback restores the old
        // text, and the commit keeps both blocks.
        EXPECT_EQ(tr::test::readFile(scene.commandFile), fails ? scene.before : scene.afterOneRun());
        // The planted link stays, and the next run refuses it rather than trust it.
        std::string notesOfNextRun;
        // Status 1 is shared by many stops, so the note is checked too: it has to name the link as
        // the reason.
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output, &notesOfNextRun), 1);
        EXPECT_NE(notesOfNextRun.find("cmd.txt.journal: is a symbolic link"), std::string::npos) << notesOfNextRun;
        EXPECT_EQ(tr::test::readFile(notes), "my notes\n");
    }
}

}  // namespace
