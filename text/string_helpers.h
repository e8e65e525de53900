// String helpers on NUL-terminated Shift-JIS texts: lengths, cuts, blank removal, set counts,
// escaping and tab expansion, each walking a text by character so that the second byte of a
// double-byte character is never tested on its own. Helpers that change a text do so in place
// and return it; none allocates except the growing ones, which take a std::string, and none
// fails or cuts a result short.
#pragma once

#include <cstddef>
#include <string>

namespace tr {

std::size_t byteLength(const char* text);

// Keeps at most maxBytes bytes without splitting a double-byte character; negative keeps all.
char* cutAtBytes(char* text, long maxBytes);

// Drops every space and tab; the full-width space stays.
char* removeBlanks(char* text);

// Whether the character at ch (one or two bytes) is a character of set.
bool setHoldsChar(const char* set, const char* ch);

// Position of the first character of text that is a character of set, or nullptr.
const char* findInSet(const char* text, const char* set);
std::size_t countInSet(const char* text, const char* set);

// Puts a backslash before every single-byte character whose byte is in set.
std::string& escapeChars(std::string& text, const char* set);

// Tabs become spaces up to the next multiple of tabWidth (at least 1); other control bytes go.
std::string& expandTabs(std::string& text, int tabWidth);

// Removes the line's newline, when its last byte is one.
char* removeNewline(char* line);

}  // namespace tr
