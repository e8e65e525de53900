/*
 * Turns three configured patterns and a head shape into a mail-log format whose line tests are
 * plain wildcard matches. The clues are worked out once, at construction, from the header and end
 * patterns, and the tests change nothing in the object.
 */
#include "hosts/pattern_format.h"

#include <string_view>

#include "text/wildcard.h"

namespace tr {

namespace {

class PatternFormat : public MailLogFormat {
public:
    PatternFormat(const MailPatterns& patterns, const HeadShape& shape)
        : MailLogFormat(shape), patterns_(patterns), header_(patterns.header), mark_(patterns.mark), end_(patterns.end),
          headerClue_(requiredText(patterns.header)), endClue_(requiredText(patterns.end)) {}

    bool isMailHeader(std::string_view line) const override { return header_.matches(line); }
    bool isMarkLine(std::string_view line) const override { return mark_.matches(line); }
    bool isMailEnd(std::string_view line) const override { return end_.matches(line); }
    std::string_view headerClue() const override { return headerClue_; }
    std::string_view endClue() const override { return endClue_; }

private:
    // Declared first, so it is built before the matchers and destroyed after them; the argument's
    // pointers and this copy's name the same shared strings.
    MailPatterns patterns_;  // holds the texts the line patterns point into
    WildcardPattern header_;
    WildcardPattern mark_;
    WildcardPattern end_;
    std::string_view headerClue_;
    std::string_view endClue_;
};

}  // namespace

std::unique_ptr<MailLogFormat> makePatternFormat(const MailPatterns& patterns, const HeadShape& shape) {
    return std::make_unique<PatternFormat>(patterns, shape);
}

}  // namespace tr
