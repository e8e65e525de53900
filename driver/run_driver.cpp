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
#include "driver/options.h"
#include "driver/usage.h"
#include "platform/platform.h"
#include "text/digest.h"
#include "text/encoding_sniff.h"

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
    ConfigStore* store = nullptr;
    const char* capturePath = nullptr;
    TextFile* mail = nullptr;
    const MailLogFormat* format = nullptr;
    CommandFile* commandFile = nullptr;
    Digest digest = {};  // the capture's, taken from the first block on
    bool capturedDigest = false;
    BlockSettings settings = {};
    std::int64_t commands = 0;
    std::int64_t cancelled = 0;
    std::int64_t headers = 0;          // for the dry run's warnings
    std::int64_t emptySenderIds = 0;
};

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
    case CommandFileStatus::CannotOpen: return stopRun(run, kCannotMake, file.path(), file.reason());
    case CommandFileStatus::Locked: return stopRun(run, kLocked, file.path(), "another process held the lock");
    case CommandFileStatus::WriteFailed: return stopRun(run, kCannotWrite, file.path(), file.reason());
    }
    return 1;
}

// Passes over the rest of a mail up to and including its end line, which holds clue.
void skipMail(Run& run, std::string_view clue) {
    char spare[kLineReadSize + 1];
    std::string_view line;
    for (;;) {
        run.mail->skipLinesWithout(clue, kLineReadSize);
        if (!readMailLine(*run.mail, spare, line) || run.format->isMailEnd(line)) return;
    }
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
    switch (appendCommandBlock(*run.mail, senderId, run.settings, *run.format, *run.commandFile)) {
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

// Scans the capture; 0 when it was read to its end, else the status of a fatal stop.
int scan(Run& run) {
    const CancelList cancelList(*run.store);
    char spare[kLineReadSize + 1], header[kLineReadSize + 1];
    char senderId[kSenderIdMax + 1];
    TextFile& mail = *run.mail;
    const std::string_view clue = run.format->headerClue(), endClue = run.format->endClue();
    for (;;) {
        mail.skipLinesWithout(clue, kLineReadSize);
        const long long lineNumber = mail.linesCompleted() + 1;
        std::string_view line;
        if (!readMailLine(mail, spare, line)) break;
        if (!run.format->isMailHeader(line)) continue;
        ++run.headers;
        // The head is read on from the buffer the header line may stand in.
        std::memcpy(header, line.data(), line.size());
        senderId[0] = '\0';
        switch (run.format->readMailHead(mail, {header, line.size()}, senderId)) {
        case HeadResult::EndOfLog: tellFate(run, lineNumber, senderId, "ends the capture"); return 0;
        case HeadResult::NotCommand:
            tellFate(run, lineNumber, senderId, "not a command mail");
            skipMail(run, endClue);
            continue;
        case HeadResult::CommandMail: break;
        }
        if (senderId[0] == '\0') ++run.emptySenderIds;
        if (const char* pattern = cancelList.cancelledBy(senderId)) {
            if (run.dryRun) {
                std::string by = std::strcmp(pattern, "/") == 0 ? "/" : std::string("CID ") + pattern;
                tellFate(run, lineNumber, senderId, ("cancelled by " + by).c_str());
            }
            ++run.cancelled;
            skipMail(run, endClue);
            continue;
        }
        if (int status = keepMail(run, senderId, lineNumber); status != 0) return status;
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

// What a dry run notices that would make a real run do something the operator did not mean.
void warnAfterDryRun(const Run& run, const char* configPath) {
    if (run.headers == 0) run.notes.say("warning: no line of the capture is a mail's header line; check the patterns");
    if (run.commands + run.cancelled > 0 && run.emptySenderIds == run.commands + run.cancelled)
        run.notes.say("warning: every sender ID is empty, so no CID pattern can tell senders apart; check IDLEN");
    sys::FileInfo commandFile, config, named;
    bool haveCommandFile = run.commandFile->path() != nullptr && sys::pathInfo(run.commandFile->path(), commandFile);
    bool haveConfig = sys::pathInfo(configPath, config);
    ConfigStore& store = *run.store;
    for (const char* path = store.findFirst("DELETE", nullptr); path != nullptr; path = store.findNext(nullptr)) {
        if (!sys::pathInfo(path, named)) continue;
        if (haveCommandFile && named.sameFileAs(commandFile))
            run.notes.say("warning: DELETE=%s names the command file; a run would delete the game's commands", path);
        if (haveConfig && named.sameFileAs(config))
            run.notes.say("warning: DELETE=%s names the configuration file", path);
    }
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

// A dry run changes nothing, but says what the real run would repair first.
void tellJournal(const Run& run, const CommandFile& file) {
    JournalRecord record;
    switch (file.peekJournal(record)) {
    case JournalState::Absent: return;
    case JournalState::Torn:
    case JournalState::Unreadable:
        std::fprintf(run.out, "journal %s: left by a run that died before appending; would be removed\n",
                     file.journalPath().c_str());
        return;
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
}

// Repairs what a run that died left; 0, or the status of a stop.
int repairLeftover(Run& run, Leftover& leftover, JournalRecord& record) {
    CommandFile& file = *run.commandFile;
    if (run.dryRun) {
        tellJournal(run, file);
        return 0;
    }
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
    ConfigStore store(configPath, LoadOnCreate, '&');
    if (store.errorFlags() != 0) {
        std::fputs("Not found .CFG File!\n", run.out);
        sys::FileInfo info;
        run.notes.failed(configPath, sys::pathInfo(configPath, info) ? 0 : errno);
        return 1;
    }
    run.store = &store;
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
            return 1;
        }
        std::fputs("No CommandMail.\n\n", run.out);
        deleteConfiguredFiles(run);
        if (leftover == Leftover::Committed) commandFile.completeLeftover();
        return 0;
    }
    run.mail = &mail;
    run.capturePath = capturePath;
    sys::FileInfo captureInfo, fileInfo;
    if (!sys::fileInfo(mail.stream().fd(), captureInfo)) return stopRun(run, kCannotRead, capturePath, std::strerror(errno));
    warnIfUtf8Capture(capturePath, run.profile.command, run.notes.err);
    if (commandFile.path() != nullptr && sys::pathInfo(commandFile.path(), fileInfo) &&
        fileInfo.sameFileAs(captureInfo)) {
        std::fputs(kCannotMake, run.out);
        run.notes.say("%s is the capture itself; nothing appended, nothing deleted", commandFile.path());
        return 1;
    }
    if (leftover == Leftover::Committed && completesLeftover(run, capturePath, record)) return 0;

    std::string error;
    std::unique_ptr<MailLogFormat> format = run.profile.makeFormat(store, error);
    if (!format) {
        std::fputs(error.c_str(), run.out);
        return 1;
    }
    run.format = format.get();
    run.settings = BlockSettings::fromStore(store);
    if (int status = scan(run); status != 0) return status;
    if (!readWhole(run, captureInfo, capturePath))
        return stopRun(run, kCannotRead, capturePath, errno != 0 ? std::strerror(errno) : nullptr);
    if (int status = commandFileStop(run, commandFile.commit(run.digest.size(), run.digest.value(), run.commands, run.cancelled));
        status != 0)
        return status;
    printSummary(run, run.commands, run.cancelled);
    if (run.dryRun) warnAfterDryRun(run, configPath);
    deleteConfiguredFiles(run);
    commandFile.finish();
    return 0;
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
    std::fflush(out);  // the banner shows before any wait, also through a pipe
    if (!options.unknownOption.empty()) return refuseOption(profile, options.unknownOption.c_str(), out, err);
    if (options.help) return printHelp(profile, out, err);
    if (options.configPath == nullptr) {
        std::fprintf(out, "\nHELP:%s <.cfg>\n\n", profile.programName);
        return 1;
    }
    Run run{profile, out, Notes{profile.command, err}, options.dryRun};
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
