#include "hosts/pattern_format.h"

#include <string_view>

#include "text/wildcard.h"

namespace tr {

namespace {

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
    WildcardPattern header_;
    WildcardPattern mark_;
    WildcardPattern end_;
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
