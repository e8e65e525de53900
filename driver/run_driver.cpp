// Why the driver works as it does:
// - A run is one pass over the capture: each mail's head is read by the host's format, and the
//   writer reads a kept mail's body itself, so the scan goes on right behind it.
// - Nothing is deleted until every block is in the command file and on stable storage: a DELETE
//   of the capture must never take away commands that did not arrive.
// - A dry run goes down the same path with a command file that writes nothing, and reports
//   what the real run would do with each mail instead of doing it.
#include "driver/run_driver.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "driver/cancel_list.h"
#include "driver/command_block.h"
#include "driver/options.h"
#include "platform/platform.h"
#include "text/encoding_sniff.h"
#include "text/string_helpers.h"

namespace tr {

namespace {

constexpr char kWriteFailed[] = "Can't Write TR Command File!\n";
constexpr char kReadFailed[] = "Can't Read CommandMail!\n";

struct Run {
    const HostProfile& profile;
    std::FILE* out;
    std::FILE* err;  // what the operator is told beside the specified messages
    bool dryRun;
    std::int64_t commands = 0;
    std::int64_t cancelled = 0;
};

// What a dry run says about one mail: its header's line number, its sender ID and its fate.
void report(const Run& run, long long line, const char* senderId, const char* fate) {
    if (run.dryRun) std::fprintf(run.out, "%lld [%s] %s\n", line, senderId, fate);
}

// A stop with a broken block behind it: the block was cut off again, or a line says it was not.
int brokenBlock(const Run& run, const CommandFile& commandFile, const char* message) {
    std::fputs(message, run.out);
    if (!commandFile.repaired()) std::fprintf(run.out, "Can't remove the broken block from %s!\n", commandFile.path());
    return 1;
}

// Passes over the rest of a mail up to and including its end line.
void skipMail(TextFile& mail, const MailLogFormat& format) {
    char line[kLineReadSize + 1];
    while (readMailLine(mail, line))
        if (format.isMailEnd(line)) return;
}

// Hands one kept command mail to the writer; 0, or the status of a fatal stop.
int keep(Run& run, TextFile& mail, const char* senderId, long long line, const BlockSettings& settings,
         const MailLogFormat& format, CommandFile& commandFile) {
    switch (appendCommandBlock(mail, senderId, settings, format, commandFile)) {
    case BlockResult::Written:
        if (run.dryRun) {  // a real run builds no texts it will not print
            std::string fate = "command, " + std::to_string(commandFile.linesInBlock() - 4) + " body lines";
            report(run, line, senderId, fate.c_str());
        }
        break;
    case BlockResult::NothingToRead: report(run, line, senderId, "command, no block: the capture ends"); break;
    case BlockResult::CannotOpen: std::fputs("Can't Make TR Command File!\n", run.out); return 1;
    case BlockResult::Locked: std::fputs("Command File is locked!\n", run.out); return 1;
    case BlockResult::WriteFailed: return brokenBlock(run, commandFile, kWriteFailed);
    case BlockResult::ReadFailed: return brokenBlock(run, commandFile, kReadFailed);
    }
    ++run.commands;  // also when the capture ended before a body
    return 0;
}

// Scans the capture; 0 when it was read to its end, else the status of a fatal stop.
int scan(Run& run, TextFile& mail, const MailLogFormat& format, ConfigStore& store, CommandFile& commandFile) {
    const CancelList cancelList(store);
    const BlockSettings settings = BlockSettings::fromStore(store);
    char line[kLineReadSize + 1];
    char senderId[kSenderIdMax + 1];
    for (long long lineNumber = mail.linesCompleted() + 1; readMailLine(mail, line);
         lineNumber = mail.linesCompleted() + 1) {
        if (!format.isMailHeader(line)) continue;
        senderId[0] = '\0';
        switch (format.readMailHead(mail, line, senderId)) {
        case HeadResult::EndOfLog: report(run, lineNumber, senderId, "ends the capture"); return 0;
        case HeadResult::NotCommand:
            report(run, lineNumber, senderId, "not a command mail");
            skipMail(mail, format);
            continue;
        case HeadResult::CommandMail: break;
        }
        if (const char* pattern = cancelList.cancelledBy(senderId)) {
            if (run.dryRun) {
                std::string by = std::strcmp(pattern, "/") == 0 ? "/" : std::string("CID ") + pattern;
                report(run, lineNumber, senderId, ("cancelled by " + by).c_str());
            }
            ++run.cancelled;
            skipMail(mail, format);
            continue;
        }
        if (int status = keep(run, mail, senderId, lineNumber, settings, format, commandFile); status != 0) return status;
    }
    return 0;
}

void deleteConfiguredFiles(const Run& run, ConfigStore& store) {
    for (const char* path = store.findFirst("DELETE", nullptr); path != nullptr; path = store.findNext(nullptr)) {
        if (run.dryRun)
            std::fprintf(run.out, "would delete: %s\n", path);
        else
            sys::removeFile(path);  // a file that cannot be deleted is passed over
    }
}

constexpr int kUsageError = 2;

// A word that looks like an option but is none: the run is refused before anything is read, so a
// misspelled "--dry-run" can never turn into a real run.
int refuseOption(const HostProfile& profile, const char* word, std::FILE* out, std::FILE* err) {
    std::fflush(out);  // the banner stays before the complaint where both reach one terminal
    std::fprintf(err, "%s: unknown option '%s'\nTry '%s --help'.\n", profile.command, word, profile.command);
    return kUsageError;
}

#ifndef TR_PACKAGE_VERSION
#define TR_PACKAGE_VERSION "0.4.0"
#endif

constexpr char kOptionsHelp[] =
    "Options, anywhere on the line:\n"
    "  --dry-run   read everything and say what a run would do; append and delete nothing\n"
    "  --help      show this text\n"
    "  --version   show the versions of the program and its host format, and the licence\n"
    "  --          end the options: every later word is a file name, even one with a \"-\"\n"
    "Any other word that begins with \"-\" is refused; a lone \"-\" is a file name. The first\n"
    "word that is no option names the configuration file; the words after it are ignored.\n";

constexpr char kExitStatusHelp[] =
    "Exit status:\n"
    "  0   the run completed, also when there was no capture to read\n"
    "  1   the run stopped on an error (the message says which), no configuration file\n"
    "      was named, or --help or --version could not write its text\n"
    "  2   the command line holds an unknown option; nothing was read or changed\n";

// 0 when everything printed on out reached it, else 1 with the reason on err.
int outputWritten(const HostProfile& profile, std::FILE* out, std::FILE* err) {
    if (std::fflush(out) == 0 && std::ferror(out) == 0) return 0;
    std::fprintf(err, "%s: cannot write the output: %s\n", profile.command, std::strerror(errno));
    return 1;
}

int printHelp(const HostProfile& profile, std::FILE* out, std::FILE* err) {
    std::fprintf(out, "\nHELP:%s <.cfg> [--dry-run]\n\n", profile.programName);
    std::fputs(kOptionsHelp, out);
    std::fprintf(out, "\nKeys read from the configuration file:\n%s\n", profile.keysHelp);
    std::fputs(kExitStatusHelp, out);
    return outputWritten(profile, out, err);
}

// The package's version names the release; the banner line keeps the host format's own version.
int printVersion(const HostProfile& profile, std::FILE* out, std::FILE* err) {
    std::fprintf(out, "%s (thornreach-cmd) %s\n%s\n", profile.command, TR_PACKAGE_VERSION, profile.bannerLine);
    std::fputs("Copyright (c) 2026 The Thornreach developers. MIT licence, no warranty.\n", out);
    return outputWritten(profile, out, err);
}

int convert(Run& run, const char* configPath) {
    std::set_new_handler(outOfMemory);
    ConfigStore store(configPath, LoadOnCreate, '&');
    if (store.errorFlags() != 0) {
        std::fputs("Not found .CFG File!\n", run.out);
        return 1;
    }
    TextFile mail(store.findFirst("CMDMAIL", nullptr), "rt", -1);
    if (mail.error()) {
        std::fputs("No CommandMail.\n\n", run.out);
        deleteConfiguredFiles(run, store);
        return 0;
    }
    warnIfUtf8Capture(store.findFirst("CMDMAIL", nullptr), run.profile.command, run.err);
    std::string error;
    std::unique_ptr<MailLogFormat> format = run.profile.makeFormat(store, error);
    if (!format) {
        std::fputs(error.c_str(), run.out);
        return 1;
    }
    CommandFile commandFile(store.findFirst("TRCMDFILE", nullptr), run.dryRun);
    if (int status = scan(run, mail, *format, store, commandFile); status != 0) return status;
    // A read error ends the scan early; what was never read must not be deleted.
    if (mail.stream().failed()) {
        std::fputs(kReadFailed, run.out);
        return 1;
    }
    if (commandFile.syncRun() != CommandFileStatus::Ok) return brokenBlock(run, commandFile, kWriteFailed);
    std::fprintf(run.out, "Command:%" PRId64 "\nCancel:%" PRId64 "\n\n", run.commands, run.cancelled);
    deleteConfiguredFiles(run, store);
    return 0;
}

}  // namespace

void outOfMemory() {
    CommandFile::abandonActiveBlock();
    std::fputs("\nOut of memory!\n", stdout);
    std::fflush(stdout);
    std::_Exit(1);
}

int runDriver(int argumentCount, char** arguments, const HostProfile& profile, std::FILE* out, std::FILE* err) {
    if (out == stdout) sys::prepareStandardOutput();
    const Options options = parseOptions(argumentCount, arguments);
    // An unknown option refuses the whole line; --help wins over --version and over a run. The
    // version text alone comes without the banner, so that a script can read its first line.
    if (options.version && !options.help && options.unknownOption == nullptr) return printVersion(profile, out, err);
    std::fprintf(out, "<Thornreach> Command Interface\n%s\n%s\n", profile.bannerLine,
                 "Converts saved command mail into Thornreach command blocks.");
    if (options.unknownOption != nullptr) return refuseOption(profile, options.unknownOption, out, err);
    if (options.help) return printHelp(profile, out, err);
    if (options.configPath == nullptr) {
        std::fprintf(out, "\nHELP:%s <.cfg>\n\n", profile.programName);
        return 1;
    }
    Run run{profile, out, err, options.dryRun};
    return convert(run, options.configPath);
}

}  // namespace tr
