// Telling a capture saved as UTF-8 from the Shift-JIS that every text here is taken to be. The
// module only looks: it converts nothing, and a file it cannot read simply does not look like
// UTF-8, and what it finds it only returns. It reads a file through the platform's calls on a descriptor of its own, so a stream
// already open on the same file is not disturbed.
#pragma once

#include <cstddef>

namespace tr {

// How much of a file's beginning is looked at.
constexpr std::size_t kSniffSize = 64 * 1024;

// True when data holds at least a few well-formed multi-byte UTF-8 sequences and no byte that
// UTF-8 forbids where it stands. Plain ASCII is not UTF-8 here: it reads the same either way. The
// look stops at a Ctrl-Z byte, where a text-mode read ends, and a sequence cut off by the end of
// data counts neither way.
bool looksLikeUtf8(const unsigned char* data, std::size_t size);

// What the beginning of a file says of its encoding.
enum class Utf8Look { No, Utf8, ByteOrderMark };

// Looks at the first kSniffSize bytes of the regular file at path: ByteOrderMark when it begins
// with the three bytes EF BB BF, Utf8 when it looks like UTF-8; No for anything else (a device,
// a pipe) and for a file that cannot be opened or read.
Utf8Look lookAtFile(const char* path);
inline bool fileLooksLikeUtf8(const char* path) { return lookAtFile(path) != Utf8Look::No; }

}  // namespace tr
