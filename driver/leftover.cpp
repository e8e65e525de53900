#include "driver/leftover.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/delete_files.h"
#include "driver/scan.h"
#include "ledger/deletions.h"
#include "mail/mail_reader.h"
#include "platform/platform.h"
#include "text/text_file.h"

namespace tr {

namespace {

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

}  // namespace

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

}  // namespace tr
