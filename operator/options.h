// The command line of the four programs: which options it asks for and which argument names the
// configuration file. Parsing reads no file and prints nothing; a word that looks like an option
// but is none is handed back in unknownOption for the caller to refuse before anything is read.
// It uses the C library's getopt_long, whose state it resets first, so runs can follow one
// another in one process.
#pragma once

#include <string>

namespace tr {

// What one command line asks for. The long options count wherever they stand and may be
// shortened to any unambiguous beginning ("--dry"); "--" ends the options, so every word after
// it is an ordinary argument. Any other word that begins with "-" is unknown, except a lone "-",
// which is an ordinary argument. The first ordinary argument is the configuration file's path;
// later ones are ignored.
struct Options {
    const char* configPath = nullptr;  // null when the line names no configuration file
    std::string unknownOption;         // the first unknown option as written, empty when none
    bool dryRun = false;
    bool help = false;
    bool version = false;
    bool repair = false;  // bring the command file to a clean state and exit
    // Record mails as taken, appending nothing and deleting nothing: those whose block the
    // command file holds already (recordTaken), or every mail a run would take (recordAll).
    bool recordTaken = false;
    bool recordAll = false;
};

// arguments[0] is the program's own name, as the platform's entry point passes it.
Options parseOptions(int argumentCount, char* const* arguments);

}  // namespace tr
