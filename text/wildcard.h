// The one pattern matcher: whole text against whole pattern, "*" any run, "?" one character,
// "\" takes the next pattern character literally. A star ends at the first text character that
// begins like the literal after it and never gives text back, so a call is one forward pass with
// no allocation and no state. Texts are Shift-JIS; a double-byte character is one character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tr {

bool wildcardMatch(const char* text, const char* pattern);

// The pattern with every run of stars written as one star. The matcher takes a whole run in
// one step wherever it meets one, so the two match exactly the same texts; a caller that keeps
// a pattern for many texts pays for a long run once instead of on every text.
std::string collapseStarRuns(const char* pattern);

// The plain literal characters from p up to the first wildcard or escape character, whole
// characters as the matcher steps them.
std::string_view literalRun(const char* p);

// The literal text before a star that ends pattern, when that is all the pattern is (plain
// literal characters, none escaped, then one star): such a pattern matches exactly the texts
// that begin with these bytes. Points into pattern.
std::optional<std::string_view> prefixBeforeFinalStar(const char* pattern);

// The literal text after a star that begins pattern, when that is all the pattern is (one star,
// then plain literal characters, none escaped): every text such a pattern matches ends with
// these bytes, though not every text that ends with them matches. Points into pattern.
std::optional<std::string_view> literalAfterFirstStar(const char* pattern);

// The matcher's answer for the pattern "*" + literal (literalAfterFirstStar's form) on a text of
// length bytes, found without stepping through the pattern: the star ends at the first
// character that begins with the literal's first byte, so the text must end with the literal
// and hold no such character before it.
bool matchesStarThenLiteral(const char* text, std::size_t length, std::string_view literal);

// The longest run of plain literal characters in pattern (none escaped): every text the pattern
// matches holds these bytes one after another, so a text that lacks them needs no match. Points
// into pattern; empty when the pattern has no literal character.
std::string_view requiredText(const char* pattern);

}  // namespace tr
