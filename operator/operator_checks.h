// What a run tells its operator about mistakes in how it was set up, in the real run as in the
// dry run: keys of the configuration that this program does not read or that count once and
// are given twice, numbers with something after their digits, values that will not do what they
// seem to, a refusal's key and line, files in the wrong encoding, and what the scan's counts
// show. Everything here only warns, on standard error through Notes: it changes nothing, stops
// nothing and prints nothing on standard output. A configuration it cannot read again is passed
// over; the load has said what there is to say. What is normal (an empty capture, a screen with
// no mail, mails taken before) draws nothing, and each program names only keys it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "ledger/deletions.h"
#include "mail/host_profile.h"
#include "operator/capture_checks.h"
#include "text/notes.h"

namespace tr {

// The configuration's lines as the operator wrote them: unknown keys (with the known key a
// misspelt one resembles), another host's keys, keys that count once given again, a byte order
// mark before the first key, IDLEN with text after its digits or not set at all, a file that
// looks like UTF-8, and the values of warnAboutValues (setup_warnings.h).
void checkConfiguration(const char* configPath, ConfigStore& store, const HostProfile& profile, const Notes& notes);

// Why the configuration at path could not be loaded, as an errno value ("Is a directory").
int whyUnreadable(const char* path);

// After the host's format refused the configuration with message ("Not found FHEAD in .CFG
// File!", "Bad IDLEN in .CFG File!"): the line and key behind it.
void explainRefusal(const char* configPath, const std::string& message, const Notes& notes);

// One warning when the file at path (the capture or the configuration) looks like UTF-8 or
// begins with a byte order mark, with what it means for the run (what) and the conversion to
// run first.
void warnIfUtf8(const char* path, const char* what, const Notes& notes);

// What the scan of a capture counted. Every check counts a command mail as one whatever its
// fate: taken, cancelled, taken before, or left for a later run.
struct ScanCounts {
    std::int64_t headers = 0;         // lines that the header pattern matched
    long long firstHeaderLine = 0;    // the first such line's number
    std::int64_t notCommand = 0;      // mails whose mark line did not match
    std::int64_t emptySenderIds = 0;  // command mails with an empty sender ID
    std::int64_t commands = 0;
    std::int64_t cancelled = 0;
    std::int64_t takenBefore = 0;     // command mails the record names, passed over
    std::int64_t leftForLater = 0;    // command mails not whole yet, left for a later run
    SenderIdSurvey ids = {};          // every command mail's sender ID
    // The capture read again from its first line, when a warning after the scan needs more than
    // these counts (lookAgainIfWanted).
    bool lookedAgain = false;
    CaptureLook whole = {};
};

// Reads the capture again, as far as the run read it (upTo bytes), into counts when warnAfterScan
// will need it: no header line, or mails but no command mail. To be called before the run takes
// a lease on the capture, which a second open would break (and wait for).
void lookAgainIfWanted(ScanCounts& counts, const char* capturePath, long long upTo, const MailLogFormat& format);

// After the scan: no header line matched though the capture holds mark or end lines, mails but
// no command mail (not said by a host with its patterns built in), patterns that match the
// capture's lines but for the blanks at their end, every sender ID empty, sender IDs cut too
// wide, and a DELETE file (as deleteFiles found it) that is the command file or the
// configuration. An empty capture, or one with no mail in it, draws nothing. What a warning
// needs beyond the counts comes from the look at the whole capture lookAgainIfWanted made.
void warnAfterScan(const ScanCounts& counts, ConfigStore& store, const HostProfile& profile, const char* configPath,
                   const char* capturePath, const char* commandFilePath, const std::vector<DeleteFile>& deleteFiles,
                   const Notes& notes);
}  // namespace tr
