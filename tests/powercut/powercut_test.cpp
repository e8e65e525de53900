// A power cut at any instant of a run, under two models of the file system, is repaired by the
// next run to what one clean run leaves. One run of trcmdkt is recorded with strace; every state
// a cut could leave on the disk (crash_states.h) is laid down in a scratch folder of its own, the
// next run goes over it, and the folder must then hold what a clean run of the same scene left:
// the command file with each command mail's block once and whole, the files deleted that the
// clean run deleted, and every other file as it was; and so must one more run after it. The
// scenes differ in where the capture lies: beside the command file, in another folder, and with
// a command file the run creates; in one the operator keeps the capture (no DELETE of it), and in
// some the record of taken mail is off, so that only the order of the syncs keeps a capture from
// being taken twice.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "crash_states.h"
#include "file_trace.h"
#include "capture_cases.h"
#include "ktbbs_fixture.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::crlf;
using tr::test::CrashModel;
using tr::test::FileTree;

struct Layout {
    std::string capture;      // CMDMAIL, relative to the run's folder
    std::string commandFile;  // TRCMDFILE
    bool commandFileExists;
    std::vector<std::string> folders;
    bool deleteCapture = true;  // else the operator keeps the capture, and only the record guards it
    bool record = true;         // else TAKEN=off: only the order of the syncs guards the capture
};

struct Row {
    const char* name;
    Layout layout;
    CrashModel model;
    const char* knownFault = nullptr;  // a fault of the programs this row finds, not mended yet: skipped
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Three kept mails (one larger than the stream's buffer, so its block takes several writes), one
// cancelled, and a second DELETE file that holds no mail.
FileTree makeScene(const std::string& root, const Layout& layout) {
    for (const std::string& folder : layout.folders) std::filesystem::create_directories(root + "/" + folder);
    tr::test::KtbbsSettings settings;
    settings.capture = layout.capture;
    settings.commands = layout.commandFile;
    settings.more = "CID=BAD*\n" + (layout.deleteCapture ? "DELETE=" + layout.capture + "\n" : "") +
                    "DELETE=sent.log\n" + (layout.record ? "" : "TAKEN=off\n");
    tr::test::writeFile(root + "/t.cfg", crlf(tr::test::ktbbsConfig(settings)));
    std::string longBody;
    while (longBody.size() < 150000) longBody += "MOVE 1 2 " + std::to_string(longBody.size()) + "\n";
    tr::test::writeFile(root + "/" + layout.capture,
                        crlf(tr::test::ktbbsMail("ABC12345", "MOVE 1 2\n") + tr::test::ktbbsMail("BAD00001", "X\n") +
                             tr::test::ktbbsMail("DEF67890", longBody) + tr::test::ktbbsMail("GHI00000", "END 9\n")));
    tr::test::writeFile(root + "/sent.log", "sent\r\n");
    if (layout.commandFileExists)
        tr::test::writeFile(root + "/" + layout.commandFile, crlf(tr::test::block("OLD00000", "EARLIER\n")));
    return tr::test::snapshot(root);
}

// What a run leaves that the user sees: every file but the journal, the record and their
// temporary files, which are the command file's name and a suffix.
FileTree userFiles(const std::string& root, const Layout& layout) {
    FileTree tree = tr::test::snapshot(root);
    std::erase_if(tree.files, [&](const auto& file) { return file.first.starts_with(layout.commandFile + "."); });
    return tree;
}

std::size_t blocks(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("Start.FL.Command"); at != std::string::npos; at = text.find("Start.FL.Command", at + 1))
        ++count;
    return count;
}

// How two outcomes differ, in a line.
std::string difference(const FileTree& expected, const FileTree& found, const Layout& layout) {
    std::string text;
    for (const auto& [path, bytes] : expected.files) {
        // A lambda takes the name by a copy of its own: clang 14 cannot capture a structured binding.
        auto other = std::find_if(found.files.begin(), found.files.end(),
                                  [&name = path](const auto& f) { return f.first == name; });
        if (other == found.files.end())
            text += path + " is gone; ";
        else if (other->second != bytes)
            text += path + (path == layout.commandFile ? " holds " + std::to_string(blocks(other->second)) + " blocks, not " +
                                                             std::to_string(blocks(bytes))
                                                       : " differs") + "; ";
    }
    for (const auto& [path, bytes] : found.files)
        if (std::none_of(expected.files.begin(), expected.files.end(),
                         [&name = path](const auto& f) { return f.first == name; }))
            text += path + " is left; ";
    return text;
}

// Runs trcmdkt in root under strace; the trace, or empty with the reason in why.
std::string traceRun(const std::string& root, std::string& why) {
    const std::string tracePath = root + ".trace", errorsPath = root + ".trace-err";
    const char* folder = std::getenv("TR_PROGRAM_DIR");  // another build's programs, as the runner takes them
    const std::string program = std::string(folder != nullptr ? folder : TR_PROGRAM_DIR) + "/trcmdkt";
    pid_t child = fork();
    if (child == 0) {
        int nothing = open("/dev/null", O_RDWR);
        int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (nothing < 0 || errors < 0 || chdir(root.c_str()) != 0) _exit(126);
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check stops the world with ptrace
        execlp("strace", "strace", "-f", "-qq", "-y", "-xx", "-s", "16777216", "-o", tracePath.c_str(), "-e",
               "trace=?open,openat,?creat,write,pwrite64,writev,lseek,ftruncate,?truncate,fsync,fdatasync,close,"
               "?unlink,unlinkat,?rename,renameat,?renameat2,?link,linkat,?mkdir,mkdirat,?symlink,symlinkat,dup,"
               "?dup2,dup3,fcntl",
               program.c_str(), "t.cfg", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::string trace = tr::test::readFile(tracePath);
    std::string errors = tr::test::readFile(errorsPath);
    std::remove(tracePath.c_str());
    std::remove(errorsPath.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        why = "strace is not installed";
        return {};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || trace.empty()) {
        why = "the run under strace failed (status " + std::to_string(status) + "): " + errors;
        return {};
    }
    return trace;
}

class PowerCut : public ::testing::TestWithParam<Row> {};

TEST_P(PowerCut, EveryStateRepairsToOneCleanRun) {
    const Row& row = GetParam();
    if (row.knownFault != nullptr) GTEST_SKIP() << "known fault, not mended yet: " << row.knownFault;
    if (tr::test::throughLauncher()) GTEST_SKIP() << "strace follows the launcher, not the program";
    const Layout& layout = row.layout;

    tr::test::TempDir clean;
    const FileTree before = makeScene(clean.path(), layout);
    ASSERT_EQ(tr::test::runProgram("trcmdkt", {"t.cfg"}, clean.path()).status, 0);
    const FileTree expected = userFiles(clean.path(), layout);
    ASSERT_EQ(blocks(tr::test::readFile(clean.file(layout.commandFile))), layout.commandFileExists ? 4u : 3u);

    tr::test::TempDir recorded;
    tr::test::layDown(before, recorded.path());
    std::string why;
    const std::string trace = traceRun(recorded.path(), why);
    if (trace.empty()) {
        if (why == "strace is not installed") GTEST_SKIP() << why;
        FAIL() << why;
    }
    ASSERT_EQ(difference(expected, userFiles(recorded.path(), layout), layout), "") << "the traced run itself";
    const tr::test::FileTrace calls = tr::test::readTrace(trace, recorded.path(), before);
    ASSERT_EQ(calls.error, "");
    if (std::getenv("TR_POWERCUT_LOG") != nullptr)  // the calls as the model read them
        for (const tr::test::FileOp& op : calls.ops) std::printf("%s\n", op.line.c_str());
    ASSERT_TRUE(std::any_of(calls.ops.begin(), calls.ops.end(),
                            [](const tr::test::FileOp& op) { return op.kind == tr::test::FileOp::SyncFile; }))
        << "the trace holds no sync; was it read?";

    const std::vector<tr::test::CrashState> states = tr::test::crashStates(calls, before, row.model, 48);
    int failures = 0;
    for (const tr::test::CrashState& state : states) {
        for (bool repairFirst : {false, true}) {
            tr::test::TempDir scratch;
            tr::test::layDown(state.tree, scratch.path());
            std::string what = repairFirst ? "--repair, then the next run" : "the next run";
            if (repairFirst) {
                auto repair = tr::test::runProgram("trcmdkt", {"--repair", "t.cfg"}, scratch.path());
                if (repair.status != 0 && ++failures <= 3)
                    ADD_FAILURE() << state.note << "\n--repair: status " << repair.status << "\n" << repair.output;
            }
            // The next run repairs; one more run then finds nothing left to take.
            for (const char* which : {"", ", then one more"}) {
                auto next = tr::test::runProgram("trcmdkt", {"t.cfg"}, scratch.path());
                std::string differs = difference(expected, userFiles(scratch.path(), layout), layout);
                bool journalLeft = tr::test::fileExists(scratch.file(layout.commandFile + ".journal"));
                if (next.status == 0 && differs.empty() && !journalLeft) continue;
                if (++failures <= 3)
                    ADD_FAILURE() << state.note << "\n" << what << which << ": status " << next.status << "; "
                                  << differs << (journalLeft ? "the journal is left" : "") << "\n" << next.output
                                  << next.errors;
                break;
            }
        }
    }
    EXPECT_EQ(failures, 0) << failures << " of " << states.size() << " states did not repair to one clean run";
    std::printf("[ powercut ] %s: %zu file calls, %zu states\n", row.name, calls.ops.size(), states.size());
}

const Layout kBeside{"mail.log", "cmd.txt", true, {}};
const Layout kElsewhere{"inbox/mail.log", "cmd.txt", true, {"inbox"}};
const Layout kNewCommandFile{"inbox/mail.log", "game/cmd.txt", false, {"inbox", "game"}};
const Layout kKeptCapture{"mail.log", "cmd.txt", true, {}, false};
const Layout kBesideNoRecord{"mail.log", "cmd.txt", true, {}, true, false};
const Layout kElsewhereNoRecord{"inbox/mail.log", "cmd.txt", true, {"inbox"}, true, false};

// With TAKEN=off a committed journal names the capture instead of a record, so the next run of the
// same capture completes that run rather than convert it again.

// Under the per-folder model a capture's removal can be lost while the journal's lasts; then
// only the record of taken mail keeps its mails from being taken again.
INSTANTIATE_TEST_SUITE_P(
    Scenes, PowerCut,
    ::testing::Values(
        Row{"OrderedCaptureBesideTheCommandFile", kBeside, CrashModel::Ordered},
        Row{"OrderedCaptureInAnotherFolder", kElsewhere, CrashModel::Ordered},
        Row{"OrderedNewCommandFile", kNewCommandFile, CrashModel::Ordered},
        Row{"PerFolderCaptureBesideTheCommandFile", kBeside, CrashModel::PerFolder},
        Row{"PerFolderCaptureInAnotherFolder", kElsewhere, CrashModel::PerFolder},
        Row{"PerFolderNewCommandFile", kNewCommandFile, CrashModel::PerFolder},
        Row{"OrderedKeptCapture", kKeptCapture, CrashModel::Ordered},
        Row{"PerFolderKeptCapture", kKeptCapture, CrashModel::PerFolder},
        Row{"OrderedNoRecord", kBesideNoRecord, CrashModel::Ordered},
        Row{"PerFolderNoRecordCaptureBesideTheCommandFile", kBesideNoRecord, CrashModel::PerFolder},
        Row{"PerFolderNoRecordCaptureInAnotherFolder", kElsewhereNoRecord, CrashModel::PerFolder}),
    [](const ::testing::TestParamInfo<Row>& param) { return std::string(param.param.name); });

}  // namespace
