/*
 * Turns failures into stops and exit statuses for the driver. A failed ledger step goes through
 * transactionStop to stopRun, which rolls the transaction back, prints the table's message and
 * returns its status. loadRecord stops the same way when the record cannot be used. endStatus
 * serves runs that went to their end, and takes nothing back.
 */
#include "driver/run.h"

#include <string>

#include "ledger/repair.h"

namespace tr {

int stopRun(Run& run, Stop stop, const char* path, const char* reason) {
    const StopRow& row = stopRow(stop);
    Transaction& transaction = run.transaction;
    // Comes before any output, so that repaired() below can tell whether the blocks came off.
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
        // With no command file path to name, the note names the configuration file that lacks the
        // key.
        if (transaction.path() == nullptr) return stopRun(run, Stop::CannotMake, run.configPath, "TRCMDFILE is not set");
        return stopRun(run, Stop::CannotMake, transaction.troublePath(), transaction.reason());
    case CommandFileStatus::Locked:
        return stopRun(run, Stop::Locked, transaction.path(), "another process held the lock");
    case CommandFileStatus::WriteFailed:
        return stopRun(run, Stop::CannotWrite, transaction.troublePath(), transaction.reason());
    }
    return 1;
}

int endStatus(Run& run) {
    const char* meaning =
        run.dryRun() ? ""
        : run.recordOn
            ? "; the blocks are appended and the files deleted: a second run takes none of them again"
            : "; the blocks are appended and the files deleted, and with TAKEN=off a second run takes them again: do "
              "not run again";
    if (run.output.reached(meaning))
        return 0;
    // The stream's error flag sticks, so a write that failed earlier ends here too, even when this
    // last flush succeeds.
    return run.dryRun() ? 1 : stopRow(Stop::OutputFailedAfterCommit).status;
}

void printSummary(const Run& run, long long commands, long long cancelled) {
    std::fprintf(run.output.out, "Command:%lld\nCancel:%lld\n\n", commands, cancelled);
}

int loadRecord(Run& run) {
    if (run.recordLoaded || !run.recordOn) return 0;
    // Set before the load, so a second call returns 0 even after a failed first one: the caller
    // must obey the first status.
    run.recordLoaded = true;
    const std::string path = recordToRead(run.transaction, run.dryRun());
    switch (run.record.load(path, run.clock, run.transaction.ownerRule())) {
    case RecordLoad::Ok:
    case RecordLoad::Absent: return 0;
    case RecordLoad::Unreadable: return stopRun(run, Stop::CannotMake, path.c_str(), run.record.trouble().c_str());
    // An absent record is an ordinary start, but going on without a damaged one's entries could
    // take mails twice.
    case RecordLoad::Malformed: {
        const std::string why = (run.record.trouble().empty() ? std::string("not a whole record of taken mail")
                                                               : run.record.trouble()) +
                                "; nothing appended (--repair keeps every sound line of it)";
        return stopRun(run, Stop::CannotMake, path.c_str(), why.c_str());
    }
    }
    return 1;
}

}  // namespace tr
