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

// Each case three ways: as C strings, compiled against a view whose bytes go on past it (the
// match must not read them), and against views in which a NUL and more bytes follow the text
// (the text ends at the NUL), with and without the pattern's last bytes.
TEST(WildcardMatch, WorkedCases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("text <") + c.text + "> pattern <" + c.pattern + "> " + c.why);
        EXPECT_EQ(tr::wildcardMatch(c.text, c.pattern), c.matches);
        const tr::WildcardPattern compiled(c.pattern);
        const std::string text = c.text;
        for (const char* after : {"b", "*", "\x82", "\xA0"}) {
            const std::string longer = text + after;
            EXPECT_EQ(compiled.matches(std::string_view(longer).substr(0, text.size())), c.matches) << "followed by " << after;
        }
        EXPECT_EQ(compiled.matches(std::string_view(text + '\0' + "bc" + c.pattern)), c.matches) << "then a NUL";
        EXPECT_EQ(compiled.matches(std::string_view(text + '\0' + "\x01")), c.matches) << "then a NUL, no literal";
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

// The prefix a compiled pattern compares first: its literal characters before the first
// wildcard, up to an escape after the first of them, whole characters as the matcher steps them.
TEST(WildcardPattern, ThePrefixIsTheLiteralBeforeTheFirstWildcard) {
    struct {
        const char* pattern;
        const char* prefix;
        const char* why;
    } cases[] = {
        {"\x81\xA1No.*", "\x81\xA1No.", "a header pattern"},
        {"*", "", "a star alone begins every text"},
        {"ab*c", "ab", "text after the star"},
        {"ab**", "ab", "two stars"},
        {"a?*", "a", "a \"?\""},
        {"a\\b*", "a", "an escape ends it"},
        {"\\*b", "*b", "an escaped first character"},
        {"ab\x81*", "ab\x81*", "the star is a lead byte's second byte, no star at all"},
        {KATA_SO "*", KATA_SO, "a backslash as a second byte is no escape"},
        {"abc", "abc", "no star"},
        {"abc\\", "abc", "a backslash that ends the pattern"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("pattern <") + c.pattern + "> " + c.why);
        EXPECT_EQ(tr::WildcardPattern(c.pattern).prefix(), c.prefix);
    }
}

// The shapes a line pattern mostly has, each a case of the one compiled form: a literal and a
// final star, a star and a literal, and the rest.
TEST(WildcardPattern, TheCommonShapesMatchAsTheMatcherDoes) {
    const Case cases[] = {
        {"\x81\xA1No.0001", "\x81\xA1No.*", true, "a literal and a final star is a beginning"},
        {"\x81\xA1No", "\x81\xA1No.*", false, "a text shorter than the beginning"},
        {"ab", "ab*", true, "the star may take nothing"},
        {"==== (END)", "*(END)", true, "a star and a literal ending"},
        {"a(b (END)", "*(END)", false, "ending so is not enough: the star stops at the first ("},
        {"(END) x", "*(END)", false, "the literal must end the text"},
        {"====\x81(END)", "*(END)", false, "a lead byte takes the ( after it"},
        {"\x93\xFA\x96\x7B (END)", "*(END)", true, "double-byte text before the literal"},
        {"xaYb", "*a*b", true, "a second star"},
        {"xaY", "*a?", true, "a \"?\" after the literal"},
        {"xa", "*a?", false, ""},
        {"xab", "*a\\b", true, "an escape in the literal"},
        {"ab", "a*b", true, "text before the star"},
        {"x" KATA_SO, "*" KATA_SO, true, "a backslash as a second byte is no escape"},
        {"No.1 From x", "No.*From *", true, "neither shape"},
        {"No.1 Fro", "No.*From *", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text <") + c.text + "> pattern <" + c.pattern + "> " + c.why);
        EXPECT_EQ(tr::WildcardPattern(c.pattern).matches(c.text), c.matches);
        EXPECT_EQ(tr::wildcardMatch(c.text, c.pattern), c.matches);
    }
}

// Quirks of the language that the compiled form must keep: a backslash that ends the pattern
// escapes nothing, so after a star it leaves the star alone, and elsewhere no text matches; a
// text that ends at a star matches only when stars alone are left.
TEST(WildcardPattern, KeepsTheQuirksAtTheEnds) {
    const Case cases[] = {
        {"", "*\\", false, "the text ends at the star, and a backslash is left"},
        {"a", "*\\", true, "the star takes the text"},
        {"a", "a*\\", false, ""},
        {"ab", "a*?\\", true, "the backslash after an absorbed run escapes nothing"},
        {"abc", "abc\\", false, "no text matches a backslash that ends the pattern here"},
        {"abc", "a?c\\", false, ""},
        {"abx", "*b\\", false, "nor after a star's literal"},
        {"ab", "ab**", true, "stars alone are left"},
        {"ab", "ab*?*", false, "a \"?\" is left"},
        {"\x82", "\\\x82", true, "an escaped lead byte that ends the pattern is a character"},
        {"\x82\xA0", "\\\x82", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text <") + c.text + "> pattern <" + c.pattern + "> " + c.why);
        EXPECT_EQ(tr::WildcardPattern(c.pattern).matches(c.text), c.matches);
        EXPECT_EQ(tr::wildcardMatch(c.text, c.pattern), c.matches);
    }
}

// A line of 1 MB that no terminator follows, and a long one with a NUL early on.
TEST(WildcardPattern, LongViewsEndWhereTheySay) {
    std::string line(1 << 20, 'a');
    line += "(END)";
    const tr::WildcardPattern end("*(END)"), star("*");
    EXPECT_TRUE(end.matches(line));
    EXPECT_FALSE(end.matches(std::string_view(line).substr(0, line.size() - 1)));
    line[10] = '\0';
    EXPECT_FALSE(end.matches(line)) << "the text ends at its NUL";
    EXPECT_TRUE(star.matches(line));
    EXPECT_TRUE(tr::WildcardPattern("a*").matches(line));
    EXPECT_FALSE(tr::WildcardPattern("a?????????a*").matches(line));
    EXPECT_TRUE(tr::WildcardPattern("a?????????").matches(line));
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
