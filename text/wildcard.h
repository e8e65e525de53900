// The one pattern matcher: whole text against whole pattern, "*" any run, "?" one character,
// "\" takes the next pattern character literally. A star ends at the first text character that
// begins like the literal after it and never gives text back. A pattern is compiled once into a
// literal prefix and segments; matching is then one forward pass over a text of known length,
// with no copy and no allocation. Texts are Shift-JIS, a double-byte character is one
// character, and a text ends at its first NUL byte as a C string does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tr {

class WildcardPattern {
public:
    // The pattern up to its first NUL byte.
    explicit WildcardPattern(std::string_view pattern);

    bool matches(std::string_view text) const;

    // The literal text every matching text begins with (escapes resolved).
    std::string_view prefix() const { return {literals_.data(), prefixSize_}; }

private:
    // What follows the prefix, in order. A star takes the text up to the first character that
    // begins with its literal's first byte, where the whole literal must then stand.
    struct Segment {
        enum class Kind : std::uint8_t { Literal, AnyChar, Star } kind;
        // A star: nothing but stars is left of the pattern, so a text that ends here matches.
        bool onlyStarsLeft = false;
        std::uint32_t at = 0, size = 0;  // the literal's bytes in literals_ (a star's may be empty)
    };

    std::string_view literal(const Segment& s) const { return {literals_.data() + s.at, s.size}; }

    std::string literals_;  // the prefix, then each segment's literal
    std::uint32_t prefixSize_ = 0;
    std::vector<Segment> segments_;
    bool never_ = false;  // a backslash ends the pattern, not right after a star: no text matches
};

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
