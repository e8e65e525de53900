/*
 * Turns the journal of an unfinished run into messages, a capture match and a choice of record
 * file. The functions share no state: repairLeftover() fills a Repair, whose record has the type
 * isLeftoversCapture() tests, while recordToRead() peeks at the journal itself and recovers
 * nothing.
 */
#include "ledger/repair.h"

#include "ledger/former_digest.h"
#include "platform/platform.h"
#include "text/digest.h"

namespace tr {

CommandFileStatus repairLeftover(Transaction& transaction, const Notes& notes, Repair& repair) {
    if (CommandFileStatus status = transaction.recover(repair.leftover, repair.record); status != CommandFileStatus::Ok)
        return status;
    if (repair.leftover == Leftover::RolledBack)
        notes.say("%s: took back the blocks of a run that did not finish", transaction.path());
    if (repair.leftover == Leftover::Completed)
        notes.say("%s: completed a run that died after its commit; its mails count as taken", transaction.path());
    // Said whatever the leftover was, and the status stays Ok: trouble with the record does not
    // stop the run here.
    if (transaction.recordTrouble() != nullptr)
        notes.say("%s: %s", transaction.recordPath().c_str(), transaction.recordTrouble());
    return CommandFileStatus::Ok;
}

bool isLeftoversCapture(const char* capturePath, const JournalRecord& record, bool& grown) {
    grown = false;
    // Size and digest must both match, so a capture journaled at 500 bytes and now 600 long is
    // refused, with grown still false.
    if (record.format == 1) {
        std::uint64_t size = 0, digest = 0;
        return formerDigestOfFile(capturePath, size, digest) && size == record.captureSize &&
               digest == record.captureDigest;
    }
    return captureBeginsWith(capturePath, record.captureSize, record.capture, grown);
}

std::string recordToRead(Transaction& transaction, bool checkOnly) {
    JournalRecord journal;
    JournalState state = JournalState::Absent;
    bool live = false;
    Digest128 found;
    // The new record is chosen only if the one in place lacks the journaled digest and the new one
    // has it; after a finished rename, or on any failed test, the usual path stands.
    if (checkOnly && transaction.peek(state, journal, live) == CommandFileStatus::Ok &&
        state == JournalState::Found && journal.committed && journal.wroteRecord &&
        !(digestRecordFile(transaction.recordPath(), found) && found == journal.record) &&
        digestRecordFile(TakenRecord::namedNewPath(transaction.newRecordPath(), journal.recordName), found) &&
        found == journal.record)
        return TakenRecord::namedNewPath(transaction.newRecordPath(), journal.recordName);
    return transaction.recordPath();
}

}  // namespace tr
