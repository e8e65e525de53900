#include "hosts/pattern_format.h"

#include <optional>
#include <string_view>

#include "hosts/line_string.h"
#include "text/byte_search.h"
#include "text/wildcard.h"

namespace tr {

namespace {

// A pattern as the format tests it against line after line: one that is a literal beginning
// and a star is told by comparing those bytes, one that is a star and a literal ending by
// looking at the line's end and for the literal's first byte before it.
class LinePattern {
public:
    explicit LinePattern(const char* pattern)
        : pattern_(pattern), prefix_(prefixBeforeFinalStar(pattern)), suffix_(literalAfterFirstStar(pattern)) {}
    bool matches(std::string_view line) const {
        if (prefix_) return line.size() >= prefix_->size() && sameBytes(line.data(), prefix_->data(), prefix_->size());
        if (suffix_) return matchesStarThenLiteral(line.data(), line.size(), *suffix_);
        return wildcardMatch(LineString(line).c_str(), pattern_);
    }

private:
    const char* pattern_;
    std::optional<std::string_view> prefix_;
    std::optional<std::string_view> suffix_;
};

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
    MailPatterns patterns_;  // holds the texts the line patterns point into
    LinePattern header_;
    LinePattern mark_;
    LinePattern end_;
    std::string_view headerClue_;
    std::string_view endClue_;
};

}  // namespace

std::unique_ptr<MailLogFormat> makePatternFormat(const MailPatterns& patterns, const HeadShape& shape) {
    return std::make_unique<PatternFormat>(patterns, shape);
}

}  // namespace tr
