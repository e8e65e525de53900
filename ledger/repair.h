// What a run that died left behind, put right before the capture is read: a run that did not
// commit is cut back, one that committed is completed (its record put in place), and one that
// committed without a record is completed only if its capture is this run's. Each repair is
// said on standard error. A run that only checks repairs nothing; it reads the record that the
// repair would leave in place.
#pragma once

#include <string>

#include "ledger/transaction.h"
#include "text/notes.h"

namespace tr {

struct Repair {
    Leftover leftover = Leftover::None;
    JournalRecord record;  // the journal the dead run left
};

// Repairs what a run that died left; Ok, or the status of the stop.
CommandFileStatus repairLeftover(Transaction& transaction, const Notes& notes, Repair& repair);

// Whether the capture at path is the one a run that committed without a record took its
// blocks from: the bytes it read, by their length and digest, and grown says whether more has
// been written behind them since (a journal of the first format names the whole file).
bool isLeftoversCapture(const char* capturePath, const JournalRecord& record, bool& grown);

// The record a run reads. A run that only checks counts the mails of a run that died after
// its commit as taken, as the real run finds them once it has completed that run.
std::string recordToRead(Transaction& transaction, bool checkOnly);

}  // namespace tr
