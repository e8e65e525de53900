// A format tests header and end lines by the form of their patterns where it can (a literal
// beginning, a star and a literal ending); its answer must be the matcher's, quirks included.
#include "hosts/pattern_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/mail_log_format.h"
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

// The ID is the line's bytes from its column, at most its width, less its spaces and tabs: for
// every width an ID can have, with no blank and with a blank at each of its bytes in turn, and
// with lines that end inside the ID or before its column.
TEST(CutSenderId, TakesTheColumnsBytesLessTheirBlanks) {
    const std::string line = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::size_t width = 0; width <= tr::kSenderIdMax + 2; ++width) {
        for (std::size_t blankAt = 0; blankAt <= width; ++blankAt) {  // blankAt == width: none
            for (const char blank : {' ', '\t'}) {
                for (const std::size_t length : {line.size(), std::size_t{3} + width / 2, std::size_t{2}}) {
                    std::string text = line.substr(0, length);
                    if (3 + blankAt < text.size()) text[3 + blankAt] = blank;
                    const std::size_t taken = text.size() > 3 ? std::min({width, tr::kSenderIdMax, text.size() - 3}) : 0;
                    std::string expected = text.substr(std::min<std::size_t>(3, text.size()), taken);
                    std::erase(expected, blank);
                    char id[tr::kSenderIdMax + 1];
                    tr::cutSenderId(text, 3, width, id);
                    SCOPED_TRACE("width " + std::to_string(width) + ", blank at " + std::to_string(blankAt) +
                                 ", line of " + std::to_string(length));
                    EXPECT_EQ(std::string(id), expected);
                }
            }
        }
    }
    // A blank byte that is the second byte of a double-byte character stays.
    char id[tr::kSenderIdMax + 1];
    tr::cutSenderId("ID:\x81\x20XY Z\x81\x20" "ABCDEFGH", 3, 16, id);
    EXPECT_EQ(std::string(id), "\x81\x20XYZ\x81\x20" "ABCDEFGH");
}

}  // namespace
