// The command line of the four programs: which options it asks for and which argument names the
// configuration file. Parsing reads nothing and prints nothing; a word that looks like an option
// but is none is handed back in unknownOption for the caller to refuse before anything is read.
#pragma once

namespace tr {

// What one command line asks for. "--dry-run", "--help" and "--version" count wherever they
// stand; "--" ends the options, so every word after it is an ordinary argument. Any other word
// that begins with "-" is unknown, except a lone "-", which is an ordinary argument. The first
// ordinary argument is the configuration file's path; later ones are ignored.
struct Options {
    const char* configPath = nullptr;     // null when the line names no configuration file
    const char* unknownOption = nullptr;  // the first unknown option, null when there is none
    bool dryRun = false;
    bool help = false;
    bool version = false;
};

// arguments[0] is the program's own name, as the platform's entry point passes it.
Options parseOptions(int argumentCount, char* const* arguments);

}  // namespace tr
