// One run of a program, as the driver's files share it: its settings, what it has taken so far,
// and the one way it stops. Every stop goes through stopRun, which reads the table of stops, and
// takes all of the run's blocks back off the command file first.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_store.h"
#include "driver/stops.h"
#include "ledger/taken_record.h"
#include "ledger/transaction.h"
#include "mail/command_block.h"
#include "mail/host_profile.h"
#include "mail/mail_log_format.h"
#include "operator/dry_run.h"
#include "operator/operator_checks.h"
#include "text/digest.h"
#include "text/notes.h"
#include "text/text_stream.h"

namespace tr {

// Standard output and the operator's notes; the first failure of standard output is told on
// standard error, once, with what it means for the run.
struct Output {
    std::FILE* out;
    Notes notes;
    int error = 0;  // why standard output failed, once it has
    bool told = false;

    // Whether everything printed so far has reached standard output.
    bool reached(const char* meaning) {
        errno = 0;
        if (std::fflush(out) == 0 && std::ferror(out) == 0) return true;
        if (error == 0) error = errno != 0 ? errno : EIO;
        if (!told) notes.say("cannot write the output: %s%s", std::strerror(error), meaning);
        told = true;
        return false;
    }
};

// A command mail that is not whole yet: its end line, line end included, is not in the capture.
// Only the mail the capture ends in can be one; a later run takes it whole.
struct Unfinished {
    bool pending = false;
    long long line = 0;
    std::string senderId;
};

// Recording instead of taking (--record-taken, --record-all): what the command file holds, and
// how many mails were recorded and left.
struct Recording {
    enum class Mode { Off, Held, Every } mode = Mode::Off;
    std::string commandFileBytes;  // with Held, read at the first whole mail
    bool commandFileRead = false;
    long long recorded = 0, left = 0;

    bool on() const { return mode != Mode::Off; }
};

// What one run knows: its settings, and what it has taken so far.
struct Run {
    Run(const HostProfile& runProfile, Output& runOutput, const Reporter& runReporter, Transaction& runTransaction,
        ConfigStore& runStore, const char* runConfigPath)
        : profile(runProfile), output(runOutput), reporter(runReporter), transaction(runTransaction), store(runStore),
          configPath(runConfigPath) {}

    const HostProfile& profile;
    Output& output;
    const Reporter& reporter;
    Transaction& transaction;
    ConfigStore& store;
    const char* configPath;
    const MailLogFormat* format = nullptr;
    const char* capturePath = nullptr;
    TextStream* capture = nullptr;
    BlockSettings settings;
    CommandBlock block;
    // The record of taken mail; with the record off it only gathers this run's mails.
    TakenRecord record;
    bool recordOn = false;
    bool recordLoaded = false;
    RecordClock clock;  // the run's, read once: the time and the host that stamp the record
    Unfinished unfinished;
    // The bytes of the capture read so far: what tells a writer at work from a rewrite, and what
    // the journal names the capture by when no record is kept.
    Digest captureDigest;
    ScanCounts counts;  // the summary's counts and what the warnings after the scan look at
    // Why the configuration is doubtful, as the kept files' lines say it; empty when it is not.
    std::string doubt;
    Recording recording;

    bool dryRun() const { return reporter.says(); }
};

// A stop, as the table has it: the run's blocks come off the command file, then the row's
// message, then the reason on standard error, after path ("(not set)" when it is null).
// Returns the row's status.
int stopRun(Run& run, Stop stop, const char* path, const char* reason);

// 0 for a transaction that went on, else the stop its failure is.
int transactionStop(Run& run, CommandFileStatus status);

// The status of a run that went to its end: 0; when its output failed, 1 for a dry run and the
// table's for a real one, whose blocks are appended and files deleted all the same.
int endStatus(Run& run);

void printSummary(const Run& run, long long commands, long long cancelled);

// The record, read once, under the command file's lock in a real run; 0 or a stop's status.
int loadRecord(Run& run);

}  // namespace tr
