// Every state a power cut could leave, built from one run's file calls. A power cut comes
// between two calls; what reaches the disk by then depends on the file system, in one of two
// models:
// - Ordered: a file's data since its last sync is kept as any prefix (a write may be cut inside),
//   and the name changes (a file made, renamed or removed) are kept in the order they were made,
//   as any prefix of those since the last folder sync.
// - Per folder: data as above; a name change lasts only once its folder has been synced, and
//   any of the unsynced ones may be lost, each on its own.
// States are told apart by what the files hold, so one that two cuts leave alike is made once.
// Where one cut leaves more states than the bound, a fixed sample of them is taken, with the
// least and the most kept always among them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "file_trace.h"

namespace tr::test {

enum class CrashModel { Ordered, PerFolder };

struct CrashState {
    std::string note;  // where the cut came and what was kept, for messages
    FileTree tree;
};

std::vector<CrashState> crashStates(const FileTrace& trace, const FileTree& before, CrashModel model,
                                    std::size_t boundPerCut);

}  // namespace tr::test
