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

// ---- Further helpers that the programs themselves do not use.

// Deletes the ordinary files of directory whose names match pattern ("*" and "?", a name and
// an extension, letter case ignored; "*.*" is every file). Failed deletions are passed over.
// The result is the non-zero status the search ended with: ENOENT when it ran out of files.
int deleteMatchingFiles(const char* directory, const char* pattern);

// The first name "<dir>/<prefix><n>.$$$" (n from 0) with no file, tried in the directory that
// TMP names, then directory (may be null), then the current one; buffer becomes empty when the
// prefix is over 5 bytes or holds a "." or no name can be made.
std::string& makeTempName(std::string& buffer, const char* directory, const char* prefix);

std::string& joinTexts(std::string& buffer, const char* first, const char* second);

// The character at a 0-based character index (a negative one counts as 0), or the empty text
// past the end; buffer holds at least 3 bytes.
char* charAt(char* buffer, const char* text, long index);

// Full-width letters, digits, symbols and kana to their half-width forms; buffer holds at least
// byteLength(text) + 1 bytes. 1 when some double-byte character had no half-width form.
int toHalfWidth(char* buffer, const char* text);

// Printable ASCII and half-width katakana to their full-width forms, two bytes each; buffer
// holds 2 * byteLength(text) + 1 bytes. A byte with no full-width form (a control byte, a
// double-byte character's byte) is copied as the single byte it is, so only for texts of
// printable ASCII and half-width katakana does byte i land at 2 * i.
char* toFullWidth(char* buffer, const char* text);

char* upcaseAscii(char* text);

// Seeds std::rand from the date and time once per run, at the start of a new second.
void seedRandom();

// Removes leading and trailing spaces and makes each run of spaces one; tabs are no spaces.
void squeezeSpaces(char* text);

// Replaces every character of text that is a character of set with replacement, which must
// hold no character of set.
std::string& replaceChars(std::string& text, const char* set, const char* replacement);

}  // namespace tr
