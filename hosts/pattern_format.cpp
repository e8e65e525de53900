#include "hosts/pattern_format.h"

#include <optional>
#include <string_view>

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
        : patterns_(patterns), shape_(shape), header_(patterns.header), mark_(patterns.mark), end_(patterns.end),
          headerClue_(requiredText(patterns.header)), endClue_(requiredText(patterns.end)) {}

    bool isMailHeader(std::string_view line) const override { return header_.matches(line); }
    HeadResult readMailHead(TextFile& mail, std::string_view headerLine, char* senderId) const override;
    bool isMailEnd(std::string_view line) const override { return end_.matches(line); }
    std::string_view headerClue() const override { return headerClue_; }
    std::string_view endClue() const override { return endClue_; }

private:
    MailPatterns patterns_;  // holds the texts the line patterns point into
    HeadShape shape_;
    LinePattern header_;
    LinePattern mark_;
    LinePattern end_;
    std::string_view headerClue_;
    std::string_view endClue_;
};

HeadResult PatternFormat::readMailHead(TextFile& mail, std::string_view headerLine, char* senderId) const {
    if (shape_.idLine == IdLine::Header) cutSenderId(headerLine, shape_.idColumn, shape_.idWidth, senderId);
    char spare[kLineReadSize + 1];
    std::string_view line;
    for (int i = 0; i < shape_.linesPassedOver; ++i) readMailLine(mail, spare, line);
    if (!readMailLine(mail, spare, line)) return HeadResult::EndOfLog;
    if (!mark_.matches(line)) return HeadResult::NotCommand;
    if (shape_.idLine == IdLine::Mark) cutSenderId(line, shape_.idColumn, shape_.idWidth, senderId);
    return HeadResult::CommandMail;
}

}  // namespace

std::unique_ptr<MailLogFormat> makePatternFormat(const MailPatterns& patterns, const HeadShape& shape) {
    return std::make_unique<PatternFormat>(patterns, shape);
}

}  // namespace tr
