#include "text/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* text;
    const char* pattern;
    bool matches;
    const char* why;
};

// Shift-JIS: A = 0x82A0, I = 0x82A2, U = 0x82A4, SO = 0x835C (second byte is a backslash).
#define HIRA_A "\x82\xA0"
#define HIRA_I "\x82\xA2"
#define HIRA_U "\x82\xA4"
#define KATA_SO "\x83\x5C"
#define HALF_A "\xB1"
#define HALF_I "\xB2"

const Case kCases[] = {
    {"abc", "abc", true, ""},
    {"ABC", "abc", false, "case matters"},
    {"", "", true, ""},
    {"", "*", true, ""},
    {"", "?", false, ""},
    {"a", "", false, ""},
    {"abc", "ab", false, "text left over"},
    {"ab", "abc", false, "pattern left over"},
    {"abc", "a?c", true, ""},
    {"abc", "*", true, ""},
    {"abc", "a*", true, ""},
    {"abc", "*c", true, ""},
    {"abc", "**c**", true, "runs of stars act as one"},
    {"ab", "*ab", true, "a star may match nothing"},
    {"acb", "a*b", true, ""},
    {"abcb", "a*b", false, "the star ends at the first b"},
    {"aa", "*a", false, "the star ends at the first a"},
    {"ba", "*a", true, ""},
    {"abcbd", "a*bd", false, "the star ends at the first b, then c is not d"},
    {"abd", "a*bd", true, ""},
    {"ab", "a*??", true, "the ? after a star are absorbed"},
    {"ab", "ab*?", false, "only stars are skipped at the end"},
    {"abc", "ab*?", true, ""},
    {"a", "a?*", false, ""},
    {"ab", "a?*", true, ""},
    {"a*b", "a\\*b", true, ""},
    {"axb", "a\\*b", false, "an escaped star is a literal"},
    {"axb", "a\\?b", false, "an escaped question mark is a literal"},
    {"a\\b", "a\\\\b", true, "an escaped backslash matches a backslash"},
    {"x*y", "*\\*y", true, "the star looks for a literal star"},
    {"xzy", "*\\*y", false, "no star in the text"},
    {"abc", "*\\", true, "a backslash ending the pattern after a star escapes nothing"},
    {"abcd", "abc\\", false, "a backslash ending the pattern elsewhere matches nothing"},
    {"abc\n", "abc", false, "a newline is an ordinary character"},
    {"abc\n", "abc*", true, ""},
    {HIRA_A HIRA_I, HIRA_A HIRA_I, true, ""},
    {HIRA_A HIRA_I, HIRA_A "?", true, "? takes both bytes"},
    {HIRA_A HIRA_I, "??", true, ""},
    {HIRA_A HIRA_I, "?", false, "two characters, one ?"},
    {HALF_A HALF_I, "??", true, "half-width katakana are single bytes"},
    {"a" HIRA_A, "a?", true, ""},
    {HIRA_I HIRA_A, "*" HIRA_A, false, "the star ends at I, whose second byte differs"},
    {HIRA_A HIRA_I HIRA_U, "*" HIRA_U, false, "the same, at A"},
    {KATA_SO "a", "*" KATA_SO "a", true, "the second byte of SO is no escape"},
    {"x" KATA_SO "a", "*" KATA_SO "a", true, "the same after a single byte"},
    {HIRA_A, "\\" HIRA_A, true, "an escaped double-byte character compares both bytes"},
    {HIRA_A, "\\" HIRA_I, false, ""},
    // Further edges: absorbed runs, broken lead bytes at the end of either string.
    {"", "***", true, "an empty text matches stars only"},
    {"", "*?", false, ""},
    {"x", "*?*??", true, "a run after a star is absorbed whole"},
    {"a\x82", "a?", true, "a lead byte before the terminator is one character"},
    {"a\x82", "a\x82", true, ""},
    {"a", "a\x82", false, ""},
    {"\x82", "*\x82", true, ""},
    {"x" KATA_SO, "*\\" KATA_SO, true, ""},
    {"\x81\x41", "*A", false, "the star passes over a double-byte character whose second byte is A"},
    {"\x81\x41" "A", "*A", true, "the A after it"},
};

TEST(WildcardMatch, WorkedCases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("text <") + c.text + "> pattern <" + c.pattern + "> " + c.why);
        EXPECT_EQ(tr::wildcardMatch(c.text, c.pattern), c.matches);
    }
}

// A matcher that backtracks would take exponential time here; this one is a single pass.
TEST(WildcardMatch, LongRunsOfStarsStayLinear) {
    std::string text(1 << 20, 'a');
    std::string pattern;
    for (int i = 0; i < 2000; ++i) pattern += "*a";
    pattern += "b";
    EXPECT_FALSE(tr::wildcardMatch(text.c_str(), pattern.c_str()));
    EXPECT_TRUE(tr::wildcardMatch(text.c_str(), "*"));
    EXPECT_TRUE(tr::wildcardMatch((text + "b").c_str(), "*b"));
}

TEST(WildcardMatch, CollapsingStarRunsKeepsEveryOtherElement) {
    struct {
        const char* pattern;
        const char* collapsed;
        const char* why;
    } cases[] = {
        {"***", "*", "a run of stars is one star"},
        {"a**b***", "a*b*", ""},
        {"*?**?*", "*?*?*", "a \"?\" between stars stays: at the end of the text it needs a character"},
        {"\\***", "\\**", "an escaped star is a literal, the run after it goes"},
        {"\\\\**", "\\\\*", "an escaped backslash escapes nothing after it"},
        {"a\x81**", "a\x81**", "the first star is the second byte of a double-byte character"},
        {KATA_SO "**", KATA_SO "*", "a backslash as a second byte escapes nothing"},
        {"**\\", "*\\", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("pattern <") + c.pattern + "> " + c.why);
        EXPECT_EQ(tr::collapseStarRuns(c.pattern), c.collapsed);
    }
    // Where it matters: the text the double-byte case and its naive collapse tell apart.
    EXPECT_TRUE(tr::wildcardMatch("a\x81*x", "a\x81**"));
    EXPECT_FALSE(tr::wildcardMatch("a\x81*x", "a\x81*"));
}

TEST(WildcardMatch, ALiteralAndAFinalStarIsABeginning) {
    struct {
        const char* pattern;
        const char* prefix;  // null: not of that form
        const char* why;
    } cases[] = {
        {"\x81\xA1No.*", "\x81\xA1No.", "a header pattern"},
        {"*", "", "a star alone begins every text"},
        {"ab*c", nullptr, "text after the star"},
        {"ab**", nullptr, "two stars (collapsed patterns have none)"},
        {"a?*", nullptr, "a \"?\""},
        {"a\\b*", nullptr, "an escape"},
        {"ab\x81*", nullptr, "the star is a lead byte's second byte, no star at all"},
        {KATA_SO "*", KATA_SO, "a backslash as a second byte is no escape"},
        {"abc", nullptr, "no star"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("pattern <") + c.pattern + "> " + c.why);
        const auto prefix = tr::prefixBeforeFinalStar(c.pattern);
        ASSERT_EQ(prefix.has_value(), c.prefix != nullptr);
        if (prefix) {
            EXPECT_EQ(*prefix, c.prefix);
        }
    }
}

TEST(WildcardMatch, AStarAndALiteralMatchOnlyTextsThatEndSo) {
    struct {
        const char* pattern;
        const char* suffix;  // null: not of that form
        const char* why;
    } cases[] = {
        {"*(END)", "(END)", "an end pattern"},
        {"*", nullptr, "a star alone"},
        {"*a*b", nullptr, "a second star"},
        {"*a?", nullptr, "a \"?\""},
        {"*a\\b", nullptr, "an escape"},
        {"a*b", nullptr, "text before the star"},
        {"*" KATA_SO, KATA_SO, "a backslash as a second byte is no escape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("pattern <") + c.pattern + "> " + c.why);
        const auto suffix = tr::literalAfterFirstStar(c.pattern);
        ASSERT_EQ(suffix.has_value(), c.suffix != nullptr);
        if (suffix) {
            EXPECT_EQ(*suffix, c.suffix);
        }
    }
    // Ending so is not enough: the star stops at the first "(".
    EXPECT_FALSE(tr::wildcardMatch("a(b (END)", "*(END)"));
}

TEST(WildcardMatch, RequiredTextIsTheLongestPlainLiteralRun) {
    struct {
        const char* pattern;
        const char* required;
        const char* why;
    } cases[] = {
        {"\x81\xA1No.*", "\x81\xA1No.", "a header pattern: its literal beginning"},
        {"*(END)", "(END)", "an end pattern: its literal end"},
        {"No.*From *", "From ", "the longer of two runs"},
        {"ab?cd*", "ab", "a \"?\" ends a run, the first of equal runs wins"},
        {"ab\\*cde", "cde", "an escape ends a run and is no part of one"},
        {"a\x81*b", "a\x81*b", "a star as a second byte is part of a character"},
        {KATA_SO "x", KATA_SO "x", "so is a backslash as a second byte"},
        {"abc\x81", "abc\x81", "a lead byte at the end is one character"},
        {"*?*", "", "no literal at all"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("pattern <") + c.pattern + "> " + c.why);
        EXPECT_EQ(tr::requiredText(c.pattern), c.required);
    }
}

}  // namespace
