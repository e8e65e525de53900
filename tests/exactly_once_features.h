// Which parts of the exactly-once work the programs have yet. A test row that needs a part not yet
// here is skipped with a message that names the part; each flag is turned on in the commit that
// brings its part, so every row that runs must pass.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace tr::test {

struct Feature {
    bool present;
    const char* name;
};

// A mail once appended is never appended again: the record of taken mail beside the command
// file, completed by whichever run finds a committed journal.
inline constexpr Feature kTakenMailRecord{true, "the record of taken mail"};
// A DELETE file that holds mail not yet taken is kept and said so on standard error (the
// capture of a wrong FHEAD, another capture, a capture that grew), and the command file, its
// journal and record and the configuration file are never deleted.
inline constexpr Feature kKeepUntakenMail{true, "no deletion of a file holding untaken mail"};
// Each deleted file's folder is synced before the journal goes.
inline constexpr Feature kSyncDeletedFolders{true, "the sync of each deleted file's folder"};
// An unfinished last mail waits for its end line unless the capture is deleted; a capture that
// grows is read up to the length it had when opened.
inline constexpr Feature kWholeMailsOnly{true, "a mail taken whole or not yet"};
// On Linux a write lease tells whether another process still has the capture open.
inline constexpr Feature kCaptureLease{true, "the write lease on the capture"};
// --repair: brings the command file to a clean state and appends nothing.
inline constexpr Feature kRepairOption{true, "the --repair option"};

// A capture whose header lines match but whose mark lines do not (a wrong MAILHEAD) cannot be
// told from a capture of ordinary mail, so both are kept, and said so: keeping ordinary mail costs
// a file, deleting a capture of a wrong MAILHEAD costs its commands.
inline constexpr Feature kTellsAWrongMailhead{true, "a capture with mails but no command mail kept"};

// Empty when every feature is present, else the skip message naming those that are not. With
// TR_RUN_MISSING set in the environment every row runs, to see how far a part under way has come.
inline std::string missing(const std::vector<Feature>& needs) {
    if (std::getenv("TR_RUN_MISSING") != nullptr) return {};
    std::string names;
    for (const Feature& feature : needs)
        if (!feature.present) names += (names.empty() ? "" : ", ") + std::string(feature.name);
    return names.empty() ? names : "needs " + names + ", not yet in the programs";
}

}  // namespace tr::test
