// The traps of getopt_long that this parser steps around:
// - The option string begins with "-", so every ordinary argument comes back in its place
//   (code 1) and nothing is permuted; without it POSIXLY_CORRECT would end the options at the
//   first file name and "CONFIG --dry-run" would become a real run.
// - opterr is 0: the library prints nothing, and the caller refuses the word in our own words.
// - Its state lives in globals; it is reset before each parse (optind = 0 for glibc, optreset
//   for the BSD code that mingw-w64 ships), so a test or fuzzer can drive whole runs in-process.
#include "operator/options.h"

#include <getopt.h>

#ifdef __MINGW32__
// The reset flag of mingw-w64's getopt, which its header names optreset only under _BSD_SOURCE.
extern "C" int __mingw_optreset;
#endif

namespace tr {

namespace {

// Above every byte, so that a refused long option can be told from a refused short one.
enum : int { kDryRun = 256, kHelp, kVersion, kRepair, kRecordTaken, kRecordAll };

constexpr option kLongOptions[] = {
    {"dry-run", no_argument, nullptr, kDryRun},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"repair", no_argument, nullptr, kRepair},
    {"record-taken", no_argument, nullptr, kRecordTaken},
    {"record-all", no_argument, nullptr, kRecordAll},
    {nullptr, 0, nullptr, 0},
};

void resetGetopt() {
#ifdef __MINGW32__
    __mingw_optreset = 1;
    optind = 1;
#else
    optind = 0;
#endif
    opterr = 0;
}

// The word a refusal names: a long option's whole word, which getopt_long has stepped past, or
// the one short option's letter (the first of "-ab" is named alone).
std::string refusedWord(char* const* arguments) {
    if (optopt == 0 || optopt >= kDryRun) return arguments[optind - 1];
    return std::string{'-', static_cast<char>(optopt)};
}

}  // namespace

Options parseOptions(int argumentCount, char* const* arguments) {
    Options options;
    resetGetopt();
    for (int code; (code = getopt_long(argumentCount, arguments, "-", kLongOptions, nullptr)) != -1;) {
        switch (code) {
        case 1:
            if (options.configPath == nullptr) options.configPath = optarg;
            break;
        case kDryRun: options.dryRun = true; break;
        case kHelp: options.help = true; break;
        case kVersion: options.version = true; break;
        case kRepair: options.repair = true; break;
        case kRecordTaken: options.recordTaken = true; break;
        case kRecordAll: options.recordAll = true; break;
        default:
            if (options.unknownOption.empty()) options.unknownOption = refusedWord(arguments);
            break;
        }
    }
    // After "--" the library stops; the words behind it are ordinary arguments.
    if (options.configPath == nullptr && optind < argumentCount) options.configPath = arguments[optind];
    return options;
}

}  // namespace tr
