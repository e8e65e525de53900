// ASCII letter case, the one fold that every layer uses: only the bytes a to z change. The fold
// takes a byte as it is; a caller that must leave the second byte of a double-byte character
// alone walks the text by character itself. It sits at the bottom of the house because the
// platform's file-name matching needs it as much as the text helpers do.
#pragma once

namespace tr {

constexpr char upcaseAsciiByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace tr
