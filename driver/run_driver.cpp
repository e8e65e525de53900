// Why the driver works as it does:
// - A run is one pass over the capture: each mail's head is read by the host's format, and the
//   writer reads a kept mail's body itself, so the scan goes on right behind it.
// - A run is one transaction on the command file (Transaction): every stop, whatever its
//   message, takes all of the run's blocks back off the file, and nothing is deleted before
//   the blocks are on stable storage. A run that died is repaired before the capture is read.
//   The stops are one table (stops.h).
// - Nothing is deleted that was not read: a capture that exists but cannot be read to its end,
//   holds text behind a Ctrl-Z, or shrinks while it is read, stops the run. One that grows is
//   read only as far as it was long when the run opened it, so a writer's new text is never
//   half read: the whole mails in that part are taken, and it is kept (Deletions says which
//   files go).
// - A mail is taken once: each mail that passes the cancel test is known by the digest of its
//   lines, from its header line through its end line, and one that the record of taken mail
//   holds is passed over. The record is read under the command file's lock and replaced inside
//   the run's transaction, before any deletion.
// - A mail is taken whole or not yet: a last mail whose end line is not in the capture is taken
//   only when the capture goes, else it is left for the run that finds it complete.
// - A dry run goes down the same path with a transaction that only checks, and a reporter that
//   says what the real run would do with each mail; the real run's reporter says nothing.
#include "driver/run_driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/stops.h"
#include "ledger/deletions.h"
#include "ledger/repair.h"
#include "ledger/taken_record.h"
#include "ledger/transaction.h"
#include "mail/cancel_list.h"
#include "mail/command_block.h"
#include "operator/capture_checks.h"
#include "operator/config_doubts.h"
#include "operator/config_keys.h"
#include "operator/dry_run.h"
#include "operator/operator_checks.h"
#include "operator/options.h"
#include "operator/setup_warnings.h"
#include "operator/setup_warnings.h"
#include "operator/usage.h"
#include "platform/platform.h"
#include "text/digest.h"
#include "text/text_file.h"
#include "text/wildcard.h"

namespace tr {

namespace {

// Standard output and the operator's notes; the first failure of standard output is told on
// standard error, once, with what it means for the run.
struct Output {
    std::FILE* out;
    Notes notes;
    int error = 0;  // why standard output failed, once it has
    bool told = false;

    // Whether everything printed so far has reached standard output.
    bool reached(const char* meaning) {
        errno = 0;
        if (std::fflush(out) == 0 && std::ferror(out) == 0) return true;
        if (error == 0) error = errno != 0 ? errno : EIO;
        if (!told) notes.say("cannot write the output: %s%s", std::strerror(error), meaning);
        told = true;
        return false;
    }
};

// A command mail that is not whole yet: its end line, line end included, is not in the capture.
// Only the mail the capture ends in can be one; a later run takes it whole.
struct Unfinished {
    bool pending = false;
    long long line = 0;
    std::string senderId;
};

// What one run knows: its settings, and what it has taken so far.
struct Run {
    Run(const HostProfile& runProfile, Output& runOutput, const Reporter& runReporter, Transaction& runTransaction,
        ConfigStore& runStore, const char* runConfigPath)
        : profile(runProfile), output(runOutput), reporter(runReporter), transaction(runTransaction), store(runStore),
          configPath(runConfigPath) {}

    const HostProfile& profile;
    Output& output;
    const Reporter& reporter;
    Transaction& transaction;
    ConfigStore& store;
    const char* configPath;
    const MailLogFormat* format = nullptr;
    const char* capturePath = nullptr;
    TextStream* capture = nullptr;
    BlockSettings settings;
    CommandBlock block;
    // The record of taken mail; with the record off it only gathers this run's mails.
    TakenRecord record;
    bool recordOn = false;
    bool recordLoaded = false;
    RecordClock clock;  // the run's, read once: the time and the host that stamp the record
    Unfinished unfinished;
    // The bytes of the capture read so far: what tells a writer at work from a rewrite, and what
    // the journal names the capture by when no record is kept.
    Digest captureDigest;
    ScanCounts counts;  // the summary's counts and what the warnings after the scan look at
    // Why the configuration is doubtful, as the kept files' lines say it; empty when it is not.
    std::string doubt;
    // Recording instead of taking (--record-taken, --record-all): what the command file holds.
    enum class Recording { Off, Held, Every } recording = Recording::Off;
    std::string commandFileBytes;
    bool commandFileRead = false;
    long long recorded = 0, left = 0;

    bool dryRun() const { return reporter.says(); }
};

// A stop, as the table has it: the run's blocks come off the command file, then the row's
// message, then the reason on standard error. Returns the row's status.
int stopRun(Run& run, Stop stop, const char* path, const char* reason) {
    const StopRow& row = stopRow(stop);
    Transaction& transaction = run.transaction;
    transaction.rollback();
    std::fputs(row.message, run.output.out);
    if (reason != nullptr) run.output.notes.say("%s: %s", path != nullptr ? path : "(not set)", reason);
    run.output.reached("");
    if (!transaction.repaired()) {
        std::fprintf(run.output.out, "Can't remove the broken block from %s!\n", transaction.path());
        run.output.notes.say("%s holds the run's blocks; the next run cuts them off again", transaction.path());
    }
    return row.status;
}

int transactionStop(Run& run, CommandFileStatus status) {
    Transaction& transaction = run.transaction;
    switch (status) {
    case CommandFileStatus::Ok: return 0;
    case CommandFileStatus::CannotOpen:
        if (transaction.path() == nullptr) return stopRun(run, Stop::CannotMake, run.configPath, "TRCMDFILE is not set");
        return stopRun(run, Stop::CannotMake, transaction.troublePath(), transaction.reason());
    case CommandFileStatus::Locked:
        return stopRun(run, Stop::Locked, transaction.path(), "another process held the lock");
    case CommandFileStatus::WriteFailed:
        return stopRun(run, Stop::CannotWrite, transaction.troublePath(), transaction.reason());
    }
    return 1;
}

// The status of a run that went to its end: 0; when its output failed, 1 for a dry run and the
// table's for a real one, whose blocks are appended and files deleted all the same.
int endStatus(Run& run) {
    const char* meaning =
        run.dryRun() ? ""
        : run.recordOn
            ? "; the blocks are appended and the files deleted: a second run takes none of them again"
            : "; the blocks are appended and the files deleted, and with TAKEN=off a second run takes them again: do "
              "not run again";
    if (run.output.reached(meaning))
        return 0;
    return run.dryRun() ? 1 : stopRow(Stop::OutputFailedAfterCommit).status;
}

void printSummary(const Run& run, long long commands, long long cancelled) {
    std::fprintf(run.output.out, "Command:%lld\nCancel:%lld\n\n", commands, cancelled);
}

// The file at path, whole, as bytes; false with errno set.
bool readWholeFile(const char* path, std::string& bytes) {
    bytes.clear();
    TextStream file;
    if (!file.open(path, "rb")) return errno == ENOENT;  // no command file holds no block
    for (LinePiece piece; file.readLine(1 << 16, piece);) {
        bytes.append(piece.text.data(), piece.length);
        if (piece.ended) bytes += '\n';
    }
    const bool read = !file.failed();
    file.close();
    return read;
}

// The record, read once, under the command file's lock in a real run; 0 or a stop's status.
int loadRecord(Run& run) {
    if (run.recordLoaded || !run.recordOn) return 0;
    run.recordLoaded = true;
    const std::string path = recordToRead(run.transaction, run.dryRun());
    switch (run.record.load(path, run.clock, run.transaction.ownerRule())) {
    case RecordLoad::Ok:
    case RecordLoad::Absent: return 0;
    case RecordLoad::Unreadable: return stopRun(run, Stop::CannotMake, path.c_str(), run.record.trouble().c_str());
    case RecordLoad::Malformed: {
        const std::string why = (run.record.trouble().empty() ? std::string("not a whole record of taken mail")
                                                               : run.record.trouble()) +
                                "; nothing appended (--repair keeps every sound line of it)";
        return stopRun(run, Stop::CannotMake, path.c_str(), why.c_str());
    }
    }
    return 1;
}

// Appends a whole mail that is not taken yet (its block gathered already) and records it.
int takeMail(Run& run, const Digest128& id, long long line, const char* senderId) {
    if (int status = transactionStop(run, run.transaction.append(run.block.bytes())); status != 0) return status;
    run.reporter.command(line, senderId, run.block.bodyLines());
    run.record.take(id, run.clock);
    ++run.counts.commands;
    return 0;
}

// Records a whole mail not taken yet as taken, without appending it: with --record-all always,
// with --record-taken when the command file holds its block already (put there by a version
// that kept no record, or by hand). Each mail recorded and each one left is listed.
int recordMail(Run& run, const Digest128& id, long long line, const char* senderId) {
    if (!run.commandFileRead) {
        run.commandFileRead = true;
        if (run.recording == Run::Recording::Held && !readWholeFile(run.transaction.path(), run.commandFileBytes))
            return stopRun(run, Stop::CannotMake, run.transaction.path(), std::strerror(errno));
    }
    if (run.recording == Run::Recording::Every || run.commandFileBytes.find(run.block.bytes()) != std::string::npos) {
        run.record.take(id, run.clock);
        ++run.recorded;
        std::fprintf(run.output.out, "%lld [%s] recorded as taken\n", line, senderId);
    } else {
        ++run.left;
        std::fprintf(run.output.out, "%lld [%s] left: its block is not in the command file\n", line, senderId);
    }
    return 0;
}

// Gathers the block of one command mail that passed the cancel test; it goes in unless the mail
// was taken before. 0, or the status of a fatal stop.
int keepMail(Run& run, MailReader& reader, const char* senderId, long long line) {
    reader.identify();
    const BlockResult result = gatherCommandBlock(reader, senderId, run.settings, run.block);
    const Digest128 id = reader.identity();
    if (result == BlockResult::ReadFailed) return stopRun(run, Stop::CannotRead, run.capturePath, std::strerror(errno));
    if (result == BlockResult::NothingToRead || !reader.reachedEndLine()) {
        // Nothing is opened or counted for it: it is taken once it is whole, by a later run.
        run.unfinished = {true, line, senderId};
        if (run.recording != Run::Recording::Off) {
            ++run.left;
            std::fprintf(run.output.out, "%lld [%s] left: not whole yet\n", line, senderId);
        }
        return 0;
    }
    // The record is read under the lock.
    if (int status = transactionStop(run, run.transaction.begin()); status != 0) return status;
    if (int status = loadRecord(run); status != 0) return status;
    if (run.recordOn) {
        if (const TakenMail* mail = run.record.see(id, run.clock)) {
            if (run.recording != Run::Recording::Off)
                std::fprintf(run.output.out, "%lld [%s] recorded already\n", line, senderId);
            run.reporter.takenBefore(line, senderId, mail->takenAt);
            ++run.counts.takenBefore;
            return 0;
        }
    }
    if (run.recording != Run::Recording::Off) return recordMail(run, id, line, senderId);
    return takeMail(run, id, line, senderId);
}

// Reads the capture mail by mail and decides each one's fate: the reporter hears it, counts
// gathers it, and action gets each command mail that passed the cancel test (0 to go on, else
// the status that ends the scan). 0 when the capture was read to its end.
template <typename Action>
int scan(MailReader& reader, const CancelList& cancelList, const Reporter& reporter, ScanCounts& counts,
         Action&& action) {
    for (MailHead mail; reader.nextMail(mail);) {
        const char* senderId = mail.senderId;
        if (counts.headers++ == 0) counts.firstHeaderLine = mail.headerLine;
        switch (mail.result) {
        case HeadResult::EndOfLog: reporter.fate(mail.headerLine, senderId, "ends the capture"); return 0;
        case HeadResult::NotCommand:
            ++counts.notCommand;
            reporter.fate(mail.headerLine, senderId, "not a command mail");
            reader.passBody();
            continue;
        case HeadResult::CommandMail: break;
        }
        if (senderId[0] == '\0') ++counts.emptySenderIds;
        counts.ids.see(senderId, mail.headerLine);
        if (const char* pattern = cancelList.cancelledBy(senderId)) {
            reporter.cancelled(mail.headerLine, senderId, pattern);
            ++counts.cancelled;
            reader.passBody();
            continue;
        }
        if (int status = action(reader, senderId, mail.headerLine); status != 0) return status;
    }
    return 0;
}

constexpr int kUntakenFound = -1;  // a look at another file met a command mail not taken yet
constexpr char kGrewReason[] = "it grew while it was read: it holds mail not taken yet";

// Whether a command mail of another DELETE file, read to its end and known by its digest, is one
// not taken yet: 0 when the record (or this run) took it, else kUntakenFound.
int lookAtMail(Run& run, MailReader& reader) {
    reader.identify();
    for (std::string_view line; reader.nextBodyLine(line) == MailReader::Line::Body;) {
    }
    const Digest128 id = reader.identity();
    if (reader.readFailed()) return kUntakenFound;
    if (run.recordOn && !run.recordLoaded) {
        // This run took nothing, or the record would be read already; one that cannot be read
        // whole cannot tell, and the file stays.
        run.recordLoaded = true;
        const RecordLoad load =
            run.record.load(recordToRead(run.transaction, run.dryRun()), run.clock, run.transaction.ownerRule());
        if (load != RecordLoad::Ok && load != RecordLoad::Absent) {
            run.recordOn = false;  // nor is it replaced
            return kUntakenFound;
        }
    }
    return run.record.find(id) != nullptr ? 0 : kUntakenFound;
}

// Without a whole format a file cannot be read mail by mail, but the header test still tells
// one that holds no mail: no line matches FHEAD. Without FHEAD nothing can tell, and it holds mail.
bool holdsAHeaderLine(const Run& run, const char* path) {
    const char* header = run.store.findFirst("FHEAD", nullptr);
    if (header == nullptr) return true;
    const WildcardPattern pattern(header);
    TextFile file(path, "rt", -1);
    if (file.error()) return true;
    for (LinePiece piece; file.stream().readLine(254, piece);)
        if (pattern.matches(piece.text)) return true;
    return file.stream().failed();
}

// Why a DELETE file other than the capture must stay, or null: it is read as the capture is,
// by the same scan, silently: its fates are not this run's.
const char* probeFile(Run& run, const CancelList* cancelList, const char* path, const sys::FileInfo& info) {
    if (info.size == 0) return nullptr;
    if (run.format == nullptr || cancelList == nullptr)
        return holdsAHeaderLine(run, path) ? "it cannot be read with the configured format" : nullptr;
    TextFile other(path, "rt", -1);
    sys::FileInfo opened;
    if (other.error() || !sys::fileInfo(other.stream().fd(), opened) || !opened.sameFileAs(info))
        return "it cannot be read";
    other.stream().setReadLimit(opened.size);  // what it holds beyond is judged by its size below
    MailReader reader(other.stream(), *run.format);
    ScanCounts counts;
    const int status = scan(reader, *cancelList, Reporter{}, counts,
                            [&run](MailReader& mail, const char*, long long) { return lookAtMail(run, mail); });
    if (status == kUntakenFound) return "it holds a command mail not taken yet";
    if (status != 0 || other.stream().failed()) return "it cannot be read";
    if (!run.doubt.empty() && counts.headers > 0) return run.doubt.c_str();  // it holds mail
    sys::FileInfo now;
    if (!sys::fileInfo(other.stream().fd(), now)) return "it cannot be read";
    if (now.size > opened.size) return kGrewReason;
    if (now.size != opened.size || now.modified != opened.modified) return "it changed while it was read";
    return nullptr;
}

std::vector<const char*> deletePaths(ConfigStore& store) {
    std::vector<const char*> paths;
    for (const char* path = store.findFirst("DELETE", nullptr); path != nullptr; path = store.findNext(nullptr))
        paths.push_back(path);
    return paths;
}

// The DELETE files, looked at once each, with the files no run deletes (the run's own and the
// configuration) protected.
void lookAtDeleteFiles(Run& run, Deletions& deletions) {
    Transaction& transaction = run.transaction;
    deletions.protect(transaction.path(), "it is the command file");
    deletions.protect(transaction.journalPath().c_str(), "it is the command file's journal");
    deletions.protect(transaction.recordPath().c_str(), "it is the record of taken mail");
    deletions.protect(transaction.newRecordPath().c_str(), "it is the record of taken mail");
    deletions.protect(run.configPath, "it is the configuration file");
    deletions.look(deletePaths(run.store));
}

// The DELETE files looked at, through the rules of Deletions; false when a deletion could not be
// made durable (the journal then stays, and the next run checks again).
bool deleteLooked(Run& run, Deletions& deletions, const CancelList* cancelList) {
    return deletions.run([&](const char* path, const sys::FileInfo& info) {
        return probeFile(run, cancelList, path, info);
    });
}

bool runDeletions(Run& run, const CancelList* cancelList) {
    Deletions deletions(run.output.notes, run.reporter.deletionTeller());
    lookAtDeleteFiles(run, deletions);
    return deleteLooked(run, deletions, cancelList);
}

// A dry run changes nothing, but says what the real run would repair first, and stops where
// the real run would stop before its repair. A real run repairs. 0, or the status of a stop.
int repairFirst(Run& run, Repair& repair) {
    Transaction& transaction = run.transaction;
    // A file that a run stopped while deleting goes back under its name before anything is read.
    restoreHiddenDeletes(deletePaths(run.store), run.output.notes, run.dryRun() ? run.output.out : nullptr);
    if (!run.dryRun()) return transactionStop(run, repairLeftover(transaction, run.output.notes, repair));
    JournalState state = JournalState::Absent;
    JournalRecord record;
    bool live = false;
    if (int status = transactionStop(run, transaction.peek(state, record, live)); status != 0) return status;
    run.reporter.journal(transaction.journalPath(), transaction.path(), state, record, live,
                         std::chrono::duration_cast<std::chrono::seconds>(CommandFile::lockWait).count());
    return 0;
}

// A run that committed without a record (a version that kept none) appended the whole command
// mails of its capture: they are recorded now, so that no later run takes them again. What
// cannot be recorded is said; the blocks are in either way.
void recordLeftoversMails(Run& run, const char* capturePath, const CancelList& cancelList) {
    TextFile capture(capturePath, "rt", -1);
    bool read = !capture.error() && loadRecord(run) == 0;
    if (read) {
        MailReader reader(capture.stream(), *run.format);
        ScanCounts counts;
        scan(reader, cancelList, Reporter{}, counts, [&run](MailReader& mail, const char* senderId, long long) {
            mail.identify();
            const BlockResult result = gatherCommandBlock(mail, senderId, run.settings, run.block);
            if (result == BlockResult::Gathered && mail.reachedEndLine()) run.record.take(mail.identity(), run.clock);
            return 0;
        });
        read = !capture.stream().failed();
    }
    CommitFacts facts;
    facts.record = &run.record;
    facts.clock = run.clock;
    if (!read || run.transaction.prepare(facts) != CommandFileStatus::Ok ||
        run.transaction.commit() != CommandFileStatus::Ok)
        run.output.notes.say("%s: the mails of the run that died could not be recorded as taken: %s",
                             run.transaction.recordPath().c_str(), std::strerror(errno));
}

// A committed run that kept no record (TAKEN=off, or the version before this one), whose capture
// is this one, is completed, not converted again. True when the run is over with that.
bool completesLeftover(Run& run, const char* capturePath, const JournalRecord& record, const CancelList& cancelList,
                       bool summary) {
    Transaction& transaction = run.transaction;
    bool grown = false;
    if (!isLeftoversCapture(capturePath, record, grown)) {
        run.output.notes.say("%s: a finished run of another capture; its blocks stay", transaction.journalPath().c_str());
        transaction.finish();
        return false;
    }
    run.output.notes.say("%s: the run of this capture had appended its blocks; nothing appended again",
                         transaction.journalPath().c_str());
    if (run.recordOn && run.format != nullptr) recordLeftoversMails(run, capturePath, cancelList);
    if (summary) printSummary(run, record.commands, record.cancelled);
    // Its mails are not in any record: only the capture itself is known to be taken whole.
    Deletions deletions(run.output.notes, run.reporter.deletionTeller());
    CaptureFacts capture;
    capture.present = sys::pathInfo(capturePath, capture.info);
    capture.readWhole = capture.sawHeader = capture.sawCommand = true;
    capture.grew = grown;  // what was written behind that run's bytes is no run's yet
    capture.doubt = run.doubt.empty() ? nullptr : run.doubt.c_str();
    deletions.captureGoes(capture);
    lookAtDeleteFiles(run, deletions);
    deleteLooked(run, deletions, &cancelList);
    transaction.finish();
    return true;
}

enum class CaptureEnd { Whole, Grew, Failed };

// Whether the file at fd begins with the bytes whose digest is read, read once more from its start.
bool stillHoldsWhatWasRead(int fd, const Digest& read) {
    Digest again;
    return sys::calls().seek(fd, 0, SEEK_SET) == 0 && digestReads(fd, static_cast<long long>(read.size()), again) &&
           again.value() == read.value();
}

// Whether the capture was read to its end (the length it had at the open), unchanged while it
// was read, or grew.
CaptureEnd readToEnd(Run& run, const sys::FileInfo& before) {
    TextStream& stream = *run.capture;
    const char* path = run.capturePath;
    if (stream.failed()) return CaptureEnd::Failed;
    // The read limit keeps a writer's new text out of this: it is never text behind a Ctrl-Z.
    const bool toItsEnd = stream.restIsEndOfText();
    if (stream.failed()) return CaptureEnd::Failed;
    sys::FileInfo after;
    if (!sys::fileInfo(stream.fd(), after)) return CaptureEnd::Failed;
    if (!toItsEnd) {
        run.output.notes.say("%s: text follows a Ctrl-Z byte; the capture was not read to its end", path);
        errno = 0;
        return CaptureEnd::Failed;
    }
    // Read to its end, a file read short of its length at the open was shorter meanwhile.
    const bool shrank = before.kind == sys::FileKind::Regular && stream.bytesRead() < before.size;
    // A writer's append changes the file's time before its size: the same size with another time
    // is an append under way when the bytes read are still there as they were read, and a
    // rewrite in place when they are not.
    if (!shrank && after.size == before.size && after.modified != before.modified &&
        stillHoldsWhatWasRead(stream.fd(), run.captureDigest)) {
        run.reporter.beingWritten(path);
        return CaptureEnd::Grew;
    }
    if (after.size > before.size && !shrank) {
        run.output.notes.say(
            "%s: grew while it was read; the whole mails of the %lld bytes it held when the run opened it "
            "are taken, and it is kept",
            path, before.size);
        return CaptureEnd::Grew;
    }
    if (shrank || after.size != before.size || after.modified != before.modified) {
        run.output.notes.say("%s: changed while it was read; run again once it is complete", path);
        errno = 0;
        return CaptureEnd::Failed;
    }
    return CaptureEnd::Whole;
}

// Whether the record is kept for this command file: not for a device, nor when TAKEN=off.
bool recordWanted(ConfigStore& store, const Transaction& transaction) {
    const char* taken = store.findFirst("TAKEN", nullptr);
    if (taken != nullptr &&
        (std::strcmp(taken, "off") == 0 || std::strcmp(taken, "OFF") == 0 || std::strcmp(taken, "Off") == 0))
        return false;
    return transaction.keepsRecord();
}

// What the operator is told of a command mail left unfinished. One that ran on past other mails'
// header lines, or whose end line is there but for blanks a terminal program padded it with, is
// a mistake of the configuration, said with what would mend it; the last mail of a log written
// to within the last minute is what a live log holds, said only in the dry run. Called before
// the run takes its lease on the capture, which reading it again would break.
void tellUnfinished(Run& run, const sys::FileInfo& capture) {
    const Unfinished& last = run.unfinished;
    ++run.counts.leftForLater;
    run.reporter.fate(last.line, last.senderId.c_str(), "command, not finished: left for a later run");
    CaptureLook look;
    if (lookAgain(run.capturePath, *run.format, last.line, look) && (look.headers > 0 || look.paddedEnds > 0)) {
        const char* mailEnd = readsKey(run.profile, "MAILEND") ? run.store.findFirst("MAILEND", nullptr) : nullptr;
        explainUnendedMail({last.line, look.headers, look.paddedEnds > 0}, run.capturePath, mailEnd, run.output.notes);
        return;
    }
    if (sys::secondsSinceModified(capture) < 60) return;  // a log still being written
    run.output.notes.say("%s: line %lld: the last mail has no end line yet; it is left for a later run",
                         run.capturePath, last.line);
}

// The end of a run that read its capture: the unfinished mail decided, the commit, the record
// in place, the deletions. Returns the run's status.
int finishRun(Run& run, const CancelList& cancelList, const CaptureFacts& capture) {
    Transaction& transaction = run.transaction;
    // The DELETE files are looked at once, here: the capture's verdict, the warnings and the
    // deletions all go by what was found now.
    // A second look at the capture comes first: the verdict takes a lease that a second open
    // would break.
    if (run.unfinished.pending) tellUnfinished(run, capture.info);
    lookAgainIfWanted(run.counts, run.capturePath, *run.format);
    Deletions deletions(run.output.notes, run.reporter.deletionTeller());
    lookAtDeleteFiles(run, deletions);
    deletions.captureGoes(capture);
    const bool writeRecord = run.recordOn && run.recordLoaded && run.record.changed();
    CommitFacts facts;
    facts.commands = run.counts.commands;
    facts.cancelled = run.counts.cancelled;
    facts.record = writeRecord ? &run.record : nullptr;
    facts.clock = run.clock;
    // Without a record the journal names the capture instead, so that a run of the same capture
    // after one that died past its commit completes it rather than take its mails again.
    facts.capture = run.recordOn ? nullptr : &run.captureDigest;
    if (int status = transactionStop(run, transaction.prepare(facts)); status != 0) return status;
    // The summary reaches standard output between the two steps of the commit: a reader that is
    // gone (a closed pipe) is known while the run can still be taken back, and a write that
    // fails on the disk has stopped the run before it prints a count.
    if (run.recording != Run::Recording::Off)
        std::fprintf(run.output.out, "Recorded:%lld\nLeft:%lld\n\n", run.recorded, run.left);
    else
        printSummary(run, run.counts.commands, run.counts.cancelled);
    if (!run.dryRun() && !run.output.reached("; the run's blocks are taken back and nothing is deleted"))
        return stopRun(run, Stop::OutputFailed, nullptr, nullptr);
    if (int status = transactionStop(run, transaction.commit()); status != 0) return status;
    if (run.recording != Run::Recording::Off) {  // records only: nothing appended, nothing deleted
        transaction.finish();
        return endStatus(run);
    }
    run.reporter.passedOver(run.counts.takenBefore);
    // The record is in place before the warnings, so that a record made by this run is known as
    // one of its own files when a DELETE path names it.
    deletions.lookAgainAtOwnFiles();
    warnAfterScan(run.counts, run.store, run.profile, run.configPath, run.capturePath, transaction.path(),
                  deletions.files(),
                  run.output.notes);
    if (int error = transaction.recordPending(); error != 0) {
        run.output.notes.say("%s: %s; nothing deleted, and the next run puts it in place",
                             transaction.recordPath().c_str(), std::strerror(error));
        transaction.finish();
        return endStatus(run);
    }
    if (!deleteLooked(run, deletions, &cancelList)) transaction.keepJournal();
    transaction.finish();
    return endStatus(run);
}

// --repair on a record whose lines do not all hold: a whole record of the sound ones is written
// in its place, and each line dropped is named; the mails of those lines may be taken again.
int repairRecord(Run& run) {
    Transaction& transaction = run.transaction;
    if (int status = transactionStop(run, transaction.begin()); status != 0) return status;
    const std::string path = transaction.recordPath();
    TakenRecord sound;
    if (sound.load(path, run.clock, transaction.ownerRule()) != RecordLoad::Malformed) {
        transaction.finish();
        return 0;
    }
    std::vector<DroppedLine> dropped;
    if (run.record.salvage(path, run.clock, dropped, transaction.ownerRule()) != RecordLoad::Ok)
        return stopRun(run, Stop::CannotMake, path.c_str(), run.record.trouble().c_str());
    for (const DroppedLine& line : dropped)
        run.output.notes.say("%s: line %lld dropped: %s", path.c_str(), line.line, line.why.c_str());
    CommitFacts facts;
    facts.record = &run.record;
    facts.clock = run.clock;
    if (int status = transactionStop(run, transaction.prepare(facts)); status != 0) return status;
    if (int status = transactionStop(run, transaction.commit()); status != 0) return status;
    run.output.notes.say("%s: written again with the %zu entries whose lines hold; a mail of a line dropped is "
                         "taken again unless --record-taken records it first",
                         path.c_str(), run.record.size());
    transaction.finish();
    return 0;
}

// --repair: what a dead run left is repaired (above), and a completed run's deletions are done
// as the next run would do them; a damaged record is mended; nothing is appended.
int repairOnly(Run& run, const Repair& repair) {
    if (repair.leftover != Leftover::Completed && repair.leftover != Leftover::Committed)
        return run.recordOn && !run.dryRun() ? repairRecord(run) : 0;
    std::string error;
    std::unique_ptr<MailLogFormat> format = run.profile.makeFormat(run.store, error);
    run.format = format.get();
    const char* capturePath = run.store.findFirst("CMDMAIL", nullptr);
    sys::FileInfo info;
    const CancelList cancelList(run.store);
    if (repair.leftover == Leftover::Committed) {
        if (capturePath == nullptr || !sys::pathInfo(capturePath, info) ||
            !completesLeftover(run, capturePath, repair.record, cancelList, false))
            run.transaction.finish();
        return run.recordOn && !run.dryRun() ? repairRecord(run) : 0;
    }
    // The capture is read like any other DELETE file: it goes when it holds no untaken mail.
    Deletions deletions(run.output.notes);
    lookAtDeleteFiles(run, deletions);
    deleteLooked(run, deletions, format ? &cancelList : nullptr);
    return run.recordOn && !run.dryRun() ? repairRecord(run) : 0;
}

// The capture is missing: nothing to convert, but another DELETE file may be the capture under
// a name CMDMAIL does not give.
int noCapture(Run& run, const CancelList& cancelList, const Repair& repair, int openError) {
    std::fputs("No CommandMail.\n\n", run.output.out);
    explainNoCapture(run.configPath, run.store.findFirst("CMDMAIL", nullptr), openError, run.output.notes);
    if (!run.dryRun() && !run.output.reached("; nothing deleted")) return stopRow(Stop::OutputFailed).status;
    runDeletions(run, &cancelList);
    if (repair.leftover == Leftover::Committed) run.transaction.finish();
    return endStatus(run);
}

// Reads the capture and takes its mails; the run from the repair on.
int convertCapture(Run& run, const Repair& repair) {
    std::string error;
    std::unique_ptr<MailLogFormat> format = run.profile.makeFormat(run.store, error);
    run.format = format.get();
    const CancelList cancelList(run.store);
    const char* capturePath = run.store.findFirst("CMDMAIL", nullptr);
    TextFile mail(capturePath, "rt", -1);
    if (mail.error()) {
        const int openError = capturePath != nullptr ? errno : ENOENT;
        if (openError != ENOENT && openError != ENOTDIR) {
            std::fputs(stopRow(Stop::CannotRead).message, run.output.out);
            run.output.notes.failed(capturePath, openError);
            run.output.reached("");
            return stopRow(Stop::CannotRead).status;
        }
        return noCapture(run, cancelList, repair, openError);
    }
    run.capture = &mail.stream();
    run.capturePath = capturePath;
    CaptureFacts capture;
    if (!sys::fileInfo(mail.stream().fd(), capture.info))
        return stopRun(run, Stop::CannotRead, capturePath, std::strerror(errno));
    // What a writer adds from now on is left for a later run, whole.
    if (capture.info.kind == sys::FileKind::Regular) mail.stream().setReadLimit(capture.info.size);
    mail.stream().digestInto(&run.captureDigest);  // nothing is read yet: this cannot fail
    warnIfUtf8(capturePath, "sender IDs may be cut in the wrong place", run.output.notes);
    sys::FileInfo fileInfo;
    if (run.transaction.path() != nullptr && sys::pathInfo(run.transaction.path(), fileInfo) &&
        fileInfo.sameFileAs(capture.info)) {
        std::fputs(stopRow(Stop::CannotMake).message, run.output.out);
        run.output.notes.say("%s is the capture itself; nothing appended, nothing deleted", run.transaction.path());
        run.output.reached("");
        return stopRow(Stop::CannotMake).status;
    }
    if (repair.leftover == Leftover::Committed &&
        completesLeftover(run, capturePath, repair.record, cancelList, true))
        return endStatus(run);
    if (!format) {
        std::fputs(error.c_str(), run.output.out);
        explainRefusal(run.configPath, error, run.output.notes);
        run.output.reached("");
        return stopRow(Stop::FormatRefused).status;
    }
    run.settings = BlockSettings::fromStore(run.store);
    MailReader reader(mail.stream(), *format);
    if (int status = scan(reader, cancelList, run.reporter, run.counts,
                          [&run](MailReader& kept, const char* senderId, long long line) {
                              return keepMail(run, kept, senderId, line);
                          });
        status != 0)
        return status;
    const CaptureEnd end = readToEnd(run, capture.info);
    if (end == CaptureEnd::Failed)
        return stopRun(run, Stop::CannotRead, capturePath, errno != 0 ? std::strerror(errno) : nullptr);
    capture.present = true;
    capture.readWhole = end == CaptureEnd::Whole;
    capture.grew = end == CaptureEnd::Grew;
    capture.unfinished = run.unfinished.pending;
    capture.sawHeader = run.counts.headers > 0;
    capture.sawCommand = run.counts.commands + run.counts.cancelled + run.counts.takenBefore > 0 || run.unfinished.pending;
    capture.holdsText = capture.info.size > 0;
    capture.markPatternMayBeWrong = readsKey(run.profile, "MAILHEAD");
    capture.doubt = run.doubt.empty() ? nullptr : run.doubt.c_str();
    capture.fd = run.dryRun() ? -1 : mail.stream().fd();  // a dry run takes no lease
    const int status = finishRun(run, cancelList, capture);
    if (status == 0 && run.transaction.madeTheFile()) tellNewCommandFile(run.transaction.path(), run.output.notes);
    return status;
}

int convert(const HostProfile& profile, Output& output, const Options& options, const RecordClock* clock) {
    std::set_new_handler(outOfMemory);
    if (!output.reached("")) return stopRow(Stop::OutputFailed).status;
    const char* configPath = options.configPath;
    ConfigStore store(configPath, LoadOnCreate, '&');
    if (store.errorFlags() != 0) {
        std::fputs(stopRow(Stop::NoConfiguration).message, output.out);
        output.notes.failed(configPath, whyUnreadable(configPath));
        output.reached("");
        return stopRow(Stop::NoConfiguration).status;
    }
    checkConfiguration(configPath, store, profile, output.notes);
    const Reporter reporter(options.dryRun ? output.out : nullptr);
    Transaction transaction(store.findFirst("TRCMDFILE", nullptr),
                            options.dryRun ? Transaction::Mode::CheckOnly : Transaction::Mode::Write, output.notes);
    Run run{profile, output, reporter, transaction, store, configPath};
    // A configuration that may not say what the operator meant costs no mail: the run appends as
    // it is told, but deletes nothing that holds mail, so that its mails can be taken again once
    // the configuration is mended.
    if (const ConfigDoubt doubt = judgeConfiguration(store, profile); doubt.doubtful())
        run.doubt = "the configuration is doubtful (" + doubt.why() + "); nothing that holds mail is deleted";
    if (options.recordTaken || options.recordAll)
        run.recording = options.recordAll ? Run::Recording::Every : Run::Recording::Held;
    run.recordOn = recordWanted(store, transaction);
    if (run.recording != Run::Recording::Off && !run.recordOn) {
        output.notes.say("%s: --record-taken and --record-all need the record of taken mail, which TAKEN=off or a "
                         "command file that is a device turns off; nothing done",
                         configPath);
        return 2;
    }
    run.clock = clock != nullptr ? *clock : TakenRecord::systemClock();
    Repair repair;
    if (int status = repairFirst(run, repair); status != 0) return status;
    if (options.repair) return repairOnly(run, repair);
    reporter.paths(configPath, store.findFirst("CMDMAIL", nullptr), transaction.path());
    return convertCapture(run, repair);
}

// A stop signal: the run's blocks come off the command file unless it has committed.
void stopOnSignal() {
    Transaction::rollbackNow();
    sys::writeNow(stopRow(Stop::Interrupted).message);
}

}  // namespace

void outOfMemory() {
    Transaction::rollbackNow();
    std::fputs(stopRow(Stop::OutOfMemory).message, stdout);
    std::fflush(stdout);
    std::_Exit(stopRow(Stop::OutOfMemory).status);
}

int runDriver(int argumentCount, char** arguments, const HostProfile& profile, std::FILE* out, std::FILE* err,
              const RecordClock* clock) {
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
        return stopRow(Stop::NoArgument).status;
    }
    Output output{out, Notes{profile.command, err}};
    output.error = bannerError;
    return convert(profile, output, options, clock);
}

int runMain(int argumentCount, char** arguments, const HostProfile& profile) {
    std::vector<std::string> words = sys::programArguments(argumentCount, arguments);
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return runDriver(argumentCount, pointers.data(), profile);
}

}  // namespace tr
