// The deletions judge a file by what its name holds when they look, and delete only that file,
// as it was judged: a file put in its place or grown while the verdict was reached or at the
// moment of the deletion stays, a link goes without what it points at, and a device, a FIFO or a
// socket is never opened or deleted. A name with nothing at it when the run looked is never
// judged at all. A run that stops between moving a file aside and deleting it leaves it for the
// next run, which puts it back before it reads anything.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "capture_cases.h"
#include "fault_injection.h"
#include "ktbbs_fixture.h"
#include "ledger/deletions.h"
#include "operator/dry_run.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using tr::test::fileExists;
using tr::test::readFile;
using tr::test::writeFile;

// The files of a deletion row: old.log is the DELETE path, the file itself (holding text) or a
// link to target.log, which holds it; other.log is another file that a row may swap in.
struct DeleteScene {
    DeleteScene(const tr::test::TempDir& dir, bool namedIsLink, const std::string& text)
        : named(dir.file("old.log")), target(dir.file("target.log")), other(dir.file("other.log")) {
        writeFile(target, text);
        writeFile(other, "mail not taken yet");
        if (namedIsLink)
            std::filesystem::create_symlink(target, named);
        else
            std::filesystem::rename(target, named);
    }
    std::string named, target, other;
};

TEST(Deletions, OnlyTheNameThatWasJudgedGoes) {
    struct {
        const char* note;
        bool namedIsLink;          // DELETE names a link to the file
        bool swappedWhileJudged;   // another file is renamed over the name during the probe
        bool nameRemains;
        const char* targetHolds;   // what the link's target holds afterwards
    } rows[] = {
        {"a plain file goes", false, false, false, nullptr},
        {"a file swapped in while it was judged stays", false, true, true, nullptr},
        {"a link goes, its target stays", true, false, false, "target"},
        {"a link swapped for a file while it was judged: the file stays", true, true, true, "target"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        tr::test::TempDir dir;
        const DeleteScene scene(dir, row.namedIsLink, "target");
        const std::string &named = scene.named, &target = scene.target, &other = scene.other;
        std::FILE* sink = std::tmpfile();
        ASSERT_NE(sink, nullptr);
        tr::Deletions deletions(tr::Notes{"trcmdkt", sink});
        auto probe = [&](const char*, const tr::sys::FileInfo&) -> const char* {
            if (row.swappedWhileJudged) std::filesystem::rename(other, named);
            return nullptr;  // holds nothing a run would take
        };
        EXPECT_TRUE(deletions.run({named.c_str()}, probe));
        std::fclose(sink);
        EXPECT_EQ(fileExists(named), row.nameRemains);
        if (row.swappedWhileJudged) {
            EXPECT_EQ(readFile(named), "mail not taken yet");
        }
        if (row.targetHolds != nullptr) {
            EXPECT_EQ(readFile(target), row.targetHolds);
        }
    }
}

// What the deletions told, from the stream they wrote to.
std::string told(std::FILE* sink) {
    std::string text(8192, '\0');
    std::rewind(sink);
    text.resize(std::fread(text.data(), 1, text.size(), sink));
    return text;
}

// The private names of the deletion left in a folder.
std::vector<std::string> hiddenIn(const std::string& folder) {
    std::vector<std::string> names;
    std::string original;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (tr::sys::isHiddenName(entry.path().filename().string(), original)) names.push_back(entry.path().string());
    return names;
}

// Runs an action at the deletion's own move of a DELETE file to its private name: before it
// (the file is swapped or grown at the last moment) or right after it (another file takes the
// name while the file is aside). The call table is put back when it goes.
class AtTheMove {
public:
    AtTheMove(std::string path, std::function<void()> before, std::function<void()> after)
        : path_(std::move(path)), before_(std::move(before)), after_(std::move(after)) {
        current = this;
        tr::sys::calls().renameNoReplace = [](const char* from, const char* to) {
            AtTheMove* self = current;
            const bool first = self != nullptr && !self->done_ && self->path_ == from;
            if (first) {
                self->done_ = true;
                if (self->before_) self->before_();
            }
            const int result = tr::sys::realCalls().renameNoReplace(from, to);
            if (first && self->after_) self->after_();
            return result;
        };
    }
    ~AtTheMove() {
        tr::sys::calls() = tr::sys::realCalls();
        current = nullptr;
    }
    AtTheMove(const AtTheMove&) = delete;
    AtTheMove& operator=(const AtTheMove&) = delete;

private:
    static inline AtTheMove* current = nullptr;
    std::string path_;
    std::function<void()> before_, after_;
    bool done_ = false;
};

void append(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
}

// The moment between the verdict and the deletion, made to happen at the deletion's own call.
TEST(Deletions, AFileSwappedOrGrownAtTheDeletionStays) {
    struct Row {
        const char* note;
        bool namedIsLink;
        void (*before)(const std::string& named, const std::string& target, const std::string& other);
        void (*after)(const std::string& named);
        const char* namedHolds;  // afterwards; null: the name is gone
        const char* keptHolds;   // what named + ".kept" holds; null: there is none
        const char* told;        // a part of standard error; "" for nothing
    };
    const Row rows[] = {
        {"unchanged: it goes", false, nullptr, nullptr, nullptr, nullptr, ""},
        {"another file renamed over it: that one stays", false,
         [](const std::string& named, const std::string&, const std::string& other) {
             std::filesystem::rename(other, named);
         },
         nullptr, "mail not taken yet", nullptr, "kept: another file stands at its name now"},
        {"grown: it stays, grown", false,
         [](const std::string& named, const std::string&, const std::string&) { append(named, " and a new mail"); },
         nullptr, "judged and a new mail", nullptr, "kept: it changed after it was judged"},
        {"written again, as large, later: it stays", false,
         [](const std::string& named, const std::string&, const std::string&) {
             tr::test::writeFile(named, "JUDGED");
             const struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, named.c_str(), later, 0), 0);
         },
         nullptr, "JUDGED", nullptr, "kept: it changed after it was judged"},
        {"grown, and a new file under its name while it was aside: both stay", false,
         [](const std::string& named, const std::string&, const std::string&) { append(named, " and a new mail"); },
         [](const std::string& named) { tr::test::writeFile(named, "a new capture"); }, "a new capture",
         "judged and a new mail", ".kept: it changed after it was judged, and another file took its name meanwhile"},
        {"a link goes, its target stays", true, nullptr, nullptr, nullptr, nullptr, ""},
        {"a link whose target grew: the link stays", true,
         [](const std::string&, const std::string& target, const std::string&) { append(target, " and a new mail"); },
         nullptr, "judged and a new mail", nullptr, "kept: it changed after it was judged"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        tr::test::TempDir dir;
        const DeleteScene scene(dir, row.namedIsLink, "judged");
        const std::string &named = scene.named, &target = scene.target, &other = scene.other;
        std::FILE* sink = std::tmpfile();
        ASSERT_NE(sink, nullptr);
        {
            AtTheMove hook(named, row.before ? std::function<void()>([&] { row.before(named, target, other); }) : nullptr,
                           row.after ? std::function<void()>([&] { row.after(named); }) : nullptr);
            tr::Deletions deletions(tr::Notes{"trcmdkt", sink});
            EXPECT_TRUE(deletions.run({named.c_str()}, [](const char*, const tr::sys::FileInfo&) -> const char* {
                return nullptr;  // holds nothing a run would take
            }));
        }
        const std::string said = told(sink);
        std::fclose(sink);
        if (row.namedHolds == nullptr) {
            EXPECT_FALSE(fileExists(named));
        } else {
            EXPECT_EQ(readFile(named), row.namedHolds);
        }
        if (row.keptHolds == nullptr) {
            EXPECT_FALSE(fileExists(named + ".kept"));
        } else {
            EXPECT_EQ(readFile(named + ".kept"), row.keptHolds);
        }
        if (row.namedIsLink) {
            EXPECT_TRUE(fileExists(target)) << "a link's target never goes";
        }
        if (*row.told == '\0') {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(row.told), std::string::npos) << said;
        }
        EXPECT_EQ(hiddenIn(dir.path()), std::vector<std::string>{}) << "nothing is left under a private name";
    }
}

// The whole run: a new log renamed in under the capture's name after the verdict, at the very
// moment of the deletion, stays with its mails for the next run, and a line says so.
TEST(Deletions, ANewLogSwappedInUnderTheCaptureAtTheDeletionStays) {
    tr::test::TempDir dir;
    const std::string capture = dir.file("mail.log"), newLog = dir.file("new.log"), commandFile = dir.file("cmd.txt");
    tr::test::KtbbsSettings settings;
    settings.capture = capture;
    settings.commands = commandFile;
    settings.more = "DELETE=" + capture + "\n";
    writeFile(dir.file("t.cfg"), tr::test::crlf(tr::test::ktbbsConfig(settings)));
    writeFile(capture, tr::test::crlf(tr::test::ktbbsMail("ABC12345", "MOVE 1 2\n")));
    const std::string untaken = tr::test::crlf(tr::test::ktbbsMail("NEW00001", "MOVE 3 4\n") +
                                               tr::test::ktbbsMail("NEW00002", "MOVE 5 6\n"));
    writeFile(newLog, untaken);
    std::string output, notes;
    {
        AtTheMove hook(capture, [&] { std::filesystem::rename(newLog, capture); }, nullptr);
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", dir.file("t.cfg"), output, &notes), 0) << output << notes;
    }
    EXPECT_EQ(readFile(capture), untaken) << "the new log, not taken yet, stays";
    EXPECT_NE(notes.find(capture + ": kept: another file stands at its name now"), std::string::npos) << notes;
    const std::string first = tr::test::crlf(tr::test::block("ABC12345", "MOVE 1 2\n"));
    EXPECT_EQ(readFile(commandFile), first);
    EXPECT_EQ(tr::test::runInProcess("trcmdkt", dir.file("t.cfg"), output, &notes), 0) << output << notes;
    EXPECT_EQ(readFile(commandFile), first + tr::test::crlf(tr::test::block("NEW00001", "MOVE 3 4\n") +
                                                            tr::test::block("NEW00002", "MOVE 5 6\n")));
    EXPECT_FALSE(fileExists(capture));
    EXPECT_EQ(hiddenIn(dir.path()), std::vector<std::string>{});
}

// The run's descriptor of the file moved aside, found among its own; -1 when there is none.
int descriptorOfHidden() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.find(".trdel.") != std::string::npos) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// A writer that opens the capture for each line and found it by its name just before the
// deletion moved it aside: its open waits on the run's lease. The file goes back under its
// name, the writer's line goes into it there, and the next run takes the mail that line ends.
TEST(Deletions, AWriterWaitingOnTheLeaseForTheFileMovedAsideKeepsIt) {
    tr::test::TempDir dir;
    const std::string capture = dir.file("mail.log"), commandFile = dir.file("cmd.txt");
    tr::test::KtbbsSettings settings;
    settings.capture = capture;
    settings.commands = commandFile;
    settings.more = "DELETE=" + capture + "\n";
    writeFile(dir.file("t.cfg"), tr::test::crlf(tr::test::ktbbsConfig(settings)));
    const std::string first = tr::test::crlf(tr::test::ktbbsMail("ABC12345", "MOVE 1 2\n"));
    const std::string late = tr::test::crlf(tr::test::ktbbsMail("NEW00001", "MOVE 3 4\n"));
    writeFile(capture, first);
    pid_t writer = -1;
    std::string output, notes;
    {
        AtTheMove hook(capture, nullptr, [&] {
            const int fd = descriptorOfHidden();
            ASSERT_GE(fd, 0);
            const std::string hidden = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
            writer = fork();
            if (writer == 0) {
                const int out = open(hidden.c_str(), O_WRONLY | O_APPEND);
                _exit(out >= 0 && write(out, late.data(), late.size()) == static_cast<ssize_t>(late.size()) ? 0 : 1);
            }
            // The writer's open breaks the lease, and waits until the run lets it go.
            for (int tries = 0; tries < 5000 && fcntl(fd, F_GETLEASE) == F_WRLCK; ++tries) usleep(1000);
            EXPECT_NE(fcntl(fd, F_GETLEASE), F_WRLCK) << "the writer never opened the file";
        });
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", dir.file("t.cfg"), output, &notes), 0) << output << notes;
    }
    ASSERT_GT(writer, 0);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(capture), first + late) << "the writer's line went into the capture, at its name";
    EXPECT_NE(notes.find(capture + ": kept: another process opened it meanwhile"), std::string::npos) << notes;
    const std::string taken = tr::test::crlf(tr::test::block("ABC12345", "MOVE 1 2\n"));
    EXPECT_EQ(readFile(commandFile), taken);
    EXPECT_EQ(tr::test::runInProcess("trcmdkt", dir.file("t.cfg"), output, &notes), 0) << output << notes;
    EXPECT_EQ(readFile(commandFile), taken + tr::test::crlf(tr::test::block("NEW00001", "MOVE 3 4\n")));
    EXPECT_FALSE(fileExists(capture));
    EXPECT_EQ(hiddenIn(dir.path()), std::vector<std::string>{});
}

// Made in a scratch folder, never the system's: a FIFO, a socket, a character device (as root
// only), each also through a link, and a directory. None is opened, none deleted.
TEST(Deletions, AFifoASocketOrADeviceIsNeverOpenedOrDeleted) {
    struct Row {
        const char* name;
        bool (*make)(const std::string& path);  // false: this row cannot be made here
        const char* told;
    };
    const char* const kNeverDeleted = "kept: it is a device, a FIFO or a socket";
    const Row rows[] = {
        {"fifo", [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }, kNeverDeleted},
        {"socket",
         [](const std::string& path) {
             int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             struct sockaddr_un address = {};
             address.sun_family = AF_UNIX;
             if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
             path.copy(address.sun_path, path.size());
             const bool bound = bind(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0;
             close(fd);
             return bound;
         },
         kNeverDeleted},
        {"device",
         [](const std::string& path) { return geteuid() == 0 && mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         kNeverDeleted},
        {"directory", [](const std::string& path) { return mkdir(path.c_str(), 0700) == 0; },
         "could not be deleted: Is a directory"},
    };
    for (const Row& row : rows) {
        for (const bool throughLink : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (throughLink ? " through a link" : ""));
            tr::test::TempDir dir;
            const std::string thing = dir.file(row.name), named = throughLink ? dir.file("link") : thing;
            if (!row.make(thing)) {
                std::printf("skipped: a %s cannot be made here (a device needs root)\n", row.name);
                continue;
            }
            if (throughLink) std::filesystem::create_symlink(thing, named);
            for (const bool dryRun : {true, false}) {
                std::FILE* sink = std::tmpfile();
                ASSERT_NE(sink, nullptr);
                static std::set<std::string> opened;
                opened.clear();
                tr::sys::calls().open = [](const char* path, int flags, int mode) {
                    opened.insert(path);
                    return tr::sys::realCalls().open(path, flags, mode);
                };
                bool probed = false;
                {
                    tr::Deletions deletions(tr::Notes{"trcmdkt", sink},
                                            dryRun ? tr::Reporter(sink).deletionTeller() : tr::Deletions::Teller{});
                    deletions.run({named.c_str()}, [&](const char*, const tr::sys::FileInfo&) -> const char* {
                        probed = true;
                        return nullptr;
                    });
                }
                tr::sys::calls() = tr::sys::realCalls();
                const std::string said = told(sink);
                std::fclose(sink);
                EXPECT_TRUE(fileExists(thing));
                EXPECT_TRUE(fileExists(named));
                EXPECT_FALSE(probed);
                EXPECT_EQ(opened.count(thing) + opened.count(named), 0u) << "opened";
                if (dryRun) {
                    EXPECT_NE(said.find(std::string(*row.told == 'k' ? "would keep: " : "would delete: ") + named), std::string::npos)
                        << said;
                } else {
                    EXPECT_NE(said.find(named + ": " + row.told), std::string::npos) << said;
                }
                EXPECT_EQ(hiddenIn(dir.path()), std::vector<std::string>{});
            }
        }
    }
}

// A run that stops right after moving its capture aside, before deleting it: the next run puts
// it back before it reads anything, passes over its mails, which are recorded, and deletes it;
// the command file holds each block once. Where a new capture has taken the name meanwhile,
// the old one is kept beside it under a visible name, and the new one is converted.
TEST(Deletions, ARunStoppedBetweenTheMoveAndTheDeletionIsPutBackByTheNextRun) {
    struct Row {
        const char* note;
        bool newCapture;  // a new capture is written under the name before the next run
        const char* option;
    };
    const Row rows[] = {
        {"the name is free: put back, then deleted", false, nullptr},
        {"a new capture has the name: the old one is kept beside it", true, nullptr},
        {"a dry run says what it would put back, and changes nothing", false, "--dry-run"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        tr::test::TempDir dir;
        const std::string capture = dir.file("mail.log"), commandFile = dir.file("cmd.txt"), config = dir.file("t.cfg");
        tr::test::KtbbsSettings settings;
        settings.capture = capture;
        settings.commands = commandFile;
        settings.more = "DELETE=" + capture + "\n";
        writeFile(config, tr::test::crlf(tr::test::ktbbsConfig(settings)));
        const std::string mails = tr::test::crlf(tr::test::ktbbsMail("ABC12345", "MOVE 1 2\n") +
                                                 tr::test::ktbbsMail("DEF67890", "MOVE 3 4\n"));
        writeFile(capture, mails);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tr::sys::calls().remove = [](const char* path) {
                std::string original;
                if (tr::sys::isHiddenName(std::filesystem::path(path).filename().string(), original)) _exit(77);
                return tr::sys::realCalls().remove(path);
            };
            std::string output;
            _exit(tr::test::runInProcess("trcmdkt", config, output));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77) << "the run stops before its deletion";
        const std::vector<std::string> hidden = hiddenIn(dir.path());
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_EQ(readFile(hidden[0]), mails);
        EXPECT_FALSE(fileExists(capture));
        const std::string blocks = readFile(commandFile);
        const std::string newMail = tr::test::crlf(tr::test::ktbbsMail("GHI00001", "MOVE 5 6\n"));
        if (row.newCapture) writeFile(capture, newMail);

        std::string output, notes;
        EXPECT_EQ(tr::test::runInProcess("trcmdkt", config, output, &notes, row.option), 0) << output << notes;
        if (row.option != nullptr) {
            EXPECT_NE(output.find("would put back: " + hidden[0] + " as " + capture), std::string::npos) << output;
            EXPECT_EQ(hiddenIn(dir.path()), hidden);
            EXPECT_EQ(readFile(commandFile), blocks);
            continue;
        }
        EXPECT_EQ(readFile(commandFile), blocks + (row.newCapture ? tr::test::crlf(tr::test::block("GHI00001", "MOVE 5 6\n")) : ""))
            << "each block once";
        EXPECT_EQ(hiddenIn(dir.path()), std::vector<std::string>{});
        if (row.newCapture) {
            EXPECT_NE(notes.find("so it is kept as " + capture + ".kept"), std::string::npos) << notes;
            EXPECT_EQ(readFile(capture + ".kept"), mails);
            EXPECT_FALSE(fileExists(capture)) << "the new capture, taken whole, goes";
        } else {
            EXPECT_NE(notes.find(capture + ": put back from " + hidden[0]), std::string::npos) << notes;
            EXPECT_FALSE(fileExists(capture)) << "its mails are recorded: it goes";
            EXPECT_NE(output.find("Command:0"), std::string::npos) << output;
        }
    }
}

TEST(Deletions, ANameEmptyWhenTheRunLookedIsLeftAlone) {
    struct {
        const char* note;
        bool ownFile;       // the run protects the name (it made its record there since)
        const char* told;   // standard error, or "" for nothing
    } rows[] = {
        {"a file that came since is not judged, and stays", false, ""},
        {"one of the run's own files made since is named as kept", true,
         "trcmdkt: {path}: kept: it is the record of taken mail\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        tr::test::TempDir dir;
        const std::string path = dir.file("new.log");
        std::FILE* sink = std::tmpfile();
        ASSERT_NE(sink, nullptr);
        bool probed = false;
        {
            tr::Deletions deletions(tr::Notes{"trcmdkt", sink});
            if (row.ownFile) deletions.protect(path.c_str(), "it is the record of taken mail");
            deletions.look({path.c_str()});
            writeFile(path, "mail this run has not read");
            deletions.lookAgainAtOwnFiles();
            EXPECT_TRUE(deletions.run([&](const char*, const tr::sys::FileInfo&) -> const char* {
                probed = true;
                return nullptr;  // holds nothing a run would take
            }));
        }
        std::string told(4096, '\0');
        std::rewind(sink);
        told.resize(std::fread(told.data(), 1, told.size(), sink));
        std::fclose(sink);
        std::string expected = row.told;
        if (const auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
        EXPECT_EQ(told, expected);
        EXPECT_FALSE(probed);
        EXPECT_EQ(readFile(path), "mail this run has not read");
    }
}

}  // namespace
