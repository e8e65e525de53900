// The end of a capture's read: whether it was read whole, grew behind the run (a writer at work)
// or changed under it, and what the operator is told of a last mail left unfinished.
#pragma once

#include "driver/run.h"
#include "platform/platform.h"

namespace tr {

enum class CaptureEnd { Whole, Grew, Failed };

// Whether the capture was read to its end (the length it had at the open), unchanged while it
// was read, or grew. A failure leaves errno set to its reason, or 0 when it was told already.
CaptureEnd readToEnd(Run& run, const sys::FileInfo& before);

// Counts and tells the unfinished last mail of the capture. One that ran on past other mails'
// header lines, or whose end line is there but for blanks a terminal program padded it with, is
// a mistake of the configuration, said with what would mend it; the last mail of a log written
// to within the last minute is what a live log holds, said only in the dry run. Called before
// the run takes its lease on the capture, which reading it again would break.
void tellUnfinished(Run& run, const sys::FileInfo& capture);

}  // namespace tr
