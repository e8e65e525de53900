// The DELETE files of a run: each looked at once, with the run's own files and the configuration
// protected, and each one other than the capture read as the capture is, by the same scan, to
// tell whether it holds mail not taken yet. What goes is decided by Deletions.
#pragma once

#include <vector>

#include "config/config_store.h"
#include "driver/run.h"
#include "ledger/deletions.h"
#include "mail/cancel_list.h"

namespace tr {

std::vector<const char*> deletePaths(ConfigStore& store);

// The DELETE files, looked at once each, with the files no run deletes (the run's own and the
// configuration) protected.
void lookAtDeleteFiles(Run& run, Deletions& deletions);

// The DELETE files looked at, through the rules of Deletions; false when a deletion could not be
// made durable (the journal then stays, and the next run checks again). Without a cancel list
// (no whole format) a file is judged by its header lines alone.
bool deleteLooked(Run& run, Deletions& deletions, const CancelList* cancelList);

// Looks at the DELETE files and deletes those that go.
bool runDeletions(Run& run, const CancelList* cancelList);

}  // namespace tr
