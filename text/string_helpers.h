// String helpers on NUL-terminated Shift-JIS texts: lengths, cuts, blanks and spaces, character
// sets, escaping, tab expansion, joining, indexing, ASCII case and replacement, each walking a
// text by character so that the second byte of a double-byte character is never tested on its
// own; and the seeding of std::rand. Helpers that change a text do so in place
// and return it; none allocates except the growing ones, which take a std::string, and none
// fails or cuts a result short. Width forms are width_mapping.h; the helpers that reach the file
// system are file_helpers.h.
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

std::string& joinTexts(std::string& buffer, const char* first, const char* second);

// The character at a 0-based character index (a negative one counts as 0), or the empty text
// past the end; buffer holds at least 3 bytes.
char* charAt(char* buffer, const char* text, long index);

// Upper-cases the ASCII letters; the bytes of a double-byte character stay as they are.
char* upcaseAscii(char* text);

// Removes leading and trailing spaces and makes each run of spaces one; tabs are no spaces.
void squeezeSpaces(char* text);

// Replaces every character of text that is a character of set with replacement, which must
// hold no character of set.
std::string& replaceChars(std::string& text, const char* set, const char* replacement);

// Seeds std::rand from the date and time once per run, at the start of a new second.
void seedRandom();

}  // namespace tr
