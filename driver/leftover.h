// What a dead run left, before the capture is read: the repair of the command file and the
// record (the ledger's), a committed run that kept no record completed rather than converted
// again, and --repair, which does only that and mends a damaged record.
#pragma once

#include "driver/run.h"
#include "ledger/journal.h"
#include "ledger/repair.h"
#include "mail/cancel_list.h"

namespace tr {

// A dry run changes nothing, but says what the real run would repair first, and stops where
// the real run would stop before its repair. A real run repairs. 0, or the status of a stop.
int repairFirst(Run& run, Repair& repair);

// A committed run that kept no record (TAKEN=off, or the version before this one), whose capture
// is this one, is completed, not converted again: its mails recorded, the summary printed when
// summary is set, and its deletions done. True when the run is over with that.
bool completesLeftover(Run& run, const char* capturePath, const JournalRecord& record, const CancelList& cancelList,
                       bool summary);

// --repair: what a dead run left is repaired (repairFirst), and a completed run's deletions are
// done as the next run would do them; a damaged record is mended; nothing is appended.
int repairOnly(Run& run, const Repair& repair);

}  // namespace tr
