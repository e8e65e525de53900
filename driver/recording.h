// Whether a run keeps the record of taken mail, and the upgrade options that record mails as taken
// without appending them (--record-taken, --record-all).
#pragma once

#include "config/config_store.h"
#include "driver/run.h"
#include "ledger/transaction.h"
#include "text/digest.h"

namespace tr {

// Whether the record is kept for this command file: not for a device, nor when TAKEN=off.
bool recordWanted(ConfigStore& store, const Transaction& transaction);

// Records a whole mail not taken yet as taken, without appending it: with --record-all always,
// with --record-taken when the command file holds its block already (put there by a version
// that kept no record, or by hand). Each mail recorded and each one left is listed. 0, or the
// status of a stop.
int recordMail(Run& run, const Digest128& id, long long line, const char* senderId);

}  // namespace tr
