// Writing a store back to its file as key=value lines the loader reads again. The new file is
// written beside the old one and put in its place only when every line, the sync and the close
// succeeded, so a failed save leaves the old configuration as it was. Failure is -1 with
// OpenFailed or WriteFailed added to the store's errorFlags(), which are only ever added to.
#pragma once

#include <cstddef>

#include "config/config_store.h"

namespace tr {

// 0, or -1 on failure; with the PurgeTemporaryKeys flag the temporary keys go first.
int saveStore(ConfigStore& store);

// Removes the entries whose key begins with the store's temporary-key prefix; how many went.
std::size_t purgeTemporaryKeys(ConfigStore& store);

}  // namespace tr
