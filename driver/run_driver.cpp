// Why the driver works as it does:
// - A run is one pass over the capture: each mail's head is read by the host's format, and the
//   writer reads a kept mail's body itself, so the scan goes on right behind it.
// - A run is one transaction on the command file (CommandFile): every stop, whatever its
//   message, takes all of the run's blocks back off the file, and nothing is deleted before
//   the blocks are on stable storage. A run that died is repaired before the capture is read.
// - Nothing is deleted that was not read: a capture that exists but cannot be read to its end,
//   holds text behind a Ctrl-Z, or changes while it is read, stops the run.
// - A capture is never converted twice: a run that died after its commit left the capture's
//   size and digest in the journal, and a run of the same capture only completes it.
// - A dry run goes down the same path with a command file that writes nothing, and reports
//   what the real run would do with each mail instead of doing it.
#include "driver/run_driver.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/cancel_list.h"
#include "driver/command_block.h"
#include "driver/operator_checks.h"
#include "driver/options.h"
#include "driver/usage.h"
#include "platform/platform.h"
#include "text/digest.h"
#include "text/text_file.h"

namespace tr {

namespace {

constexpr char kCannotMake[] = "Can't Make TR Command File!\n";
constexpr char kCannotWrite[] = "Can't Write TR Command File!\n";
constexpr char kCannotRead[] = "Can't Read CommandMail!\n";
constexpr char kLocked[] = "Command File is locked!\n";
constexpr char kInterrupted[] = "\nInterrupted!\n";
constexpr std::size_t kBlockFrameLines = 4;  // Start, SenderNetID:, UpFile: and End lines

struct Run {
    const HostProfile& profile;
    std::FILE* out;
    Notes notes;
    bool dryRun;
    const char* configPath = nullptr;
    int outputError = 0;  // why standard output failed, once it has
    bool outputFailureTold = false;
    ConfigStore* store = nullptr;
    const char* capturePath = nullptr;
    TextFile* mail = nullptr;
    MailReader* reader = nullptr;  // reads the capture's mails, as the host's format says they look
    const MailLogFormat* format = nullptr;
    CommandFile* commandFile = nullptr;
    Digest digest = {};  // the capture's, taken from the first block on
    bool capturedDigest = false;
    BlockSettings settings = {};
    std::int64_t commands = 0;
    std::int64_t cancelled = 0;
    std::int64_t headers = 0;  // for the warnings after the scan
    long long firstHeaderLine = 0;
    std::int64_t notCommand = 0;
    std::int64_t emptySenderIds = 0;
};

// Whether everything printed on standard output so far has reached it. The first failure is
// told on standard error, once, with what it means for the run.
bool outputReached(Run& run, const char* meaning) {
    errno = 0;
    if (std::fflush(run.out) == 0 && std::ferror(run.out) == 0) return true;
    if (run.outputError == 0) run.outputError = errno != 0 ? errno : EIO;
    if (!run.outputFailureTold)
        run.notes.say("cannot write the output: %s%s", std::strerror(run.outputError), meaning);
    run.outputFailureTold = true;
    return false;
}

// The status of a run that went to its end: 0; when its output failed, 1 for a dry run and 3
// for a real one, whose blocks are appended and files deleted all the same.
int endStatus(Run& run) {
    if (outputReached(run, run.dryRun ? "" : "; the blocks are appended and the files deleted: do not run again"))
        return 0;
    return run.dryRun ? 1 : 3;
}

// What a dry run says about one mail: its header's line number, its sender ID and its fate.
void tellFate(const Run& run, long long line, const char* senderId, const char* fate) {
    if (run.dryRun) std::fprintf(run.out, "%lld [%s] %s\n", line, senderId, fate);
}

// A stop during the run: every block of the run comes off the command file again, then the
// message, then the reason on standard error. Returns the run's status.
int stopRun(Run& run, const char* message, const char* path, const char* reason) {
    CommandFile& file = *run.commandFile;
    file.rollback();
    std::fputs(message, run.out);
    if (reason != nullptr) run.notes.say("%s: %s", path != nullptr ? path : "(not set)", reason);
    outputReached(run, "");
    if (!file.repaired()) {
        std::fprintf(run.out, "Can't remove the broken block from %s!\n", file.path());
        run.notes.say("%s holds the run's blocks; the next run cuts them off again", file.path());
    }
    return 1;
}

int commandFileStop(Run& run, CommandFileStatus status) {
    CommandFile& file = *run.commandFile;
    switch (status) {
    case CommandFileStatus::Ok: return 0;
    case CommandFileStatus::CannotOpen:
        if (file.path() == nullptr) return stopRun(run, kCannotMake, run.configPath, "TRCMDFILE is not set");
        return stopRun(run, kCannotMake, file.troublePath(), file.reason());
    case CommandFileStatus::Locked: return stopRun(run, kLocked, file.path(), "another process held the lock");
    case CommandFileStatus::WriteFailed: return stopRun(run, kCannotWrite, file.troublePath(), file.reason());
    }
    return 1;
}

// Hands one kept command mail to the writer; 0, or the status of a fatal stop.
int keepMail(Run& run, const char* senderId, long long line) {
    // A run that appends records which capture its blocks came from; one that appends nothing
    // needs no digest.
    if (!run.dryRun && !run.capturedDigest) {
        run.capturedDigest = true;
        if (!run.mail->stream().digestInto(&run.digest))
            return stopRun(run, kCannotRead, run.capturePath, std::strerror(errno));
    }
    switch (appendCommandBlock(*run.reader, senderId, run.settings, *run.commandFile)) {
    case BlockResult::Written:
        if (run.dryRun) {  // a real run builds no texts it will not print
            std::size_t body = run.commandFile->linesInBlock() - kBlockFrameLines;
            tellFate(run, line, senderId, ("command, " + std::to_string(body) + " body lines").c_str());
        }
        break;
    case BlockResult::NothingToRead: tellFate(run, line, senderId, "command, no block: the capture ends"); break;
    case BlockResult::CannotOpen: return commandFileStop(run, CommandFileStatus::CannotOpen);
    case BlockResult::Locked: return commandFileStop(run, CommandFileStatus::Locked);
    case BlockResult::WriteFailed: return commandFileStop(run, CommandFileStatus::WriteFailed);
    case BlockResult::ReadFailed: return stopRun(run, kCannotRead, run.capturePath, std::strerror(errno));
    }
    ++run.commands;  // also when the capture ended before a body
    return 0;
}

// Scans the capture mail by mail and decides each one's fate; 0 when it was read to its end,
// else the status of a fatal stop.
int scan(Run& run) {
    const CancelList cancelList(*run.store);
    MailReader reader(run.mail->stream(), *run.format);
    run.reader = &reader;
    for (MailHead mail; reader.nextMail(mail);) {
        const char* senderId = mail.senderId;
        if (run.headers++ == 0) run.firstHeaderLine = mail.headerLine;
        switch (mail.result) {
        case HeadResult::EndOfLog: tellFate(run, mail.headerLine, senderId, "ends the capture"); return 0;
        case HeadResult::NotCommand:
            ++run.notCommand;
            tellFate(run, mail.headerLine, senderId, "not a command mail");
            reader.passBody();
            continue;
        case HeadResult::CommandMail: break;
        }
        if (senderId[0] == '\0') ++run.emptySenderIds;
        if (const char* pattern = cancelList.cancelledBy(senderId)) {
            if (run.dryRun) {
                std::string by = std::strcmp(pattern, "/") == 0 ? "/" : std::string("CID ") + pattern;
                tellFate(run, mail.headerLine, senderId, ("cancelled by " + by).c_str());
            }
            ++run.cancelled;
            reader.passBody();
            continue;
        }
        if (int status = keepMail(run, senderId, mail.headerLine); status != 0) return status;
    }
    return 0;
}

void deleteConfiguredFiles(const Run& run) {
    ConfigStore& store = *run.store;
    for (const char* path = store.findFirst("DELETE", nullptr); path != nullptr; path = store.findNext(nullptr)) {
        if (run.dryRun)
            std::fprintf(run.out, "would delete: %s\n", path);
        else
            sys::removeFile(path);  // a file that cannot be deleted is passed over
    }
}

// The dry run names the files as the real run would find them, from the current directory.
void tellPaths(const Run& run, const char* configPath) {
    const char* capture = run.store->findFirst("CMDMAIL", nullptr);
    const char* commandFile = run.commandFile->path();
    std::fprintf(run.out, "configuration: %s\n", sys::absolutePath(configPath).c_str());
    std::fprintf(run.out, "capture: %s\n", capture != nullptr ? sys::absolutePath(capture).c_str() : "(not set)");
    std::fprintf(run.out, "command file: %s\n", commandFile != nullptr ? sys::absolutePath(commandFile).c_str() : "(not set)");
}

void printSummary(const Run& run, long long commands, long long cancelled) {
    std::fprintf(run.out, "Command:%lld\nCancel:%lld\n\n", commands, cancelled);
}

// Reads the whole file at path into digest; false with errno set when it cannot be read.
bool digestFile(const char* path, Digest& digest) {
    int fd = sys::calls().open(path, O_RDONLY, 0);
    if (fd < 0) return false;
    bool ok = digestReads(fd, -1, digest);
    int error = errno;
    sys::calls().close(fd);
    errno = error;
    return ok;
}

// A dry run changes nothing, but says what the real run would repair first, and stops where
// the real run would stop before its repair; 0, or the status of that stop.
int tellJournal(Run& run, CommandFile& file) {
    JournalRecord record;
    JournalState state;
    bool live = false;
    if (int status = commandFileStop(run, file.peekLeftover(state, record, live)); status != 0) return status;
    if (state == JournalState::Absent) return 0;
    if (live) {
        std::fprintf(run.out, "journal %s: held by a running run; a run would wait up to %lld s for it to end\n",
                     file.journalPath().c_str(),
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(CommandFile::lockWait).count()));
        return 0;
    }
    switch (state) {
    case JournalState::Absent:
    case JournalState::Unreadable: return 0;  // told by the stop above
    case JournalState::Torn:
        std::fprintf(run.out, "journal %s: left by a run that died before appending; would be removed\n",
                     file.journalPath().c_str());
        return 0;
    case JournalState::Found: break;
    }
    if (record.committed)
        std::fprintf(run.out,
                     "journal %s: a run that died after its commit (Command:%lld Cancel:%lld); would be completed "
                     "if the capture is the same, else removed\n",
                     file.journalPath().c_str(), record.commands, record.cancelled);
    else
        std::fprintf(run.out, "journal %s: a run that died unfinished; %s would be cut back to %lld bytes\n",
                     file.journalPath().c_str(), file.path(), record.length);
    return 0;
}

// Repairs what a run that died left; 0, or the status of a stop.
int repairLeftover(Run& run, Leftover& leftover, JournalRecord& record) {
    CommandFile& file = *run.commandFile;
    if (run.dryRun) return tellJournal(run, file);
    if (int status = commandFileStop(run, file.recover(leftover, record)); status != 0) return status;
    if (leftover == Leftover::RolledBack)
        run.notes.say("%s: took back the blocks of a run that did not finish", file.path());
    return 0;
}

// A leftover committed run whose capture is this one is completed, not converted again.
// True when the run is over with that.
bool completesLeftover(Run& run, const char* capturePath, const JournalRecord& record) {
    Digest digest;
    CommandFile& file = *run.commandFile;
    if (!digestFile(capturePath, digest) || digest.size() != record.captureSize ||
        digest.value() != record.captureDigest) {
        run.notes.say("%s: dropped the journal of a finished run of another capture", file.journalPath().c_str());
        file.dropLeftover();
        return false;
    }
    run.notes.say("%s: the run of this capture had appended its blocks; nothing appended again",
                  file.journalPath().c_str());
    printSummary(run, record.commands, record.cancelled);
    deleteConfiguredFiles(run);
    file.completeLeftover();
    return true;
}

// Whether the capture was read to its end, unchanged while it was read.
bool readWhole(Run& run, const sys::FileInfo& before, const char* path) {
    TextStream& stream = run.mail->stream();
    if (stream.failed()) return false;
    if (!stream.restIsEndOfText()) {
        if (stream.failed()) return false;
        run.notes.say("%s: text follows a Ctrl-Z byte; the capture was not read to its end", path);
        errno = 0;
        return false;
    }
    sys::FileInfo after;
    if (!sys::fileInfo(stream.fd(), after)) return false;
    if (after.size != before.size || after.modified != before.modified ||
        (run.capturedDigest && run.digest.size() != static_cast<std::uint64_t>(after.size))) {
        run.notes.say("%s: changed while it was read; run again once it is complete", path);
        errno = 0;
        return false;
    }
    return true;
}

int convert(Run& run, const char* configPath) {
    std::set_new_handler(outOfMemory);
    if (!outputReached(run, "")) return 1;
    ConfigStore store(configPath, LoadOnCreate, '&');
    if (store.errorFlags() != 0) {
        std::fputs("Not found .CFG File!\n", run.out);
        run.notes.failed(configPath, whyUnreadable(configPath));
        outputReached(run, "");
        return 1;
    }
    run.store = &store;
    run.configPath = configPath;
    checkConfiguration(configPath, store, run.profile, run.notes);
    CommandFile commandFile(store.findFirst("TRCMDFILE", nullptr), run.dryRun, run.notes);
    run.commandFile = &commandFile;
    Leftover leftover = Leftover::None;
    JournalRecord record;
    if (int status = repairLeftover(run, leftover, record); status != 0) return status;
    if (run.dryRun) tellPaths(run, configPath);

    const char* capturePath = store.findFirst("CMDMAIL", nullptr);
    TextFile mail(capturePath, "rt", -1);
    if (mail.error()) {
        int error = capturePath != nullptr ? errno : ENOENT;
        if (error != ENOENT && error != ENOTDIR) {
            std::fputs(kCannotRead, run.out);
            run.notes.failed(capturePath, error);
            outputReached(run, "");
            return 1;
        }
        std::fputs("No CommandMail.\n\n", run.out);
        if (!run.dryRun && !outputReached(run, "; nothing deleted")) return 1;
        deleteConfiguredFiles(run);
        if (leftover == Leftover::Committed) commandFile.completeLeftover();
        return endStatus(run);
    }
    run.mail = &mail;
    run.capturePath = capturePath;
    sys::FileInfo captureInfo, fileInfo;
    if (!sys::fileInfo(mail.stream().fd(), captureInfo)) return stopRun(run, kCannotRead, capturePath, std::strerror(errno));
    warnIfUtf8(capturePath, "sender IDs may be cut in the wrong place", run.notes);
    if (commandFile.path() != nullptr && sys::pathInfo(commandFile.path(), fileInfo) &&
        fileInfo.sameFileAs(captureInfo)) {
        std::fputs(kCannotMake, run.out);
        run.notes.say("%s is the capture itself; nothing appended, nothing deleted", commandFile.path());
        return 1;
    }
    if (leftover == Leftover::Committed && completesLeftover(run, capturePath, record)) return endStatus(run);

    std::string error;
    std::unique_ptr<MailLogFormat> format = run.profile.makeFormat(store, error);
    if (!format) {
        std::fputs(error.c_str(), run.out);
        explainRefusal(configPath, error, run.notes);
        outputReached(run, "");
        return 1;
    }
    run.format = format.get();
    run.settings = BlockSettings::fromStore(store);
    if (int status = scan(run); status != 0) return status;
    if (!readWhole(run, captureInfo, capturePath))
        return stopRun(run, kCannotRead, capturePath, errno != 0 ? std::strerror(errno) : nullptr);
    if (!run.dryRun && !outputReached(run, "; the run's blocks are taken back and nothing is deleted"))
        return stopRun(run, "", nullptr, nullptr);
    if (int status = commandFileStop(run, commandFile.commit(run.digest.size(), run.digest.value(), run.commands, run.cancelled));
        status != 0)
        return status;
    printSummary(run, run.commands, run.cancelled);
    warnAfterScan({.headers = run.headers, .firstHeaderLine = run.firstHeaderLine, .notCommand = run.notCommand,
                   .emptySenderIds = run.emptySenderIds, .commands = run.commands, .cancelled = run.cancelled},
                  store, run.profile, configPath, commandFile.path(), run.notes);
    deleteConfiguredFiles(run);
    commandFile.finish();
    return endStatus(run);
}

// A stop signal: the run's blocks come off the command file unless it has committed.
void stopOnSignal() {
    CommandFile::rollbackNow();
    sys::writeNow(kInterrupted);
}

}  // namespace

void outOfMemory() {
    CommandFile::rollbackNow();
    std::fputs("\nOut of memory!\n", stdout);
    std::fflush(stdout);
    std::_Exit(1);
}

int runDriver(int argumentCount, char** arguments, const HostProfile& profile, std::FILE* out, std::FILE* err) {
    if (out == stdout) {
        sys::prepareStandardOutput();
        sys::keepFreedMemory();
        sys::onStopSignal(stopOnSignal);
    }
    const Options options = parseOptions(argumentCount, arguments);
    // An unknown option refuses the whole line; --help wins over --version and over a run. The
    // version text alone comes without the banner, so that a script can read its first line.
    if (options.version && !options.help && options.unknownOption.empty()) return printVersion(profile, out, err);
    std::fprintf(out, "<Thornreach> Command Interface\n%s\n%s\n", profile.bannerLine,
                 "Converts saved command mail into Thornreach command blocks.");
    const int bannerError = std::fflush(out) == 0 ? 0 : errno;  // shown before any wait, also through a pipe
    if (!options.unknownOption.empty()) return refuseOption(profile, options.unknownOption.c_str(), out, err);
    if (options.help) return printHelp(profile, out, err);
    if (options.configPath == nullptr) {
        std::fprintf(out, "\nHELP:%s <.cfg>\n\n", profile.programName);
        return 1;
    }
    Run run{profile, out, Notes{profile.command, err}, options.dryRun};
    run.outputError = bannerError;
    return convert(run, options.configPath);
}

int runMain(int argumentCount, char** arguments, const HostProfile& profile) {
    std::vector<std::string> words = sys::programArguments(argumentCount, arguments);
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return runDriver(argumentCount, pointers.data(), profile);
}

}  // namespace tr
