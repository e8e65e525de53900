// A format tests header and end lines by the form of their patterns where it can (a literal
// beginning, a star and a literal ending); its answer must be the matcher's, quirks included.
#include "hosts/pattern_format.h"

#include <gtest/gtest.h>

#include <string>

#include "mail/mail_log_format.h"
#include "text/wildcard.h"

namespace {

TEST(PatternFormat, TestsLinesAsTheMatcherDoes) {
    struct {
        const char* pattern;
        const char* line;
        bool expected;
        const char* why;
    } cases[] = {
        {"\x81\xA1No.*", "\x81\xA1No.0001 96/05/12", true, "a literal beginning"},
        {"\x81\xA1No.*", "\x81\xA1No", false, "a line shorter than the beginning"},
        {"\x81\xA1No.*", " \x81\xA1No.1", false, ""},
        {"*(END)", "==== (END)", true, "a literal ending"},
        {"*(END)", "see (a) (END)", false, "the star stops at the first \"(\", and never gives text back"},
        {"*(END)", "(END) x", false, ""},
        // A lead byte takes the byte after it, so the literal there begins no character.
        {"*(END)", "================\x81(END)", false, "a lead byte before the literal, after sixteen bytes"},
        {"*(END)", "====\x81(END)", false, "a lead byte before the literal"},
        {"*(END)", "================\x93\xFA\x96\x7B (END)", true, "double-byte text before the literal"},
        {"*[THORNREACH]", "x [THORNREACH]", true, ""},
        {"No.*From *", "No.1 From x", true, "neither form: the matcher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on <" + c.line + "> " + c.why);
        ASSERT_EQ(tr::wildcardMatch(c.line, c.pattern), c.expected);
        const tr::MailPatterns patterns{c.pattern, c.pattern, c.pattern, nullptr};
        const auto format = tr::makePatternFormat(patterns, {tr::IdLine::Header, 0, 0, 0});
        EXPECT_EQ(format->isMailHeader(c.line), c.expected);
        EXPECT_EQ(format->isMailEnd(c.line), c.expected);
    }
}

}  // namespace
