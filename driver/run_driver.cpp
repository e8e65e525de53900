// Why the driver works as it does:
// - A run is one pass over the capture: each mail's head is read by the host's format, and the
//   writer reads a kept mail's body itself, so the scan goes on right behind it.
// - A run is one transaction on the command file (CommandFile): every stop, whatever its
//   message, takes all of the run's blocks back off the file, and nothing is deleted before
//   the blocks are on stable storage. A run that died is repaired before the capture is read.
// - Nothing is deleted that was not read: a capture that exists but cannot be read to its end,
//   holds text behind a Ctrl-Z, or shrinks while it is read, stops the run. One that grows is
//   read only as far as it was long when the run opened it, so a writer's new text is never
//   half read: the whole mails in that part are taken, and it is kept (Deletions says which
//   files go).
// - A mail is taken once: each mail that passes the cancel test is known by the digest of its
//   lines, from its header line through its end line, and one that the record of taken mail
//   holds is passed over. The record is read under the command file's lock and replaced inside
//   the run's transaction (CommandFile), before any deletion.
// - A mail is taken whole or not yet: a last mail whose end line is not in the capture is taken
//   only when the capture goes, else it is left for the run that finds it complete.
// - A dry run goes down the same path with a command file that writes nothing, and reports
//   what the real run would do with each mail instead of doing it.
#include "driver/run_driver.h"

#include <algorithm>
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
#include <thread>
#include <vector>

#include "mail/cancel_list.h"
#include "mail/command_block.h"
#include "ledger/deletions.h"
#include "ledger/former_digest.h"
#include "ledger/taken_record.h"
#include "operator/operator_checks.h"
#include "operator/options.h"
#include "operator/setup_warnings.h"
#include "operator/usage.h"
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

// A last mail without its end line, decided on once the run knows whether the capture goes.
struct Unfinished {
    bool pending = false;
    long long line = 0;
    std::string senderId;
    Digest128 id;
    BlockResult result = BlockResult::Written;
};

struct Run {
    Run(const HostProfile& runProfile, std::FILE* output, const Notes& runNotes, bool dry)
        : profile(runProfile), out(output), notes(runNotes), dryRun(dry) {}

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
    BlockSettings settings = {};
    // The record of taken mail; with the record off it only gathers this run's mails.
    TakenRecord record;
    bool recordOn = false;
    bool recordLoaded = false;
    long long now = 0, today = 0;
    Unfinished unfinished;
    std::int64_t taken = 0;  // mails passed over as taken before
    Digest captureDigest;    // without a record: the capture's, from the first mail taken on
    bool digestingCapture = false;
    bool repair = false;     // only bring the command file to a clean state
    ScanCounts counts;  // the summary's counts and what the warnings after the scan look at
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

// The mail's fate in a dry run's words: when it was taken.
std::string takenWhen(const TakenMail& mail) {
    std::tm local{};
    sys::localTime(static_cast<std::time_t>(mail.takenAt), local);
    char text[64];
    std::snprintf(text, sizeof text, "already taken %04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

// Where the record is read from. A dry run counts the mails of a run that died after its commit
// as taken, as the real run finds them once it has completed that run.
std::string recordPathToRead(const Run& run) {
    CommandFile& file = *run.commandFile;
    JournalRecord journal;
    JournalState state = JournalState::Absent;
    bool live = false;
    Digest128 found;
    if (run.dryRun && file.peekLeftover(state, journal, live) == CommandFileStatus::Ok &&
        state == JournalState::Found && journal.committed && journal.wroteRecord &&
        !(digestRecordFile(file.recordPath(), found) && found == journal.record) &&
        digestRecordFile(file.newRecordPath(), found) && found == journal.record)
        return file.newRecordPath();
    return file.recordPath();
}

// The record, read once, under the command file's lock in a real run; 0 or a stop's status.
int loadRecord(Run& run) {
    if (run.recordLoaded || !run.recordOn) return 0;
    run.recordLoaded = true;
    const std::string path = recordPathToRead(run);
    switch (run.record.load(path, run.today, run.commandFile->ownerRule())) {
    case RecordLoad::Ok:
    case RecordLoad::Absent: return 0;
    case RecordLoad::Unreadable: return stopRun(run, kCannotMake, path.c_str(), run.record.trouble().c_str());
    case RecordLoad::Malformed:
        return stopRun(run, kCannotMake, path.c_str(),
                       "not a whole record of taken mail; nothing appended (see the README on the record)");
    }
    return 1;
}

// Appends a mail that is not taken yet (its block gathered already) and records it.
int takeMail(Run& run, const Digest128& id, BlockResult result, long long line, const char* senderId) {
    // Without a record the journal names the capture instead, so that a run of the same capture
    // after one that died past its commit completes it rather than take its mails again.
    if (!run.dryRun && !run.recordOn && !run.digestingCapture) {
        run.digestingCapture = true;
        if (!run.mail->stream().digestInto(&run.captureDigest))
            return stopRun(run, kCannotRead, run.capturePath, std::strerror(errno));
    }
    if (result == BlockResult::Written) {
        if (CommandFileStatus status = run.commandFile->keepBlock(); status != CommandFileStatus::Ok)
            return commandFileStop(run, status);
        if (run.dryRun) {  // a real run builds no texts it will not print
            std::size_t body = run.commandFile->linesInBlock() - kBlockFrameLines;
            tellFate(run, line, senderId, ("command, " + std::to_string(body) + " body lines").c_str());
        }
    } else {
        tellFate(run, line, senderId, "command, no block: the capture ends");
    }
    run.record.take(id, run.now);
    ++run.counts.commands;  // also when the capture ended before a body
    return 0;
}

// Hands one command mail that passed the cancel test to the writer, which gathers its block;
// the block goes in unless the mail was taken before. 0, or the status of a fatal stop.
int keepMail(Run& run, const char* senderId, long long line) {
    run.reader->identify();
    BlockResult result = appendCommandBlock(*run.reader, senderId, run.settings, *run.commandFile);
    const Digest128 id = run.reader->identity();
    switch (result) {
    case BlockResult::Written: break;
    case BlockResult::NothingToRead:
        // No block to gather, but the record is read under the lock all the same.
        if (CommandFileStatus status = run.commandFile->beginBlock(); status != CommandFileStatus::Ok)
            return commandFileStop(run, status);
        break;
    case BlockResult::CannotOpen: return commandFileStop(run, CommandFileStatus::CannotOpen);
    case BlockResult::Locked: return commandFileStop(run, CommandFileStatus::Locked);
    case BlockResult::WriteFailed: return commandFileStop(run, CommandFileStatus::WriteFailed);
    case BlockResult::ReadFailed: return stopRun(run, kCannotRead, run.capturePath, std::strerror(errno));
    }
    if (int status = loadRecord(run); status != 0) return status;
    if (run.recordOn) {
        if (const TakenMail* mail = run.record.see(id, run.today)) {
            run.commandFile->dropBlock();
            if (run.dryRun) tellFate(run, line, senderId, takenWhen(*mail).c_str());
            ++run.taken;
            ++run.counts.takenBefore;
            return 0;
        }
    }
    if (!run.reader->reachedEndLine()) {
        // Only the last mail can lack its end line: the reader is at the capture's end.
        run.unfinished = {true, line, senderId, id, result};
        return 0;
    }
    return takeMail(run, id, result, line, senderId);
}

// What the scan does with a command mail that passed the cancel test: 0 to go on, anything
// else to end the scan with that status.
using CommandMailAction = int (*)(Run& run, const char* senderId, long long line);

// Scans run.mail mail by mail and decides each one's fate; 0 when it was read to its end, else
// what ended it.
int scan(Run& run, const CancelList& cancelList, CommandMailAction action) {
    TextStream& stream = run.mail->stream();
    MailReader reader(stream, *run.format);
    MailReader* const outerReader = run.reader;
    run.reader = &reader;
    int status = 0;
    for (MailHead mail; status == 0 && reader.nextMail(mail);) {
        const char* senderId = mail.senderId;
        if (run.counts.headers++ == 0) run.counts.firstHeaderLine = mail.headerLine;
        switch (mail.result) {
        case HeadResult::EndOfLog: tellFate(run, mail.headerLine, senderId, "ends the capture"); break;
        case HeadResult::NotCommand:
            ++run.counts.notCommand;
            tellFate(run, mail.headerLine, senderId, "not a command mail");
            reader.passBody();
            continue;
        case HeadResult::CommandMail: break;
        }
        if (mail.result == HeadResult::EndOfLog) break;
        if (senderId[0] == '\0') ++run.counts.emptySenderIds;
        run.counts.ids.see(senderId, mail.headerLine);
        if (const char* pattern = cancelList.cancelledBy(senderId)) {
            if (run.dryRun) {
                std::string by = std::strcmp(pattern, "/") == 0 ? "/" : std::string("CID ") + pattern;
                tellFate(run, mail.headerLine, senderId, ("cancelled by " + by).c_str());
            }
            ++run.counts.cancelled;
            reader.passBody();
            continue;
        }
        status = action(run, senderId, mail.headerLine);
    }
    run.reader = outerReader;
    return status;
}

constexpr int kUntakenFound = -1;  // a probe's scan met a command mail not taken yet
constexpr char kGrewReason[] = "it grew while it was read: it holds mail not taken yet";

// A probe's look at a command mail of another DELETE file: read to its end, and known by its
// digest, it is one not taken yet unless the record (or this run) took it.
int probeMail(Run& run, const char*, long long) {
    run.reader->identify();
    for (std::string_view line; run.reader->nextBodyLine(line) == MailReader::Line::Body;) {
    }
    const Digest128 id = run.reader->identity();
    if (run.reader->readFailed()) return kUntakenFound;
    if (run.recordOn && !run.recordLoaded) {
        // This run took nothing, or the record would be read already; one that cannot be read
        // whole cannot tell, and the file stays.
        run.recordLoaded = true;
        const RecordLoad load = run.record.load(recordPathToRead(run), run.today, run.commandFile->ownerRule());
        if (load != RecordLoad::Ok && load != RecordLoad::Absent) {
            run.recordOn = false;  // nor is it replaced
            return kUntakenFound;
        }
    }
    return run.record.find(id) != nullptr ? 0 : kUntakenFound;
}

// Why a DELETE file other than the capture must stay, or null: it is read as the capture is.
const char* probeFile(Run& run, const CancelList* cancelList, const char* path, const sys::FileInfo& info) {
    if (info.size == 0) return nullptr;
    if (run.format == nullptr || cancelList == nullptr) return "it cannot be read with the configured format";
    TextFile other(path, "rt", -1);
    sys::FileInfo opened;
    if (other.error() || !sys::fileInfo(other.stream().fd(), opened) || !opened.sameFileAs(info))
        return "it cannot be read";
    other.stream().setReadLimit(opened.size);  // what it holds beyond is judged by its size below
    // The probe counts nothing and says nothing: its fates are not this run's.
    TextFile* capture = run.mail;
    const ScanCounts counts = run.counts;
    const bool dryRun = run.dryRun;
    run.mail = &other;
    run.dryRun = false;
    int status = scan(run, *cancelList, probeMail);
    run.dryRun = dryRun;
    run.mail = capture;
    run.counts = counts;
    if (status == kUntakenFound) return "it holds a command mail not taken yet";
    if (status != 0 || other.stream().failed()) return "it cannot be read";
    sys::FileInfo now;
    if (!sys::fileInfo(other.stream().fd(), now)) return "it cannot be read";
    if (now.size > opened.size) return kGrewReason;
    if (now.size != opened.size || now.modified != opened.modified) return "it changed while it was read";
    return nullptr;
}

// The files no run deletes: the run's own and the configuration.
void protectOwnFiles(Run& run, Deletions& deletions, const char* configPath) {
    CommandFile& file = *run.commandFile;
    deletions.protect(file.path(), "it is the command file");
    deletions.protect(file.journalPath().c_str(), "it is the command file's journal");
    deletions.protect(file.recordPath().c_str(), "it is the record of taken mail");
    deletions.protect(file.newRecordPath().c_str(), "it is the record of taken mail");
    deletions.protect(configPath, "it is the configuration file");
}

// The DELETE files, once each, for Deletions.
void lookAtDeleteFiles(Run& run, Deletions& deletions) {
    std::vector<const char*> paths;
    ConfigStore& store = *run.store;
    for (const char* path = store.findFirst("DELETE", nullptr); path != nullptr; path = store.findNext(nullptr))
        paths.push_back(path);
    deletions.look(paths);
}

// The DELETE files looked at, through the rules of Deletions; false when a deletion could not be
// made durable (the journal then stays, and the next run checks again).
bool deleteLooked(Run& run, Deletions& deletions, const CancelList* cancelList) {
    return deletions.run([&](const char* path, const sys::FileInfo& info) {
        return probeFile(run, cancelList, path, info);
    });
}

bool runDeletions(Run& run, Deletions& deletions, const CancelList* cancelList, const char* configPath) {
    protectOwnFiles(run, deletions, configPath);
    lookAtDeleteFiles(run, deletions);
    return deleteLooked(run, deletions, cancelList);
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
    if (record.committed && record.namesCapture)
        std::fprintf(run.out,
                     "journal %s: a run that died after its commit (Command:%lld Cancel:%lld); would be completed "
                     "if the capture is the same, else removed\n",
                     file.journalPath().c_str(), record.commands, record.cancelled);
    else if (record.committed)
        std::fprintf(run.out,
                     "journal %s: a run that died after its commit (Command:%lld Cancel:%lld); its record of taken "
                     "mail would be completed, and its mails are counted as taken\n",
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
    if (leftover == Leftover::Completed)
        run.notes.say("%s: completed a run that died after its commit; its mails count as taken", file.path());
    if (file.recordTrouble() != nullptr) run.notes.say("%s: %s", file.recordPath().c_str(), file.recordTrouble());
    return 0;
}

// A committed run that kept no record (TAKEN=off, or the version before this one), whose capture
// is this one, is completed, not converted again. True when the run is over with that.
bool completesLeftover(Run& run, const char* capturePath, const JournalRecord& record, const char* configPath,
                       const CancelList& cancelList) {
    std::uint64_t size = 0, digest = 0;
    CommandFile& file = *run.commandFile;
    bool same = false;
    if (record.format == 1) {
        same = formerDigestOfFile(capturePath, size, digest) && size == record.captureSize && digest == record.captureDigest;
    } else if (int fd = sys::calls().open(capturePath, O_RDONLY, 0); fd >= 0) {
        Digest whole;
        same = digestReads(fd, -1, whole) && whole.size() == record.captureSize && whole.value() == record.capture;
        sys::calls().close(fd);  // only read
    }
    if (!same) {
        run.notes.say("%s: a finished run of another capture; its blocks stay", file.journalPath().c_str());
        file.dropLeftover();
        return false;
    }
    run.notes.say("%s: the run of this capture had appended its blocks; nothing appended again",
                  file.journalPath().c_str());
    if (!run.repair) printSummary(run, record.commands, record.cancelled);
    // Its mails are not in any record: only the capture itself is known to be taken whole.
    Deletions deletions(run.notes, run.out, run.dryRun);
    CaptureFacts capture;
    capture.present = sys::pathInfo(capturePath, capture.info);
    capture.readWhole = capture.sawHeader = capture.sawCommand = true;
    deletions.captureGoes(capture);
    runDeletions(run, deletions, &cancelList, configPath);
    file.completeLeftover();
    return true;
}

enum class CaptureEnd { Whole, Grew, Failed };

// Whether the capture was read to its end (the length it had at the open), unchanged while it
// was read, or grew.
CaptureEnd readToEnd(Run& run, const sys::FileInfo& before, const char* path) {
    TextStream& stream = run.mail->stream();
    if (stream.failed()) return CaptureEnd::Failed;
    // The read limit keeps a writer's new text out of this: it is never text behind a Ctrl-Z.
    const bool toItsEnd = stream.restIsEndOfText();
    if (stream.failed()) return CaptureEnd::Failed;
    sys::FileInfo after;
    if (!sys::fileInfo(stream.fd(), after)) return CaptureEnd::Failed;
    // A writer's append changes the file's time before its size, so the same size with another
    // time is mostly an append under way: the size is looked at again for a moment before the
    // file counts as changed in place.
    for (int look = 0; look < 50 && after.size == before.size && after.modified != before.modified; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!sys::fileInfo(stream.fd(), after)) return CaptureEnd::Failed;
    }
    if (!toItsEnd) {
        run.notes.say("%s: text follows a Ctrl-Z byte; the capture was not read to its end", path);
        errno = 0;
        return CaptureEnd::Failed;
    }
    // Read to its end, a file read short of its length at the open was shorter meanwhile.
    const bool shrank = before.kind == sys::FileKind::Regular && stream.bytesRead() < before.size;
    if (after.size > before.size && !shrank) {
        run.notes.say("%s: grew while it was read; the whole mails of the %lld bytes it held when the run opened it "
                      "are taken, and it is kept",
                      path, before.size);
        return CaptureEnd::Grew;
    }
    if (shrank || after.size != before.size || after.modified != before.modified) {
        run.notes.say("%s: changed while it was read; run again once it is complete", path);
        errno = 0;
        return CaptureEnd::Failed;
    }
    return CaptureEnd::Whole;
}

// Whether the record is kept for this command file: not for a device, nor when TAKEN=off.
bool recordWanted(ConfigStore& store, const char* commandFilePath) {
    const char* taken = store.findFirst("TAKEN", nullptr);
    if (taken != nullptr && (std::strcmp(taken, "off") == 0 || std::strcmp(taken, "OFF") == 0 ||
                             std::strcmp(taken, "Off") == 0))
        return false;
    sys::FileInfo info;
    if (commandFilePath == nullptr) return false;
    return !(sys::pathInfo(commandFilePath, info) && info.kind != sys::FileKind::Regular);
}

// The end of a run that read its capture: the unfinished mail decided, the commit, the record
// in place, the deletions. Returns the run's status.
int finishRun(Run& run, const char* configPath, const CancelList& cancelList, const CaptureFacts& capture) {
    CommandFile& commandFile = *run.commandFile;
    if (run.unfinished.pending)
        explainUnendedMail(run.capturePath, *run.format, run.unfinished.line, *run.store, run.profile, run.notes);
    lookAgainIfWanted(run.counts, run.capturePath, *run.format);
    // The DELETE files are looked at once, here: the capture's verdict, the warnings and the
    // deletions all go by what was found now.
    Deletions deletions(run.notes, run.out, run.dryRun);
    protectOwnFiles(run, deletions, configPath);
    lookAtDeleteFiles(run, deletions);
    bool captureGoes = false;
    for (const DeleteFile& file : deletions.files())
        captureGoes = captureGoes || (file.present && file.info.sameFileAs(capture.info));
    captureGoes = captureGoes && deletions.captureGoes(capture);
    if (run.unfinished.pending) {
        Unfinished& last = run.unfinished;
        if (captureGoes) {
            if (int status = takeMail(run, last.id, last.result, last.line, last.senderId.c_str()); status != 0)
                return status;
        } else {
            commandFile.dropBlock();
            ++run.counts.leftForLater;
            tellFate(run, last.line, last.senderId.c_str(), "command, not finished: left for a later run");
            run.notes.say("%s: line %lld: the last mail has no end line yet; it is left for a later run",
                          run.capturePath, last.line);
        }
    }
    const bool writeRecord = run.recordOn && run.recordLoaded && run.record.changed();
    if (!run.dryRun && !outputReached(run, "; the run's blocks are taken back and nothing is deleted"))
        return stopRun(run, "", nullptr, nullptr);
    if (int status = commandFileStop(run, commandFile.commit(run.counts.commands, run.counts.cancelled, writeRecord ? &run.record : nullptr, run.today,
                                                              run.digestingCapture ? &run.captureDigest : nullptr));
        status != 0)
        return status;
    printSummary(run, run.counts.commands, run.counts.cancelled);
    if (run.taken > 0)
        run.notes.say("%lld mail%s taken before passed over", static_cast<long long>(run.taken), run.taken == 1 ? "" : "s");
    // The record goes in place before the warnings, so that a record made by this run is known
    // as one of its own files when a DELETE path names it.
    const bool recordInPlace = commandFile.installRecord();
    const int recordError = errno;
    deletions.lookAgainAtOwnFiles();
    warnAfterScan(run.counts, *run.store, run.profile, configPath, run.capturePath, commandFile.path(), deletions.files(),
                  run.notes);
    if (!recordInPlace) {
        run.notes.say("%s: %s; nothing deleted, and the next run puts it in place", commandFile.recordPath().c_str(),
                      std::strerror(recordError));
        commandFile.finish();
        return endStatus(run);
    }
    if (!deleteLooked(run, deletions, &cancelList)) commandFile.keepJournal();
    commandFile.finish();
    return endStatus(run);
}

// --repair: what a dead run left is repaired (above), and a completed run's deletions are done
// as the next run would do them; nothing is appended. 0 when the command file holds only
// committed runs now.
int repairOnly(Run& run, const char* configPath, Leftover leftover, const JournalRecord& record) {
    CommandFile& file = *run.commandFile;
    ConfigStore& store = *run.store;
    if (leftover != Leftover::Completed && leftover != Leftover::Committed) return 0;
    std::string error;
    std::unique_ptr<MailLogFormat> format = run.profile.makeFormat(store, error);
    run.format = format.get();
    const char* capturePath = store.findFirst("CMDMAIL", nullptr);
    sys::FileInfo info;
    const CancelList cancelList(store);
    if (leftover == Leftover::Committed) {
        if (capturePath == nullptr || !sys::pathInfo(capturePath, info) ||
            !completesLeftover(run, capturePath, record, configPath, cancelList))
            file.dropLeftover();
        return 0;
    }
    // The capture is read like any other DELETE file: it goes when it holds no untaken mail.
    Deletions deletions(run.notes, run.out, false);
    runDeletions(run, deletions, format ? &cancelList : nullptr, configPath);
    return 0;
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
    run.recordOn = recordWanted(store, commandFile.path());
    // A clock set before 1970 counts as 1970: the record holds no negative time, and one it
    // held would not read back.
    run.now = std::max(0LL, static_cast<long long>(std::time(nullptr)));
    run.today = TakenRecord::dayOf(run.now);
    Leftover leftover = Leftover::None;
    JournalRecord record;
    if (int status = repairLeftover(run, leftover, record); status != 0) return status;
    if (run.repair) return repairOnly(run, configPath, leftover, record);
    if (run.dryRun) tellPaths(run, configPath);

    std::string error;
    std::unique_ptr<MailLogFormat> format = run.profile.makeFormat(store, error);
    run.format = format.get();
    const CancelList cancelList(store);
    const char* capturePath = store.findFirst("CMDMAIL", nullptr);
    TextFile mail(capturePath, "rt", -1);
    if (mail.error()) {
        int openError = capturePath != nullptr ? errno : ENOENT;
        if (openError != ENOENT && openError != ENOTDIR) {
            std::fputs(kCannotRead, run.out);
            run.notes.failed(capturePath, openError);
            outputReached(run, "");
            return 1;
        }
        std::fputs("No CommandMail.\n\n", run.out);
        explainNoCapture(configPath, capturePath, openError, run.notes);
        if (!run.dryRun && !outputReached(run, "; nothing deleted")) return 1;
        // Another DELETE file may be the capture under a name CMDMAIL does not give.
        Deletions deletions(run.notes, run.out, run.dryRun);
        runDeletions(run, deletions, &cancelList, configPath);
        if (leftover == Leftover::Committed) commandFile.completeLeftover();
        return endStatus(run);
    }
    run.mail = &mail;
    run.capturePath = capturePath;
    CaptureFacts capture;
    sys::FileInfo fileInfo;
    if (!sys::fileInfo(mail.stream().fd(), capture.info))
        return stopRun(run, kCannotRead, capturePath, std::strerror(errno));
    // What a writer adds from now on is left for a later run, whole.
    if (capture.info.kind == sys::FileKind::Regular) mail.stream().setReadLimit(capture.info.size);
    warnIfUtf8(capturePath, "sender IDs may be cut in the wrong place", run.notes);
    if (commandFile.path() != nullptr && sys::pathInfo(commandFile.path(), fileInfo) &&
        fileInfo.sameFileAs(capture.info)) {
        std::fputs(kCannotMake, run.out);
        run.notes.say("%s is the capture itself; nothing appended, nothing deleted", commandFile.path());
        outputReached(run, "");
        return 1;
    }
    if (leftover == Leftover::Committed && completesLeftover(run, capturePath, record, configPath, cancelList))
        return endStatus(run);

    if (!format) {
        std::fputs(error.c_str(), run.out);
        explainRefusal(configPath, error, run.notes);
        outputReached(run, "");
        return 1;
    }
    run.settings = BlockSettings::fromStore(store);
    const bool commandFileThere = commandFile.path() == nullptr || sys::pathInfo(commandFile.path(), fileInfo);
    if (int status = scan(run, cancelList, keepMail); status != 0) return status;
    const CaptureEnd end = readToEnd(run, capture.info, capturePath);
    if (end == CaptureEnd::Failed)
        return stopRun(run, kCannotRead, capturePath, errno != 0 ? std::strerror(errno) : nullptr);
    capture.present = true;
    capture.readWhole = end == CaptureEnd::Whole;
    capture.grew = end == CaptureEnd::Grew;
    capture.sawHeader = run.counts.headers > 0;
    capture.sawCommand = run.counts.commands + run.counts.cancelled + run.taken > 0 || run.unfinished.pending;
    capture.holdsText = capture.info.size > 0;
    capture.fd = mail.stream().fd();
    const int status = finishRun(run, configPath, cancelList, capture);
    if (!run.dryRun && !commandFileThere && sys::pathInfo(commandFile.path(), fileInfo))
        tellNewCommandFile(commandFile.path(), run.notes);
    return status;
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
    run.repair = options.repair;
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
