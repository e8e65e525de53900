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

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/capture_end.h"
#include "driver/delete_files.h"
#include "driver/leftover.h"
#include "driver/recording.h"
#include "driver/run.h"
#include "driver/scan.h"
#include "driver/stops.h"
#include "ledger/deletions.h"
#include "ledger/repair.h"
#include "ledger/taken_record.h"
#include "ledger/transaction.h"
#include "mail/cancel_list.h"
#include "mail/command_block.h"
#include "operator/config_doubts.h"
#include "operator/config_keys.h"
#include "operator/dry_run.h"
#include "operator/operator_checks.h"
#include "operator/options.h"
#include "operator/setup_warnings.h"
#include "operator/usage.h"
#include "platform/platform.h"
#include "text/text_file.h"

namespace tr {

namespace {

// Appends a whole mail that is not taken yet (its block gathered already) and records it.
int takeMail(Run& run, const Digest128& id, long long line, const char* senderId) {
    if (int status = transactionStop(run, run.transaction.append(run.block.bytes())); status != 0) return status;
    run.reporter.command(line, senderId, run.block.bodyLines());
    run.record.take(id, run.clock);
    ++run.counts.commands;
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
        if (run.recording.on()) {
            ++run.recording.left;
            std::fprintf(run.output.out, "%lld [%s] left: not whole yet\n", line, senderId);
        }
        return 0;
    }
    // The record is read under the lock.
    if (int status = transactionStop(run, run.transaction.begin()); status != 0) return status;
    if (int status = loadRecord(run); status != 0) return status;
    if (run.recordOn) {
        if (const TakenMail* mail = run.record.see(id, run.clock)) {
            if (run.recording.on())
                std::fprintf(run.output.out, "%lld [%s] recorded already\n", line, senderId);
            run.reporter.takenBefore(line, senderId, mail->takenAt);
            ++run.counts.takenBefore;
            return 0;
        }
    }
    if (run.recording.on()) return recordMail(run, id, line, senderId);
    return takeMail(run, id, line, senderId);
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
    lookAgainIfWanted(run.counts, run.capturePath, run.capture->bytesRead(), *run.format);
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
    if (run.recording.on())
        std::fprintf(run.output.out, "Recorded:%lld\nLeft:%lld\n\n", run.recording.recorded, run.recording.left);
    else
        printSummary(run, run.counts.commands, run.counts.cancelled);
    if (!run.dryRun() && !run.output.reached("; the run's blocks are taken back and nothing is deleted"))
        return stopRun(run, Stop::OutputFailed, nullptr, nullptr);
    if (int status = transactionStop(run, transaction.commit()); status != 0) return status;
    if (run.recording.on()) {  // records only: nothing appended, nothing deleted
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
        run.recording.mode = options.recordAll ? Recording::Mode::Every : Recording::Mode::Held;
    run.recordOn = recordWanted(store, transaction);
    if (run.recording.on() && !run.recordOn) {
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
