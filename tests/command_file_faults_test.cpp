// A command file that fails part-way keeps only whole blocks, and nothing is deleted.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "capture_cases.h"
#include "driver/command_file.h"
#include "fault_injection.h"
#include "ktbbs_fixture.h"
#include "test_support.h"
#include "platform/platform.h"

namespace {

using tr::test::Call;
using tr::test::crlf;

// Two kept mails with enough body that each block is its own write.
struct Scene {
    tr::test::TempDir dir;
    std::string commandFile = dir.file("cmd.txt");
    std::string config = dir.file("t.cfg");
    const std::string before = "earlier block\r\n";

    Scene() {
        tr::test::writeFile(config, crlf(tr::test::ktbbsConfig({.capture = dir.file("mail.log"),
                                                                .commands = commandFile,
                                                                .more = "DELETE=" + dir.file("mail.log") + "\n"})));
        tr::test::writeFile(dir.file("mail.log"), crlf(tr::test::ktbbsMail("ABC12345", "MOVE 1 2\n") +
                                                       tr::test::ktbbsMail("DEF67890", "MOVE 1 2\n")));
        tr::test::writeFile(commandFile, before);
    }
    std::string firstBlock() const { return crlf(tr::test::block("ABC12345", "MOVE 1 2\n")); }
};

TEST(CommandFileFaults, AFailedBlockIsCutOffAndNothingIsDeleted) {
    const std::string written = "Can't Write TR Command File!\n";
    struct {
        const char* note;
        tr::test::Fault fault;
        const char* message;
        int blocksKept;
    } cases[] = {
        {"write ENOSPC, first block", {Call::Write, 1, true, ENOSPC}, written.c_str(), 0},
        {"write ENOSPC, second block", {Call::Write, 2, true, ENOSPC}, written.c_str(), 1},
        {"short write then ENOSPC", {Call::Write, 1, false, ENOSPC, true}, written.c_str(), 0},
        {"close EIO", {Call::Close, 1, false, EIO}, written.c_str(), 0},
        {"close EIO, second block", {Call::Close, 2, false, EIO}, written.c_str(), 1},
        {"fsync EIO takes back the last block", {Call::Sync, 1, true, EIO}, written.c_str(), 1},
        {"open EACCES", {Call::Open, 1, true, EACCES}, "Can't Make TR Command File!\n", 0},
        {"open EACCES, second block", {Call::Open, 2, true, EACCES}, "Can't Make TR Command File!\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        Scene scene;
        std::string output;
        int status;
        {
            tr::test::FaultInjector injector(scene.commandFile, c.fault);
            status = tr::test::runInProcess("trcmdkt", scene.config, output);
            EXPECT_GT(injector.failures(), 0);
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + c.message);
        EXPECT_EQ(tr::test::readFile(scene.commandFile), scene.before + (c.blocksKept ? scene.firstBlock() : ""));
        EXPECT_TRUE(tr::test::fileExists(scene.dir.file("mail.log")));
    }
}

TEST(CommandFileFaults, AFailedCutIsReportedWithThePath) {
    Scene scene;
    std::string output;
    {
        tr::test::FaultInjector injector(scene.commandFile, {Call::Write, 1, true, ENOSPC});
        tr::sys::calls().truncate = [](int, long long) { errno = EIO; return -1; };
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output), 1);
    }
    EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Can't Write TR Command File!\n" +
                          "Can't remove the broken block from " + scene.commandFile + "!\n");
    EXPECT_TRUE(tr::test::fileExists(scene.dir.file("mail.log")));
}

// Holds the command file's lock from another open file, as another run or the game would.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) { flock(fd_, LOCK_EX); }
    ~LockHolder() { release(); }
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

TEST(CommandFileLock, ARunWaitsForTheLockAndThenWrites) {
    Scene scene;
    tr::CommandFile::lockWait = std::chrono::milliseconds(5000);
    LockHolder holder(scene.commandFile);
    std::thread releaser([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.release();
    });
    std::string output;
    int status = tr::test::runInProcess("trcmdkt", scene.config, output);
    releaser.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + tr::test::summary(2, 0));
    EXPECT_FALSE(tr::test::fileExists(scene.dir.file("mail.log")));
    tr::CommandFile::lockWait = std::chrono::milliseconds(30000);
}

TEST(CommandFileLock, ALockHeldPastTheWaitStopsTheRunCleanly) {
    Scene scene;
    tr::CommandFile::lockWait = std::chrono::milliseconds(200);
    LockHolder holder(scene.commandFile);
    std::string output;
    EXPECT_EQ(tr::test::runInProcess("trcmdkt", scene.config, output), 1);
    EXPECT_EQ(output, tr::test::banner("Type KTBBS Version 0.03") + "Command File is locked!\n");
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
    tr::CommandFile file(path.c_str());
    ASSERT_EQ(file.beginBlock(), tr::CommandFileStatus::Ok);
    const std::string line(200, 'x');
    for (int i = 0; i < 1000; ++i) file.writeLine(line.c_str());  // well past one buffer
    EXPECT_GT(tr::test::readFile(path).size(), 100000u);
    tr::CommandFile::abandonActiveBlock();  // as the out-of-memory stop does
    EXPECT_EQ(tr::test::readFile(path), "earlier\r\n");
}

}  // namespace
