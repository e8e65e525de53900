// The 64-bit digest by which journals of the first format named their run's capture. It is read
// only to repair such a journal, left by a run of the version before this one, once: a run that
// died after its commit is completed, not converted again, when the capture is the same.
#pragma once

#include <cstdint>

namespace tr {

// The former digest of the whole file at path and its size; false with errno set.
bool formerDigestOfFile(const char* path, std::uint64_t& size, std::uint64_t& digest);

}  // namespace tr
