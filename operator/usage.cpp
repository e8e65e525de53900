#include "operator/usage.h"

#include <cerrno>
#include <cstring>

#ifndef TR_PACKAGE_VERSION
#define TR_PACKAGE_VERSION "0.5.0"
#endif

namespace tr {

namespace {

constexpr int kUsageError = 2;

constexpr char kOptionsHelp[] =
    "Options, anywhere on the line:\n"
    "  --dry-run   read everything and say what a run would do; append and delete nothing\n"
    "  --help      show this text\n"
    "  --version   show the versions of the program and its host format, and the licence\n"
    "  --repair    bring the command file to a clean state and exit\n"
    "  --record-taken  record as taken each mail whose block the command file holds\n"
    "              already (the first run after an upgrade); append and delete nothing\n"
    "  --record-all    record as taken every mail a run would take (a command file the\n"
    "              game has emptied already); append and delete nothing\n"
    "  --          end the options: every later word is a file name, even one with a \"-\"\n"
    "An option may be shortened to any beginning that names it alone, as --dry. Any other word\n"
    "that begins with \"-\" is refused; a lone \"-\" is a file name. The first word that is no\n"
    "option names the configuration file; the words after it are ignored.\n";

constexpr char kExitStatusHelp[] =
    "Exit status:\n"
    "  0   the run completed, also when there was no capture to read\n"
    "  1   the run stopped on an error (the message says which), no configuration file\n"
    "      was named, or the output could not be written; the command file is as it was\n"
    "      and nothing was deleted\n"
    "  2   the command line holds an unknown option; nothing was read or changed\n"
    "  3   the blocks were appended and the files deleted, but the output could not be\n"
    "      written, so the summary may be lost; a second run takes none of those mails\n"
    "      twice, but with TAKEN=off it would: then do not run again\n";

// The record's key is every program's, so it is listed here rather than in each host's keys.
constexpr char kRecordKeyHelp[] =
    "  TAKEN       off: keep no record of taken mail, so every mail is converted as\n"
    "              often as it appears (any other value, or none, keeps the record)\n";

// 0 when everything printed on out reached it, else 1 with the reason on err.
int outputWritten(const HostProfile& profile, std::FILE* out, std::FILE* err) {
    if (std::fflush(out) == 0 && std::ferror(out) == 0) return 0;
    std::fprintf(err, "%s: cannot write the output: %s\n", profile.command, std::strerror(errno));
    return 1;
}

}  // namespace

int printHelp(const HostProfile& profile, std::FILE* out, std::FILE* err) {
    std::fprintf(out, "\nHELP:%s <.cfg> [--dry-run]\n\n", profile.programName);
    std::fputs(kOptionsHelp, out);
    std::fprintf(out, "\nKeys read from the configuration file:\n%s%s\n", profile.keysHelp, kRecordKeyHelp);
    std::fputs(kExitStatusHelp, out);
    return outputWritten(profile, out, err);
}

// The package's version names the release; the banner line keeps the host format's own version.
int printVersion(const HostProfile& profile, std::FILE* out, std::FILE* err) {
    std::fprintf(out, "%s (thornreach-cmd) %s\n%s\n", profile.command, TR_PACKAGE_VERSION, profile.bannerLine);
    std::fputs("Copyright (c) 2026 The Thornreach developers. MIT licence, no warranty.\n", out);
    return outputWritten(profile, out, err);
}

// A word that looks like an option but is none: the run is refused before anything is read, so a
// misspelled "--dry-run" can never turn into a real run.
int refuseOption(const HostProfile& profile, const char* word, std::FILE* out, std::FILE* err) {
    std::fflush(out);  // the banner stays before the complaint where both reach one terminal
    std::fprintf(err, "%s: unknown option '%s'\nTry '%s --help'.\n", profile.command, word, profile.command);
    return kUsageError;
}

}  // namespace tr
