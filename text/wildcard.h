// The one pattern matcher: whole text against whole pattern, "*" any run, "?" one character,
// "\" takes the next pattern character literally. A star ends at the first text character that
// begins like the literal after it and never gives text back, so a call is one forward pass with
// no allocation and no state. Texts are Shift-JIS; a double-byte character is one character.
#pragma once

namespace tr {

bool wildcardMatch(const char* text, const char* pattern);

}  // namespace tr
