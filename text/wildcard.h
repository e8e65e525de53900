// The one pattern matcher: whole text against whole pattern, "*" any run, "?" one character,
// "\" takes the next pattern character literally. A star ends at the first text character that
// begins like the literal after it and never gives text back. A pattern is compiled once into a
// literal prefix and segments; matching is then one forward pass over a text of known length,
// with no copy and no allocation, and wildcardMatch walks the same segments as it reads them.
// Texts are Shift-JIS, a double-byte character is one character, and a text ends at its first
// NUL byte as a C string does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/byte_search.h"

namespace tr {

class WildcardPattern {
public:
    // The pattern up to its first NUL byte.
    explicit WildcardPattern(std::string_view pattern);

    bool matches(std::string_view text) const {
        // A literal beginning and a star, the shape of most header and mark patterns, is told
        // here with no call: the scan tests such a pattern on every mail's header and mark line
        // (3% of the 100 MB scan, side by side, 31 pairs).
        if (prefixThenStar_) return text.size() >= prefixSize_ && sameBytes(text.data(), pattern_.data() + prefixAt_, prefixSize_);
        return matchesSegments(text);
    }

    // The literal text every matching text begins with: the pattern's characters before its
    // first wildcard, up to an escape after the first of them.
    std::string_view prefix() const { return std::string_view(pattern_).substr(prefixAt_, prefixSize_); }

    // One step of a pattern, as the matcher walks it: a run of literal characters (the first may
    // be escaped), a "?", a star with the run of stars and "?" after it and the literal it looks
    // for (empty when the pattern ends), or a backslash that ends the pattern, which no text
    // matches. A literal lies in the pattern's own text, at [at, at + size).
    struct Segment {
        enum class Kind : std::uint8_t { Literal, AnyChar, Star, Never } kind;
        bool onlyStarsLeft = false;  // a star: nothing but stars follows it
        std::size_t at = 0, size = 0;
    };

private:
    bool matchesSegments(std::string_view text) const;

    std::string pattern_;
    bool prefixThenStar_ = false;  // the pattern is its prefix and stars, nothing else
    std::size_t prefixAt_ = 0, prefixSize_ = 0;  // the first segment, when it is a literal
    std::vector<Segment> segments_;              // the segments after the prefix
};

// The same answer as WildcardPattern(pattern).matches(text), walking the pattern as it goes:
// nothing is allocated.
bool wildcardMatch(const char* text, const char* pattern);

// The pattern with every run of stars written as one star; it matches exactly the same texts.
std::string collapseStarRuns(const char* pattern);

// The plain literal characters from p up to the first wildcard or escape character, whole
// characters as the matcher steps them.
std::string_view literalRun(const char* p);

// The longest run of plain literal characters in pattern (none escaped): every text the pattern
// matches holds these bytes one after another, so a text that lacks them needs no match. Points
// into pattern; empty when the pattern has no literal character.
std::string_view requiredText(const char* pattern);

}  // namespace tr
